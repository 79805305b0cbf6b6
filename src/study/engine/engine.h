// Study engine: how far back each coder state really reaches, measured by decoding, for
// one file or a whole corpus, on all cores. This header is the engine's one interface:
// the program says what to measure (Request), gives the files through a Corpus, and gets
// each file's figures back through the same Corpus, never by another way.
//
// Read me first:
//  - The workers read each file through the Corpus, hand it each file's positions as they
//    are made, and hand it each file's figures IN THE ORDER OF THE FILES, as soon as every
//    earlier file is done, so that rows can be written while the study goes on.
//  - Each file is studied once for every pair of the request (order, state bits), by one
//    thread beside others or, when it is large, with help from the idle ones; idle ones
//    also take chunks of the reach of a file of any size whose lines reach far back. The
//    figures are the same for any number of threads.
//  - Memory stays bounded by the files in flight, whatever the number of files, and by
//    Request::memory: a file is started only once what it is foreseen to need fits.
//  - A shortage of memory is a result, never a failure of the process: Pages, the model
//    and the tally say so by a null or a false. What the standard containers and
//    make_unique hold for a file (the contexts its model saw, a tally's costs, its
//    figures) can say so only by throwing std::bad_alloc, and the engine catches it at
//    its edges alone: where a member takes a file (the member gives its buffers back and
//    the file goes to another, or fails as short of memory), where a member's thread is
//    started (the team is smaller), and in run() (nothing could be studied). Below those
//    edges nothing catches, and nothing throws for another reason.
//
// The engine's files, in the order a file meets them (each includes only this room's
// files and the core's, model/ and coder/):
//   engine.h      this interface: Request, Corpus, run()
//   study.cpp     the study of a corpus: each file taken by a member, its pairs, its
//                 figures handed on in file order, a shortage met at the edge
//   scheduler.*   members, the window of files in flight, results in file order, and the
//                 parallel loops that idle members join
//   sizes.h       the sizes at which the engine cuts its work (set small by tests and
//                 fuzzing; the coder's own are in coder/sizes.h)
//   pages.*       the large blocks, mapped straight from the system; a file's Bytes
//   workspace.h   what a member keeps from file to file, and what a shared file keeps
//   file_model.*  the model of one file at any order, in memory that follows what it holds
//   coding.*      the coding of a file through the coder's own pass, alone or shared out
//   reach.*       the reach, decoded right behind the coding
//   tally.*       the sums and histograms of a file's lines, turned into figures
//   figures.h     the figures of one file and one pair: what the engine hands on
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "study/engine/figures.h"
#include "study/engine/pages.h"

namespace reachback::study {

// ---- What to measure

struct Request {
  std::uint32_t cap = CAP_DEFAULT;  // CAP_MIN .. CAP_MAX
  std::vector<Pair> pairs{Pair{}};  // in the order of the rows
  unsigned threads = 1;             // at most THREADS_MAX; the caller counts as one
  // what the program needs beyond the per-file figures
  bool lengths = false;         // FileFigures::by_length
  bool reach_histogram = false;  // FileFigures::reach_histogram
  bool bits_histogram = false;   // FileFigures::bits_histogram
  bool positions = false;        // Corpus::positions
  // What the study may hold in memory at once (MemoryBudget): its files' bytes as they
  // are read, and the buffers that each file's study is foreseen to need.
  std::uint64_t memory = UINT64_MAX;
};

// Threads at most in a team.
inline constexpr unsigned THREADS_MAX = 4096;

// The threads the process may use: the CPUs it may run on (sched_getaffinity, so that
// taskset, cgroup cpusets and Slurm allocations hold), or OMP_NUM_THREADS where
// threads_of_setting() takes it.
unsigned default_threads();
// The threads an OMP_NUM_THREADS of `setting` asks for: a whole number from 1 to
// THREADS_MAX, alone or first in a comma-separated list (one per nesting level), in
// digits only; 0 for anything else.
unsigned threads_of_setting(const char* setting);

// The memory a study may use by default: three quarters of the least of what the
// system has available (MemAvailable), what the process's cgroup and each cgroup above
// it still allow (memory.max and memory.high less memory.current; with cgroups of version
// 1, memory.limit_in_bytes less memory.usage_in_bytes), and half the process's
// limits on its address space and data (ulimit -v, -d). The quarter left is for what the
// estimates leave out, the page cache and the one file that may go past the budget.
std::uint64_t memory_available();

// ---- The program's side

// One file's stored window lengths, true reaches and their costs, for one pair: what
// --positions writes. Valid only during the call that hands it over.
struct Positions {
  Pair pair;
  const std::uint8_t* window_lengths = nullptr;
  const std::uint16_t* reach = nullptr;
  const std::uint32_t* reach_cost = nullptr;  // cost units
  std::uint32_t count = 0;
};

// What a file that memory ran out for says, in its row and on its failure line.
inline constexpr const char* NO_MEMORY_TO_STUDY = "cannot allocate memory to study it";

// Why a file could not be had, and the exit status that stands for.
struct LoadFailure {
  int status = 0;
  std::string reason;
};

class Corpus {
 public:
  virtual std::size_t file_count() const = 0;
  // Reads file k whole into `bytes`; false, with the failure, when it cannot be studied
  // (a shortage of memory too). From any worker thread, once per file, or again when the
  // member that had it gave it back for want of memory.
  virtual bool load(std::size_t k, Bytes& bytes, LoadFailure& failure) = 0;
  // File k's positions for pair number `pair` (of `pairs`), in pair order, from the worker
  // that studies it; called only when the request asks for positions. Where they cannot
  // be written, that is the program's to report; the study goes on. A call for pair 0
  // starts the file's positions afresh (the file went to another member), and the calls
  // may stop before the last pair when the file then fails: finished() says so.
  virtual void positions(std::size_t k, std::size_t pair, std::size_t pairs, const Positions& those) = 0;
  // File k's figures, one per pair (failed ones carry their failure): in the order of the
  // files, one call at a time, from any thread.
  virtual void finished(std::size_t k, std::vector<FileFigures>& figures) = 0;
  // Work done so far, now and then, from any thread: a file's bytes times the pairs just
  // done of it.
  virtual void progress(std::uint64_t bytes) = 0;

 protected:
  ~Corpus() = default;
};

// ---- Studying

enum class Outcome {
  done,           // every file finished (some perhaps as failures)
  out_of_memory,  // not even one thread's buffers could be had: nothing was studied
};

// Studies every file of the corpus and returns once the last has been finished.
Outcome run(const Request& request, Corpus& corpus);

}  // namespace reachback::study
