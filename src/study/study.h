// Study: how far back each coder state really reaches, measured by decoding, for one
// file or a whole corpus, on all cores.
//
// Read me first:
//  - The true reach r(f) of coded position f is the largest r <= min(cap, f + 1) such
//    that decoding backwards from the state of f, exactly as the verification does (each
//    step through the TRUE symbol's interval), yields the input's own bytes at positions
//    f, f - 1, ..., f - r + 1. It stops at the first decoded symbol that differs, at
//    position 0, or at the cap. r(f) >= 1: a stored state lies in its own symbol's
//    interval.
//  - A match is a decoded symbol equal to the input byte, not a value inside the
//    interval: 0xFFFFFFFF lies in no interval and still decodes to 255.
//  - The window's estimate (window_lengths) says how far the listing checks; the reach
//    says how far the state really goes. A line is flagged exactly when
//    r(f) < min(L, 255) - 1, so the cap must be at least 254.
//  - Several files are studied at once, so the study keeps the model in a form of its
//    own (Model: a few MiB a file, where the run's table is 64 MiB a process) and codes
//    through rings of its own. Its states, windows and figures equal the run's.
//  - A file is studied by one thread, beside others, or by the whole team when it is
//    large: its model, its coding (all but the state recurrence) and its reach are then
//    shared out. The figures are the same for any number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"

namespace reachback::study {

inline constexpr std::uint32_t CAP_DEFAULT = coder::WINDOW_LIMIT;  // no window is longer
inline constexpr std::uint32_t CAP_MIN = coder::LINE_SYMBOLS_MAX;  // the longest line the listing checks
inline constexpr std::uint32_t CAP_MAX = 65535;                    // what a reach entry of 16 bits holds
inline constexpr unsigned LENGTH_CAP = coder::WINDOW_LENGTH_CAP;   // window lengths are stored capped here

// ---- Threads

// Threads that share out the items of one job at a time. Between jobs they sleep on a
// condition variable: idle threads do not spin.
class Team {
 public:
  // As many threads as can be started, up to `threads` (the caller counts as one).
  explicit Team(unsigned threads);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls body(item, member) once for every item in [0, count), spread over the team
  // (member 0 is the calling thread); returns when all are done. The first exception a
  // body throws is thrown here once the others are done.
  template <class Body>
  void for_each(std::size_t count, Body&& body) {
    using Plain = std::remove_reference_t<Body>;
    run(count, [](void* context, std::size_t item, unsigned member) { (*static_cast<Plain*>(context))(item, member); },
        &body);
  }

 private:
  using Call = void (*)(void*, std::size_t, unsigned);
  void run(std::size_t count, Call call, void* context);
  void work(unsigned member);
  void take_items(unsigned member);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  Call call_ = nullptr;
  void* context_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  unsigned busy_ = 0;
  std::exception_ptr error_;
};

// Threads at most in a team.
inline constexpr unsigned THREADS_MAX = 4096;

// The threads the process may use: the CPUs it may run on (sched_getaffinity, so that
// taskset, cgroup cpusets and Slurm allocations hold), or OMP_NUM_THREADS where it is set
// to a number from 1 to THREADS_MAX.
unsigned default_threads();

// ---- Memory

// Pages straight from the system, zero until written, for the large blocks of a study:
// kept from file to file and grown rarely (to the next power of two), never through the
// allocator's arenas, whose growth in small steps stalls every thread's page faults.
template <typename T>
class Pages {
 public:
  Pages() = default;
  Pages(const Pages&) = delete;
  Pages& operator=(const Pages&) = delete;
  ~Pages() { release(); }

  // Room for `count` entries; what it held is lost when it has to grow or be populated.
  // `populated`: its pages are all in memory from the start, so that touching them later
  // costs no page faults (which stall when many threads take them at once). Throws
  // std::bad_alloc when the system has no more.
  T* room(std::size_t count, bool populated = false) {
    if (count > capacity_ || (populated && !populated_)) {
      release();
      std::size_t capacity = 1;
      while (capacity < count) capacity <<= 1;
      void* block = map(capacity * sizeof(T), populated);
      populated_ = populated;
      data_ = static_cast<T*>(block);
      capacity_ = capacity;
    }
    return data_;
  }
  T* get() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  void swap(Pages& other) {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(populated_, other.populated_);
  }

 private:
  static void* map(std::size_t bytes, bool populated);
  static void unmap(void* block, std::size_t bytes);
  void release() {
    if (data_ != nullptr) unmap(data_, capacity_ * sizeof(T));
    data_ = nullptr;
    capacity_ = 0;
  }
  T* data_ = nullptr;
  std::size_t capacity_ = 0;
  bool populated_ = false;
};

// ---- The study's model

// The run's context statistics, in a form of their own: for each context that occurs, a
// row of its own, which tells which symbols occur in it (256 bits) and where its entries
// start; for each (context, symbol) pair that occurs, one 32-bit entry, in symbol order
// within its context. The entry holds the pair's count, and after normalising the upper
// bound of its interval: the run's freq_table cell of that symbol. The rows of the
// contexts that occur lie side by side, so that a file touches memory in proportion to
// its contexts. The interval of a symbol that does not occur in its context, and any
// lookup in a context that does not occur, are never asked for.
class Model {
 public:
  Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  using Contexts = std::vector<std::uint16_t>;

