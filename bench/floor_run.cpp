// What a whole run costs before any of its arithmetic, for bench/run.sh to set beside it:
//   reachback_floor_run LISTING_BYTES      in a folder holding book1, as reachback runs
// It starts and ends a process the same way, reads book1 through the same file layer,
// makes the first touch of every page the run uses (the rows of freq_table that the
// input's contexts need, cost_table and worst_cost_table, the two rings as far as the
// input fills them, and the two heap blocks), writes dmp and unp through temporary files
// that are renamed into place, and writes LISTING_BYTES bytes to standard output through
// the same buffer. It counts, codes and decodes nothing: its time is the part of a run
// that no faster arithmetic can remove.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "coder/coder.h"
#include "coder/window.h"
#include "files/files.h"
#include "model/model.h"

namespace coder = reachback::coder;
namespace files = reachback::files;
namespace model = reachback::model;

namespace {

[[noreturn]] void fail(const char* what, const files::Reason& why) {
  files::fail("reachback_floor_run", 1, what, why.text());
}

char listing_chunk[1 << 18];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    files::print_failure("reachback_floor_run", "usage", "reachback_floor_run LISTING_BYTES");
    return 2;
  }
  const std::uint64_t listing_bytes = std::strtoull(argv[1], nullptr, 10);
  files::prepare_process("reachback_floor_run", 2);
  files::prepare_stdout();
  files::Reason why;

  files::Input file;
  if (!file.open("book1", why)) fail("book1", why);
  const auto size = static_cast<std::uint32_t>(file.size());
  auto* const input = static_cast<std::uint8_t*>(std::malloc(size != 0 ? size : 1));
  if (input == nullptr || !file.read_all(input, why)) fail("book1", why);
  file.close();

  // first touches: one store per page of the tables, one per row of freq_table
  for (std::size_t k = 0; k < model::COST_TABLE_SIZE; k += 1024) model::cost_table[k] = 1;
  const std::uint32_t coded = model::coded_count(size);
  for (std::uint32_t i = 0; i < coded; ++i) {
    const std::uint32_t context = model::context_index(input[i + 2], input[i + 1]);
    if (model::worst_cost_table[context] != 0) continue;
    model::worst_cost_table[context] = 1;
    model::freq_table[std::size_t{context} << 8] = 1;
  }
  // the heap blocks are written whole, as the coding pass writes every entry
  auto* const codes = static_cast<std::uint32_t*>(std::malloc(std::size_t{size} * 4 + 4));
  auto* const lengths = static_cast<std::uint8_t*>(std::malloc(std::size_t{size} + 1));
  if (codes == nullptr || lengths == nullptr) return 3;
  std::memset(codes, 0, std::size_t{coded} * 4);
  std::memset(lengths, 1, coded);
  const std::uint32_t ring_used = coded < coder::RING_SIZE ? coded + 1 : coder::RING_SIZE;
  coder::StaticRings rings;
  for (std::uint32_t n = 0; n < ring_used; n += 1024) coder::record_symbol(rings, n, n, n);

  if (!files::write_whole("dmp", codes, std::size_t{coded} * 4, why)) fail("dmp", why);
  if (!files::write_whole("unp", input, coded, why)) fail("unp", why);
  std::memset(listing_chunk, 'x', sizeof listing_chunk);
  for (std::uint64_t left = listing_bytes; left != 0;) {
    const std::size_t part = left < sizeof listing_chunk ? static_cast<std::size_t>(left) : sizeof listing_chunk;
    if (!files::write_stdout(listing_chunk, part, why)) fail("standard output", why);
    left -= part;
  }
  if (!files::close_stdout(why)) fail("standard output", why);
  return 0;
}
