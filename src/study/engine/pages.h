// Pages: the engine's large blocks, straight from the system, and a file's bytes in them.
//
// Read me first:
//  - A block is mapped, zero until written, and kept from file to file: it grows rarely
//    (to the next power of two) and never through the allocator's arenas, whose growth in
//    small steps stalls every thread's page faults.
//  - at_least() reports a shortage by returning null, never by throwing: a caller decides
//    what a shortage means (a smaller team, or that file's failure).
//  - In the sanitizer and fuzz builds each block ends where an inaccessible page begins,
//    so that an overrun stops at its first byte, whatever lies next to the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "study/engine/sizes.h"

namespace reachback::study {

// Maps `bytes` of zero pages (all in memory at once when `populated`), or null.
void* map_pages(std::size_t bytes, bool populated);
void unmap_pages(void* block, std::size_t bytes);

template <typename T>
class Pages {
 public:
  // Entries of the smallest block, sizes().least_block_bytes (64 KiB in the programs): a
  // block grows from there, so the first files of a corpus do not map and unmap it at
  // every doubling, each time stalling every thread's page faults. Pages never touched
  // cost no memory.
  static std::size_t least() {
    std::size_t entries = 1;  // a power of two: rings take the capacity as their size
    while (entries * 2 * sizeof(T) <= sizes().least_block_bytes) entries *= 2;
    return entries;
  }

  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() { release(); }

  // The block, with room for `count` entries at least, or null; what it held is lost
  // when it has to grow or be populated. `populated`: its pages are all in memory from the
  // start, so that touching them later costs no page faults (which stall when many
  // threads take them at once).
  T* at_least(std::size_t count, bool populated = false) {
    if (count > capacity_ || (populated && !populated_)) {
      release();
      std::size_t capacity = least();
      while (capacity < count) capacity <<= 1;
      void* block = map_pages(capacity * sizeof(T), populated);
      if (block == nullptr) return nullptr;
      populated_ = populated;
      data_ = static_cast<T*>(block);
      capacity_ = capacity;
    }
    return data_;
  }
  // Twice the room, what it held kept. False: no memory (what it held kept too).
  bool double_kept() {
    Pages more;
    if (more.at_least(capacity_ * 2) == nullptr) return false;
    std::memcpy(more.data_, data_, capacity_ * sizeof(T));
    swap(more);
    return true;
  }
  T* get() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void swap(Pages& other) {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(populated_, other.populated_);
  }
  void release() {
    if (data_ != nullptr) unmap_pages(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    capacity_ = 0;
    populated_ = false;
  }

 private:
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool populated_ = false;
};

// A file's bytes, in pages the engine maps for them and keeps from file to file: reading
// into them touches each page once (no zero-filling first), and a large file's pages go
// back to the system when the engine is done with them.
class Bytes {
 public:
  // Room for `size` bytes, the first size() of them kept; null when memory runs out.
  std::uint8_t* reserve(std::size_t size);
  // The bytes from data() on that hold the file: at most what reserve() made room for.
  void resize(std::size_t size) { size_ = size <= pages_.capacity() ? size : pages_.capacity(); }
  // Gives the pages back.
  void release() {
    pages_.release();
    size_ = 0;
  }
  std::uint8_t* data() const { return pages_.get(); }
  std::size_t size() const { return size_; }

 private:
  Pages<std::uint8_t> pages_;
  std::size_t size_ = 0;
};

}  // namespace reachback::study
