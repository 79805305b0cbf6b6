// The study of a corpus: each file, read once, studied for every pair of the request by
// the member that took it (alone, or with help when it is large), and its figures handed
// to the program in the order of the files.
#include "study/study.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

#include "coder/step.h"
#include "model/model.h"
#include "study/coding.h"
#include "study/reach.h"
#include "study/scheduler.h"
#include "study/sizes.h"
#include "study/workspace.h"

namespace reachback::study {

// Tries three sources in turn, and one that gives no usable number falls through to the next. For
// the setting, "8,4" gives 8, since parsing stops at the comma; "abc", "0" and "5000" are passed
// over, and so is "-1", which strtoul wraps to a huge value. The result lies in 1 .. THREADS_MAX
// whichever source supplies it.
unsigned default_threads() {
  if (const char* setting = std::getenv("OMP_NUM_THREADS"); setting != nullptr) {
    // a list gives the threads of each nesting level; the first is this level's
    char* end = nullptr;
    const unsigned long threads = std::strtoul(setting, &end, 10);
    if (end != setting && threads > 0 && threads <= THREADS_MAX) return static_cast<unsigned>(threads);
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The call fails where the kernel's CPU mask is larger than cpu_set_t holds; the hardware count
  // below then decides.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(std::min<int>(count, THREADS_MAX));
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is not known, hence the fallback to one
  // thread.
  return hardware != 0 ? std::min(hardware, THREADS_MAX) : 1;
}

namespace {

constexpr const char* NO_MEMORY = "cannot allocate memory to study it";
constexpr int MEMORY_STATUS = 3;  // the programs' status for a shortage of memory


Tally::Wants wants_of(const Request& request) {
  return {request.lengths, request.reach_histogram, request.bits_histogram};
}

// The figures of the coding pass, before the reach's.
FileFigures coding_figures(const Request& request, const Pair& pair, std::uint64_t size, std::uint32_t coded,
                           const Coded& out) {
  FileFigures figures;
  figures.pair = pair;
  figures.cap = request.cap;
  figures.bytes = size;
  figures.lines = coded;
  // Drops the low 8 bits of the cost, then keeps the low 32 bits of the rest and reads them as
  // signed: 2^31 after the shift comes out as -2147483648.
  figures.cl_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.total_cost >> 8));
  figures.mncl = static_cast<std::int32_t>(out.mncl);
  figures.mxcl = static_cast<std::int32_t>(out.mxcl);
  figures.window_sum = out.window_sum;
  return figures;
}

// body(state rule) for a width of `bits`: the run's 32-bit rule, or a wider one.
template <class Body>
auto with_state(unsigned bits, Body&& body) {
  // The body is compiled once for each state type, so both versions must return the same type.
  // Every width other than 32 takes the wide rule; no range is checked here.
  if (bits == 32) return body(coder::NarrowState{});
  return body(coder::WideState(bits));
}

// Picks the array of codes at compile time. The State must be the one the lines were last coded
// with, as each kind of state has an array of its own.
template <class State>
const typename State::Word* codes_of(const Lines& lines) {
  if constexpr (std::is_same_v<State, coder::NarrowState>)
    return lines.codes.get();
  else
    return lines.wide_codes.get();
}

// Ties the scheduler, the members' buffers and the request together. Members fill a ring of result
// slots, one slot per file in flight, and the scheduler's second callback hands each slot to the
// corpus and empties it. File k + ahead_ uses the slot of file k again, so the ring relies on the
// scheduler keeping fewer than that many files apart.
class CorpusStudy {
 public:
  // The ring is sized from ahead_, so ahead_ must stay declared before results_. With the default
  // sizes 8 threads give 8 * 256 = 2048 and 32 threads stop at 4096. The inner max keeps the upper
  // bound from falling below the lower one, which std::clamp does not allow, when a test sets
  // ahead_max very small.
  CorpusStudy(const Request& request, Corpus& corpus)
      : request_(request),
        corpus_(corpus),
        scheduler_(request.threads),
        members_(std::max(request.threads, 1u)),
        ahead_(std::clamp<std::size_t>(sizes().ahead_per_member * request.threads, sizes().ahead_per_member,
                                       std::max(sizes().ahead_max, sizes().ahead_per_member))),
        results_(ahead_) {}

