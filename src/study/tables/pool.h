// Study tables, the pool: the pooled tables of a corpus, every studied file's figures
// added up per pair and stored window length (and reach, or whole bits of reach), and
// their rows in the tables' order.
//
// Read me first:
//  - Everything but the longest file of a length is a sum of integers, which adds up in
//    any order; the longest is kept on a strict "more lines than", so the first file of
//    the list wins a tie, as it does across shards merged in order.
//  - Memory follows the cells that occur, never the files: at most 255 lengths per
//    pair, each with the values that occur at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "study/engine/figures.h"
#include "study/tables/rows.h"

namespace reachback::study {

// The lines of each value (a reach, or whole bits) at one window length: values below
// DENSE by index, the rare larger ones in a hash map, put in order only when asked.
class Counts {
 public:
  static constexpr std::uint32_t DENSE = 4096;
  void add(std::uint32_t value, std::uint64_t lines) {
    if (value >= DENSE) {
      sparse_[value] += lines;
      return;
    }
    if (value >= dense_.size()) dense_.resize(std::min<std::size_t>(DENSE, 2 * (std::size_t{value} + 1)));
    dense_[value] += lines;
  }
  bool empty() const { return dense_.empty() && sparse_.empty(); }
  // (value, lines) for every value that has lines, in increasing order of value.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> in_order() const;

 private:
  std::vector<std::uint64_t> dense_;                         // [value] -> lines
  std::unordered_map<std::uint32_t, std::uint64_t> sparse_;  // value >= DENSE -> lines
};

class Pool {
 public:
  // One pair's figures of a studied file, with the by_length and histograms the study
  // was asked for.
  void add(const std::string& file, const FileFigures& figures);

  // The rows of each pooled table, in order, their cells made: one call of `row` each,
  // with a row that lives until the next call.
  template <class Each>
  void length_rows(Each row) const;
  template <class Each>
  void histogram_rows(bool in_bits, Each row) const;

 private:
  struct Length {
    std::uint64_t files = 0, lines = 0, flagged = 0, reach_sum = 0, reach_cost_sum = 0, top_lines = 0;
    std::string top_file;
  };
  struct PairPool {
    Pair pair;
    std::vector<Length> lengths = std::vector<Length>(LENGTH_CAP + 1);  // [window length]
    std::vector<Counts> reach = std::vector<Counts>(LENGTH_CAP + 1), bits = std::vector<Counts>(LENGTH_CAP + 1);
  };
  static void fill(PooledLengthRow& row, const PairPool& pool, unsigned length);
  static void fill(HistogramRow& row, const PairPool& pool, unsigned length, bool in_bits,
                   std::uint32_t value, std::uint64_t lines);
  std::map<std::pair<unsigned, unsigned>, PairPool> pairs_;  // by (order, state bits)
};

template <class Each>
void Pool::length_rows(Each row) const {
  PooledLengthRow made;
  for (const auto& [key, pool] : pairs_)
    for (unsigned length = 1; length <= LENGTH_CAP; ++length) {
      if (pool.lengths[length].lines == 0) continue;
      fill(made, pool, length);
      row(made);
    }
}

template <class Each>
void Pool::histogram_rows(bool in_bits, Each row) const {
  HistogramRow made;
  for (const auto& [key, pool] : pairs_)
    for (unsigned length = 1; length <= LENGTH_CAP; ++length)
      for (const auto& [value, lines] : (in_bits ? pool.bits : pool.reach)[length].in_order()) {
        fill(made, pool, length, in_bits, value, lines);
        row(made);
      }
}

}  // namespace reachback::study
