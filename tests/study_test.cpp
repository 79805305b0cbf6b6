// The study's own model, reach and figures against the run's model, reaches and figures
// worked by hand and the plain pipeline, on one thread and on several, along both of
// its paths (a file by the whole team, or files side by side).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/core.h"
#include "study/tables.h"
#include "support/model_fixture.h"
#include "support/plain_pipeline.h"
#include "support/shapes.h"

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace study = reachback::study;

namespace {

struct Studied {
  study::FileFigures figures;
  std::vector<std::uint8_t> window_lengths;
  std::vector<std::uint16_t> reach;
};

enum class Path { Team, SideBySide };

// Each input studied by the study's own parts, on a team of `threads`: by the whole team
// one after another, or all of them side by side.
std::vector<Studied> study_of(const std::vector<std::vector<std::uint8_t>>& inputs, std::uint32_t cap,
                              unsigned threads, Path path) {
  study::Team team(threads);
  std::vector<study::WorkspacePtr> owned;
  std::vector<study::Workspace*> workspaces;
  for (unsigned member = 0; member < team.size(); ++member) {
    owned.push_back(study::make_workspace());
    workspaces.push_back(owned.back().get());
  }
  std::vector<Studied> out(inputs.size());
  auto keep = [&](std::size_t k, const study::Positions& positions) {
    out[k].window_lengths.assign(positions.window_lengths, positions.window_lengths + positions.count);
    out[k].reach.assign(positions.reach, positions.reach + positions.count);
  };
  if (path == Path::Team) {
    for (std::size_t k = 0; k < inputs.size(); ++k)
      out[k].figures = study::study_bytes(inputs[k].data(), static_cast<std::uint32_t>(inputs[k].size()), cap, &team,
                                          workspaces, {}, [&](const study::Positions& those) { keep(k, those); });
    return out;
  }
  std::vector<std::size_t> files(inputs.size());
  std::vector<std::uint64_t> sizes;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    files[k] = k;
    sizes.push_back(inputs[k].size());
  }
  const study::SlotStorePtr store = study::make_slot_store();
  study::study_side_by_side(
      team, workspaces, *store, files, sizes, cap,
      [&](std::size_t k, std::vector<std::uint8_t>& bytes, int&, std::string&) {
        bytes = inputs[k];
        return true;
      },
      {}, keep,
      [&](std::size_t k, study::FileFigures* figures, int, const std::string& why) {
        ASSERT_NE(figures, nullptr) << why;
        out[k].figures = *figures;
      });
  return out;
}

Studied study_one(const std::vector<std::uint8_t>& input, std::uint32_t cap, unsigned threads, Path path) {
  return study_of({input}, cap, threads, path).front();
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

class StudyTest : public support::ModelFixture {};

// ---- The study's model

// Every interval and worst cost of the study's model is the run's.
TEST_F(StudyTest, ModelIsTheRuns) {
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    SCOPED_TRACE(shape.name);
    const std::vector<std::uint8_t> input = support::shaped_input(shape, 3 + random() % 30000, random);
    count_and_normalise(input);
    study::Model own;
    study::Model::Contexts seen;
    const std::uint32_t coded = model::coded_count(static_cast<std::uint32_t>(input.size()));
    own.build(input.data(), coded, seen);
    for (std::uint32_t i = 0; i < coded; ++i) {
      const std::uint8_t next1 = input[i + 1], next2 = input[i + 2];
      const model::Interval theirs = model::symbol_interval(next2, next1, input[i]);
      const model::Interval ours = own.interval(next2, next1, input[i]);
      ASSERT_EQ(ours.low, theirs.low) << "position " << i;
      ASSERT_EQ(ours.width, theirs.width) << "position " << i;
      ASSERT_EQ(own.worst_cost(next2, next1), model::worst_cost_table[model::context_index(next2, next1)]) << i;
    }
    own.clear(seen);  // and empty again for the next input
    seen.clear();
    own.build(input.data(), std::min<std::uint32_t>(coded, 100), seen);
    const model::Interval first = own.interval(input[2], input[1], input[0]);
    EXPECT_GE(first.width, 1u);
  }
}

// ---- Reach

// Worked by hand from the states of the coder's examples.
TEST_F(StudyTest, ReachOfSmallInputs) {
  const struct {
    const char* name;
    std::vector<std::uint8_t> input;
    std::vector<std::uint16_t> reach;
  } cases[] = {
      // line 3 steps back from c exactly onto c's low bound, which decodes as c, not b
      {"a mismatch", bytes("cbccc"), {1, 2, 1}},
      // every line reaches position 0
      {"to the start", bytes("xabyabxab"), {1, 2, 3, 4, 5, 6, 7}},
      // line 5 meets 0xFFFFFFFF at position 1, whose true symbol is 255: it decodes to
      // 255 although it lies in no interval, so the line goes on to position 0
      {"0xFFFFFFFF decoding to 255", {0x61, 0xFF, 0xFF, 0x61, 0xFF, 0xFF, 0x61, 0x61, 0x61, 0xFF, 0x61, 0xFF},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const auto& c : cases)
    for (const Path path : {Path::Team, Path::SideBySide}) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(study_one(c.input, study::CAP_DEFAULT, 2, path).reach, c.reach);
    }
}

