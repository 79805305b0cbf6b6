// The figures of one file and one pair from its lines.
#include "study/engine/tally.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "study/engine/sizes.h"

namespace reachback::study {

// ---- Histograms of (length, value)

bool LengthHistogram::begin() { return short_.at_least(std::size_t{SHORT} * ROW) != nullptr; }

// Rows are zeroed before they are first counted into, as far as they are used: a page
// that is read first maps the shared zero page, whose copy on the write after interrupts
// every other thread, and a row used once by a file is cleared by the next.
void LengthHistogram::grow_short(std::uint32_t value) {
  // The count of rows is unsigned, so value must not lie below short_top_ - 1, or it wraps; both
  // callers check first. With short_top_ 3 and value 7, rows 3 to 7 are zeroed and short_top_
  // becomes 8. The rows below keep their counts.
  std::memset(short_.get() + std::size_t{short_top_} * ROW, 0, std::size_t{value + 1 - short_top_} * ROW * 4);
  short_top_ = value + 1;
}

// The key holds the length in its low eight bits, so a length must stay below 256: value 300 at
// length 12 gives 300 * 256 + 12 = 76812, which entries() takes apart again.
void LengthHistogram::add_long(unsigned length, std::uint32_t value, std::uint64_t lines) {
  long_[std::uint64_t{value} << 8 | length] += lines;
}

// Rows that only other has used are zeroed here before the addition, since they may still hold
// anything. The loop stops at other's own top, as its rows beyond that are not valid counts
// either.
void LengthHistogram::move_counts_from(LengthHistogram& other) {
  if (other.short_top_ > short_top_) grow_short(other.short_top_ - 1);
  const std::size_t cells = std::size_t{other.short_top_} * ROW;
  for (std::size_t k = 0; k < cells; ++k) short_.get()[k] += other.short_.get()[k];
  for (const auto& [key, lines] : other.long_) long_[key] += lines;
  other.clear();
}

// Two sources are joined without a merge: for each length the short values come first, in row
// order, then the long ones, which are all SHORT or more and so follow in order of value.
void LengthHistogram::entries(unsigned low, unsigned high, std::vector<HistogramEntry>& out) const {
  std::vector<HistogramEntry> longs;
  longs.reserve(long_.size());
  for (const auto& [key, lines] : long_)
    longs.push_back({static_cast<std::uint32_t>(key & 255), static_cast<std::uint32_t>(key >> 8), lines});
  std::sort(longs.begin(), longs.end(), [](const HistogramEntry& a, const HistogramEntry& b) {
    return a.window_length != b.window_length ? a.window_length < b.window_length : a.value < b.value;
  });
  auto next_long = longs.begin();
  for (unsigned length = low; length <= high; ++length) {
    for (std::uint32_t value = 0; value < short_top_; ++value)
      if (const std::uint32_t lines = short_.get()[std::size_t{value} * ROW + length]; lines != 0)
        out.push_back({length, value, lines});
    // The cursor only moves forward, so low must not exceed the smallest length in long_: an entry
    // below low would hold it there and every later long value would be lost. Tally passes
    // length_low_, which meets this.
    for (; next_long != longs.end() && next_long->window_length == length; ++next_long) out.push_back(*next_long);
  }
}

void LengthHistogram::clear() {
  std::memset(short_.get(), 0, std::size_t{short_top_} * ROW * 4);
  short_top_ = 0;
  long_.clear();
}

// ---- Tally

bool Tally::begin(std::uint32_t cap, Wants wants) {
  // The tally must be empty here, because clear() goes by wants_ to choose the histograms it
  // empties: new wants set over old counts could leave some of them behind.
  assert(lines_ == 0);
  cap_ = cap;
  wants_ = wants;
  costs_listed_max_ = sizes().costs_listed_max;
  // Room is taken for the largest cap at once, with one more entry as a reach is itself the index.
  // add() can then count without any check for memory.
  if (reach_counts_.at_least(std::size_t{CAP_MAX} + 1) == nullptr || cost_counts_.at_least(COST_DENSE) == nullptr) return false;
  if ((wants.lengths || wants.reach_histogram) && !by_reach_.begin()) return false;
  if (wants.bits_histogram && !by_bits_.begin()) return false;
  return true;
}

// Used only once costs are counted; costs_ then holds just the costs too large for the dense
// table. Cost 65535 still gets a cell, 65536 goes to the list.
void Tally::count_cost(std::uint32_t cost) {
  if (cost >= COST_DENSE) {
    costs_.push_back(cost);
    return;
  }
  if (cost >= cost_used_) {
    // zeroed as far as it is used: see LengthHistogram::grow_short
    std::memset(cost_counts_.get() + cost_used_, 0, std::size_t{cost + 1 - cost_used_} * 4);
    cost_used_ = cost + 1;
  }
  ++cost_counts_.get()[cost];
}

// From the list to the counts, once the lines are too many to list.
void Tally::count_costs() {
  // The list is moved out first because count_cost() appends the large costs to costs_, which must
  // neither be walked while it grows nor keep the small ones.
  std::vector<std::uint32_t> listed;
  listed.swap(costs_);
  costs_counted_ = true;
  for (const std::uint32_t cost : listed) count_cost(cost);
}

void Tally::add(const std::uint8_t* window_lengths, const std::uint16_t* reach, const std::uint32_t* reach_cost,
                std::uint32_t count) {
  std::uint32_t* const reach_counts = reach_counts_.get();
  const bool by_length = wants_.lengths || wants_.reach_histogram;
  // The choice is made for the whole block before its first line, so the loop never switches
  // midway. With a limit of 1000 and 900 listed, a block of 100 is still listed and one of 101
  // starts the counting.
  if (!costs_counted_ && costs_.size() + count > costs_listed_max_) count_costs();
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::uint32_t r = reach[k], cost = reach_cost[k];
    const unsigned length = window_lengths[k];  // 1 .. LENGTH_CAP
    const std::uint32_t checked = length - 1;   // the symbols its listing line decodes
    assert(r >= 1 && r <= cap_);
    // For length 6, checked is 5: reach 4 is flagged with an excess of -1, reach 5 is not flagged
    // but falls short of the window, and reach 6 reaches it with an excess of 1.
    const bool flagged = r < checked;
    sums_.flagged += flagged ? 1 : 0;
    sums_.reach_sum += r;
    sums_.reach_cost_sum += cost;
    sums_.capped += r == cap_ ? 1 : 0;
    sums_.reaching_window += r >= length ? 1 : 0;
    // Both sides are made signed before the subtraction, which would wrap for a flagged line.
    sums_.excess_sum += static_cast<std::int64_t>(r) - static_cast<std::int64_t>(checked);
    if (r >= reach_used_) {
      std::memset(reach_counts + reach_used_, 0, std::size_t{r + 1 - reach_used_} * 4);
      reach_used_ = r + 1;
    }
    max_reach_ = std::max(max_reach_, r);
    ++reach_counts[r];
    if (costs_counted_)
      count_cost(cost);
    else
      costs_.push_back(cost);
    // These bounds limit the loops of clear(), move_lines_from() and entries(), so they must cover
    // each length counted below, whichever histogram asked for it.
    if (by_length || wants_.bits_histogram) {
      length_low_ = std::min(length_low_, length);
      length_high_ = std::max(length_high_, length);
    }
    if (by_length) {
      ++length_lines_[length];
      length_flagged_[length] += flagged ? 1 : 0;
      length_reach_[length] += r;
      length_cost_[length] += cost;
      by_reach_.add(length, r);
    }
    // The division rounds down: costs 512 to 767 all count under value 2.
    if (wants_.bits_histogram) by_bits_.add(length, cost / 256);
  }
  lines_ += count;
}

