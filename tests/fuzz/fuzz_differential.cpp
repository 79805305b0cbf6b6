// libFuzzer target: the fast pipeline against the plain one on arbitrary bytes. The run's
// dmp, unp, listing and summary figures must equal those of tests/support/plain_pipeline
// byte for byte, and the study's reach of every position (alone and shared out, on one
// thread and on several, beside another file) must equal the plain study's, for an order
// and a state width that the input chooses. Built with the
// sanitizers, so an overrun or undefined behaviour is a finding too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/sizes.h"
#include "study/study.h"
#include "support/memory_corpus.h"
#include "support/plain_study.h"
#include "support/plain_pipeline.h"
#include "support/string_sink.h"
#include "verify/verify.h"

namespace {

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace study = reachback::study;
namespace verify = reachback::verify;

// Reach is decoded up to this far back: far enough for long runs of equal bytes to stop at
// the cap, near enough for the plain decoding to keep pace.
constexpr std::uint32_t CAP = study::CAP_MIN + 46;

[[noreturn]] void differs(const char* what, std::size_t position = 0) {
  std::fprintf(stderr, "the fast path differs from the plain one at %zu: %s\n", position, what);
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

// The study of the input and of its first quarter, side by side, on `threads`, for one
// pair that the input's first bytes choose (so that fuzzing meets every order and width),
// the work cut as the programs cut it or in tiny pieces.
void study_against_plain(const std::vector<std::uint8_t>& input, unsigned threads, bool tiny) {
  const study::Pair pair{input.size() > 0 ? input[0] % 4u : 2u, input.size() > 1 ? 32 + input[1] % 33u : 32u};
  study::sizes() = study::Sizes{};
  if (tiny) {
    study::sizes().alone_lines_max = 0;
    study::sizes().chunk_lines_min = 8;
    study::sizes().chunk_lines_max = 64;
  }
  const std::vector<std::uint8_t> quarter(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input.size() / 4));
  support::MemoryCorpus corpus({input, quarter});
  study::Request request;
  request.pairs = {pair};
  request.cap = CAP;
  request.threads = threads;
  request.positions = true;
  same(study::run(request, corpus) == study::Outcome::done, "the study ran out of memory");
  same(corpus.broken().empty(), "the study broke its seam");
  for (std::size_t k = 0; k < 2; ++k) {
    const plain::Study want = plain::study(k == 0 ? input : quarter, pair.order, pair.state_bits, CAP);
    const support::MemoryCorpus::File& file = corpus.file(k);
    same(file.figures.size() == 1 && file.figures[0].studied(), "a file of the study failed");
    compare_lines(file.positions[0].reach, want.reach, "reach");
    compare_lines(file.positions[0].reach_cost, want.reach_cost, "reach cost");
    compare_lines(file.positions[0].window_lengths, want.window_lengths, "the study's window lengths");
    same(file.figures[0].cl_bits == want.figures.cl_bits, "the study's cl_bits");
    same(file.figures[0].mncl == want.figures.mncl && file.figures[0].mxcl == want.figures.mxcl, "mncl, mxcl");
  }
  study::sizes() = study::Sizes{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool table_built = (model::build_cost_table(), true);
  (void)table_built;
  if (size > 8192) return -1;
  const auto input_size = static_cast<std::uint32_t>(size);
  const std::vector<std::uint8_t> input(data, data + size);

  // ---- the run
  model::count_contexts(data, input_size);
  model::normalise_contexts();
  const coder::CodingResult coded = coder::coding_pass(data, input_size);
  support::StringSink dmp, unp, listing;
  verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dmp);
  verify::verify_decoding(data, coded.entropy_codes.get(), coded.window_lengths.get(), coded.coded_count, unp, listing);
  model::clear_contexts(data, input_size);

  const plain::Model plain_model(input);
  const plain::Run run = plain::run(input, plain_model);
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

  // ---- the study, along each of its paths
  for (const unsigned threads : {1u, 3u})
    for (const bool tiny : {false, true}) study_against_plain(input, threads, tiny);
  return 0;
}
