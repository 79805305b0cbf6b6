#include <algorithm>
#include <cassert>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "coder/pass.h"
#include "coder/step.h"
#include "study/core.h"

namespace reachback::study {

namespace {

// ---- Sizes

// Coded positions per block of the coding pass: the intervals of a block are looked up
// (shared out), then its states follow one by one, then its window is advanced (shared
// out). The rings hold a block and the window's history before it.
constexpr std::uint32_t CODING_BLOCK = 1u << 20;
// Positions a member looks up, and window symbols it advances, at a time.
constexpr std::uint32_t CODING_PART = 1u << 13;
// Lines a member decodes at a time: enough chunks for every member to stay busy, and no
// more than its buffers hold.
constexpr std::uint32_t CHUNK_LINES_MIN = 256;
constexpr std::uint32_t CHUNK_LINES_MAX = 8192;
constexpr std::uint32_t CHUNKS_PER_MEMBER = 16;
// Positions filled behind a chunk at a time, as its lines reach back that far: a line
// reaches back at most cap - 1 positions, but most stop long before.
constexpr std::uint32_t SEGMENT = 512;
// Lines that one walker decodes at a time, within a chunk.
constexpr std::uint32_t WALK_LINES = 4096;
// A file studied beside others is decoded in chunks of about this many steps, as its mean
// window foretells them; one whose whole reach takes fewer steps than the second figure
// is one chunk, decoded at once.
constexpr std::uint64_t CHUNK_STEPS = 1u << 18;
constexpr std::uint32_t ONE_CHUNK_STEPS = 1u << 20;
// Files of this size or more are always studied by the whole team (of one thread, too),
// so that the files in flight beside each other stay small, and a large file keeps no
// reach of its own; files of less than the smaller size never are.
constexpr std::uint64_t TEAM_FILE_ALWAYS = 4u << 20;
constexpr std::uint64_t TEAM_FILE_MIN = 256u << 10;

// ---- A thread's buffers

// Rings that hold a coding block and the window's history before it.
std::uint32_t ring_size_for(std::uint32_t ahead) {
  std::uint32_t size = 1;
  while (size < coder::ring_entries_for(ahead, coder::WINDOW_LIMIT)) size <<= 1;
  return size;
}

// One histogram of reach per stored window length, zero pages until used, in two parts.
// Below SHORT, the counts of one reach lie side by side for all lengths, a row: most
// reaches are short, and a text's counts then fall on a few pages. From SHORT on, each
// length has a tail of its own: long reaches come with few lengths (equal bytes: one),
// and only those tails are touched. What goes over the histograms (adding them up,
// clearing them, finding percentiles) goes in order through both.
class Histograms {
 public:
  static constexpr std::uint32_t SHORT = 256;
  static constexpr std::size_t ROW = LENGTH_CAP + 1;
  explicit Histograms(std::uint32_t cap) : cap_(cap), tail_(cap + 1 > SHORT ? cap + 1 - SHORT : 0) {
    short_.room(std::size_t{SHORT} * ROW);
    long_.room(ROW * tail_ + 1);
  }
  std::uint32_t cap() const { return cap_; }
  // the counts of reach r < SHORT, one per length
  const std::uint32_t* short_row(std::uint32_t r) const { return short_.get() + std::size_t{r} * ROW; }
  // the counts of a length's reaches SHORT, SHORT + 1, ...
  const std::uint32_t* tail(unsigned length) const { return long_.get() + std::size_t{length} * tail_; }
  std::uint32_t short_top() const { return short_top_; }    // the highest short reach counted, or 0
  std::uint32_t tail_top(unsigned length) const { return tail_top_[length]; }  // the highest, or 0
  bool empty() const { return empty_; }

  void add(unsigned length, std::uint32_t reach) {
    empty_ = false;
    if (reach < SHORT) {
      if (reach >= short_written_) write_short(reach);
      ++short_.get()[std::size_t{reach} * ROW + length];
      short_top_ = std::max(short_top_, reach);
      return;
    }
    const std::uint32_t at = reach - SHORT;
    if (at >= tail_written_[length]) write_tail(length, at);
    ++long_.get()[std::size_t{length} * tail_ + at];
    tail_top_[length] = std::max(tail_top_[length], reach);
  }
  // adds another's counts to these, and clears the other's
  void take(Histograms& other) {
    if (other.empty_) return;
    empty_ = false;
    if (other.short_top_ >= short_written_) write_short(other.short_top_);
    for (std::size_t k = 0; k < (std::size_t{other.short_top_} + 1) * ROW; ++k) short_.get()[k] += other.short_.get()[k];
    short_top_ = std::max(short_top_, other.short_top_);
    for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
      if (other.tail_top_[length] == 0) continue;
      const std::uint32_t end = other.tail_top_[length] - SHORT + 1;
      if (end - 1 >= tail_written_[length]) write_tail(length, end - 1);
      for (std::uint32_t at = 0; at < end; ++at) long_.get()[length * tail_ + at] += other.tail(length)[at];
      tail_top_[length] = std::max(tail_top_[length], other.tail_top_[length]);
    }
    other.clear();
  }
  void clear() {
    if (empty_) return;
    std::memset(short_.get(), 0, (std::size_t{short_top_} + 1) * ROW * 4);
    short_top_ = 0;
    for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
      if (tail_top_[length] == 0) continue;
      std::memset(long_.get() + std::size_t{length} * tail_, 0, (std::size_t{tail_top_[length]} - SHORT + 1) * 4);
      tail_top_[length] = 0;
    }
    empty_ = true;
  }