// Both tallies should have begun with the same wants: the histograms merged are those wanted here,
// and any that only other keeps would be dropped by its clear().
void Tally::move_lines_from(Tally& other) {
  if (other.lines_ == 0) return;
  sums_ += other.sums_;
  if (other.reach_used_ > reach_used_) {
    std::memset(reach_counts_.get() + reach_used_, 0, std::size_t{other.reach_used_ - reach_used_} * 4);
    reach_used_ = other.reach_used_;
  }
  for (std::uint32_t r = 0; r < other.reach_used_; ++r) reach_counts_.get()[r] += other.reach_counts_.get()[r];
  max_reach_ = std::max(max_reach_, other.max_reach_);
  // costs: counted once either side counts them, or the lists too long together
  if (!costs_counted_ && (other.costs_counted_ || costs_.size() + other.costs_.size() > costs_listed_max_))
    count_costs();
  // If other still lists, its costs go one by one through count_cost(). If both count, the dense
  // cells are added and other's list, which then holds large costs only, is appended as it is.
  if (costs_counted_) {
    if (!other.costs_counted_) {
      for (const std::uint32_t cost : other.costs_) count_cost(cost);
    } else {
      if (other.cost_used_ > cost_used_) {
        std::memset(cost_counts_.get() + cost_used_, 0, std::size_t{other.cost_used_ - cost_used_} * 4);
        cost_used_ = other.cost_used_;
      }
      for (std::uint32_t cost = 0; cost < other.cost_used_; ++cost) cost_counts_.get()[cost] += other.cost_counts_.get()[cost];
      costs_.insert(costs_.end(), other.costs_.begin(), other.costs_.end());
    }
  } else {
    costs_.insert(costs_.end(), other.costs_.begin(), other.costs_.end());
  }
  // Without per-length figures other's bounds are still LENGTH_CAP + 1 and 0, so this loop does
  // not run.
  for (unsigned length = other.length_low_; length <= other.length_high_; ++length) {
    length_lines_[length] += other.length_lines_[length];
    length_flagged_[length] += other.length_flagged_[length];
    length_reach_[length] += other.length_reach_[length];
    length_cost_[length] += other.length_cost_[length];
  }
  length_low_ = std::min(length_low_, other.length_low_);
  length_high_ = std::max(length_high_, other.length_high_);
  if (wants_.lengths || wants_.reach_histogram) by_reach_.move_counts_from(other.by_reach_);
  if (wants_.bits_histogram) by_bits_.move_counts_from(other.by_bits_);
  lines_ += other.lines_;
  other.clear();
}

