// libFuzzer target: the fast pipeline against the plain one on arbitrary bytes. The run's
// dmp, unp, listing and summary figures must equal those of tests/support/plain_pipeline
// byte for byte, and the study's reach of every position (alone, by a team, and side by
// side with another file) must equal the plain backward decoding. Built with the
// sanitizers, so an overrun or undefined behaviour is a finding too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/core.h"
#include "study/tables.h"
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

// A team kept from input to input, with its workspaces, as the study keeps them from file
// to file.
struct Crew {
  explicit Crew(unsigned threads) : team(threads) {
    for (unsigned member = 0; member < team.size(); ++member) {
      owned.push_back(study::make_workspace());
      workspaces.push_back(owned.back().get());
    }
  }
  study::Team team;
  std::vector<study::WorkspacePtr> owned;
  std::vector<study::Workspace*> workspaces;
};

std::vector<std::uint16_t> kept_reach(const study::Positions& positions) {
  return {positions.reach, positions.reach + positions.count};
}

void compare_reach(const std::vector<std::uint16_t>& fast, const std::vector<std::uint16_t>& plain_reach,
                   const char* path) {
  same(fast.size() == plain_reach.size(), path);
  for (std::size_t f = 0; f < fast.size(); ++f) same(fast[f] == plain_reach[f], path, f);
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

  // ---- the study's reach, along each of its paths
  const std::vector<std::uint16_t> plain_reach = plain::reach(plain_model, input, run.entropy_codes, CAP);
  static Crew alone(1), team(3);
  std::vector<std::uint16_t> fast;
  auto keep = [&](const study::Positions& positions) { fast = kept_reach(positions); };
  const study::FileFigures figures =
      study::study_bytes(data, input_size, CAP, nullptr, alone.workspaces, {}, keep);
  compare_reach(fast, plain_reach, "reach, one thread");
  same(figures.cl_bits == static_cast<std::int32_t>(run.total_cost >> 8), "the study's cl_bits");
  study::study_bytes(data, input_size, CAP, &team.team, team.workspaces, {}, keep);
  compare_reach(fast, plain_reach, "reach, the whole team");

  // side by side with a file of its first quarter, which lands in another slot
  const std::vector<std::uint8_t> quarter(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size / 4));
  const std::vector<std::size_t> files = {0, 1};
  const std::vector<std::uint64_t> sizes = {size, quarter.size()};
  std::vector<std::uint16_t> side[2];
  const study::SlotStorePtr store = study::make_slot_store();
  study::study_side_by_side(
      team.team, team.workspaces, *store, files, sizes, CAP,
      [&](std::size_t k, std::vector<std::uint8_t>& bytes, int&, std::string&) {
        bytes = k == 0 ? input : quarter;
        return true;
      },
      {}, [&](std::size_t k, const study::Positions& positions) { side[k] = kept_reach(positions); },
      [&](std::size_t, study::FileFigures* studied, int, const std::string&) {
        same(studied != nullptr, "a file studied side by side failed");
      });
  compare_reach(side[0], plain_reach, "reach, side by side");
  return 0;
}