 private:
  // Counts are written before they are first counted into, a page at a time: a page
  // that is read first maps the shared zero page, whose copy on the write after
  // interrupts every other thread.
  static constexpr std::size_t PAGE_COUNTS = 4096 / sizeof(std::uint32_t);
  void write_short(std::uint32_t reach) {
    const std::size_t end = std::min((std::size_t{reach} + 1) * ROW + PAGE_COUNTS, std::size_t{SHORT} * ROW);
    std::memset(short_.get() + std::size_t{short_written_} * ROW, 0, (end - std::size_t{short_written_} * ROW) * 4);
    short_written_ = static_cast<std::uint32_t>(end / ROW);
  }
  void write_tail(unsigned length, std::uint32_t at) {
    const std::size_t end = std::min<std::size_t>(std::size_t{at} + 1 + PAGE_COUNTS, tail_);
    std::memset(long_.get() + std::size_t{length} * tail_ + tail_written_[length], 0, (end - tail_written_[length]) * 4);
    tail_written_[length] = static_cast<std::uint32_t>(end);
  }

  std::uint32_t cap_;
  std::size_t tail_;  // entries of each length's tail
  Pages<std::uint32_t> short_, long_;
  std::uint32_t short_written_ = 0, short_top_ = 0;
  std::uint32_t tail_written_[LENGTH_CAP + 1] = {}, tail_top_[LENGTH_CAP + 1] = {};
  bool empty_ = true;
};

// A length's count of lines so far, in the pass over the rows of the histograms, and
// the reaches at which it passed the ranks of its 10th, 50th and 90th percentile.
struct Running {
  std::uint64_t seen = 0, ranks[3] = {};
  std::uint32_t at[3] = {};
  unsigned found = 0;
};

// A member's share of a file's figures, added up after.
struct Sums {
  std::uint64_t flagged = 0, reach_sum = 0, capped = 0, reaching_window = 0;
  std::int64_t excess_sum = 0;
  std::uint64_t lines_by_length[LENGTH_CAP + 1] = {};
  std::uint64_t flagged_by_length[LENGTH_CAP + 1] = {};
  std::uint64_t reach_by_length[LENGTH_CAP + 1] = {};
  std::uint32_t mncl = 0xFFFFFFFFu, mxcl = 0;
  std::uint64_t window_sum = 0;
};

// Rings of the window, on pages of their own.
class Rings {
 public:
  void size(std::uint32_t size) {
    cum_.room(size);
    worst_.room(size);
    mask_ = static_cast<std::uint32_t>(cum_.capacity() - 1);
  }
  std::uint32_t mask() const { return mask_; }
  std::uint32_t* cum() { return cum_.get(); }
  std::uint32_t* worst() { return worst_.get(); }

 private:
  Pages<std::uint32_t> cum_, worst_;
  std::uint32_t mask_ = 0;
};

}  // namespace

class Workspace {
 public:
  // Takes now all the room that studying a file of `coded` lines with this cap needs,
  // before the threads start: afterwards they only touch pages, which does not stall
  // the others as mapping memory does.
  void reserve(std::uint32_t coded, std::uint32_t cap) {
    histograms(cap);
    records.room(std::size_t{WALK_LINES} + cap);
    chunk_reach.room(CHUNK_LINES_MAX);
    rings(ring_size_for(std::min(coded, coder::BLOCK_SIZE)));
    running.reserve(LENGTH_CAP + 1);
    pooled.reserve(std::size_t{cap} + 1);
  }

  // The model of a file this thread studies alone; with a team, each member's marks.
  Model& model() {
    if (!model_) model_ = std::make_unique<Model>();
    return *model_;
  }
  // What the last file left in the models and the counts is cleared, taking no memory:
  // safe while a shortage unwinds.
  void clear_models() {
    if (model_) model_->clear(seen);
    seen.clear();
    if (team_model_) team_model_->clear(team_seen);
    team_seen.clear();
  }
  void clear_counts() {
    if (histograms_) histograms_->clear();
    sums = Sums{};
  }
  // The model of a file the team studies (workspace 0's).
  Model& team_model() {
    if (!team_model_) team_model_ = std::make_unique<Model>();
    return *team_model_;
  }
  Rings& rings(std::uint32_t size) {
    rings_.size(size);
    return rings_;
  }
  Histograms& histograms(std::uint32_t cap) {
    if (!histograms_ || histograms_->cap() != cap) {
      histograms_.reset();
      histograms_ = std::make_unique<Histograms>(cap);
    }
    return *histograms_;
  }
  std::uint16_t piece[coder::PIECE_SIZE];
  Pages<coder::StepRecord> records;   // the walker's
  Pages<std::uint16_t> chunk_reach;   // a chunk's reach, when the file keeps none
  Pages<model::Interval> intervals;   // a coding block's, for its states
  Pages<std::uint32_t> costs;
  std::vector<Running> running;
  std::vector<std::uint64_t> pooled;  // counts of each reach over all lengths
  Model::Contexts seen;                    // the contexts of model()
  Model::Contexts team_seen;               // the contexts of team_model()
  std::vector<std::uint32_t> counts;       // a member's counts of the team model's pairs
  Sums sums;

 private:
  std::unique_ptr<Model> model_, team_model_;
  Rings rings_;
  std::unique_ptr<Histograms> histograms_;
};

void WorkspaceDeleter::operator()(Workspace* workspace) const { delete workspace; }
WorkspacePtr make_workspace() { return WorkspacePtr(new Workspace); }

