// The model of one file: the run's context statistics for one file, at any order from 0
// to 3, in a form that costs memory in proportion to what the file holds.
//
// Read me first:
//  - Order K: the context of position i is the K bytes that follow it, i + 1 .. i + K;
//    positions 0 .. size - K - 1 are coded, the last K bytes are context only. Order 2 is
//    the run's model; order 0 has one context for the whole file.
//  - The bounds and worst costs lie on a scale of B bits, M = 2^B - 1 at its top: the
//    run's 32-bit scale for states of 32 bits and more, where they are the run's, and a
//    scale of as many bits as a narrower state. One set of counts is normalised onto each
//    scale in turn, as the pairs of a file ask for them (normalise).
//  - Onto B bits, a context of T positions and n distinct symbols has cell k =
//    floor(M * C(k) / T) while T <= M (at B = 32 always: model::bound_of); beyond, the
//    run's rule would give rare symbols no width, so one value is set aside for each
//    symbol that occurs: cell k = S(k) + floor((M - n) * C(k) / T), S(k) the symbols up
//    to k that occur. Either way every symbol that occurs is 1 wide at least and cell
//    255 is M. That needs n <= M: from B = 9 on always (M - n >= 255); a narrower scale
//    (only tests ask for one) holds a file whose contexts hold few enough symbols.
//  - Only what occurs is kept: for each context that occurs a row (which symbols occur,
//    and where their entries start), and for each (context, symbol) pair that occurs one
//    entry, in symbol order within its context. The entry is, once normalised, the step
//    record of that symbol in that context (its interval and the reciprocal of its
//    width), worked out once per pair rather than once per position.
//  - A lookup is only ever asked for a context and symbol that occur: those of a coded
//    position of the file the model was built from.
//  - Several threads build one model by marking and counting parts of the positions into
//    models and counts of their own, which are then merged; build() does it all on one.
//  - A shortage of memory is a false result, never an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "coder/pass.h"
#include "coder/step.h"
#include "model/model.h"
#include "study/engine/pages.h"

namespace reachback::study {

// The context of coded position i at order K: the K bytes after it, the nearest lowest.
template <unsigned Order>
inline std::uint32_t context_at(const std::uint8_t* input, std::uint32_t i) {
  static_assert(Order <= 3);
  if constexpr (Order == 0) return 0;
  else if constexpr (Order == 1) return input[i + 1];
  else if constexpr (Order == 2) return model::context_index(input[i + 2], input[i + 1]);
  else return std::uint32_t{input[i + 3]} << 16 | model::context_index(input[i + 2], input[i + 1]);
}

// body(std::integral_constant<unsigned, K>) for the order K given at run time, so that
// the loops inside are made once for each order.
template <class Body>
void with_order(unsigned order, Body&& body) {
  switch (order) {
    case 0: body(std::integral_constant<unsigned, 0>{}); break;
    case 1: body(std::integral_constant<unsigned, 1>{}); break;
    case 2: body(std::integral_constant<unsigned, 2>{}); break;
    default: body(std::integral_constant<unsigned, 3>{}); break;
  }
}

inline constexpr std::uint32_t coded_count(std::uint64_t size, unsigned order) {
  return size > order ? static_cast<std::uint32_t>(size - order) : 0;
}

class FileModel {
 public:
  using Contexts = std::vector<std::uint32_t>;

  FileModel() = default;
  FileModel(const FileModel&) = delete;
  FileModel& operator=(const FileModel&) = delete;

  // For a model of order `order`, before anything is marked into it. False: no memory.
  bool begin(unsigned order);
  unsigned order() const { return order_; }

  // ---- Building

