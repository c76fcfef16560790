#include "imagewrite/work_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace imagewrite {
namespace {

// The threads StartThread has begun that do not run their own code yet.
struct ThreadStarts {
  std::mutex lock;
  std::condition_variable changed;
  int starting = 0;
  bool held = false;
};

ThreadStarts& Starts() {
  static ThreadStarts* starts = new ThreadStarts();  // never destroyed: used to the end
  return *starts;
}

}  // namespace

std::thread StartThread(std::function<void()> run) {
  ThreadStarts& starts = Starts();
  {
    std::unique_lock<std::mutex> hold(starts.lock);
    starts.changed.wait(hold, [&starts] { return !starts.held; });
    ++starts.starting;
  }
  auto started = [&starts] {
    std::lock_guard<std::mutex> hold(starts.lock);
    --starts.starting;
    starts.changed.notify_all();
  };
  try {
    return std::thread([started, run = std::move(run)] {
      started();
      run();
    });
  } catch (...) {
    started();
    throw;
  }
}

void HoldThreadStarts() {
  ThreadStarts& starts = Starts();
  std::unique_lock<std::mutex> hold(starts.lock);
  starts.held = true;
  starts.changed.wait_for(hold, std::chrono::seconds(1),
                          [&starts] { return starts.starting == 0; });
}

WorkPool::WorkPool(int threads) : size_(threads > 0 ? threads : 0) {
  // So that a thread once started always finds its place.
  threads_.reserve(static_cast<size_t>(size_));
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkPool::RunLocked(std::unique_lock<std::mutex>* hold, Task task) {
  hold->unlock();
  task.run();
  hold->lock();
  --task.group->pending_;
  done_.notify_all();
}

void WorkPool::Serve() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    work_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // ending, and nothing is left to run
    Task task = std::move(queue_.front());
    queue_.pop_front();
    RunLocked(&hold, std::move(task));
  }
}

void TaskGroup::Submit(std::function<void()> task) {
  if (pool_->size_ == 0) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> hold(pool_->lock_);
    ++pending_;
    pool_->queue_.push_back(WorkPool::Task{this, std::move(task)});
    // A thread more when every one started is busy (a thread that cannot
    // start leaves the piece to the others, or to the group's Wait).
    if (pool_->idle_ < static_cast<int>(pool_->queue_.size()) &&
        static_cast<int>(pool_->threads_.size()) < pool_->size_) {
      try {
        pool_->threads_.push_back(StartThread([pool = pool_] { pool->Serve(); }));
      } catch (const std::system_error&) {
      }
    }
  }
  pool_->work_.notify_one();
}

void TaskGroup::WaitBelow(int count) {
  std::unique_lock<std::mutex> hold(pool_->lock_);
  while (pending_ >= count) {
    // Help with this group's own queued work rather than sit idle.
    auto mine = pool_->queue_.begin();
    while (mine != pool_->queue_.end() && mine->group != this) ++mine;
    if (mine != pool_->queue_.end()) {
      WorkPool::Task task = std::move(*mine);
      pool_->queue_.erase(mine);
      pool_->RunLocked(&hold, std::move(task));
      continue;
    }
    pool_->done_.wait(hold);
  }
}

}  // namespace imagewrite