namespace {

// The items of a job for a team, or for the calling thread alone.
struct Crew {
  Team* team;
  unsigned size() const { return team != nullptr ? team->size() : 1; }
  template <class Body>
  void for_each(std::size_t count, Body&& body) const {
    if (team != nullptr)
      team->for_each(count, body);
    else
      for (std::size_t item = 0; item < count; ++item) body(item, 0u);
  }
};

// ---- Model

// Positions of the team's model that a member marks or counts at a time.
constexpr std::uint32_t MODEL_PART = 1u << 16;
// Members count into arrays of their own while all of them together stay below this many
// entries; beyond (inputs with very many pairs, each rare), into the model's own counts,
// by atomic additions that rarely meet.
constexpr std::uint64_t OWN_COUNTS_MAX = std::uint64_t{1} << 25;

// The file's model: workspace 0's own, or, with a team, workspace 0's team model, built
// from the members' marks and counts of parts of the positions.
const Model& build_model(const std::uint8_t* input, std::uint32_t coded, const Crew& crew,
                         const std::vector<Workspace*>& workspaces) {
  if (crew.size() == 1) {
    Model& model = workspaces[0]->model();
    model.build(input, coded, workspaces[0]->seen);
    return model;
  }
  const unsigned members = crew.size();
  const std::uint32_t parts = (coded + MODEL_PART - 1) / MODEL_PART;
  crew.for_each(parts, [&](std::size_t item, unsigned member) {
    const auto begin = static_cast<std::uint32_t>(item) * MODEL_PART;
    workspaces[member]->model().mark(input, begin, coder::block_end(begin, coded, MODEL_PART), workspaces[member]->seen);
  });
  Model& model = workspaces[0]->team_model();
  Model::Contexts& seen = workspaces[0]->team_seen;
  for (unsigned member = 0; member < members; ++member)
    model.merge(workspaces[member]->model(), workspaces[member]->seen, seen);
  const std::uint32_t pairs = model.place(seen);
  const bool own_counts = std::uint64_t{pairs} * members <= OWN_COUNTS_MAX;
  if (own_counts)
    crew.for_each(members, [&](std::size_t item, unsigned) { workspaces[item]->counts.assign(pairs, 0); });
  crew.for_each(parts, [&](std::size_t item, unsigned member) {
    const auto begin = static_cast<std::uint32_t>(item) * MODEL_PART;
    const std::uint32_t end = coder::block_end(begin, coded, MODEL_PART);
    if (own_counts)
      model.tally(input, begin, end, workspaces[member]->counts.data());
    else
      model.tally(input, begin, end, model.counts(), true);
  });
  // the members' counts added up, then the bounds: both in slices shared out
  const std::uint32_t slices = members * 4;
  if (own_counts)
    crew.for_each(slices, [&](std::size_t item, unsigned) {
      const auto from = static_cast<std::uint32_t>(std::uint64_t{pairs} * item / slices);
      const auto to = static_cast<std::uint32_t>(std::uint64_t{pairs} * (item + 1) / slices);
      std::uint32_t* const counts = model.counts();
      for (unsigned member = 0; member < members; ++member)
        for (std::uint32_t pair = from; pair < to; ++pair) counts[pair] += workspaces[member]->counts[pair];
    });
  crew.for_each(slices, [&](std::size_t item, unsigned) {
    const std::size_t from = seen.size() * item / slices, to = seen.size() * (item + 1) / slices;
    model.normalise(seen.data() + from, to - from);
  });
  return model;
}

void clear_model(const Crew& crew, const std::vector<Workspace*>& workspaces) {
  for (unsigned member = 0; member < crew.size(); ++member) workspaces[member]->clear_models();
}

// ---- Coding

template <typename T>
coder::HeapBlock<T> allocate(std::uint64_t count) {
  coder::HeapBlock<T> block(static_cast<T*>(std::malloc(static_cast<std::size_t>(count * sizeof(T)))));
  if (!block && count != 0) throw std::bad_alloc();
  return block;
}

struct Coded {
  std::uint32_t* entropy_codes = nullptr;  // room for `coded` entries
  std::uint8_t* window_lengths = nullptr;
  std::uint64_t total_cost = 0;
  std::uint32_t mncl = 0xFFFFFFFFu, mxcl = 0;
  std::uint64_t window_sum = 0;
};

// A crew as the coder's pass runs the blocks of a file on a team.
struct CrewRunner {
  const Crew& crew;
  const std::vector<Workspace*>& workspaces;
  template <class Body>
  void for_each(std::size_t count, Body&& body) const {
    crew.for_each(count, body);
  }
  std::uint16_t* piece(unsigned member) const { return workspaces[member]->piece; }
};

// The coder's own pass with the study's model: on one thread, or with the phases of its
// blocks shared out over the crew.
void code(const std::uint8_t* input, std::uint32_t coded, const Model& model, const Crew& crew,
          const std::vector<Workspace*>& workspaces, Coded& out) {
  const auto lookup = [&](std::uint32_t i) {
    const std::uint8_t next1 = input[i + 1], next2 = input[i + 2];
    return coder::Lookup{model.interval(next2, next1, input[i]), model.worst_cost(next2, next1)};
  };
  const coder::Coding<coder::NarrowState> coding;
  coder::PassFigures figures;
  if (crew.team == nullptr) {
    Rings& rings = workspaces[0]->rings(ring_size_for(std::min(coded, coder::BLOCK_SIZE)));
    figures = coder::code_into(coding, rings, coder::SerialBlocks{workspaces[0]->piece}, lookup, coded,
                               out.entropy_codes, out.window_lengths);
  } else {
    const std::uint32_t block = CODING_BLOCK;
    Rings& rings = workspaces[0]->rings(ring_size_for(3 * block));
    const CrewRunner runner{crew, workspaces};
    const coder::TeamBlocks<const CrewRunner> blocks{runner, block, workspaces[0]->intervals.room(2 * block),
                                                     workspaces[0]->costs.room(2 * block)};
    figures = coder::code_into(coding, rings, blocks, lookup, coded, out.entropy_codes, out.window_lengths);
  }
  out.total_cost = figures.total_cost;
  out.mncl = figures.window.mncl;
  out.mxcl = figures.window.mxcl;
  out.window_sum = figures.window.window_sum;
}

// ---- Reach

// The positions one member steps through for a chunk: f - cap + 1 .. the end of its
// chunk, filled behind the chunk a segment at a time as its lines reach back.
class Walker {
 public:
  Walker(const std::uint8_t* input, const Model& model, std::uint32_t cap, Pages<coder::StepRecord>& records)
      : input_(input), model_(model), cap_(cap), records_(records.room(std::size_t{WALK_LINES} + cap)) {}