  // Building: mark the positions, number the (context, symbol) pairs that occur, count
  // the positions of each pair, normalise. Several threads build one model by marking
  // and counting parts of the positions each into models and counts of their own, which
  // are then merged; build() does it all on one thread.
  //
  // Marks positions begin .. end - 1: which symbols occur in which context, and each
  // context's count. `seen` gets the contexts that occur here for the first time.
  void mark(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, Contexts& seen);
  // Adds the marks of another model's contexts `its_seen` to this one's.
  void merge(const Model& other, const Contexts& its_seen, Contexts& seen);
  // Numbers the pairs of the contexts `seen` from 0, in context then symbol order, and
  // sizes the counts for them. Returns how many there are.
  std::uint32_t place(const Contexts& seen);
  // Counts positions begin .. end - 1 into counts[pair], as numbered (counts() for the
  // model's own; with `shared`, by atomic additions, as several threads may at once).
  void tally(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, std::uint32_t* counts,
             bool shared = false) const;
  std::uint32_t* counts() { return entries_.get(); }
  // Turns the counts of `count` contexts into interval bounds, and sets their worst cost.
  void normalise(const std::uint16_t* contexts, std::size_t count);
  void build(const std::uint8_t* input, std::uint32_t coded, Contexts& seen);
  // Back to empty, for the next input: only what `seen` used is touched.
  void clear(const Contexts& seen);
  // Room now for an input of `coded` positions (its contexts and pairs), before threads
  // that build models side by side start.
  void reserve(std::uint32_t coded);

  // The interval of `symbol` in its context: as model::symbol_interval gives it.
  model::Interval interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t symbol) const;
  // As model::worst_cost_table holds it.
  std::uint32_t worst_cost(std::uint8_t next2, std::uint8_t next1) const {
    return rows_.get()[row_of_.get()[model::context_index(next2, next1)]].worst;
  }

 private:
  struct Row {
    std::uint64_t seen[4];   // bit s % 64 of word s / 64: symbol s occurs
    std::uint32_t first[4];  // the entry of the first symbol of each word
    std::uint32_t total;     // the context's count, while building
    std::uint32_t worst;     // cost_of(SCALE / total), once normalised
    std::uint64_t spare;
  };
  static_assert(sizeof(Row) == 64, "one cache line");
  Row& row_for(std::uint32_t context, Contexts& seen);

  Pages<std::uint32_t> row_of_;  // per context: its row, 0 for none
  Pages<Row> rows_;              // row 0 is never used
  std::uint32_t rows_used_ = 0;
  Pages<std::uint32_t> entries_;
};

// ---- Figures

// How far the states of one stored window length reach.
struct LengthFigures {
  std::uint32_t window_length = 0;  // 1 .. 255, 255 standing for 255 or more
  std::uint64_t lines = 0;
  std::uint64_t flagged = 0;
  std::uint64_t reach_sum = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0, max = 0;
};

struct FileFigures {
  std::string file;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;  // coded positions
  // the run's own figures, as its summary line prints them (signed 32-bit)
  std::int32_t cl_bits = 0, mncl = -1, mxcl = 0;
  std::uint64_t window_sum = 0;  // of the uncapped window lengths
  std::uint64_t flagged = 0;     // r(f) < min(L, 255) - 1: the run's " !!!" lines
  std::uint64_t reach_sum = 0;
  std::uint32_t median_reach = 0, p99_reach = 0, max_reach = 0;
  std::uint64_t capped = 0;           // r(f) = cap
  std::uint64_t reaching_window = 0;  // r(f) >= min(L, 255): the state covers its whole window
  std::int64_t excess_sum = 0;        // of r(f) - (min(L, 255) - 1), what it reaches beyond its line
  std::uint32_t cap = CAP_DEFAULT;
  std::vector<LengthFigures> by_length;  // the lengths that occur, in increasing order
};

// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity); "NA" when denominator is 0. 7 / 2 -> "3.500", -3 / 2000 -> "-0.001".
std::string mean_text(std::int64_t numerator, std::uint64_t denominator);

// ---- Studying

// What one file's study leaves beside its figures, for --positions: the stored window
// length and the true reach of every coded position.
struct Positions {
  const std::uint8_t* window_lengths = nullptr;
  const std::uint16_t* reach = nullptr;
  std::uint32_t count = 0;
};

// Called now and then with the lines of reach done so far, from any thread.
using LinesDone = std::function<void(std::uint64_t lines)>;

// One thread's buffers, kept from file to file.
class Workspace;
struct WorkspaceDeleter {
  void operator()(Workspace* workspace) const;
};
using WorkspacePtr = std::unique_ptr<Workspace, WorkspaceDeleter>;
WorkspacePtr make_workspace();

