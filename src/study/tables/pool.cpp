// Study tables, the pool: a corpus's figures added up, and its rows.
#include "study/tables/pool.h"

#include <algorithm>

#include "study/tables/cells.h"

namespace reachback::study {

// Adds each studied file's figures into running totals per pair and window length, then turns the
// totals into pooled rows. Pool::add feeds both the length totals and the Counts histograms; the
// row templates in the header later walk those in order and call the matching fill overload for
// each row. Counts::in_order lists the dense values by rising index, then appends the hash map's
// entries and sorts just that tail. Every sparse value is at least DENSE, so the whole list comes
// out ordered.
std::vector<std::pair<std::uint32_t, std::uint64_t>> Counts::in_order() const {
  std::vector<std::pair<std::uint32_t, std::uint64_t>> counts;
  for (std::uint32_t value = 0; value < dense_.size(); ++value)
    if (dense_[value] != 0) counts.emplace_back(value, dense_[value]);
  // Kept as an offset, not an iterator, because the insert below may reallocate the vector.
  const auto sparse_begin = static_cast<std::ptrdiff_t>(counts.size());
  counts.insert(counts.end(), sparse_.begin(), sparse_.end());
  std::sort(counts.begin() + sparse_begin, counts.end());
  return counts;
}

// A file that was not studied leaves no trace, not even an empty pair in the map. Window lengths
// index the vectors unchecked, so they must not pass LENGTH_CAP.
void Pool::add(const std::string& file, const FileFigures& figures) {
  if (!figures.studied()) return;
  PairPool& pool = pairs_[{figures.pair.order, figures.pair.state_bits}];
  pool.pair = figures.pair;
  for (const LengthFigures& band : figures.by_length) {
    Length& at = pool.lengths[band.window_length];
    ++at.files;
    at.lines += band.lines;
    at.flagged += band.flagged;
    at.reach_sum += band.reach_sum;
    at.reach_cost_sum += band.reach_cost_sum;
    if (band.lines > at.top_lines) {  // strictly: the first file of a tie stays
      at.top_lines = band.lines;
      at.top_file = file;
    }
  }
  for (const HistogramEntry& entry : figures.reach_histogram) pool.reach[entry.window_length].add(entry.value, entry.lines);
  for (const HistogramEntry& entry : figures.bits_histogram) pool.bits[entry.window_length].add(entry.value, entry.lines);
}

// The caller reuses one row for all its calls, so every field must be assigned here or the last
// row's value would show through.
void Pool::fill(PooledLengthRow& row, const PairPool& pool, unsigned length) {
  const Length& at = pool.lengths[length];
  row.state_bits = pool.pair.state_bits;
  row.order = pool.pair.order;
  row.window_length = length;
  row.files = at.files;
  row.lines = at.lines;
  row.flagged = at.flagged;
  row.reach_sum = at.reach_sum;
  row.reach_cost_sum = at.reach_cost_sum;
  row.top_lines = at.top_lines;
  row.top_file = at.top_file;
  row.cells = {cells::whole_text(row.state_bits), cells::whole_text(row.order), cells::whole_text(length),
               cells::whole_text(row.files),      cells::whole_text(row.lines), cells::whole_text(row.flagged),
               cells::whole_text(row.reach_sum),  cells::whole_text(row.reach_cost_sum),
               cells::whole_text(row.top_lines),  row.top_file};
}

void Pool::fill(HistogramRow& row, const PairPool& pool, unsigned length, bool in_bits, std::uint32_t value,
                std::uint64_t lines) {
  row.file.clear();
  row.pooled = true;
  row.in_bits = in_bits;
  row.state_bits = pool.pair.state_bits;
  row.order = pool.pair.order;
  row.window_length = length;
  row.value = value;
  row.lines = lines;
  row.cells = {cells::whole_text(row.state_bits), cells::whole_text(row.order), cells::whole_text(length),
               cells::whole_text(value), cells::whole_text(lines)};
}

}  // namespace reachback::study