  void start(std::uint32_t first, std::uint32_t end) {
    low_ = first >= cap_ - 1 ? first - (cap_ - 1) : 0;  // the lowest position any line reaches
    filled_from_ = first;
    fill(first, end);
  }
  // Makes position q (>= low) available.
  void reach_back(std::uint32_t q) {
    while (q < filled_from_) {
      const std::uint32_t from = filled_from_ - low_ > SEGMENT ? filled_from_ - SEGMENT : low_;
      fill(from, filled_from_);
      filled_from_ = from;
    }
  }
  const coder::StepRecord& at(std::uint32_t q) const { return records_[q - low_]; }
  std::uint32_t filled_from() const { return filled_from_; }

 private:
  void fill(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t q = from; q < to; ++q)
      records_[q - low_] = coder::step_record(model_.interval(input_[q + 2], input_[q + 1], input_[q]));
  }

  const std::uint8_t* input_;
  const Model& model_;
  std::uint32_t cap_;
  coder::StepRecord* records_;
  std::uint32_t low_ = 0, filled_from_ = 0;
};

// Lines decoded side by side: their steps are independent, so they overlap. Each lane
// takes the next line of the chunk as soon as its own ends.
constexpr unsigned LANES = 4;

// The rare half of a step: the value lies outside the true symbol's interval. In the
// context of a coded position every value below 0xFFFFFFFF lies in the interval of a
// symbol that occurs there (they cover 0 .. 0xFFFFFFFE end to end), which the 8-step
// search returns, and which is not the true one here; 0xFFFFFFFF lies in none and is
// searched to 255. So the decoded symbol matches exactly when the value is 0xFFFFFFFF and
// the true symbol is 255. Returns the next value, or NO_MATCH.
constexpr std::uint64_t NO_MATCH = std::uint64_t{1} << 32;
[[gnu::noinline]] std::uint64_t step_outside(const std::uint8_t* input, const coder::StepRecord& record,
                                             std::uint32_t q, std::uint32_t value) {
  if (value != 0xFFFFFFFFu || input[q] != 255) return NO_MATCH;
  return coder::reverse_step(value, record.low, record.width);
}

class ChunkDecoder {
 public:
  ChunkDecoder(const std::uint8_t* input, const std::uint32_t* entropy_codes, std::uint32_t cap, Walker& walker)
      : input_(input), codes_(entropy_codes), cap_(cap), walker_(walker) {}

  // reach[f - first] = r(f) for the lines first .. end - 1
  void run(std::uint32_t first, std::uint32_t end, std::uint16_t* reach) {
    walker_.start(first, end);
    first_ = first;
    next_ = first;
    end_ = end;
    reach_ = reach;
    // The lanes' state is arrays indexed only by the unrolled lane number, and no
    // address of it is taken, so that it stays in registers. A lane with no line has
    // left 0.
    std::uint32_t value[LANES] = {}, q[LANES] = {}, left[LANES] = {}, f[LANES] = {};
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane) take(value[lane], q[lane], left[lane], f[lane]);
    if (end - first >= LANES) {
      bool lines_left = true;
      while (lines_left) {
#pragma GCC unroll 8
        for (unsigned lane = 0; lane < LANES; ++lane) {
          if (!step(value[lane], q[lane], left[lane], f[lane]) && !take(value[lane], q[lane], left[lane], f[lane])) {
            lines_left = false;
            break;
          }
        }
      }
    }
    // the chunk is out of lines: the lanes finish theirs
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane)
      while (left[lane] != 0 && step(value[lane], q[lane], left[lane], f[lane])) {
      }
  }

 private:
  std::uint32_t limit(std::uint32_t f) const { return f + 1 < cap_ ? f + 1 : cap_; }

  // The next line of the chunk into the lane; false (and left 0) when there is none.
  bool take(std::uint32_t& value, std::uint32_t& q, std::uint32_t& left, std::uint32_t& f) {
    if (next_ == end_) {
      left = 0;
      return false;
    }
    f = next_++;
    value = codes_[f];
    q = f;
    left = limit(f);
    return true;
  }

  // One step of a line: decode position q and step back through the true symbol's
  // interval. False once the line is done, with its reach stored (and left 0).
  bool step(std::uint32_t& value, std::uint32_t& q, std::uint32_t& left, std::uint32_t f) {
    if (q < walker_.filled_from()) [[unlikely]] walker_.reach_back(q);
    const coder::StepRecord& record = walker_.at(q);
    bool matched = true;
    value = coder::step_back(value, record, [&](std::uint32_t outside) {
      const std::uint64_t next = step_outside(input_, record, q, outside);
      matched = next != NO_MATCH;
      return static_cast<std::uint32_t>(next);
    });
    if (!matched) {
      reach_[f - first_] = static_cast<std::uint16_t>(limit(f) - left);  // q did not match
      left = 0;
      return false;
    }
    if (--left == 0) {
      // the cap, or position 0 (limit = f + 1 means q is 0 here)
      reach_[f - first_] = static_cast<std::uint16_t>(limit(f));
      return false;
    }
    --q;
    return true;
  }

  const std::uint8_t* input_;
  const std::uint32_t* codes_;
  std::uint32_t cap_;
  Walker& walker_;
  std::uint32_t first_ = 0, next_ = 0, end_ = 0;
  std::uint16_t* reach_ = nullptr;
};