void Tally::reach_figures(FileFigures& figures) const {
  // The ranks ascend, so one pass finds both. For 200 lines they are 100 and 198; for a single
  // line both are 1, and the inner while gives both the same reach. There must be at least one
  // line, which finish() checks.
  const std::uint64_t ranks[2] = {rank_of(50, lines_), rank_of(99, lines_)};
  std::uint32_t at[2] = {0, 0};
  std::uint64_t seen = 0;
  unsigned found = 0;
  for (std::uint32_t r = 0; r < reach_used_ && found < 2; ++r) {
    seen += reach_counts_.get()[r];
    while (found < 2 && seen >= ranks[found]) at[found++] = r;
  }
  figures.median_reach = at[0];
  figures.p99_reach = at[1];
  figures.max_reach = max_reach_;
}

// Not const, as both ways of finding the ranks reorder costs_.
void Tally::cost_figures(FileFigures& figures) {
  const std::uint64_t ranks[2] = {rank_of(10, lines_), rank_of(50, lines_)};
  std::uint64_t at[2] = {0, 0};
  if (!costs_counted_) {
    // the rank-th smallest of the list: a selection, the lower rank first within the
    // part below the higher
    for (unsigned k = 2; k-- > 0;) {
      // For 200 lines the ranks are 20 and 100: index 99 is selected among all, then index 19
      // among the first 100. The higher rank's own element stays in the range, so that equal
      // ranks, as with one line, still select a valid position.
      const auto end = k == 1 ? costs_.end() : costs_.begin() + static_cast<std::ptrdiff_t>(ranks[1]);
      const auto nth = costs_.begin() + static_cast<std::ptrdiff_t>(ranks[k] - 1);
      std::nth_element(costs_.begin(), nth, end);
      at[k] = *nth;
    }
  } else {
    // the dense counts, then the long costs in order
    std::sort(costs_.begin(), costs_.end());
    std::uint64_t seen = 0;
    unsigned found = 0;
    for (std::uint32_t cost = 0; cost < cost_used_ && found < 2; ++cost) {
      seen += cost_counts_.get()[cost];
      while (found < 2 && seen >= ranks[found]) at[found++] = cost;
    }
    // The running count carries on from the dense cells, and each listed cost stands for one line.
    // This works because every cost here is COST_DENSE or more; it is skipped when both ranks were
    // found above.
    for (std::size_t k = 0; found < 2 && k < costs_.size(); ++k) {
      ++seen;
      while (found < 2 && seen >= ranks[found]) at[found++] = costs_[k];
    }
  }
  figures.p10_reach_cost = at[0];
  figures.median_reach_cost = at[1];
}