  // Marks positions begin .. end - 1: which symbols occur in which context, and each
  // context's count. `seen` gets the contexts that occur here for the first time.
  bool mark(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, Contexts& seen);
  // Adds the marks of another model's contexts `its_seen` to this one's.
  bool merge(const FileModel& other, const Contexts& its_seen, Contexts& seen);
  // Numbers the pairs of the contexts `seen` from 0, in context then symbol order, and
  // clears the model's counts for them. The number of pairs, or -1 without memory.
  std::int64_t place(const Contexts& seen);
  // Counts positions begin .. end - 1 into counts[pair] (counts() for the model's own;
  // with `shared`, by atomic additions, as several threads may at once).
  void tally(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, std::uint32_t* counts,
             bool shared = false) const;
  std::uint32_t* counts() { return counts_.get(); }
  // Turns the counts of `count` contexts into step records on the scale of `scale_bits`
  // (9 .. 32) and sets their worst cost, as often as a file needs another scale: the
  // counts stay. Needs room for the records first (prepare_records); set_scale() then
  // says which scale the records are on, once every context is.
  bool prepare_records(std::size_t pairs);
  void normalise(const std::uint32_t* contexts, std::size_t count, unsigned scale_bits);
  void set_scale(unsigned scale_bits) { scale_bits_ = scale_bits; }
  unsigned scale() const { return scale_bits_; }  // 0 before the first normalise
  // All of it on one thread: counted (marked, placed, tallied, with room for the
  // records), then also normalised onto the scale of `scale_bits`.
  bool count(const std::uint8_t* input, std::uint32_t coded, Contexts& seen);
  bool build(const std::uint8_t* input, std::uint32_t coded, Contexts& seen, unsigned scale_bits);
  // Back to empty: only what `seen` used is touched.
  void clear(const Contexts& seen);

  // ---- Lookups, valid once normalised

  // The record of the symbol at coded position i in its own context: its interval on the
  // model's scale, and the reciprocal of its width.
  template <unsigned Order>
  const coder::StepRecord& record_at(const std::uint8_t* input, std::uint32_t i) const {
    const Row& row = row_of(context_at<Order>(input, i));
    return records_.get()[entry_of(row, input[i])];
  }
  // The worst cost of the context of coded position i, as the run's worst_cost_table.
  template <unsigned Order>
  std::uint32_t worst_cost_at(const std::uint8_t* input, std::uint32_t i) const {
    return row_of(context_at<Order>(input, i)).worst;
  }
  // Both at once, for the coding pass.
  struct RecordAndWorst {
    const coder::StepRecord& record;
    std::uint32_t worst_cost;
    coder::Lookup lookup() const { return {model::Interval{record.low, record.width}, worst_cost}; }
  };
  template <unsigned Order>
  RecordAndWorst record_and_worst(const std::uint8_t* input, std::uint32_t i) const {
    const Row& row = row_of(context_at<Order>(input, i));
    return {records_.get()[entry_of(row, input[i])], row.worst};
  }

 private:
  struct Row {
    std::uint64_t seen[4];   // bit s % 64 of word s / 64: symbol s occurs
    std::uint32_t first[4];  // the entry of the first symbol of each word
    std::uint32_t total;     // the context's count, while building
    std::uint32_t worst;     // the worst cost on the scale, once normalised
    std::uint64_t spare;
  };
  static_assert(sizeof(Row) == 64, "one cache line");

  // Contexts of orders 0 to 2 index their rows directly; order 3's 2^24 contexts go
  // through blocks of 256, one block for each pair of the two farther bytes that occurs.
  static constexpr std::uint32_t DIRECT_CONTEXTS = 1u << 16;
  static constexpr std::uint32_t BLOCK = 256;

  const Row& row_of(std::uint32_t context) const { return rows_.get()[row_index(context)]; }
  std::uint32_t row_index(std::uint32_t context) const {
    if (order_ < 3) return index_.get()[context];
    return block_rows_.get()[std::size_t{index_.get()[context >> 8]} * BLOCK + (context & (BLOCK - 1))];
  }
  static std::uint32_t entry_of(const Row& row, std::uint8_t symbol);
  std::uint32_t* row_slot(std::uint32_t context);  // null without memory
  Row* row_for(std::uint32_t context, Contexts& seen);

  unsigned order_ = 2;
  unsigned scale_bits_ = 0;
  Pages<std::uint32_t> index_;       // per context (order 3: per block), its row or block; 0 for none
  Pages<std::uint32_t> block_rows_;  // order 3: BLOCK rows per block; block 0 is never used
  std::uint32_t blocks_used_ = 0;
  Pages<Row> rows_;                  // row 0 is never used
  std::uint32_t rows_used_ = 0;
  Pages<std::uint32_t> counts_;
  Pages<coder::StepRecord> records_;
};

}  // namespace reachback::study
