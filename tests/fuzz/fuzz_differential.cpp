// libFuzzer target: the fast pipeline against the plain one on arbitrary bytes. The run's
// dmp, unp, listing and summary figures must equal those of tests/support/plain_pipeline
// byte for byte, and the study's figures, lengths and histograms (alone or shared out,
// beside another file) and, when it keeps them, the reach of every position, those of the
// plain study. Built with the sanitizers, so an overrun or undefined behaviour is a
// finding too.
//
// An input's first bytes, one a choice, choose where the work is cut (the sizes of
// coder/sizes.h, verify/sizes.h and study/engine/sizes.h, which the fuzz build makes
// variables) and the study's order, state width, cap, threads and tables; the bytes after
// them are the input. The ranges are small, so that an input of a few hundred bytes meets
// every cut. Now and then one size is chosen from others, so that a ring's size, a sum
// of them, lands on a power of two or next to one, where a ring a few entries short shows.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "fuzz/cuts.h"
#include "model/model.h"
#include "study/engine/coding.h"
#include "study/engine/engine.h"
#include "study/engine/figures.h"
#include "study/engine/file_model.h"
#include "study/engine/sizes.h"
#include "support/memory_corpus.h"
#include "support/plain_pipeline.h"
#include "support/plain_study.h"
#include "support/string_sink.h"
#include "verify/verify.h"

