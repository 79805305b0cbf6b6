// The study's core as one thread team studies files: its threads, its buffers, its model,
// and the two ways a file is studied (by one thread beside others, or by the whole team).
// Internal to the study; the program sees only study.h.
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
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "coder/coder.h"
#include "model/model.h"
#include "study/figures.h"
#include "study/study.h"

namespace reachback::study {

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

// ---- Studying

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

}  // namespace reachback::study
