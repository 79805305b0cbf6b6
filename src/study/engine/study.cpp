// The study of a corpus: each file, read once, studied for every pair of the request by
// the member that took it (alone, or with help when it is large), and its figures handed
// to the program in the order of the files. A shortage of memory is met here, at the
// engine's edge (engine.h).
#include "study/engine/engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "coder/step.h"
#include "files/status.h"
#include "model/model.h"
#include "study/engine/coding.h"
#include "study/engine/reach.h"
#include "study/engine/scheduler.h"
#include "study/engine/sizes.h"
#include "study/engine/workspace.h"

namespace reachback::study {

unsigned threads_of_setting(const char* setting) {
  // a list gives the threads of each nesting level; the first is this level's
  unsigned long threads = 0;
  const char* at = setting;
  for (; *at >= '0' && *at <= '9'; ++at) {
    threads = 10 * threads + static_cast<unsigned>(*at - '0');
    if (threads > THREADS_MAX) return 0;  // stops at 5 digits: never wraps
  }
  const bool whole = at != setting && (*at == '\0' || *at == ',');
  return whole && threads >= 1 ? static_cast<unsigned>(threads) : 0;
}

unsigned default_threads() {
  const char* const setting = std::getenv("OMP_NUM_THREADS");
  if (const unsigned threads = setting != nullptr ? threads_of_setting(setting) : 0; threads != 0) return threads;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(std::min<int>(count, THREADS_MAX));
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? std::min(hardware, THREADS_MAX) : 1;
}

namespace {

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
  figures.cl_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.total_cost >> 8));
  figures.mncl = static_cast<std::int32_t>(out.mncl);
  figures.mxcl = static_cast<std::int32_t>(out.mxcl);
  figures.window_sum = out.window_sum;
  return figures;
}

// The engine's one catch of std::bad_alloc below run() (engine.h): a shortage that a
// standard container or make_unique meets while a member studies a file is the false
// that Pages, the model and the tally give for one.
template <class Work>
bool within_memory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// body(state rule) for a width of `bits`: a narrower state's rule, the run's 32-bit one,
// or a wider one.
template <class Body>
auto with_state(unsigned bits, Body&& body) {
  if (bits <= sizes().short_state_max) return body(coder::ShortState(bits));
  if (bits == 32) return body(coder::NarrowState{});
  return body(coder::WideState(bits));
}