namespace {

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace study = reachback::study;
namespace verify = reachback::verify;

// The study an input asks for besides its cuts: beside the file's figures, the figures
// by window length, the histograms and every position's reach when it wants them. Without
// the positions, the study keeps its lines in rings of a few blocks, as it does by default.
struct Asked {
  study::Pair pair;
  std::uint32_t cap = study::CAP_MIN;
  unsigned threads = 1;
  bool lengths = false, reach_histogram = false, bits_histogram = false, positions = false;
};
Asked asked;

// What the input chose, for a finding's log.
void describe() {
  fuzz::describe_run_cuts();
  const study::Sizes& sizes = study::sizes();
  std::fprintf(stderr,
               "study: order %u, %u bits, cap %u, %u threads, wants %d%d%d%d; alone_lines_max %u, "
               "model_parts_per_member %u, shared_block_min %u, chunk_lines %u .. %u, ahead %zu a member and %zu at "
               "most, costs_listed_max %u, least_block_bytes %zu\n",
               asked.pair.order, asked.pair.state_bits, asked.cap, asked.threads, asked.lengths, asked.reach_histogram,
               asked.bits_histogram, asked.positions, sizes.alone_lines_max,
               sizes.model_parts_per_member, sizes.shared_block_min, sizes.chunk_lines_min, sizes.chunk_lines_max,
               sizes.ahead_per_member, sizes.ahead_max, sizes.costs_listed_max, sizes.least_block_bytes);
}

[[noreturn]] void differs(const char* what, std::size_t position = 0) {
  std::fprintf(stderr, "the fast path differs from the plain one at %zu: %s\n", position, what);
  describe();
  std::abort();
}

void same(bool holds, const char* what, std::size_t position = 0) {
  if (!holds) differs(what, position);
}

template <class Fast, class Plain>
void compare_lines(const std::vector<Fast>& fast, const std::vector<Plain>& plain_lines, const char* what) {
  same(fast.size() == plain_lines.size(), what);
  for (std::size_t f = 0; f < fast.size(); ++f) same(fast[f] == plain_lines[f], what, f);
}

// The least value, `least` or more, that makes value + rest a power of two and `off`
// (-2 .. 2) beside it; 0 when that value passes `most`.
std::uint32_t lined_up(std::uint64_t rest, int off, std::uint32_t least, std::uint32_t most) {
  const auto sum_least = static_cast<std::int64_t>(rest + least);
  std::int64_t power = 1;
  while (power + off < sum_least) power <<= 1;
  const std::int64_t value = power + off - static_cast<std::int64_t>(rest);
  return value <= most ? static_cast<std::uint32_t>(value) : 0;
}

// Now and then one size chosen from others, so that the entries a ring of the study must
// hold (coding.cpp) come to a power of two and `off` beside it: alone, the block and the
// cap (the ring of the records; the block chosen), or the block, a cap past the live
// window and one (the rings of the window); shared, four blocks and the cap, or three
// blocks, a cap past the live window and one. A shared block's lines are the cap's, or
// shared_block_min's where fewer: the cap it is chosen from is at least those.
void line_up(fuzz::ChoiceBytes& bytes, std::size_t size) {
  const std::uint32_t line = bytes.next(0, 39);
  if (line >= 20) return;  // half the inputs: the sizes as chosen
  const std::size_t input_size = size - bytes.taken();
  const int off = static_cast<int>(line % 5) - 2;
  const std::uint32_t live = coder::window_live(coder::window_limit(asked.pair.state_bits));
  const std::uint32_t cap_least = std::max(study::CAP_MIN, study::sizes().shared_block_min);
  const std::uint32_t block =
      study::shared_block(study::coded_count(input_size, asked.pair.order), std::max(asked.cap, cap_least));
  std::uint32_t chosen = 0;
  switch (line / 5) {
    case 0:  // the block from the cap: the records of a file's own pass
      if ((chosen = lined_up(asked.cap, off, 1, coder::BLOCK_SIZE_MAX)) != 0) coder::BLOCK_SIZE = chosen;
      return;
    case 1:  // the cap from the block, past the live window: the rings of its window
      chosen = lined_up(std::uint64_t{coder::BLOCK_SIZE} + 1, off, std::max(live, study::CAP_MIN), study::CAP_MAX);
      break;
    case 2:  // the cap from a shared block: its records
      chosen = lined_up(4 * std::uint64_t{block}, off, cap_least, study::CAP_MAX);
      break;
    default:  // and the rings of its window
      chosen = lined_up(3 * std::uint64_t{block} + 1, off, std::max(live, cap_least), study::CAP_MAX);
      break;
  }
  if (chosen != 0) asked.cap = chosen;
}

// Every cut, and the study asked for, from the input's first bytes; returns how many it
// took. The study's cuts: which files are shared out, the parts of their models, their
// blocks and chunks, the files in flight, where a tally counts its costs and the least
// block of memory.
std::size_t choose(const std::uint8_t* data, std::size_t size) {
  fuzz::ChoiceBytes bytes(data, size);
  fuzz::choose_run_cuts(bytes);
  // widths below the programs' least too, of an input folded onto as few symbols as the
  // scale has values below its top (folded_for_width): tens of bytes then reach contexts
  // of more positions than the scale has values, and the values set aside for each symbol
  asked.pair = {bytes.next(0, study::ORDER_MAX), bytes.next(study::STATE_BITS_LEAST, study::STATE_BITS_MAX)};
  asked.cap = bytes.next(study::CAP_MIN, study::CAP_MIN + 63);
  // a team costs its members' own buffers and threads, every input: half the inputs are
  // studied alone, three in eight by two members, one in eight by three
  const std::uint32_t team = bytes.next(0, 7);
  asked.threads = team < 4 ? 1 : team < 7 ? 2 : 3;
  const std::uint32_t wants = bytes.next(0, 255);  // one bit each
  asked.lengths = (wants & 1) != 0;
  asked.reach_histogram = (wants & 2) != 0;
  asked.bits_histogram = (wants & 4) != 0;
  asked.positions = (wants & 8) != 0;
  study::Sizes& sizes = study::sizes();
  sizes = study::Sizes{};
  sizes.alone_lines_max = bytes.next(0, 600);
  sizes.model_parts_per_member = bytes.next(1, 3);
  sizes.chunk_lines_max = bytes.next(1, 64);
  sizes.chunk_lines_min = bytes.next(1, sizes.chunk_lines_max);
  sizes.shared_block_min = bytes.next(sizes.chunk_lines_min, 400);  // at least a chunk
  sizes.ahead_per_member = bytes.next(1, 4);
  sizes.ahead_max = bytes.next(1, 8);
  sizes.costs_listed_max = bytes.next(0, 600);
  sizes.least_block_bytes = std::size_t{64} << bytes.next(0, 10);  // the rows of 1 .. 1,024 contexts
  assert(study::holds(sizes));
  line_up(bytes, size);  // the last choice
  return bytes.taken();
}

// ---- The run

void run_against_plain(const std::vector<std::uint8_t>& input) {
  const auto input_size = static_cast<std::uint32_t>(input.size());
  model::count_contexts(input.data(), input_size);
  model::normalise_contexts();
  const coder::CodingResult coded = coder::coding_pass(input.data(), input_size);
  support::StringSink dmp, unp, listing;
  verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dmp);
  verify::verify_decoding(input.data(), coded.entropy_codes.get(), coded.window_lengths.get(), coded.coded_count, unp,
                          listing);
  model::clear_contexts(input.data(), input_size);

  const plain::Run run = plain::run(input);
  same(coded.total_cost == run.total_cost, "total cost (CL)");
  same(coded.mncl == run.mncl, "mncl");
  same(coded.mxcl == run.mxcl, "mxcl");
  same(coded.window_sum == run.window_sum, "sum of the window lengths");
  same(dmp.text == run.dmp, "dmp");
  same(unp.text == run.unp, "unp");
  if (listing.text != run.listing) {
    std::size_t at = 0;
    while (at < listing.text.size() && at < run.listing.size() && listing.text[at] == run.listing[at]) ++at;
    differs("the listing (byte offset)", at);
  }
}