// ---- Figures

// Nearest rank of the p-th percentile among n >= 1 values: ceil(p * n / 100).
std::uint64_t rank_of(unsigned percent, std::uint64_t n) { return (percent * n + 99) / 100; }

// A chunk's lines into the member's histograms and sums.
void count_lines(const std::uint8_t* window_lengths, const std::uint16_t* reach, std::uint32_t first,
                 std::uint32_t end, std::uint32_t cap, Histograms& histograms, Sums& sums) {
  for (std::uint32_t f = first; f < end; ++f) {
    const std::uint32_t r = reach[f - first];
    const std::uint32_t length = window_lengths[f];  // 1 .. LENGTH_CAP
    const std::uint32_t checked = length - 1;         // the symbols its listing line decodes
    assert(r >= 1 && r <= cap);
    histograms.add(length, r);
    ++sums.lines_by_length[length];
    sums.reach_sum += r;
    sums.reach_by_length[length] += r;
    const bool flagged = r < checked;
    sums.flagged += flagged ? 1 : 0;
    sums.flagged_by_length[length] += flagged ? 1 : 0;
    sums.reaching_window += r >= length ? 1 : 0;
    sums.excess_sum += static_cast<std::int64_t>(r) - static_cast<std::int64_t>(checked);
    sums.capped += r == cap ? 1 : 0;
  }
}

// The figures of a file from the histograms and sums of its lines, which the members
// counted into their own workspaces; they are added up into workspace 0's, and all of
// them cleared for the next file.
void summarise(FileFigures& figures, const Crew& crew, const std::vector<Workspace*>& workspaces) {
  const std::uint32_t cap = figures.cap;
  Histograms& all = workspaces[0]->histograms(cap);
  Sums& sums = workspaces[0]->sums;
  for (unsigned member = 1; member < crew.size(); ++member) {
    all.take(workspaces[member]->histograms(cap));
    const Sums& other = workspaces[member]->sums;
    sums.flagged += other.flagged;
    sums.reach_sum += other.reach_sum;
    sums.capped += other.capped;
    sums.reaching_window += other.reaching_window;
    sums.excess_sum += other.excess_sum;
    for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
      sums.lines_by_length[length] += other.lines_by_length[length];
      sums.flagged_by_length[length] += other.flagged_by_length[length];
      sums.reach_by_length[length] += other.reach_by_length[length];
    }
    workspaces[member]->sums = Sums{};
  }
  figures.flagged = sums.flagged;
  figures.reach_sum = sums.reach_sum;
  figures.capped = sums.capped;
  figures.reaching_window = sums.reaching_window;
  figures.excess_sum = sums.excess_sum;

  // the percentiles of every length, and of all of them pooled, in one pass over the
  // rows: a length's p-th percentile is the first reach whose running count reaches its
  // rank
  std::vector<Running>& running = workspaces[0]->running;
  running.assign(LENGTH_CAP + 1, Running{});
  constexpr unsigned PERCENTS[3] = {10, 50, 90};
  for (unsigned length = 1; length <= LENGTH_CAP; ++length)
    for (unsigned k = 0; k < 3; ++k) running[length].ranks[k] = rank_of(PERCENTS[k], sums.lines_by_length[length]);
  // the short reaches row by row, then each length's tail; the pooled counts of the long
  // reaches gather, reach by reach, for the pooled percentiles
  std::uint32_t length_top[LENGTH_CAP + 1] = {};
  std::vector<std::uint64_t>& pooled = workspaces[0]->pooled;
  pooled.assign(std::size_t{cap} + 1, 0);
  std::uint32_t top = 0;
  auto count = [&](unsigned length, std::uint32_t r, std::uint32_t lines) {
    Running& line = running[length];
    line.seen += lines;
    length_top[length] = r;
    top = std::max(top, r);
    pooled[r] += lines;
    while (line.found < 3 && line.seen >= line.ranks[line.found]) line.at[line.found++] = r;
  };
  if (!all.empty()) {
    for (std::uint32_t r = 0; r <= all.short_top(); ++r) {
      const std::uint32_t* const counts = all.short_row(r);
      for (unsigned length = 1; length <= LENGTH_CAP; ++length)
        if (counts[length] != 0) count(length, r, counts[length]);
    }
    for (unsigned length = 1; length <= LENGTH_CAP; ++length)
      for (std::uint32_t r = Histograms::SHORT; r <= all.tail_top(length); ++r)
        if (const std::uint32_t lines = all.tail(length)[r - Histograms::SHORT]; lines != 0) count(length, r, lines);
  }
  const std::uint64_t pooled_ranks[2] = {rank_of(50, figures.lines), rank_of(99, figures.lines)};
  std::uint32_t pooled_at[2] = {0, 0};
  std::uint64_t seen = 0;
  for (std::uint32_t r = 0, found = 0; r <= top && found < 2; ++r) {
    seen += pooled[r];
    while (found < 2 && seen >= pooled_ranks[found]) pooled_at[found++] = r;
  }
  for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
    if (sums.lines_by_length[length] == 0) continue;
    LengthFigures band;
    band.window_length = length;
    band.lines = sums.lines_by_length[length];
    band.flagged = sums.flagged_by_length[length];
    band.reach_sum = sums.reach_by_length[length];
    band.p10 = running[length].at[0];
    band.median = running[length].at[1];
    band.p90 = running[length].at[2];
    band.max = length_top[length];
    figures.by_length.push_back(band);
  }
  figures.median_reach = pooled_at[0];
  figures.p99_reach = pooled_at[1];
  figures.max_reach = top;
  all.clear();
  sums = Sums{};
}