  void run() {
    scheduler_.run(
        corpus_.file_count(), ahead_,
        [this](std::size_t k, unsigned member, bool last) { return study_file(k, member, last); },
        [this](std::size_t k) {
          std::vector<FileFigures>& figures = results_[k % ahead_];
          corpus_.finished(k, figures);
          figures.clear();
        });
  }

 private:
  // One file, every pair. A shortage of memory sends the file to another member while
  // there is one, this member's buffers given back; the last one tries once more with
  // none of its own held, and only then makes it the file's failure.
  Scheduler::Studied study_file(std::size_t k, unsigned member, bool last) {
    std::vector<FileFigures>& figures = results_[k % ahead_];
    // A member that is not the last makes one attempt and retires. The last one runs attempt 0,
    // releases its buffers, reads the file again for attempt 1, and leaves the loop if that fails
    // too.
    for (int attempt = 0;; ++attempt) {
      // Drops the pairs that an earlier attempt, by this member or one that retired, had already
      // pushed; otherwise they would appear twice.
      figures.clear();
      bool room = false;
      try {
        Member& own = members_.of(member);
        LoadFailure failure;
        if (!corpus_.load(k, own.bytes, failure)) {
          fail_all(figures, failure.status, failure.reason);
          return Scheduler::Studied::done;
        }
        // A shortage arrives either as false or as std::bad_alloc; both end as room == false and
        // take the same path below.
        room = study_pairs(k, member, own, figures);
      } catch (const std::bad_alloc&) {
        room = false;
      }
      if (room) return Scheduler::Studied::done;
      members_.release(member);
      if (!last) return Scheduler::Studied::retire;
      if (attempt == 1) break;
    }
    fail_all(figures, MEMORY_STATUS, NO_MEMORY);
    return Scheduler::Studied::done;
  }

  // Replaces whatever the slot held with one failed entry per pair, so a file that fails at its
  // last pair loses the figures of its earlier ones as well.
  void fail_all(std::vector<FileFigures>& figures, int status, const std::string& why) const {
    figures.assign(request_.pairs.size(), FileFigures{});
    for (std::size_t p = 0; p < figures.size(); ++p) {
      figures[p].pair = request_.pairs[p];
      figures[p].cap = request_.cap;
      figures[p].failure = why;
      figures[p].failure_status = status;
    }
  }

  // The pairs of one order after another, the model built once for each order.
  bool study_pairs(std::size_t k, unsigned member, Member& own, std::vector<FileFigures>& figures) {
    const std::uint64_t size = own.bytes.size();
    const std::size_t pairs = request_.pairs.size();
    // Groups neighbouring pairs only: orders 2, 2, 1 make the groups [0, 2) and [2, 3), while 2,
    // 1, 2 makes three and builds the model of order 2 twice.
    for (std::size_t first = 0, end = 0; first < pairs; first = end) {
      const unsigned order = request_.pairs[first].order;
      end = first;
      while (end < pairs && request_.pairs[end].order == order) ++end;
      const std::uint32_t coded = coded_count(size, order);
      // With nothing to code there is no model to build, but each pair still gets its figures and
      // its positions call, so the entries stay in step with the request's pairs.
      if (coded == 0) {
        for (std::size_t p = first; p < end; ++p) {
          figures.push_back(coding_figures(request_, request_.pairs[p], size, 0, Coded{}));
          if (request_.positions) corpus_.positions(k, p, pairs, Positions{request_.pairs[p]});
        }
        continue;
      }
      // The limit itself still counts as small: by default 262144 coded positions are studied
      // alone, 262145 with help.
      const bool room = coded <= sizes().alone_lines_max ? order_alone(k, own, first, end, coded, figures)
                                                 : order_shared(k, member, own, first, end, coded, figures);
      if (!room) return false;
    }
    // Reported only once every pair is through, so a file that is tried again is not counted
    // twice.
    corpus_.progress(size);
    return true;
  }

  // ---- Alone