// ---- The study

void compare_figures(const study::FileFigures& fast, const plain::Study& want) {
  const plain::StudyFigures& figures = want.figures;
  same(fast.studied() && fast.pair == asked.pair && fast.cap == asked.cap, "the file's study");
  same(fast.bytes == figures.bytes && fast.lines == figures.lines, "bytes, lines");
  same(fast.cl_bits == figures.cl_bits && fast.mncl == figures.mncl && fast.mxcl == figures.mxcl, "cl_bits, mncl, mxcl");
  same(fast.window_sum == figures.window_sum, "the sum of the window lengths");
  same(fast.sums == figures.sums, "the sums over the lines");
  same(fast.median_reach == figures.median_reach && fast.p99_reach == figures.p99_reach &&
           fast.max_reach == figures.max_reach,
       "reach percentiles");
  same(fast.median_reach_cost == figures.median_reach_cost && fast.p10_reach_cost == figures.p10_reach_cost,
       "reach cost percentiles");
  same(fast.by_length.size() == (asked.lengths ? want.by_length.size() : 0), "lengths");
  for (std::size_t k = 0; k < fast.by_length.size(); ++k) {
    const study::LengthFigures& ours = fast.by_length[k];
    const plain::LengthStudy& theirs = want.by_length[k];
    same(ours.window_length == theirs.window_length && ours.lines == theirs.lines && ours.flagged == theirs.flagged &&
             ours.reach_sum == theirs.reach_sum && ours.reach_cost_sum == theirs.reach_cost_sum &&
             ours.p10 == theirs.p10 && ours.median == theirs.median && ours.p90 == theirs.p90 &&
             ours.max == theirs.max,
         "a length's figures", k);
  }
  auto histogram = [](const std::vector<study::HistogramEntry>& ours, const auto& theirs, bool wanted,
                      const char* what) {
    same(ours.size() == (wanted ? theirs.size() : 0), what);
    if (!wanted) return;
    std::size_t k = 0;
    for (const auto& [key, lines] : theirs) {
      same(ours[k].window_length == key.first && ours[k].value == key.second && ours[k].lines == lines, what, k);
      ++k;
    }
  };
  histogram(fast.reach_histogram, want.reach_histogram, asked.reach_histogram, "the reach histogram");
  histogram(fast.bits_histogram, want.reach_bits_histogram, asked.bits_histogram, "the histogram of the reach in bits");
}

// The input as a state of the width asked for can code it: below the programs' least
// width, each byte folded onto the 2^W - 1 highest symbols (255 among them, which the
// scale's top decodes to), so that no context holds more symbols than the scale has
// values below its top; from that width on, the input itself.
std::vector<std::uint8_t> folded_for_width(std::vector<std::uint8_t> input) {
  if (asked.pair.state_bits >= study::STATE_BITS_MIN) return input;
  const unsigned symbols = (1u << asked.pair.state_bits) - 1;
  for (std::uint8_t& byte : input) byte = static_cast<std::uint8_t>(255 - byte % symbols);
  return input;
}

// The study of the input and of its first quarter, side by side, as asked, against the
// plain study of each.
void study_against_plain(const std::vector<std::uint8_t>& original) {
  const std::vector<std::uint8_t> input = folded_for_width(original);
  const std::vector<std::uint8_t> quarter(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input.size() / 4));
  support::MemoryCorpus corpus({input, quarter});
  study::Request request;
  request.pairs = {asked.pair};
  request.cap = asked.cap;
  request.threads = asked.threads;
  request.lengths = asked.lengths;
  request.reach_histogram = asked.reach_histogram;
  request.bits_histogram = asked.bits_histogram;
  request.positions = asked.positions;
  same(study::run(request, corpus) == study::Outcome::done, "the study ran out of memory");
  same(corpus.broken().empty(), "the study broke its seam");
  for (std::size_t k = 0; k < 2; ++k) {
    const plain::Study want = plain::study(k == 0 ? input : quarter, asked.pair.order, asked.pair.state_bits, asked.cap);
    const support::MemoryCorpus::File& file = corpus.file(k);
    same(file.figures.size() == 1 && file.positions.size() == (asked.positions ? 1 : 0),
         "a file's figures and positions");
    if (asked.positions) {
      compare_lines(file.positions[0].reach, want.reach, "reach");
      compare_lines(file.positions[0].reach_cost, want.reach_cost, "reach cost");
      compare_lines(file.positions[0].window_lengths, want.window_lengths, "the study's window lengths");
    }
    compare_figures(file.figures[0], want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool table_built = (model::build_cost_table(), true);
  (void)table_built;
  if (size > 8192) return -1;
  const std::vector<std::uint8_t> input(data + choose(data, size), data + size);
  run_against_plain(input);
  study_against_plain(input);
  return 0;
}