// Studies one file's bytes: alone on the calling thread (team null, one workspace), or
// with the whole team (one workspace per member). `positions` is called with the file's
// positions before they are released, when it is set. Throws std::bad_alloc when memory
// runs out; the workspaces stay usable.
FileFigures study_bytes(const std::uint8_t* input, std::uint32_t size, std::uint32_t cap, Team* team,
                        const std::vector<Workspace*>& workspaces, const LinesDone& lines_done,
                        const std::function<void(const Positions&)>& positions);

// Whether a file of `size` bytes in a corpus of `total` bytes is studied by the whole
// team, rather than by one thread beside other files.
bool studied_by_team(std::uint64_t size, std::uint64_t total, unsigned threads);

// The exit status of a file that memory ran out for.
inline constexpr int EXIT_MEMORY_STATUS = 3;

// Reads file k into `bytes`; false, with its exit status and the reason, when it cannot.
using Loader = std::function<bool(std::size_t k, std::vector<std::uint8_t>& bytes, int& status, std::string& why)>;
// Takes file k's figures, or (figures null) its exit status and the reason it failed.
using Finished = std::function<void(std::size_t k, FileFigures* figures, int status, const std::string& why)>;
using PositionsOf = std::function<void(std::size_t k, const Positions& positions)>;

// The files in flight beside each other, kept from batch to batch; freed after the
// team's threads have ended.
struct SlotStore;
struct SlotStoreDeleter {
  void operator()(SlotStore* store) const;
};
using SlotStorePtr = std::unique_ptr<SlotStore, SlotStoreDeleter>;
SlotStorePtr make_slot_store();

// Takes the room in the workspaces and the store that studying `files` side by side on
// a team of `members` needs. Throws std::bad_alloc when the system has too little; what
// was taken stays usable, and a smaller team may still manage.
void reserve_side_by_side(unsigned members, const std::vector<Workspace*>& workspaces, SlotStore& store,
                          const std::vector<std::size_t>& files, const std::vector<std::uint64_t>& sizes,
                          std::uint32_t cap);

// Studies the files `files` (indices into sizes) side by side on the team, in batches:
// each file is read, modelled and coded by one member, then the reach of all the batch's
// files is shared out over the whole team in chunks, then each file's figures are made
// by one member. A file that memory runs out for is finished as failed; the others go on.
// `positions` is called with each file's positions when it is set. From any thread.
void study_side_by_side(Team& team, const std::vector<Workspace*>& workspaces, SlotStore& store,
                        const std::vector<std::size_t>& files, const std::vector<std::uint64_t>& sizes,
                        std::uint32_t cap, const Loader& load, const LinesDone& lines_done,
                        const PositionsOf& positions, const Finished& finished);

// ---- Tables

// A file's row and its rows per window length as the tables hold them: the texts, and
// the numbers that the picture draws, read back from those texts.
struct FileRow {
  std::vector<std::string> cells;  // in the order of FILE_COLUMNS, unescaped
  std::string file() const { return cells[0]; }
  std::uint64_t lines = 0;
  bool coded = false;  // lines > 0
  double mean_window = 0, mean_reach = 0;
};
struct LengthRow {
  std::vector<std::string> cells;  // in the order of LENGTH_COLUMNS, unescaped
  std::string file;
  unsigned window_length = 0;
  std::uint64_t lines = 0;
  double mean_reach = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
};

extern const std::vector<std::string> FILE_COLUMNS;
extern const std::vector<std::string> LENGTH_COLUMNS;

FileRow file_row(const FileFigures& figures);
std::vector<LengthRow> length_rows(const FileFigures& figures);

// A field as the tables write it: tab, line end, carriage return and backslash as \t,
// \n, \r and \\ (the usual TSV escape), so that each row is one line. unescape_field
// reverses it.
std::string escape_field(std::string_view field);
std::string unescape_field(std::string_view field);

// The header line, then one line per row.
std::string file_table_tsv(const std::vector<FileRow>& rows);
std::string length_table_tsv(const std::vector<LengthRow>& rows);
// The file rows with aligned columns, for a terminal.
std::string file_table_text(const std::vector<FileRow>& rows);

// Reads tables as file_table_tsv and length_table_tsv write them, or several of them
// concatenated with one header kept. Throws TableError naming the line.
struct TableError {
  std::uint64_t line;
  std::string what;
};
std::vector<FileRow> read_file_table(std::string_view text);
std::vector<LengthRow> read_length_table(std::string_view text);

// ---- Picture

// The picture of the tables, and of nothing else, so that saved tables draw it again
// byte for byte: (a) reach per window length, pooled over the corpus, with the median and
// band of up to four files (`highlight`, or the first ones given); (b) mean window length
// against mean true reach, for every file.
std::string render_svg(const std::vector<FileRow>& files, const std::vector<LengthRow>& lengths,
                       const std::vector<std::string>& highlight);

inline constexpr std::size_t HIGHLIGHT_MAX = 4;

}  // namespace reachback::study