void Tally::length_figures(FileFigures& figures) const {
  std::vector<HistogramEntry> entries;
  if (wants_.lengths || wants_.reach_histogram) by_reach_.entries(length_low_, length_high_, entries);
  // Copied, not moved, as the per-length figures below still read entries.
  if (wants_.reach_histogram) figures.reach_histogram = entries;
  if (wants_.bits_histogram) by_bits_.entries(length_low_, length_high_, figures.bits_histogram);
  if (!wants_.lengths) return;
  // each length's entries in order of reach: its percentiles are where the running count
  // passes their ranks
  for (std::size_t k = 0; k < entries.size();) {
    // Each turn consumes one run of equal lengths, and the inner loop leaves k at the next.
    // Lengths without lines have no entries and so get no band.
    const unsigned length = entries[k].window_length;
    LengthFigures band;
    band.window_length = length;
    band.lines = length_lines_[length];
    band.flagged = length_flagged_[length];
    band.reach_sum = length_reach_[length];
    band.reach_cost_sum = length_cost_[length];
    const std::uint64_t ranks[3] = {rank_of(10, band.lines), rank_of(50, band.lines), rank_of(90, band.lines)};
    std::uint32_t* const at[3] = {&band.p10, &band.median, &band.p90};
    std::uint64_t seen = 0;
    unsigned found = 0;
    for (; k < entries.size() && entries[k].window_length == length; ++k) {
      seen += entries[k].lines;
      while (found < 3 && seen >= ranks[found]) *at[found++] = entries[k].value;
      // Values ascend within a run, so the last one assigned is the largest.
      band.max = entries[k].value;
    }
    figures.by_length.push_back(band);
  }
}

// Without lines only the sums are written: a rank of 0 would send the selection in cost_figures()
// before the start of its list. Clearing comes last, since every step reads the tally.
void Tally::finish(FileFigures& figures) {
  assert(figures.lines == lines_);
  figures.sums = sums_;
  if (lines_ != 0) {
    reach_figures(figures);
    cost_figures(figures);
    length_figures(figures);
  }
  clear();
}

void Tally::clear() {
  lines_ = 0;
  sums_ = LineSums{};
  // The counts themselves stay as they are: with the used length at 0, add() zeroes each cell
  // again before it counts there.
  reach_used_ = max_reach_ = 0;
  costs_.clear();
  costs_counted_ = false;
  cost_used_ = 0;
  // This must run before the bounds are reset below, which would make the range empty and leave
  // old sums for the next file.
  for (unsigned length = length_low_; length <= length_high_; ++length)
    length_lines_[length] = length_flagged_[length] = length_reach_[length] = length_cost_[length] = 0;
  length_low_ = LENGTH_CAP + 1;
  length_high_ = 0;
  if (wants_.lengths || wants_.reach_histogram) by_reach_.clear();
  if (wants_.bits_histogram) by_bits_.clear();
}

}  // namespace reachback::study