// Clears every member's counts for the next file, however this one ended.
void clear_counts(const Crew& crew, const std::vector<Workspace*>& workspaces) {
  for (unsigned member = 0; member < crew.size(); ++member) workspaces[member]->clear_counts();
}

// Lines per chunk of reach when one file is shared out: enough chunks for every member to
// stay busy.
std::uint32_t chunk_lines_for(std::uint32_t coded, unsigned members) {
  return std::clamp(coded / (members * CHUNKS_PER_MEMBER), CHUNK_LINES_MIN, CHUNK_LINES_MAX);
}

// Lines per chunk of reach for a file studied beside others: about CHUNK_STEPS steps of
// decoding, as its mean window foretells them. A file whose states reach little goes in
// a chunk or two, decoded where its model is in cache; one that reaches far is shared out
// finely, so that the others need not wait for it.
// The mean window can fall far short of the reach (equal bytes: 480 against 7,712), so a
// file that is split at all is split, with the other files of its batch, into enough
// chunks for every member, too. Not finer: each chunk fills again the records its lines
// reach back through.
std::uint32_t chunk_lines_for(std::uint32_t coded, std::uint64_t window_sum, unsigned members, std::size_t files) {
  const std::uint64_t mean = coded == 0 ? 1 : window_sum / coded + 1;
  if (std::uint64_t{coded} * mean <= ONE_CHUNK_STEPS) return std::max<std::uint32_t>(coded, 1);
  const std::uint64_t lines =
      std::min<std::uint64_t>(CHUNK_STEPS / mean, std::uint64_t{coded} * files / (members * CHUNKS_PER_MEMBER));
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(lines, CHUNK_LINES_MIN, CHUNK_LINES_MAX));
}

// Decodes the lines first .. end - 1 of a coded file into reach[0 ..] with the member's
// buffers, WALK_LINES at a time: their step records then stay in the core's own cache
// between their filling and their use.
void reach_chunk(const std::uint8_t* input, const Model& model, const std::uint32_t* entropy_codes,
                 std::uint32_t cap, std::uint32_t first, std::uint32_t end, std::uint16_t* reach,
                 Workspace& workspace) {
  Walker walker(input, model, cap, workspace.records);
  ChunkDecoder decoder(input, entropy_codes, cap, walker);
  for (std::uint32_t at = first, stop = first; at < end; at = stop) {
    stop = coder::block_end(at, end, WALK_LINES);
    decoder.run(at, stop, reach + (at - first));
  }
}

FileFigures figures_of_coding(std::uint32_t size, std::uint32_t coded, std::uint32_t cap, const Coded& out) {
  FileFigures figures;
  figures.bytes = size;
  figures.lines = coded;
  figures.cap = cap;
  figures.cl_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.total_cost >> 8));
  figures.mncl = static_cast<std::int32_t>(out.mncl);
  figures.mxcl = static_cast<std::int32_t>(out.mxcl);
  figures.window_sum = out.window_sum;
  return figures;
}

// ---- Side by side

// Files studied side by side at a time: one a member, and small enough together that
// their buffers stay small beside the threads'. Files of about the same size come
// together (the caller gives them largest first), so that the members model and code
// their files in about the same time.
constexpr std::uint64_t BATCH_BYTES = 16u << 20;

// A file studied beside others: its bytes, model, coding and reach, kept from one step
// of the batch to the next. Slots serve batch after batch, so that their buffers are
// not handed back to the system file after file.
struct Slot {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<Model> model;
  Model::Contexts seen;
  Pages<std::uint32_t> entropy_codes;
  Pages<std::uint8_t> window_lengths;
  Pages<std::uint16_t> reach;
  Coded coded_file;
  FileFigures figures;
  std::uint32_t coded = 0, chunk_lines = 0, chunks = 0;
  std::size_t file = 0;
  bool ready = false;  // loaded and coded
  int status = 0;
  std::string failure;
};

}  // namespace

// The slots, kept by the caller so that they are freed after the team's threads end:
// unmapping memory while other threads run interrupts every one of them.
struct SlotStore {
  std::vector<std::unique_ptr<Slot>> slots;
};
void SlotStoreDeleter::operator()(SlotStore* store) const { delete store; }
SlotStorePtr make_slot_store() { return SlotStorePtr(new SlotStore); }

bool studied_by_team(std::uint64_t size, std::uint64_t total, unsigned threads) {
  return size >= TEAM_FILE_ALWAYS || (threads > 1 && size >= TEAM_FILE_MIN && size * 2 * threads >= total);
}