// Equal bytes: every state decodes back to the start, until the cap stops it.
TEST_F(StudyTest, TheCapStopsALine) {
  for (const std::uint32_t cap : {study::CAP_MIN, 300u, study::CAP_DEFAULT}) {
    SCOPED_TRACE(cap);
    const Studied studied = study_one(std::vector<std::uint8_t>(1000, '='), cap, 3, Path::SideBySide);
    for (std::uint32_t f = 0; f < studied.reach.size(); ++f)
      ASSERT_EQ(studied.reach[f], std::min(cap, f + 1)) << "position " << f;
    EXPECT_EQ(studied.figures.capped, cap >= 998 ? 0u : 998 - cap + 1);
  }
}

// The threaded, lazily filled reach and the window along both paths, against the plain
// pipeline, on inputs of many shapes, with one thread and several.
TEST_F(StudyTest, MatchesThePlainPipeline) {
  std::vector<std::vector<std::uint8_t>> inputs;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 random(seed);
    const support::Shape& shape = support::SHAPES[seed % std::size(support::SHAPES)];
    inputs.push_back(support::shaped_input(shape, 12000 + random() % 8000, random));
  }
  const std::uint32_t cap = 1000;
  for (const Path path : {Path::Team, Path::SideBySide})
    for (const unsigned threads : {1u, 7u}) {
      SCOPED_TRACE(std::string(path == Path::Team ? "the whole team" : "side by side") + ", " +
                   std::to_string(threads) + " threads");
      const std::vector<Studied> studied = study_of(inputs, cap, threads, path);
      for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(support::SHAPES[(k + 1) % std::size(support::SHAPES)].name);
        const plain::Run run = plain::run(inputs[k]);
        const plain::Model plain_model(inputs[k]);
        ASSERT_EQ(studied[k].window_lengths, run.window_lengths);
        ASSERT_EQ(studied[k].reach, plain::reach(plain_model, inputs[k], run.entropy_codes, cap));
        EXPECT_EQ(studied[k].figures.cl_bits, static_cast<std::int32_t>(run.total_cost >> 8));
        EXPECT_EQ(studied[k].figures.mncl, static_cast<std::int32_t>(run.mncl));
        EXPECT_EQ(studied[k].figures.mxcl, static_cast<std::int32_t>(run.mxcl));
        EXPECT_EQ(studied[k].figures.window_sum, run.window_sum);
      }
    }
}

// A large input with very many (context, symbol) pairs, on a large team: the members
// count into the model's own counts by atomic additions instead of arrays of their own,
// and a coding block is split over many members.
TEST_F(StudyTest, ManyPairsOnALargeTeam) {
  std::mt19937 random(41);
  std::vector<std::uint8_t> input(3u << 20);
  for (auto& byte : input) byte = static_cast<std::uint8_t>(random());
  const Studied alone = study_one(input, study::CAP_MIN, 1, Path::Team);
  const Studied together = study_one(input, study::CAP_MIN, 16, Path::Team);
  EXPECT_EQ(together.reach, alone.reach);
  EXPECT_EQ(together.window_lengths, alone.window_lengths);
  EXPECT_EQ(study::file_row("f", together.figures).cells, study::file_row("f", alone.figures).cells);
  count_and_normalise(input);
  const coder::CodingResult coded = coder::coding_pass(input.data(), static_cast<std::uint32_t>(input.size()));
  EXPECT_EQ(together.figures.cl_bits, static_cast<std::int32_t>(coded.bits()));
  EXPECT_EQ(together.figures.window_sum, coded.window_sum);
}

// ---- Figures

TEST_F(StudyTest, FiguresOfASmallRun) {
  const study::FileFigures figures = study_one(bytes("cbccc"), study::CAP_DEFAULT, 1, Path::SideBySide).figures;
  // lengths 1, 2, 3 and reach 1, 2, 1
  EXPECT_EQ(figures.lines, 3u);
  EXPECT_EQ(figures.cl_bits, 2);
  EXPECT_EQ(figures.mncl, 1);
  EXPECT_EQ(figures.mxcl, 3);
  EXPECT_EQ(figures.window_sum, 6u);
  EXPECT_EQ(figures.flagged, 1u);          // line 3 reaches 1 of the 2 its listing checks
  EXPECT_EQ(figures.reaching_window, 2u);  // r >= L on lines 1 and 2
  EXPECT_EQ(figures.reach_sum, 4u);
  EXPECT_EQ(figures.excess_sum, 1);  // (1 - 0) + (2 - 1) + (1 - 2)
  EXPECT_EQ(figures.median_reach, 1u);
  EXPECT_EQ(figures.p99_reach, 2u);
  EXPECT_EQ(figures.max_reach, 2u);
  EXPECT_EQ(figures.capped, 0u);
  ASSERT_EQ(figures.by_length.size(), 3u);
  EXPECT_EQ(figures.by_length[2].window_length, 3u);
  EXPECT_EQ(figures.by_length[2].lines, 1u);
  EXPECT_EQ(figures.by_length[2].flagged, 1u);
  EXPECT_EQ(figures.by_length[2].median, 1u);

  const study::FileFigures empty = study_one(bytes("ab"), study::CAP_DEFAULT, 1, Path::SideBySide).figures;
  EXPECT_EQ(empty.mncl, -1);
  EXPECT_EQ(empty.lines, 0u);
  const study::FileRow row = study::file_row("ab", empty);
  EXPECT_EQ(row.cells[study::column(study::FILE_COLUMNS, "mean_reach")], "NA");  // none exists
  EXPECT_EQ(row.cells[study::column(study::FILE_COLUMNS, "flagged")], "0");       // none
}

}  // namespace
