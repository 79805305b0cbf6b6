// Pages: mapping and unmapping the engine's large blocks, and a file's bytes in them.
#include "study/engine/pages.h"

#include <sys/mman.h>

#include <cstring>

namespace reachback::study {

void* map_pages(std::size_t bytes, bool populated) {
  const int populate = populated ? MAP_POPULATE : 0;
  void* block =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | populate, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void unmap_pages(void* block, std::size_t bytes) { ::munmap(block, bytes); }

// ---- A file's bytes

// A file's pages are mapped in memory at once when they are many: one call that fills
// them costs less than a fault for each page the read then meets.
constexpr std::size_t POPULATED_BYTES = std::size_t{1} << 20;

std::uint8_t* Bytes::reserve(std::size_t size) {
  if (allowance_ != nullptr && size > counted_) {
    allowance_->take(size - counted_);
    counted_ = size;
  }
  if (size <= pages_.capacity()) return pages_.get();
  Pages<std::uint8_t> more;
  if (more.at_least(size, size >= POPULATED_BYTES) == nullptr) return nullptr;
  if (size_ != 0) std::memcpy(more.get(), pages_.get(), size_);
  pages_.swap(more);
  return pages_.get();
}

}  // namespace reachback::study