FileFigures study_bytes(const std::uint8_t* input, std::uint32_t size, std::uint32_t cap, Team* team,
                        const std::vector<Workspace*>& workspaces, const LinesDone& lines_done,
                        const std::function<void(const Positions&)>& positions) {
  assert(cap >= CAP_MIN && cap <= CAP_MAX);
  const Crew crew{team};
  assert(workspaces.size() >= crew.size());
  const std::uint32_t coded = model::coded_count(size);
  if (coded == 0) {
    if (positions) positions(Positions{});
    return figures_of_coding(size, coded, cap, Coded{});
  }

  struct Cleanup {  // the models and counts are cleared for the next file, however this one ends
    const Crew& crew;
    const std::vector<Workspace*>& workspaces;
    ~Cleanup() {
      clear_model(crew, workspaces);
      clear_counts(crew, workspaces);
    }
  };
  const Cleanup cleanup{crew, workspaces};
  const Model& model = build_model(input, coded, crew, workspaces);
  const coder::HeapBlock<std::uint32_t> entropy_codes = allocate<std::uint32_t>(coded);
  const coder::HeapBlock<std::uint8_t> window_lengths = allocate<std::uint8_t>(coded);
  Coded coded_file{entropy_codes.get(), window_lengths.get()};
  code(input, coded, model, crew, workspaces, coded_file);
  FileFigures figures = figures_of_coding(size, coded, cap, coded_file);

  // the reach, in chunks shared out; each member counts its own chunks' lines
  coder::HeapBlock<std::uint16_t> kept;
  if (positions) kept = allocate<std::uint16_t>(coded);
  const std::uint32_t chunk_lines = chunk_lines_for(coded, crew.size());
  const std::uint32_t chunks = (coded + chunk_lines - 1) / chunk_lines;
  for (unsigned member = 0; member < crew.size(); ++member) {
    workspaces[member]->histograms(cap);
    if (!positions) workspaces[member]->chunk_reach.room(CHUNK_LINES_MAX);
  }
  crew.for_each(chunks, [&](std::size_t chunk, unsigned member) {
    Workspace& workspace = *workspaces[member];
    const auto first = static_cast<std::uint32_t>(chunk) * chunk_lines;
    const std::uint32_t end = coder::block_end(first, coded, chunk_lines);
    std::uint16_t* const reach = positions ? kept.get() + first : workspace.chunk_reach.get();
    reach_chunk(input, model, entropy_codes.get(), cap, first, end, reach, workspace);
    count_lines(window_lengths.get(), reach, first, end, cap, workspace.histograms(cap), workspace.sums);
    if (lines_done) lines_done(end - first);
  });
  summarise(figures, crew, workspaces);
  if (positions) positions(Positions{Pair{}, window_lengths.get(), kept.get(), nullptr, coded});
  return figures;
}

namespace {

std::uint64_t largest_of(const std::vector<std::size_t>& files, const std::vector<std::uint64_t>& sizes) {
  std::uint64_t largest = 0;
  for (const std::size_t k : files) largest = std::max(largest, sizes[k]);
  return largest;
}
std::uint32_t coded_most(std::uint64_t largest) {
  return model::coded_count(static_cast<std::uint32_t>(std::min<std::uint64_t>(largest, UINT32_MAX)));
}

// A new slot in the store, with room for a file of `largest` bytes.
Slot* make_slot(SlotStore& store, std::uint64_t largest, std::uint32_t most_lines) {
  store.slots.push_back(std::make_unique<Slot>());
  Slot& slot = *store.slots.back();
  slot.bytes.reserve(static_cast<std::size_t>(largest));
  slot.model = std::make_unique<Model>();
  slot.model->reserve(most_lines);
  slot.seen.reserve(model::CONTEXT_COUNT);
  slot.entropy_codes.room(most_lines);
  slot.window_lengths.room(most_lines);
  slot.reach.room(most_lines);
  return &slot;
}

}  // namespace

// Room for the largest file in every workspace, and in a slot for each member, on this
// thread: each is one block from the system, not a growth of the allocator's arenas file
// after file, and mapping it here stalls no other thread.
void reserve_side_by_side(unsigned members, const std::vector<Workspace*>& workspaces, SlotStore& store,
                          const std::vector<std::size_t>& files, const std::vector<std::uint64_t>& sizes,
                          std::uint32_t cap) {
  if (files.empty()) return;
  const std::uint64_t largest = largest_of(files, sizes);
  const std::uint32_t most_lines = coded_most(largest);
  for (unsigned member = 0; member < members; ++member) workspaces[member]->reserve(most_lines, cap);
  while (store.slots.size() < std::min<std::size_t>(members, files.size())) make_slot(store, largest, most_lines);
}

