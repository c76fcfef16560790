// A thread-safe set of the addresses a component has handed out and not yet
// taken back (open files, memory blocks, palettes). A component looks an
// address up here before it touches what the address points to, so that a
// second release, or a value that was never one of its own, is refused
// without reading memory that may no longer be the caller's.
#ifndef PCDFILTER_COMMON_LIVE_SET_H_
#define PCDFILTER_COMMON_LIVE_SET_H_

#include <mutex>
#include <new>
#include <set>

namespace common {

class LiveSet {
 public:
  // False when the set could not grow (the caller then gives the object
  // back and reports no memory) or `p` is live already.
  bool Add(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      return live_.insert(p).second;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool Contains(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(p) != 0;
  }
  // True when `p` was live; it is not any more.
  bool Remove(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.erase(p) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<const void*> live_;
};

}  // namespace common

#endif  // PCDFILTER_COMMON_LIVE_SET_H_
