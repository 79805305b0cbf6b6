// The model of one file: marking, counting, normalising and the lookups' helpers.
#include "study/engine/file_model.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

namespace reachback::study {

namespace {

// The bits set in a word, by adding them up in ever wider fields: the C library's own
// counts call into the runtime where the target has no instruction for it.
inline unsigned bits_set(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace

// ---- Rows

// The index is in memory from the start: it is read before it is written, and a page
// that is read first maps the shared zero page, whose copy on the write after must
// interrupt every other thread. The rows lie side by side, so that a file touches them in
// proportion to its contexts, each written before it is read.
bool FileModel::begin(unsigned order) {
  assert(order <= 3);
  order_ = order;
  if (index_.at_least(DIRECT_CONTEXTS, true) == nullptr) return false;
  if (rows_.get() == nullptr && rows_.at_least(2) == nullptr) return false;
  if (order == 3 && block_rows_.get() == nullptr && block_rows_.at_least(2 * BLOCK) == nullptr) return false;
  return true;
}

std::uint32_t FileModel::entry_of(const Row& row, std::uint8_t symbol) {
  const unsigned word = symbol >> 6;
  return row.first[word] + bits_set(row.seen[word] & ((std::uint64_t{1} << (symbol & 63)) - 1));
}

// Where the row number of `context` is kept, made on first use for order 3.
std::uint32_t* FileModel::row_slot(std::uint32_t context) {
  if (order_ < 3) return index_.get() + context;
  std::uint32_t& block = index_.get()[context >> 8];
  if (block == 0) {
    // more blocks than there is room for: twice the room, the blocks so far kept
    if (std::size_t{blocks_used_ + 2} * BLOCK > block_rows_.capacity() && !block_rows_.double_kept()) return nullptr;
    block = ++blocks_used_;
    std::fill_n(block_rows_.get() + std::size_t{block} * BLOCK, BLOCK, 0u);
  }
  return block_rows_.get() + std::size_t{block} * BLOCK + (context & (BLOCK - 1));
}

FileModel::Row* FileModel::row_for(std::uint32_t context, Contexts& seen) {
  std::uint32_t* const slot = row_slot(context);
  if (slot == nullptr) return nullptr;
  if (*slot == 0) {
    // more contexts than there is room for: twice the room, the rows so far kept
    if (rows_used_ + 1 >= rows_.capacity() && !rows_.double_kept()) return nullptr;
    *slot = ++rows_used_;
    seen.push_back(context);
    rows_.get()[*slot] = Row{};  // written first: see begin()
  }
  return rows_.get() + *slot;
}

// ---- Building

bool FileModel::mark(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, Contexts& seen) {
  bool enough_memory = true;
  with_order(order_, [&](auto order) {
    for (std::uint32_t i = begin; i < end; ++i) {
      Row* const row = row_for(context_at<order()>(input, i), seen);
      if (row == nullptr) {
        enough_memory = false;
        return;
      }
      ++row->total;
      row->seen[input[i] >> 6] |= std::uint64_t{1} << (input[i] & 63);
    }
  });
  return enough_memory;
}

bool FileModel::merge(const FileModel& other, const Contexts& its_seen, Contexts& seen) {
  for (const std::uint32_t context : its_seen) {
    const Row& theirs = other.row_of(context);
    Row* const row = row_for(context, seen);
    if (row == nullptr) return false;
    row->total += theirs.total;
    for (unsigned word = 0; word < 4; ++word) row->seen[word] |= theirs.seen[word];
  }
  return true;
}

std::int64_t FileModel::place(const Contexts& seen) {
  std::uint32_t entry = 0;
  for (const std::uint32_t context : seen) {
    Row& row = rows_.get()[row_index(context)];
    for (unsigned word = 0; word < 4; ++word) {
      row.first[word] = entry;
      entry += bits_set(row.seen[word]);
    }
  }
  scale_bits_ = 0;  // no records until normalised
  if (counts_.at_least(std::max<std::uint32_t>(entry, 1)) == nullptr) return -1;
  std::memset(counts_.get(), 0, std::size_t{entry} * sizeof(std::uint32_t));
  return entry;
}

void FileModel::tally(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, std::uint32_t* counts,
                  bool shared) const {
  with_order(order_, [&](auto order) {
    for (std::uint32_t i = begin; i < end; ++i) {
      std::uint32_t& count = counts[entry_of(row_of(context_at<order()>(input, i)), input[i])];
      if (shared)
        std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
      else
        ++count;
    }
  });
}

bool FileModel::prepare_records(std::size_t pairs) {
  return records_.at_least(std::max<std::size_t>(pairs, 1)) != nullptr;
}

void FileModel::normalise(const std::uint32_t* contexts, std::size_t count, unsigned scale_bits) {
  assert(scale_bits >= 1 && scale_bits <= 32);
  const std::uint32_t* const counts = counts_.get();
  coder::StepRecord* const records = records_.get();
  const std::uint64_t top = (std::uint64_t{1} << scale_bits) - 1;  // M
  for (std::size_t k = 0; k < count; ++k) {
    Row& row = rows_.get()[row_index(contexts[k])];
    // a symbol's interval runs from the bound before it (0 for the first) to its own, and
    // the last bound is M; at B = 32, T <= M always, and each bound is model::bound_of's
    const std::uint32_t total = row.total;
    const std::uint32_t first = row.first[0], end = row.first[3] + bits_set(row.seen[3]);
    assert(end - first <= top);  // n <= M: always from 9 bits on
    const std::uint64_t spare = top - (end - first);  // M - n: 1 value is set aside for each
    std::uint64_t sum = 0, low = 0;
    for (std::uint32_t entry = first; entry < end; ++entry) {
      sum += counts[entry];
      // M * C(k) and (M - n) * C(k) need 64 bits; the quotients fit 32, as C(k) <= T
      const std::uint64_t high = total <= top ? top * sum / total : entry - first + 1 + spare * sum / total;
      // width >= 1: the pair occurs, so its count is at least 1 (and T > M sets a value aside)
      records[entry] = coder::step_record(model::Interval{static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high - low)});
      low = high;
    }
    assert(sum == total && low == top);
    // every symbol seen here is floor(M / T) wide at least, or 1 where T > M; the cost
    // table never increases with the width
    const std::uint64_t narrowest = total <= top ? top / total : 1;
    row.worst = static_cast<std::uint32_t>(coder::ShortState::cost_of(static_cast<std::uint32_t>(narrowest), scale_bits));
  }
}

bool FileModel::count(const std::uint8_t* input, std::uint32_t coded, Contexts& seen) {
  if (!mark(input, 0, coded, seen)) return false;
  const std::int64_t pairs = place(seen);
  if (pairs < 0 || !prepare_records(static_cast<std::size_t>(pairs))) return false;
  tally(input, 0, coded, counts());
  return true;
}

bool FileModel::build(const std::uint8_t* input, std::uint32_t coded, Contexts& seen, unsigned scale_bits) {
  if (!count(input, coded, seen)) return false;
  normalise(seen.data(), seen.size(), scale_bits);
  set_scale(scale_bits);
  return true;
}

void FileModel::clear(const Contexts& seen) {
  if (order_ < 3) {
    // each context's row, then its entry in the index
    for (const std::uint32_t context : seen) {
      std::uint32_t& slot = index_.get()[context];
      rows_.get()[slot] = Row{};
      slot = 0;
    }
  } else {
    // the blocks: their rows, then their entries in the index
    for (const std::uint32_t context : seen) {
      std::uint32_t& block = index_.get()[context >> 8];
      if (block == 0) continue;
      std::fill_n(block_rows_.get() + std::size_t{block} * BLOCK, BLOCK, 0u);
      block = 0;
    }
    std::fill_n(rows_.get(), std::min<std::size_t>(rows_used_ + 1, rows_.capacity()), Row{});
  }
  rows_used_ = 0;
  blocks_used_ = 0;
  scale_bits_ = 0;
}

}  // namespace reachback::study