  bool order_alone(std::size_t k, Member& own, std::size_t first, std::size_t end, std::uint32_t coded,
                   std::vector<FileFigures>& figures) {
    Alone& alone = own.alone;
    const std::uint8_t* const input = own.bytes.data();
    const unsigned order = request_.pairs[first].order;
    // Declared before the model is built, so that its destructor also runs on an early return or
    // an exception. The model is cleared first because it needs the list in `seen` to know which
    // contexts to empty.
    struct Cleared {  // the model is emptied for the next file, however this one ends
      Alone& alone;
      ~Cleared() {
        alone.model.clear(alone.seen);
        alone.seen.clear();
        alone.tally.clear();
      }
    } cleared{alone};
    if (!build_model(alone, input, coded, order)) return false;
    Span span;
    for (std::size_t p = first; p < end; ++p) {
      const Pair& pair = request_.pairs[p];
      const bool room = with_state(pair.state_bits, [&](const auto& state) {
        using State = std::remove_cvref_t<decltype(state)>;
        Coded out;
        // the first pass of the order writes the records, which every width shares
        if (!code_alone(state, alone, input, coded, p == first, own.scratch.piece, out)) return false;
        // Built once per order, from the records that the first pair's coding has just written;
        // the later widths reuse it. It therefore has to come after code_alone.
        if (p == first && !span.begin_filled(input, coded, alone.records, alone.suffix)) return false;
        std::uint16_t* const reach = alone.lines.reach.room(coded);
        std::uint32_t* const reach_cost = alone.lines.reach_cost.room(coded);
        if (reach == nullptr || reach_cost == nullptr || !alone.tally.begin(request_.cap, wants_of(request_)))
          return false;
        reach_lines(state, input, codes_of<State>(alone.lines), request_.cap, 0, coded, span, reach, reach_cost);
        FileFigures done = coding_figures(request_, pair, own.bytes.size(), coded, out);
        alone.tally.add(alone.lines.window_lengths.get(), reach, reach_cost, coded);
        alone.tally.finish(done);
        figures.push_back(std::move(done));
        // The arrays are this member's own buffers and the next pair uses them again, so the
        // corpus must be done with them when the call returns.
        if (request_.positions)
          corpus_.positions(k, p, request_.pairs.size(),
                            Positions{pair, alone.lines.window_lengths.get(), reach, reach_cost, coded});
        return true;
      });
      if (!room) return false;
    }
    return true;
  }

  // ---- With help

  bool order_shared(std::size_t k, unsigned member, Member& own, std::size_t first, std::size_t end,
                    std::uint32_t coded, std::vector<FileFigures>& figures) {
    // Made at the member's first large file and then kept with its other buffers.
    if (!own.shared) own.shared = std::make_unique<Shared>();
    Shared& shared = *own.shared;
    const std::uint8_t* const input = own.bytes.data();
    const unsigned order = request_.pairs[first].order;
    const Crew crew{scheduler_, member, members_};
    // Empties the helpers' tallies too, since a pair that failed midway may have left some of them
    // partly filled.
    struct Cleared {
      Shared& shared;
      ~Cleared() {
        shared.model.clear(shared.seen);
        shared.seen.clear();
        shared.tally.clear();
        for (auto& tally : shared.tallies)
          if (tally) tally->clear();
      }
    } cleared{shared};
    if (!build_model(shared, crew, input, coded, order)) return false;
    for (std::size_t p = first; p < end; ++p) {
      const Pair& pair = request_.pairs[p];
      const bool room = with_state(pair.state_bits, [&](const auto& state) {
        using State = std::remove_cvref_t<decltype(state)>;
        Coded out;
        if (!code_shared(state, shared, crew, input, coded, out)) return false;
        FileFigures done = coding_figures(request_, pair, own.bytes.size(), coded, out);
        if (!reach_shared<State>(k, p, state, shared, crew, input, coded, done)) return false;
        figures.push_back(std::move(done));
        return true;
      });
      if (!room) return false;
    }
    return true;
  }

