#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "coder/step.h"
#include "study/core.h"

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

inline std::uint32_t context_of(const std::uint8_t* input, std::uint32_t i) {
  return model::context_index(input[i + 2], input[i + 1]);
}

}  // namespace

// ---- Pages

template <typename T>
void* Pages<T>::map(std::size_t bytes, bool populated) {
  const int populate = populated ? MAP_POPULATE : 0;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | populate, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return block;
}

template <typename T>
void Pages<T>::unmap(void* block, std::size_t bytes) {
  ::munmap(block, bytes);
}

template class Pages<std::uint8_t>;
template class Pages<std::uint16_t>;
template class Pages<std::uint32_t>;
template class Pages<model::Interval>;
template class Pages<coder::StepRecord>;
template class Pages<Model::Row>;

// ---- Model

// The index of rows is in memory from the start: it is read before it is written, and a
// page that is read first maps the shared zero page, whose copy on the write after must
// interrupt every other thread. The rows lie side by side, so that a file touches them in
// proportion to its contexts, each written before it is read.
Model::Model() {
  row_of_.room(model::CONTEXT_COUNT, true);
  rows_.room(2);
}

void Model::reserve(std::uint32_t coded) {
  rows_.room(std::size_t{std::min<std::uint32_t>(coded, model::CONTEXT_COUNT)} + 1);
  entries_.room(std::min<std::uint32_t>(coded, 1u << 24));
}

Model::Row& Model::row_for(std::uint32_t context, Contexts& seen) {
  std::uint32_t& row = row_of_.get()[context];
  if (row == 0) {
    if (rows_used_ + 1 >= rows_.capacity()) {
      // more contexts than there is room for: room for all of them, the rows so far kept
      Pages<Row> more;
      more.room(std::size_t{model::CONTEXT_COUNT} + 1);
      std::memcpy(more.get(), rows_.get(), rows_.capacity() * sizeof(Row));
      rows_.swap(more);
    }
    row = ++rows_used_;
    seen.push_back(static_cast<std::uint16_t>(context));
    rows_.get()[row] = Row{};  // written first: see the constructor
  }
  return rows_.get()[row];
}

void Model::mark(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, Contexts& seen) {
  // room for every context first: the rows touched here are then always in `seen`, and
  // clear() finds them, even when memory runs out
  seen.reserve(model::CONTEXT_COUNT);
  for (std::uint32_t i = begin; i < end; ++i) {
    Row& row = row_for(context_of(input, i), seen);
    ++row.total;
    row.seen[input[i] >> 6] |= std::uint64_t{1} << (input[i] & 63);
  }
}

void Model::merge(const Model& other, const Contexts& its_seen, Contexts& seen) {
  seen.reserve(model::CONTEXT_COUNT);
  for (const std::uint16_t context : its_seen) {
    const Row& theirs = other.rows_.get()[other.row_of_.get()[context]];
    Row& row = row_for(context, seen);
    row.total += theirs.total;
    for (unsigned word = 0; word < 4; ++word) row.seen[word] |= theirs.seen[word];
  }
}

std::uint32_t Model::place(const Contexts& seen) {
  std::uint32_t entry = 0;
  for (const std::uint16_t context : seen) {
    Row& row = rows_.get()[row_of_.get()[context]];
    for (unsigned word = 0; word < 4; ++word) {
      row.first[word] = entry;
      entry += bits_set(row.seen[word]);
    }
  }
  std::memset(entries_.room(entry), 0, std::size_t{entry} * sizeof(std::uint32_t));
  return entry;
}

void Model::tally(const std::uint8_t* input, std::uint32_t begin, std::uint32_t end, std::uint32_t* counts,
                  bool shared) const {
  const std::uint32_t* const row_of = row_of_.get();
  const Row* const rows = rows_.get();
  for (std::uint32_t i = begin; i < end; ++i) {
    const Row& row = rows[row_of[context_of(input, i)]];
    const unsigned word = input[i] >> 6;
    std::uint32_t& count =
        counts[row.first[word] + bits_set(row.seen[word] & ((std::uint64_t{1} << (input[i] & 63)) - 1))];
    if (shared)
      std::atomic_ref<std::uint32_t>(count).fetch_add(1, std::memory_order_relaxed);
    else
      ++count;
  }
}

void Model::normalise(const std::uint16_t* contexts, std::size_t count) {
  std::uint32_t* const entries = entries_.get();
  for (std::size_t k = 0; k < count; ++k) {
    Row& row = rows_.get()[row_of_.get()[contexts[k]]];
    // as the run's normalise_row: entry k becomes floor(0xFFFFFFFF * C(k) / T), C(k) the
    // counts of the context's symbols up to k; the last one is 0xFFFFFFFF
    const std::uint32_t total = row.total;
    std::uint32_t sum = 0;
    const std::uint32_t end = row.first[3] + bits_set(row.seen[3]);
    for (std::uint32_t entry = row.first[0]; entry < end; ++entry) {
      sum += entries[entry];
      entries[entry] = static_cast<std::uint32_t>(std::uint64_t{model::SCALE} * sum / total);
    }
    assert(sum == total);
    row.worst = static_cast<std::uint32_t>(model::cost_of(model::SCALE / total));
  }
}

void Model::build(const std::uint8_t* input, std::uint32_t coded, Contexts& seen) {
  mark(input, 0, coded, seen);
  place(seen);
  tally(input, 0, coded, counts());
  normalise(seen.data(), seen.size());
}

void Model::clear(const Contexts& seen) {
  for (const std::uint16_t context : seen) {
    rows_.get()[row_of_.get()[context]] = Row{};
    row_of_.get()[context] = 0;
  }
  rows_used_ = 0;
}

model::Interval Model::interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t symbol) const {
  const Row& row = rows_.get()[row_of_.get()[model::context_index(next2, next1)]];
  const unsigned word = symbol >> 6;
  const std::uint32_t entry = row.first[word] + bits_set(row.seen[word] & ((std::uint64_t{1} << (symbol & 63)) - 1));
  // the first entry of the context starts at 0, as symbol 0's interval does in the run
  const std::uint32_t* const entries = entries_.get();
  const std::uint32_t low = entry == row.first[0] ? 0 : entries[entry - 1];
  return {low, entries[entry] - low};
}

}  // namespace reachback::study
