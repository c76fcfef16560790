// A set of threads for the small, independent pieces of work an image
// writer hands out (compressing one band of rows), and groups through which
// one writer waits for its own pieces. A pool of no threads runs each piece
// at once on the thread that hands it over. Threads start only when a piece
// waits and none is idle, up to the pool's size: a thread costs about 1 MB
// of memory under wine, and a conversion that hands out little work (PPM,
// BMP, a small image) should not pay for threads it never uses.
#ifndef IMAGEWRITE_WORK_POOL_H_
#define IMAGEWRITE_WORK_POOL_H_

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imagewrite {

class TaskGroup;

class WorkPool {
 public:
  explicit WorkPool(int threads);
  // Runs what is still queued, then ends the threads.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // The threads the pool may start.
  int Threads() const { return size_; }

 private:
  friend class TaskGroup;
  struct Task {
    TaskGroup* group;
    std::function<void()> run;
  };

  void Serve();
  // Runs one task taken from the queue, with `hold` locked on entry and exit.
  void RunLocked(std::unique_lock<std::mutex>* hold, Task task);

  std::mutex lock_;
  std::condition_variable work_;  // a task was queued, or the pool ends
  std::condition_variable done_;  // a task finished
  std::deque<Task> queue_;
  bool ending_ = false;
  const int size_;
  int idle_ = 0;  // threads waiting for work
  std::vector<std::thread> threads_;
};

// The tasks of one writer. Tasks must not throw.
class TaskGroup {
 public:
  explicit TaskGroup(WorkPool* pool) : pool_(pool) {}
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Submit(std::function<void()> task);
  // Returns once fewer than `count` of the group's tasks are queued or
  // running, running its queued tasks meanwhile (so that work handed out
  // faster than it is done waits, and holds no more memory than that).
  void WaitBelow(int count);
  // Returns once every task submitted so far has run; meanwhile the waiting
  // thread runs the group's queued tasks itself.
  void Wait() { WaitBelow(1); }

 private:
  friend class WorkPool;
  WorkPool* pool_;
  int pending_ = 0;  // guarded by the pool's lock
};

// Starts a thread running `run`, as std::thread does (and throws as it
// does), counted until it runs `run`, so that HoldThreadStarts can wait for
// it. The pool's threads start here, and so should every thread that may be
// running when the process is ended at once.
std::thread StartThread(std::function<void()> run);

// For a caller about to end the process at once: waits (a second at most)
// until every thread StartThread began is running, and from then on lets
// none start (a call to StartThread waits for good). Under wine, a process
// ended while one of its threads is starting can crash instead of ending
// with its status.
void HoldThreadStarts();

}  // namespace imagewrite

#endif  // IMAGEWRITE_WORK_POOL_H_