void study_side_by_side(Team& team, const std::vector<Workspace*>& workspaces, SlotStore& store,
                        const std::vector<std::size_t>& files, const std::vector<std::uint64_t>& sizes,
                        std::uint32_t cap, const Loader& load, const LinesDone& lines_done,
                        const PositionsOf& positions, const Finished& finished) {
  assert(cap >= CAP_MIN && cap <= CAP_MAX);
  const unsigned members = team.size();
  // the batches: one file a member, and small enough together
  std::vector<std::pair<std::size_t, std::size_t>> batches;  // first, count
  for (std::size_t next = 0; next < files.size();) {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    while (next + count < files.size() && count < members &&
           (count == 0 || bytes + sizes[files[next + count]] <= BATCH_BYTES))
      bytes += sizes[files[next + count++]];
    batches.emplace_back(next, count);
    next += count;
  }
  const std::uint64_t largest = largest_of(files, sizes);
  reserve_side_by_side(members, workspaces, store, files, sizes, cap);

  // The slots: a member keeps the slot of a file it concluded itself, and takes its next
  // file there, where its pages are warm; a file whose reach is shared out keeps its slot
  // until it is concluded, and gives it back to the free ones.
  std::vector<Slot*> home(members, nullptr);
  for (std::size_t member = 0; member < members && member < store.slots.size(); ++member)
    home[member] = store.slots[member].get();
  std::vector<Slot*> free_slots;
  std::mutex free_mutex;
  auto take_slot = [&](unsigned member) {
    if (Slot* slot = std::exchange(home[member], nullptr); slot != nullptr) return slot;
    const std::lock_guard<std::mutex> lock(free_mutex);
    // a member whose own slot went to a file that it shares out: a free one, or a new
    // one (mapped here, while others run: a rare event)
    if (free_slots.empty()) return make_slot(store, largest, coded_most(largest));
    Slot* slot = free_slots.back();
    free_slots.pop_back();
    return slot;
  };
  auto give_back = [&](Slot* slot) {
    const std::lock_guard<std::mutex> lock(free_mutex);
    free_slots.push_back(slot);
  };
  // the slot of each file, until it is concluded
  std::vector<std::vector<Slot*>> batch_slots(batches.size());

  // The reach of a file whose states reach far is shared out over the team in chunks, so
  // that it does not keep one member busy while the others wait.
  auto decode = [&](Slot& slot, std::uint32_t chunk, unsigned member) {
    const std::uint32_t first = chunk * slot.chunk_lines;
    const std::uint32_t end = coder::block_end(first, slot.coded, slot.chunk_lines);
    reach_chunk(slot.bytes.data(), *slot.model, slot.coded_file.entropy_codes, cap, first, end,
                slot.reach.get() + first, *workspaces[member]);
    if (lines_done) lines_done(end - first);
  };
  // Each file's figures are made by one member.
  auto conclude = [&](Slot& slot, unsigned member) {
    const std::vector<Workspace*> own{workspaces[member]};
    const Crew alone{nullptr};
    try {
      if (slot.ready) {
        if (slot.coded != 0) {
          Workspace& workspace = *workspaces[member];
          count_lines(slot.coded_file.window_lengths, slot.reach.get(), 0, slot.coded, cap, workspace.histograms(cap),
                      workspace.sums);
          summarise(slot.figures, alone, own);
        }
        if (positions) positions(slot.file, Positions{Pair{}, slot.coded_file.window_lengths, slot.reach.get(), nullptr, slot.coded});
        finished(slot.file, &slot.figures, 0, slot.failure);
      } else {
        finished(slot.file, nullptr, slot.status, slot.failure);
      }
    } catch (const std::bad_alloc&) {
      clear_counts(alone, own);
      finished(slot.file, nullptr, EXIT_MEMORY_STATUS, "cannot allocate memory to study it");
    }
    slot.model->clear(slot.seen);
    slot.seen.clear();
  };
  // Each file is read, modelled and coded by one member; one whose reach is one chunk is
  // decoded and concluded there and then, on the core that has its model in cache.
  auto prepare = [&](std::size_t batch, std::size_t item, unsigned member) {
    Slot* taken = nullptr;
    try {
      taken = take_slot(member);
    } catch (const std::bad_alloc&) {
      finished(files[batches[batch].first + item], nullptr, EXIT_MEMORY_STATUS, "cannot allocate memory to study it");
      return;
    }
    Slot& slot = *taken;
    batch_slots[batch][item] = &slot;
    slot.file = files[batches[batch].first + item];
    slot.ready = false;
    slot.status = 0;
    slot.failure.clear();
    try {
      if (load(slot.file, slot.bytes, slot.status, slot.failure)) {
        const auto size = static_cast<std::uint32_t>(slot.bytes.size());
        slot.coded = model::coded_count(size);
        slot.coded_file = Coded{};
        if (slot.coded != 0) {
          slot.model->build(slot.bytes.data(), slot.coded, slot.seen);
          slot.coded_file = Coded{slot.entropy_codes.room(slot.coded), slot.window_lengths.room(slot.coded)};
          code(slot.bytes.data(), slot.coded, *slot.model, Crew{nullptr}, {workspaces[member]}, slot.coded_file);
          slot.reach.room(slot.coded);
        }
        slot.figures = figures_of_coding(size, slot.coded, cap, slot.coded_file);
        slot.chunk_lines = chunk_lines_for(slot.coded, slot.coded_file.window_sum, members, batches[batch].second);
        slot.chunks = (slot.coded + slot.chunk_lines - 1) / slot.chunk_lines;
        slot.ready = true;
      }
    } catch (const std::bad_alloc&) {
      slot.status = EXIT_MEMORY_STATUS;
      slot.failure = "cannot allocate memory to study it";
    }
    if (!slot.ready || slot.chunks <= 1) {
      if (slot.ready && slot.chunks == 1) decode(slot, 0, member);
      conclude(slot, member);
      batch_slots[batch][item] = nullptr;  // done: the slot serves the member's next file
      home[member] = &slot;
    }
  };

  // A pipeline of rounds: in round r the team prepares batch r, decodes what batch r - 1
  // shares out and concludes those files in round r + 1, all from one list of tasks, so
  // that no step waits for the slowest file of another.
  struct Task {
    enum Kind { PREPARE, CONCLUDE, DECODE } kind;
    std::size_t batch, item;
    std::uint32_t chunk;
  };
  std::vector<Task> tasks;
  for (std::size_t round = 0; round < batches.size() + 2; ++round) {
    tasks.clear();
    if (round < batches.size()) {
      batch_slots[round].assign(batches[round].second, nullptr);
      for (std::size_t item = 0; item < batches[round].second; ++item) tasks.push_back({Task::PREPARE, round, item, 0});
    }
    if (round >= 2)
      for (std::size_t item = 0; item < batches[round - 2].second; ++item)
        if (batch_slots[round - 2][item] != nullptr) tasks.push_back({Task::CONCLUDE, round - 2, item, 0});
    if (round >= 1 && round <= batches.size())
      for (std::size_t item = 0; item < batches[round - 1].second; ++item)
        if (const Slot* slot = batch_slots[round - 1][item]; slot != nullptr)
          for (std::uint32_t chunk = 0; chunk < slot->chunks; ++chunk) tasks.push_back({Task::DECODE, round - 1, item, chunk});
    team.for_each(tasks.size(), [&](std::size_t index, unsigned member) {
      const Task& task = tasks[index];
      switch (task.kind) {
        case Task::PREPARE: prepare(task.batch, task.item, member); break;
        case Task::DECODE: decode(*batch_slots[task.batch][task.item], task.chunk, member); break;
        case Task::CONCLUDE:
          conclude(*batch_slots[task.batch][task.item], member);
          give_back(batch_slots[task.batch][task.item]);
          break;
      }
    });
  }
}

}  // namespace reachback::study
