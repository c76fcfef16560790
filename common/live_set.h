// Thread-safe sets of what a component has handed out and not yet taken
// back. A component looks a value up here before it touches what the value
// stands for, so that a second release, or a value that was never one of
// its own, is refused without reading memory that may no longer be the
// caller's.
//
//   LiveSet    addresses that are themselves the thing handed out (memory
//              blocks, bitmap storage). Like any allocator's, an address
//              may be handed out again once it was given back.
//   HandleSet  handles that stand for an object (open files, palettes):
//              numbers of the set's own, unique over time, so that a handle
//              kept after its release is refused even when the object's
//              address has since been reused for another one.
//
// Both allocate with new (std::nothrow) and throw nothing, so the library
// may use them under its allocation rule (pcdlib/core/status.h). They hold
// few entries at a time (those live at once), so each is a plain array,
// doubled when full and searched from the start.
#ifndef PCDFILTER_COMMON_LIVE_SET_H_
#define PCDFILTER_COMMON_LIVE_SET_H_

#include <stddef.h>
#include <stdint.h>

#include <mutex>
#include <new>

namespace common {

// The array of entries behind both sets; their lock guards it.
template <typename Entry>
class LiveEntries {
 public:
  LiveEntries() = default;
  ~LiveEntries() { delete[] entries_; }
  LiveEntries(const LiveEntries&) = delete;
  LiveEntries& operator=(const LiveEntries&) = delete;

  size_t Count() const { return count_; }
  Entry& operator[](size_t i) { return entries_[i]; }
  // The index of the first entry `match` accepts, or Count().
  template <typename Match>
  size_t Find(Match match) const {
    size_t i = 0;
    while (i < count_ && !match(entries_[i])) ++i;
    return i;
  }
  // False when the array could not grow.
  bool Append(const Entry& entry) {
    if (count_ == capacity_) {
      const size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
      Entry* grown = new (std::nothrow) Entry[capacity];
      if (grown == nullptr) return false;
      for (size_t i = 0; i < count_; ++i) grown[i] = entries_[i];
      delete[] entries_;
      entries_ = grown;
      capacity_ = capacity;
    }
    entries_[count_++] = entry;
    return true;
  }
  // Removes entry i (i < Count()); the last one takes its place.
  void Erase(size_t i) { entries_[i] = entries_[--count_]; }

 private:
  Entry* entries_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

class LiveSet {
 public:
  // False when the set could not grow (the caller then gives the object
  // back and reports no memory) or `p` is live already.
  bool Add(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (IndexOf(p) != live_.Count()) return false;
    return live_.Append(p);
  }
  bool Contains(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    return IndexOf(p) != live_.Count();
  }
  // True when `p` was live; it is not any more.
  bool Remove(const void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t i = IndexOf(p);
    if (i == live_.Count()) return false;
    live_.Erase(i);
    return true;
  }
  // How many addresses are live.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.Count();
  }

 private:
  size_t IndexOf(const void* p) const {
    return live_.Find([p](const void* live) { return live == p; });
  }

  std::mutex mutex_;
  LiveEntries<const void*> live_;
};

class HandleSet {
 public:
  // A new handle for `object`: never 0 and never one this set handed out
  // before (after 2^32 handles the numbers come round again, skipping those
  // still live). 0 when the set could not grow; the caller then gives the
  // object back and reports no memory.
  uint32_t Add(void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t handle;
    do {
      handle = next_++;
    } while (handle == 0 || IndexOf(handle) != live_.Count());
    return live_.Append({handle, object}) ? handle : 0;
  }
  // The object `handle` stands for, or null when it is not live.
  void* Find(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t i = IndexOf(handle);
    return i != live_.Count() ? live_[i].object : nullptr;
  }
  // The object `handle` stood for, which it no longer does; null when the
  // handle was not live.
  void* Remove(uint32_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t i = IndexOf(handle);
    if (i == live_.Count()) return nullptr;
    void* object = live_[i].object;
    live_.Erase(i);
    return object;
  }
  // How many handles are live.
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.Count();
  }

 private:
  struct Entry {
    uint32_t handle;
    void* object;
  };

  size_t IndexOf(uint32_t handle) const {
    return live_.Find([handle](const Entry& e) { return e.handle == handle; });
  }

  std::mutex mutex_;
  LiveEntries<Entry> live_;
  uint32_t next_ = 1;
};

// The set of type `Set` that `Tag` (any type of the caller's, one per set)
// names, made in static storage on first use (nothing to allocate, so
// nothing can fail) and never destroyed: a DLL's handles and blocks are
// given back while other DLLs detach, which may be after this one's static
// objects are gone.
template <typename Tag, typename Set = LiveSet>
Set& StaticLiveSet() {
  alignas(Set) static unsigned char storage[sizeof(Set)];
  static Set* set = new (storage) Set();
  return *set;
}

}  // namespace common

#endif  // PCDFILTER_COMMON_LIVE_SET_H_
