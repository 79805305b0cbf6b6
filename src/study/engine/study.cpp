// The study of a corpus: each file, read once, studied for every pair of the request by
// the member that took it (alone, or with help when it is large), and its figures handed
// to the program in the order of the files. A shortage of memory is met here, at the
// engine's edge (engine.h).
#include "study/engine/engine.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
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

// The first number in file `path` (a bare "max": none), in bytes after scaling by
// `unit`; UINT64_MAX where there is none.
std::uint64_t number_in(const std::string& path, const char* after, std::uint64_t unit) {
  std::FILE* const file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return UINT64_MAX;
  char line[256];
  std::uint64_t value = UINT64_MAX;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    const std::size_t skip = std::strlen(after);
    if (std::strncmp(line, after, skip) != 0) continue;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(line + skip, &end, 10);
    if (end != line + skip) value = number > UINT64_MAX / unit ? UINT64_MAX : number * unit;
    break;
  }
  std::fclose(file);
  return value;
}

// What a cgroup at `path` below `root`, and each one above it, still allows: the least
// of `limits` less `current`.
std::uint64_t room_in(const std::string& root, std::string path, std::initializer_list<const char*> limits,
                      const char* current_name) {
  std::uint64_t room = UINT64_MAX;
  for (bool more = !path.empty(); more;) {
    const std::string folder = root + (path == "/" ? std::string() : path) + "/";
    const std::uint64_t current = number_in(folder + current_name, "", 1);
    for (const char* limit : limits) {
      const std::uint64_t most = number_in(folder + limit, "", 1);
      if (most != UINT64_MAX && current != UINT64_MAX) room = std::min(room, most > current ? most - current : 0);
    }
    const std::size_t slash = path.find_last_of('/');
    more = slash != std::string::npos && path != "/";
    path = slash == 0 ? "/" : path.substr(0, slash == std::string::npos ? 0 : slash);
  }
  return room;
}

// What the cgroups of this process still allow: version 2's memory.max and memory.high,
// or version 1's memory controller's limit.
std::uint64_t cgroup_room() {
  std::FILE* const file = std::fopen("/proc/self/cgroup", "re");
  if (file == nullptr) return UINT64_MAX;
  char line[4096];
  std::string unified, memory;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string entry = line;
    while (!entry.empty() && entry.back() == '\n') entry.pop_back();
    const std::size_t colon = entry.find(':'), second = entry.find(':', colon + 1);
    if (colon == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = entry.substr(colon + 1, second - colon - 1);
    if (entry.compare(0, colon, "0") == 0 && controllers.empty()) unified = entry.substr(second + 1);
    if (controllers == "memory") memory = entry.substr(second + 1);
  }
  std::fclose(file);
  return std::min(room_in("/sys/fs/cgroup", unified, {"memory.max", "memory.high"}, "memory.current"),
                  room_in("/sys/fs/cgroup/memory", memory, {"memory.limit_in_bytes"}, "memory.usage_in_bytes"));
}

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

// A member's file's bytes, counted against the budget as they are read.
struct Reading final : Allowance {
  MemoryBudget* budget = nullptr;
  unsigned member = 0;
  std::size_t file = 0;
  void take(std::size_t bytes) override { budget->take(member, file, bytes); }
};

// Buffers a member keeps for the next file when its file's were foreseen to need at most
// this much; beyond, it gives them back, so that what it keeps unseen by the budget stays
// small.
constexpr std::uint64_t KEPT_BYTES_MAX = std::uint64_t{64} << 20;

class CorpusStudy {
 public:
  CorpusStudy(const Request& request, Corpus& corpus)
      : request_(request),
        corpus_(corpus),
        scheduler_(request.threads),
        members_(std::max(request.threads, 1u)),
        ahead_(std::clamp<std::size_t>(sizes().ahead_per_member * request.threads, sizes().ahead_per_member,
                                       std::max(sizes().ahead_max, sizes().ahead_per_member))),
        results_(ahead_),
        budget_(request.memory, std::max(request.threads, 1u)),
        reading_(std::max(request.threads, 1u)) {
    for (unsigned member = 0; member < reading_.size(); ++member) {
      reading_[member].budget = &budget_;
      reading_[member].member = member;
    }
  }

