// Study: how far back each coder state really reaches, measured by decoding, for one
// file or a whole corpus, on all cores. This header is the one seam between the study's
// workers and the program that drives them.
//
// Read me first:
//  - The program says what to measure (Request) and gives the files through a Corpus:
//    the workers read them through it, hand it each file's positions as they are made,
//    and hand it each file's figures IN THE ORDER OF THE FILES, as soon as every earlier
//    file is done, so that rows can be written while the study goes on.
//  - Each file is studied once for every pair of the request (order, state bits), by one
//    thread beside others or, when it is large, with help from the idle ones. The
//    figures are the same for any number of threads.
//  - Memory stays bounded by the files in flight, whatever the number of files.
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
};

// Threads at most in a team.
inline constexpr unsigned THREADS_MAX = 4096;

// The threads the process may use: the CPUs it may run on (sched_getaffinity, so that
// taskset, cgroup cpusets and Slurm allocations hold), or OMP_NUM_THREADS where it is set
// to a number from 1 to THREADS_MAX.
unsigned default_threads();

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

// A file's bytes, in pages the study maps for them and keeps from file to file: reading
// into them touches each page once (no zero-filling first), and a large file's pages go
// back to the system when the study is done with them.
class Bytes {
 public:
  // Room for `size` bytes, the first size() of them kept; null when memory runs out.
  std::uint8_t* reserve(std::size_t size);
  // The bytes from data() on that hold the file: at most what reserve() made room for.
  void resize(std::size_t size) { size_ = size <= pages_.capacity() ? size : pages_.capacity(); }
  // Gives the pages back.
  void release() {
    pages_.release();
    size_ = 0;
  }
  std::uint8_t* data() const { return pages_.get(); }
  std::size_t size() const { return size_; }

 private:
  Pages<std::uint8_t> pages_;
  std::size_t size_ = 0;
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
  // Bytes of the corpus done so far, now and then, from any thread.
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
