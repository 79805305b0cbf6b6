// Pages: mapping and unmapping the engine's large blocks, and a file's bytes in them.
#include "study/engine/pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace reachback::study {

#if defined(REACHBACK_GUARD_PAGES)

// The sanitizer and fuzz builds: the block at the end of whole pages it is mapped in, one
// page more behind them that may not be touched. An overrun then stops at its first byte
// and does so again in a fresh process, where a neighbouring mapping would take it in
// silence. Pages are mapped whole: the block starts `slack` bytes into its first page,
// which keeps an entry's alignment, as the bytes of a whole number of entries and the
// page are multiples of it.
namespace {

struct Layout {
  std::size_t page, mapped, slack;  // mapped: the block's whole pages, without the guard
};
Layout layout_of(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t mapped = (bytes + page - 1) / page * page;
  return {page, mapped, mapped - bytes};
}

}  // namespace

void* map_pages(std::size_t bytes, bool populated) {
  const Layout layout = layout_of(bytes);
  const int populate = populated ? MAP_POPULATE : 0;
  void* start = ::mmap(nullptr, layout.mapped + layout.page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | populate, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  auto* const first = static_cast<std::uint8_t*>(start);
  if (::mprotect(first + layout.mapped, layout.page, PROT_NONE) != 0) {
    ::munmap(start, layout.mapped + layout.page);
    return nullptr;
  }
  return first + layout.slack;
}

void unmap_pages(void* block, std::size_t bytes) {
  const Layout layout = layout_of(bytes);
  ::munmap(static_cast<std::uint8_t*>(block) - layout.slack, layout.mapped + layout.page);
}

#else

void* map_pages(std::size_t bytes, bool populated) {
  const int populate = populated ? MAP_POPULATE : 0;
  void* block =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | populate, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void unmap_pages(void* block, std::size_t bytes) { ::munmap(block, bytes); }

#endif

// ---- A file's bytes

// A file's pages are mapped in memory at once when they are many: one call that fills
// them costs less than a fault for each page the read then meets.
constexpr std::size_t POPULATED_BYTES = std::size_t{1} << 20;

std::uint8_t* Bytes::reserve(std::size_t size) {
  if (size <= pages_.capacity()) return pages_.get();
  Pages<std::uint8_t> more;
  if (more.at_least(size, size >= POPULATED_BYTES) == nullptr) return nullptr;
  if (size_ != 0) std::memcpy(more.get(), pages_.get(), size_);
  pages_.swap(more);
  return pages_.get();
}

}  // namespace reachback::study
