// A thread-safe set of the addresses a component has handed out and not yet
// taken back (open files, memory blocks, palettes). A component looks an
// address up here before it touches what the address points to, so that a
// second release, or a value that was never one of its own, is refused
// without reading memory that may no longer be the caller's.
//
// It allocates with new (std::nothrow) and throws nothing, so the library
// may use it under its allocation rule (pcdlib/core/status.h). The set
// holds few addresses at a time (those live at once), so it is a plain
// array searched from the start.
#ifndef PCDFILTER_COMMON_LIVE_SET_H_
#define PCDFILTER_COMMON_LIVE_SET_H_

#include <stddef.h>

#include <mutex>
#include <new>

namespace common {

class LiveSet {
 public:
  LiveSet() = default;
  ~LiveSet() { delete[] live_; }
  LiveSet(const LiveSet&) = delete;
  LiveSet& operator=(const LiveSet&) = delete;

  // False when the set could not grow (the caller then gives the object
  // back and reports no memory) or `p` is live already.
  bool Add(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(p) != count_) return false;
    if (count_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
      const void** grown = new (std::nothrow) const void*[capacity];
      if (grown == nullptr) return false;
      for (size_t i = 0; i < count_; ++i) grown[i] = live_[i];
      delete[] live_;
      live_ = grown;
      capacity_ = capacity;
    }
    live_[count_++] = p;
    return true;
  }
  bool Contains(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Find(p) != count_;
  }
  // True when `p` was live; it is not any more.
  bool Remove(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t i = Find(p);
    if (i == count_) return false;
    live_[i] = live_[--count_];
    return true;
  }
  // How many addresses are live.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  // The index of `p`, or count_ when it is not live.
  size_t Find(const void* p) const {
    size_t i = 0;
    while (i < count_ && live_[i] != p) ++i;
    return i;
  }

  std::mutex mutex_;
  const void** live_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// The set that `Tag` (any type of the caller's, one per set) names, made in
// static storage on first use (nothing to allocate, so nothing can fail) and
// never destroyed: a DLL's handles and blocks are given back while other
// DLLs detach, which may be after this one's static objects are gone.
template <typename Tag>
LiveSet& StaticLiveSet() {
  alignas(LiveSet) static unsigned char storage[sizeof(LiveSet)];
  static LiveSet* set = new (storage) LiveSet();
  return *set;
}

}  // namespace common

#endif  // PCDFILTER_COMMON_LIVE_SET_H_