  void run() {
    scheduler_.run(
        corpus_.file_count(), ahead_,
        [this](std::size_t k, unsigned member, bool last) { return study_file(k, member, last); },
        [this](std::size_t k) {
          std::vector<FileFigures>& figures = results_[k % ahead_];
          corpus_.finished(k, figures);
          figures.clear();
          budget_.finished(k);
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
      std::uint64_t needed = 0;
      const bool studied = within_memory([&] { return load_and_study(k, member, figures, needed); });
      budget_.give_back(member);
      if (studied) {
        if (needed > KEPT_BYTES_MAX) members_.release(member);
        return Scheduler::Studied::done;
      }
      members_.release(member);
      if (!last) return Scheduler::Studied::retire;
      if (attempt == 1) break;
    }
    fail_all(figures, exit_status::MEMORY, NO_MEMORY_TO_STUDY);
    return Scheduler::Studied::done;
  }

  // File k read and studied, or the figures of a file that could not be read; false
  // where memory ran short.
  // `needed`: what its study was foreseen to need beside its bytes, taken from the budget.
  bool load_and_study(std::size_t k, unsigned member, std::vector<FileFigures>& figures, std::uint64_t& needed) {
    Member& own = members_.of(member);
    LoadFailure failure;
    reading_[member].file = k;
    own.bytes.count_in(&reading_[member]);
    const bool loaded = corpus_.load(k, own.bytes, failure);
    own.bytes.count_in(nullptr);
    if (!loaded) {
      fail_all(figures, failure.status, failure.reason);
      return true;
    }
    needed = buffers_for(own.bytes.size());
    budget_.take(member, k, needed);
    return study_pairs(k, member, own, figures);
  }

  // What the study of a file of `size` bytes is foreseen to need beside its bytes, at
  // most: for the order that needs most, its model (and parts), its pass's rings and
  // lines, and a tally for each member that may decode part of its reach.
  std::uint64_t buffers_for(std::uint64_t size) const {
    const unsigned helpers = scheduler_.capacity();
    const std::uint64_t cap = request_.cap;
    std::uint64_t most = 0;
    for (const Pair& pair : request_.pairs) {
      const std::uint32_t coded = coded_count(size, pair.order);
      if (coded == 0) continue;
      const bool alone = coded <= sizes().alone_lines_max || helpers == 1;
      const std::uint64_t word = pair.state_bits == 32 ? 4 : 8;
      const std::uint64_t back = std::max<std::uint64_t>(cap, coder::window_live(coder::window_limit(pair.state_bits)));
      const std::uint64_t block = alone ? ALONE_BLOCK : shared_block(coded, request_.cap);
      const std::uint64_t ahead = alone ? 1 : 4;  // blocks of lines and records the pass keeps
      const std::uint64_t lines = request_.positions ? coded : 2 * ahead * block;
      std::uint64_t bytes = alone ? FileModel::bytes_for(coded, pair.order)
                                  : shared_model_bytes(helpers, coded, pair.order);
      bytes += lines * (word + 1) + 2 * (ahead * block + cap + MIRRORED) * sizeof(coder::StepRecord) +
               2 * 2 * ((ahead - 1) * block + block + back + 1) * sizeof(std::uint32_t);
      if (!alone) bytes += 2 * block * (sizeof(model::Interval) + sizeof(std::uint32_t));
      if (request_.positions) bytes += std::uint64_t{coded} * (sizeof(std::uint16_t) + sizeof(std::uint32_t));
      bytes += std::uint64_t{helpers} * (CAP_MAX + 1 + (1u << 16)) * sizeof(std::uint32_t);  // tallies
      most = std::max(most, bytes);
    }
    return most;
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
        corpus_.progress(size * (end - first));
        continue;
      }
      // with no other member to help, a file of any size is studied alone
      const bool alone = coded <= sizes().alone_lines_max || scheduler_.capacity() == 1;
      if (!study_order(k, member, own, first, end, coded, alone, figures)) return false;
      corpus_.progress(size * (end - first));  // each order's pairs as they are done
    }
    return true;
  }

  // The model of a file and its tallies are emptied for the next file, however this one
  // ends.
  struct ClearOnExit {
    FileWork& work;
    ~ClearOnExit() {
      work.model.clear(work.seen);
      work.seen.clear();
      work.tally.clear();
      for (auto& tally : work.tallies)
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
    const ClearOnExit cleared{alone ? own.alone : *own.shared};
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
    const unsigned helpers = scheduler_.capacity();
    const std::uint32_t block = team != nullptr ? shared_block(coded, request_.cap) : ALONE_BLOCK;
    // shared, chunks that the pipeline's steps spread; alone, the chunks a long block's
    // reach is cut into when idle members take them: whole groups of lines
    const std::uint32_t chunk =
        team != nullptr
            ? std::clamp<std::uint32_t>(coded / (16 * helpers), sizes().chunk_lines_min,
                                        std::min(sizes().chunk_lines_max, block))
            : std::clamp<std::uint32_t>(block / (sizes().reach_chunks_per_member * helpers) / 8 * 8, 8, block);
    const bool keep = request_.positions;
    ReachBehind<State> reach{state,
                             work,
                             members_,
                             member,
                             request_.cap,
                             wants_of(request_),
                             input,
                             coded,
                             block,
                             chunk,
                             keep ? work.lines.reach.at_least(coded) : nullptr,
                             keep ? work.lines.reach_cost.at_least(coded) : nullptr,
                             team == nullptr,
                             team == nullptr && helpers > 1 ? &scheduler_ : nullptr};
    if (keep && (reach.kept_reach == nullptr || reach.kept_cost == nullptr)) return false;
    if (!work.tally.begin(request_.cap, wants_of(request_))) return false;
    if (work.tallies.size() < helpers) work.tallies.resize(helpers);
    for (auto& tally : work.tallies)
      if (tally && !tally->begin(request_.cap, wants_of(request_))) return false;
    const AfterBlock after = reach.after();
    Coded out;
    const bool coded_well = team != nullptr
                                ? code_shared(state, *own.shared, *team, input, coded, request_.cap, keep, block, after, out)
                                : code_alone(state, own.alone, input, coded, request_.cap, keep, own.scratch.piece, after,
                                             out);
    if (!coded_well || !reach.enough_memory) return false;
    FileFigures done = coding_figures(request_, request_.pairs[p], own.bytes.size(), coded, out);
    for (auto& tally : work.tallies)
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
  MemoryBudget budget_;
  std::vector<Reading> reading_;  // by member
};

}  // namespace

std::uint64_t memory_available() {
  std::uint64_t room = std::min(number_in("/proc/meminfo", "MemAvailable:", 1024), cgroup_room());
  for (const int limit : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit most{};
    if (getrlimit(limit, &most) == 0 && most.rlim_cur != RLIM_INFINITY) room = std::min<std::uint64_t>(room, most.rlim_cur / 2);
  }
  return room == UINT64_MAX ? room : room / 4 * 3;
}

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