class CorpusStudy {
 public:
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
    for (int attempt = 0;; ++attempt) {
      figures.clear();
      if (within_memory([&] { return load_and_study(k, member, figures); })) return Scheduler::Studied::done;
      members_.release(member);
      if (!last) return Scheduler::Studied::retire;
      if (attempt == 1) break;
    }
    fail_all(figures, exit_status::MEMORY, NO_MEMORY_TO_STUDY);
    return Scheduler::Studied::done;
  }

  // File k read and studied, or the figures of a file that could not be read; false
  // where memory ran short.
  bool load_and_study(std::size_t k, unsigned member, std::vector<FileFigures>& figures) {
    Member& own = members_.of(member);
    LoadFailure failure;
    if (!corpus_.load(k, own.bytes, failure)) {
      fail_all(figures, failure.status, failure.reason);
      return true;
    }
    return study_pairs(k, member, own, figures);
  }

  void fail_all(std::vector<FileFigures>& figures, int status, const std::string& why) const {
    figures.assign(request_.pairs.size(), FileFigures{});
    for (std::size_t p = 0; p < figures.size(); ++p) {
      figures[p].pair = request_.pairs[p];
      figures[p].cap = request_.cap;
      figures[p].failure = why;
      figures[p].failure_status = status;
    }
  }

  // The pairs of one order after another, the model built once for each order: alone,
  // or with the help of idle members when the file is large.
  bool study_pairs(std::size_t k, unsigned member, Member& own, std::vector<FileFigures>& figures) {
    const std::uint64_t size = own.bytes.size();
    const std::size_t pairs = request_.pairs.size();
    for (std::size_t first = 0, end = 0; first < pairs; first = end) {
      const unsigned order = request_.pairs[first].order;
      end = first;
      while (end < pairs && request_.pairs[end].order == order) ++end;
      const std::uint32_t coded = coded_count(size, order);
      if (coded == 0) {
        for (std::size_t p = first; p < end; ++p) {
          figures.push_back(coding_figures(request_, request_.pairs[p], size, 0, Coded{}));
          if (request_.positions) corpus_.positions(k, p, pairs, Positions{request_.pairs[p]});
        }
        continue;
      }
      // with no other member to help, a file of any size is studied alone
      const bool alone = coded <= sizes().alone_lines_max || scheduler_.capacity() == 1;
      if (!study_order(k, member, own, first, end, coded, alone, figures)) return false;
    }
    corpus_.progress(size);
    return true;
  }

  // The model of a file and its tallies are emptied for the next file, however this one
  // ends.
  struct ClearOnExit {
    FileWork& work;
    std::vector<std::unique_ptr<Tally>>* tallies;
    ~ClearOnExit() {
      work.model.clear(work.seen);
      work.seen.clear();
      work.tally.clear();
      if (tallies != nullptr)
        for (auto& tally : *tallies)
          if (tally) tally->clear();
    }
  };

  // The pairs first .. end - 1, of one order: the model built once, then each pair's
  // pass on it (normalised for the pair's width), by this member alone or with the help
  // of idle members.
  bool study_order(std::size_t k, unsigned member, Member& own, std::size_t first, std::size_t end,
                   std::uint32_t coded, bool alone, std::vector<FileFigures>& figures) {
    if (!alone && !own.shared) own.shared = std::make_unique<Shared>();
    const Team team{scheduler_, member, members_};
    const Team* const helped = alone ? nullptr : &team;
    const ClearOnExit cleared{alone ? own.alone : *own.shared, alone ? nullptr : &own.shared->tallies};
    const unsigned order = request_.pairs[first].order;
    const bool built = alone ? build_model(own.alone, own.bytes.data(), coded, order)
                             : build_model(*own.shared, team, own.bytes.data(), coded, order);
    if (!built) return false;
    for (std::size_t p = first; p < end; ++p) {
      const unsigned bits = request_.pairs[p].state_bits;
      if (alone)
        scale_model(own.alone, bits);
      else
        scale_model(*own.shared, team, bits);
      if (!with_state(bits, [&](const auto& state) { return pair_pass(k, p, state, own, member, helped, coded, figures); }))
        return false;
    }
    return true;
  }

  // One pair of the file: its pass, the reach right behind it, and its figures.
  template <class State>
  bool pair_pass(std::size_t k, std::size_t p, const State& state, Member& own, unsigned member, const Team* team,
                 std::uint32_t coded, std::vector<FileFigures>& figures) {
    const std::uint8_t* const input = own.bytes.data();
    FileWork& work = team != nullptr ? static_cast<FileWork&>(*own.shared) : own.alone;
    std::vector<std::unique_ptr<Tally>>* const tallies = team != nullptr ? &own.shared->tallies : nullptr;
    const std::uint32_t block = team != nullptr ? shared_block(coded, request_.cap) : ALONE_BLOCK;
    const std::uint32_t chunk =
        team != nullptr ? std::clamp<std::uint32_t>(coded / (16 * scheduler_.capacity()), sizes().chunk_lines_min,
                                                    std::min(sizes().chunk_lines_max, block))
                        : block;
    const bool keep = request_.positions;
    ReachBehind<State> reach{state,
                             work,
                             tallies,
                             members_,
                             member,
                             request_.cap,
                             wants_of(request_),
                             input,
                             coded,
                             block,
                             chunk,
                             keep ? work.lines.reach.at_least(coded) : nullptr,
                             keep ? work.lines.reach_cost.at_least(coded) : nullptr};
    if (keep && (reach.kept_reach == nullptr || reach.kept_cost == nullptr)) return false;
    if (!work.tally.begin(request_.cap, wants_of(request_))) return false;
    if (tallies != nullptr) {
      if (tallies->size() < scheduler_.capacity()) tallies->resize(scheduler_.capacity());
      for (auto& tally : *tallies)
        if (tally && !tally->begin(request_.cap, wants_of(request_))) return false;
    }
    const AfterBlock after = reach.after();
    Coded out;
    const bool coded_well = team != nullptr
                                ? code_shared(state, *own.shared, *team, input, coded, request_.cap, keep, block, after, out)
                                : code_alone(state, own.alone, input, coded, request_.cap, keep, own.scratch.piece, after,
                                             out);
    if (!coded_well || !reach.enough_memory) return false;
    FileFigures done = coding_figures(request_, request_.pairs[p], own.bytes.size(), coded, out);
    if (tallies != nullptr)
      for (auto& tally : *tallies)
        if (tally) work.tally.move_lines_from(*tally);
    work.tally.finish(done);
    if (keep)
      corpus_.positions(k, p, request_.pairs.size(),
                        Positions{done.pair, work.lines.window_lengths.get(), reach.kept_reach, reach.kept_cost, coded});
    figures.push_back(std::move(done));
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

Sizes& sizes() {
  static Sizes in_use;
  return in_use;
}

Outcome run(const Request& request, Corpus& corpus) {
  assert(holds(sizes()));
  static std::once_flag cost_table_built;  // the same table every time: built once a process
  std::call_once(cost_table_built, model::build_cost_table);
  try {
    CorpusStudy study(request, corpus);
    study.run();
  } catch (const std::bad_alloc&) {
    return Outcome::out_of_memory;
  }
  return Outcome::done;
}

}  // namespace reachback::study