  // The reach of a shared file in chunks, each in the scratch of whoever takes it and
  // tallied into that member's tally of the file, all added up at the end.
  template <class State>
  bool reach_shared(std::size_t k, std::size_t p, const State& state, Shared& shared, const Crew& crew,
                    const std::uint8_t* input, std::uint32_t coded, FileFigures& done) {
    const unsigned members = scheduler_.capacity();
    // Aims at 16 chunks per member, within the limits. For 1000000 positions, 8 members give
    // 1000000 / 128 = 7812 lines a chunk, hence 129 chunks, the last of 64 lines; 64 members would
    // give 976, raised to 2048.
    const std::uint32_t chunk =
        std::clamp<std::uint32_t>(coded / (16 * members), sizes().chunk_lines_min, sizes().chunk_lines_max);
    const std::uint32_t chunks = (coded + chunk - 1) / chunk;
    const bool keep = request_.positions;
    // Positions need the whole file's reach in one piece, so each chunk then writes at its own
    // offset here. Without them a chunk's reach lives only in its helper's scratch until it is
    // tallied.
    std::uint16_t* const kept_reach = keep ? shared.lines.reach.room(coded) : nullptr;
    std::uint32_t* const kept_cost = keep ? shared.lines.reach_cost.room(coded) : nullptr;
    if (keep && (kept_reach == nullptr || kept_cost == nullptr)) return false;
    // Grown before the job starts, because helpers index it at the same time and a resize would
    // move it under them. New entries stay null until their helper takes its first chunk.
    if (shared.tallies.size() < members) shared.tallies.resize(members);
    for (auto& tally : shared.tallies)
      if (tally && !tally->begin(request_.cap, wants_of(request_))) return false;
    const typename State::Word* const codes = codes_of<State>(shared.lines);
    const std::uint8_t* const lengths = shared.lines.window_lengths.get();
    // Atomic because any helper may set it. A chunk that fails only returns; the flag is read once
    // the job is over, and the whole pair is then given up.
    std::atomic<bool> room{true};
    scheduler_.parallel_for(crew.member, chunks, [&](std::size_t item, unsigned helper) {
      Scratch& scratch = members_.of(helper).scratch;
      const auto from = static_cast<std::uint32_t>(item) * chunk;
      const std::uint32_t to = coder::block_end(from, coded, chunk);
      std::unique_ptr<Tally>& tally = shared.tallies[helper];
      if (!tally) {
        tally = std::make_unique<Tally>();
        if (!tally->begin(request_.cap, wants_of(request_))) {
          room = false;
          return;
        }
      }
      std::uint16_t* const reach = keep ? kept_reach + from : scratch.reach.room(chunk);
      std::uint32_t* const reach_cost = keep ? kept_cost + from : scratch.reach_cost.room(chunk);
      Span span;
      // Decoding runs backwards by up to the cap, so the span must start before the chunk's first
      // line, at span_low, and not at `from`.
      if (reach == nullptr || reach_cost == nullptr ||
          !span.begin(input, shared.model, span_low(from, request_.cap), to, scratch.records, scratch.suffix)) {
        room = false;
        return;
      }
      reach_lines(state, input, codes, request_.cap, from, to, span, reach, reach_cost);
      tally->add(lengths + from, reach, reach_cost, to - from);
    });
    // Checked before adding up, as a failed chunk would be missing from the sums. Each helper has
    // tallied into its own entry, so this is the only place where they are combined.
    if (!room || !shared.tally.begin(request_.cap, wants_of(request_))) return false;
    for (auto& tally : shared.tallies)
      if (tally) shared.tally.take(*tally);
    shared.tally.finish(done);
    if (keep) corpus_.positions(k, p, request_.pairs.size(), Positions{done.pair, lengths, kept_reach, kept_cost, coded});
    return true;
  }

  const Request& request_;
  Corpus& corpus_;
  Scheduler scheduler_;
  Members members_;
  std::size_t ahead_;
  std::vector<std::vector<FileFigures>> results_;  // by k % ahead_
};

}  // namespace

// The ring's size is taken from here once, when a study is constructed, but the other sizes are
// read again for each file, so a change during a study would reach only part of it.
Sizes& sizes() {
  static Sizes in_use;
  return in_use;
}

Outcome run(const Request& request, Corpus& corpus) {
  model::build_cost_table();
  // Catches a shortage outside the files, such as in setting up the ring. One met while studying a
  // file is caught in study_file and becomes that file's failure, so Outcome::done does not mean
  // that every file succeeded.
  try {
    CorpusStudy study(request, corpus);
    study.run();
  } catch (const std::bad_alloc&) {
    return Outcome::out_of_memory;
  }
  return Outcome::done;
}

}  // namespace reachback::study
