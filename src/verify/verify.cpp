// Verification: the state dump, and each state decoded backwards with its listing line.
#include "verify/verify.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "coder/coder.h"
#include "coder/step.h"
#include "model/model.h"
#include "verify/sizes.h"

namespace reachback::verify {

namespace {

// Collects output in a fixed block and hands it to the sink when it fills up, so the
// verification allocates nothing and makes few, large writes. The block is static storage,
// like the fixed tables of the model and the coder: a small stack must do. Capacity names
// the size of a chunk (sizes.h) rather than giving its value, so that the fuzz build can
// set it; the buffer has room for it.
template <const std::size_t& Capacity>
class ChunkWriter {
 public:
  ChunkWriter(ByteSink& sink, char* buffer) : sink_(sink), buffer_(buffer) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Where the next `size` bytes go; commit() takes the end of what was written there.
  char* reserve(std::size_t size) {
    assert(size <= Capacity);
    if (Capacity - used_ < size) flush();
    return buffer_ + used_;
  }
  void commit(char* end) {
    used_ = static_cast<std::size_t>(end - buffer_);
    assert(used_ <= Capacity);
  }
  void flush() {
    if (used_ != 0) sink_.write(buffer_, used_);
    used_ = 0;
  }

 private:
  ByteSink& sink_;
  std::size_t used_ = 0;
  char* buffer_;
};

char unp_chunk[UNP_CHUNK_MAX];
char listing_chunk[LISTING_CHUNK_MAX];

// A decoded byte as the listing shows it: below 32 a full stop, else the byte itself.
constexpr char listed(std::uint8_t byte) {
  return byte < 32 ? '.' : static_cast<char>(byte);
}

using coder::LINE_SYMBOLS_MAX;
using coder::StepRecord;
constexpr std::size_t WINDOW_LENGTH_END = coder::WINDOW_LENGTH_CAP + 1;  // lengths 0 .. 255

}  // namespace

// ---- Dump

void dump_entropy_codes(const std::uint32_t* entropy_codes, std::uint32_t coded_count,
                        ByteSink& dmp) {
  if constexpr (std::endian::native == std::endian::little) {
    if (coded_count != 0)
      dmp.write(reinterpret_cast<const char*>(entropy_codes), std::size_t{coded_count} * 4);
  } else {
    ChunkWriter<UNP_CHUNK> out(dmp, unp_chunk);
    for (std::uint32_t f = 0; f < coded_count; ++f) {
      char* word = out.reserve(4);
      for (int byte = 0; byte < 4; ++byte)
        word[byte] = static_cast<char>(entropy_codes[f] >> (8 * byte));
      out.commit(word + 4);
    }
    out.flush();
  }
}

namespace {

// ---- Per-position data

// What the lines need of one coded position, worked out once, not once per line that
// reaches it: the step record of its true symbol, that symbol, and the running sum of the
// code lengths up to it.
struct RingEntry {
  StepRecord step;
  std::uint32_t cum_cost;  // code lengths of positions 0 .. q, mod 2^32
  std::uint8_t symbol;
};

// Every line of a block reaches back at most LINE_SYMBOLS_MAX - 1 positions before the
// block, so a ring of 512 positions holds all of them (the block's own included).
constexpr std::uint32_t POSITION_RING_SIZE = 512;
constexpr std::uint32_t POSITION_RING_MASK = POSITION_RING_SIZE - 1;
// A block's lines (sizes.h) with the positions they reach back to.
static_assert(BLOCK_LINES_MAX + LINE_SYMBOLS_MAX <= POSITION_RING_SIZE, "positions in use must fit the ring");

// Static storage, like the fixed tables: not reentrant, and never on the stack. The ring
// is held twice over: entry j and entry j + POSITION_RING_SIZE are the same position, so
// the positions q, q - 1, ..., q - (POSITION_RING_SIZE - 1) lie side by side, backwards
// from mirrored(q), and a lane walks them with a pointer and no wrap.
RingEntry position_ring[2 * POSITION_RING_SIZE];
inline RingEntry& ring_entry(std::uint32_t q) { return position_ring[q & POSITION_RING_MASK]; }
inline const RingEntry* mirrored(std::uint32_t q) {
  return position_ring + (q & POSITION_RING_MASK) + POSITION_RING_SIZE;
}
inline void store_entry(std::uint32_t q, const RingEntry& entry) {
  RingEntry* const slots[2] = {&ring_entry(q), &position_ring[(q & POSITION_RING_MASK) + POSITION_RING_SIZE]};
  if constexpr (std::endian::native == std::endian::little) {
    // as three whole words, twice, rather than field by field
    static_assert(sizeof(RingEntry) == 24 && offsetof(RingEntry, step) == 0 && offsetof(StepRecord, low) == 8 &&
                  offsetof(StepRecord, width) == 12 && offsetof(RingEntry, cum_cost) == 16 &&
                  offsetof(RingEntry, symbol) == 20);
    const std::uint64_t words[3] = {entry.step.reciprocal, entry.step.low | std::uint64_t{entry.step.width} << 32,
                                    entry.cum_cost | std::uint64_t{entry.symbol} << 32};
    for (RingEntry* slot : slots) std::memcpy(slot, words, sizeof words);
  } else {
    for (RingEntry* slot : slots) *slot = entry;
  }
}

// Before position 0, the whole scale: what a lane running past the start steps through.
void reset_position_ring() {
  const model::Interval whole{0, model::SCALE};
  for (RingEntry& entry : position_ring) entry = RingEntry{coder::step_record(whole), 0, 0};
}

// The symbols as the listing shows them, newest first: position q at slot (~q) & mask,
// and again POSITION_RING_SIZE further on, so that the symbols f, f - 1, ..., f - L + 2
// of a line lie side by side from line_symbols(f), with room behind for a fixed 32-byte
// copy. A line takes its symbols from here: inside its interval a state decodes to the
// true symbol, so only the steps outside one can show anything else.
constexpr std::size_t SYMBOL_SPARE = 32;
static_assert(LISTING_CHUNK_MIN >= listing::LINE_BYTES_MAX + SYMBOL_SPARE, "a chunk takes any line");
char shown_ring[2 * POSITION_RING_SIZE + SYMBOL_SPARE];
inline std::uint32_t shown_slot(std::uint32_t q) { return ~q & POSITION_RING_MASK; }
inline void store_shown(std::uint32_t q, char symbol) {
  shown_ring[shown_slot(q)] = symbol;
  shown_ring[shown_slot(q) + POSITION_RING_SIZE] = symbol;
}
inline const char* line_symbols(std::uint32_t f) { return shown_ring + shown_slot(f); }

// One line's result. A line with a step outside an interval keeps a copy of its symbols
// of its own (`decoded_copy`), holding the symbols decoded there; the spare room behind
// them serves the fixed 32-byte copy.
struct Line {
  std::uint32_t sum;  // code length of the line's true symbols, mod 2^32 as specified
  std::uint32_t length;
  bool mismatch;
  bool decoded_copy;
  char symbols[LINE_SYMBOLS_MAX + SYMBOL_SPARE];
};
Line block_lines[BLOCK_LINES_MAX];
model::Interval block_intervals[BLOCK_LINES_MAX];

// Lines decoded side by side. Each step of a line waits on the step before, so one line
// at a time leaves most of the core idle; lines are independent, and LANES of them in
// flight overlap.
constexpr unsigned LANES = 8;
static_assert(LANES + LINE_SYMBOLS_MAX <= POSITION_RING_SIZE, "a group's positions must lie side by side");
static_assert(BLOCK_LINES_MAX % LANES == 0 && POSITION_RING_SIZE % LANES == 0, "a group never straddles the mirror");

// The rare half of lane_step: the value lies outside the true symbol's interval. Within
// the line, the symbol decoded there goes into the line's own copy of its symbols (made
// now, from the true ones, if it has none yet), and a differing one sets the line's flag.
// Which step of the line this is follows from where the entry lies: the line of f walks
// back from mirrored(f). The new value comes back as the result, not through a reference,
// so that the lanes' values never leave their registers.
[[gnu::noinline]] std::uint32_t step_outside(const std::uint8_t* input_buffer, std::uint32_t value,
                                             const RingEntry& entry, Line& line, std::uint32_t f) {
  const auto step = static_cast<std::uint32_t>(mirrored(f) - &entry);
  if (step + 1 < line.length) {
    const std::uint8_t decoded = coder::decode_at(input_buffer, f - step, value);
    if (!line.decoded_copy) {
      std::memcpy(line.symbols, line_symbols(f), line.length - 1);
      line.decoded_copy = true;
    }
    line.symbols[step] = listed(decoded);
    if (decoded != entry.symbol) line.mismatch = true;
  }
  return coder::reverse_step(value, entry.step.low, entry.step.width);
}

// A step of one lane through `entry`, an entry of the ring at or behind mirrored(f), for
// the line of position f. Within its line, it is the listing's own step: decode the
// position from value, then step back through the TRUE symbol's interval. Past its line's
// end (the lane runs on with the longest line of its group), only value moves. Inside
// the interval the decoded symbol is the true one with no search (coder::inside), and the
// line's symbol there is already the true one.
[[gnu::always_inline]] inline void lane_step(const std::uint8_t* input_buffer, std::uint32_t& value,
                                             const RingEntry& entry, Line& line, std::uint32_t f) {
  value = coder::step_back(value, entry.step, [&](std::uint32_t outside) {
    return step_outside(input_buffer, outside, entry, line, f);
  });
}

// Decodes the lines of the block first .. first + count - 1 into block_lines: groups of
// LANES lines in lock step, each group for as many steps as its longest line needs, so
// that no loop waits on the lengths of single lines.
// Running on past a line's end is harmless: the step reads some ring entry, one filled
// for a real position (width >= 1) or the whole-scale entry the ring starts with, so it
// never divides by zero; it reads no input byte and writes nothing; and its value is
// dropped. The line's own steps come first and are exactly the plain ones.
void decode_block(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes, std::uint32_t first,
                  std::uint32_t count) {
  std::uint32_t k = 0;
  for (; k + LANES <= count; k += LANES) {
    // the lanes' lines are the positions first + k .. first + k + LANES - 1, side by side
    // in the ring: lane L walks back from newest + L
    const RingEntry* const newest = mirrored(first + k);
    std::uint32_t value[LANES];
    Line* const lines = block_lines + k;
    std::uint32_t steps = 0;
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane) {
      steps = lines[lane].length - 1 > steps ? lines[lane].length - 1 : steps;
      value[lane] = entropy_codes[first + k + lane];
    }
    // walked by pointer, with no step counter: the registers go to the lanes' values
    for (const RingEntry* at = newest; at != newest - steps; --at) {
#pragma GCC unroll 8
      for (unsigned lane = 0; lane < LANES; ++lane)
        lane_step(input_buffer, value[lane], at[lane], lines[lane], first + k + lane);
    }
  }
  for (; k < count; ++k) {
    Line& line = block_lines[k];
    const std::uint32_t f = first + k;
    const RingEntry* const newest = mirrored(f);
    std::uint32_t value = entropy_codes[f];
    for (std::uint32_t step = 0; step + 1 < line.length; ++step)
      lane_step(input_buffer, value, newest[-static_cast<std::ptrdiff_t>(step)], line, f);
  }
}

// ---- Listing lines

// "%02i {" of each window length 1 .. 255, to be copied in one 8-byte block.
struct LineHead {
  char text[8];
  std::uint32_t size;
};
constexpr auto LINE_HEADS = [] {
  std::array<LineHead, WINDOW_LENGTH_END> heads{};
  for (unsigned length = 1; length < WINDOW_LENGTH_END; ++length) {
    unsigned size = 0;
    if (length >= 100) heads[length].text[size++] = static_cast<char>('0' + length / 100);
    heads[length].text[size++] = static_cast<char>('0' + length / 10 % 10);
    heads[length].text[size++] = static_cast<char>('0' + length % 10);
    heads[length].text[size++] = ' ';
    heads[length].text[size++] = '{';
    heads[length].size = size;
  }
  return heads;
}();

// The figure's parts from tables, with no branch on the number of whole digits (which
// goes either way at random from line to line): "0" to "99" as two bytes and a size, the
// second byte a stand-in that the fraction overwrites when the size is 1; ".000" to ".999"
// as four bytes.
struct WholeDigits {
  char text[2];
  std::uint8_t size;
};
constexpr auto WHOLE_DIGITS = [] {
  std::array<WholeDigits, 100> table{};
  for (unsigned k = 0; k < 100; ++k) {
    if (k < 10)
      table[k] = {{static_cast<char>('0' + k), '.'}, 1};
    else
      table[k] = {{static_cast<char>('0' + k / 10), static_cast<char>('0' + k % 10)}, 2};
  }
  return table;
}();
constexpr auto FRACTION_DIGITS = [] {
  std::array<std::array<char, 4>, 1000> table{};
  for (unsigned k = 0; k < 1000; ++k)
    table[k] = {'.', static_cast<char>('0' + k / 100), static_cast<char>('0' + k / 10 % 10),
                static_cast<char>('0' + k % 10)};
  return table;
}();

[[gnu::always_inline]] inline char* put_figure(char* out, std::uint32_t sum) {
  // sum / 256 is exact in binary; in thousandths it is sum * 125 / 32, and rounding that
  // half up is floor((sum * 125 + 16) / 32). sum * 125 needs up to 39 bits.
  const std::uint64_t thousandths = (std::uint64_t{sum} * 125 + 16) >> 5;
  std::uint64_t whole = thousandths / 1000;
  const auto fraction = static_cast<std::size_t>(thousandths % 1000);
  // the window's sums stay below 8192 units, 32 bits: the whole part is almost always
  // below 100
  if (whole < 100) [[likely]] {
    const WholeDigits& digits = WHOLE_DIGITS[whole];
    std::memcpy(out, digits.text, 2);
    out += digits.size;
  } else {
    char digits[20];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    while (count != 0) *out++ = digits[--count];
  }
  std::memcpy(out, FRACTION_DIGITS[fraction].data(), 4);
  return out + 4;
}

// "%02i {" symbols "} %.3f%s\n", for example "03 {cc} 2.004 !!!\n", for the line of
// position f. Needs room for listing::LINE_BYTES_MAX + SYMBOL_SPARE bytes.
char* format_line(char* out, const Line& line, std::uint32_t f) {
  const LineHead& head = LINE_HEADS[line.length];
  std::memcpy(out, head.text, sizeof head.text);
  out += head.size;
  const std::uint32_t symbol_count = line.length - 1;
  const char* const symbols = line.decoded_copy ? line.symbols : line_symbols(f);
  // a short line's symbols in one fixed block: the spare room behind them is readable
  if (symbol_count <= SYMBOL_SPARE)
    std::memcpy(out, symbols, SYMBOL_SPARE);
  else
    std::memcpy(out, symbols, symbol_count);
  out += symbol_count;
  *out++ = '}';
  *out++ = ' ';
  out = put_figure(out, line.sum);
  if (line.mismatch) {
    std::memcpy(out, " !!!\n", 5);
    return out + 5;
  }
  *out++ = '\n';
  return out;
}

}  // namespace

namespace {

// The block's positions into the ring, its "unp" bytes and its lines' heads: window
// length, sum and clear flags. `cum_cost` is the running sum of code lengths before the
// block, and after it on return.
void prepare_block(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                   const std::uint8_t* window_lengths, std::uint32_t first, std::uint32_t end,
                   std::uint32_t& cum_cost, char* unp_bytes) {
  // the block's intervals first, in a loop of their own: their scattered reads of
  // freq_table then overlap, rather than each waiting behind a position's other work
  for (std::uint32_t f = first; f < end; ++f)
    block_intervals[f - first] = model::symbol_interval(input_buffer[f + 2], input_buffer[f + 1], input_buffer[f]);
  for (std::uint32_t f = first; f < end; ++f) {
    const model::Interval& interval = block_intervals[f - first];
    assert(interval.width >= 1);  // every coded symbol was counted in its own context
    const std::uint8_t symbol = input_buffer[f];
    store_shown(f, listed(symbol));
    cum_cost += static_cast<std::uint32_t>(model::cost_of(interval.width));
    const RingEntry own{coder::step_record(interval), cum_cost, symbol};
    store_entry(f, own);
    // "unp": the symbol of each state in its own context. A stored state lies in its
    // symbol's interval, so the interval test gives the input byte; the search stays as
    // the fallback.
    const std::uint32_t value = entropy_codes[f];
    *unp_bytes++ = static_cast<char>(coder::inside(value, own.step) ? symbol : coder::decode_at(input_buffer, f, value));

    Line& line = block_lines[f - first];
    line.length = window_lengths[f];
    assert(line.length >= 1 && line.length <= f + 1);
    line.mismatch = false;
    line.decoded_copy = false;
    // the sum of the costs of positions f - length + 2 .. f, as a difference of running
    // sums (f's own is in the ring now); both wrap modulo 2^32, as the sum itself does
    line.sum = cum_cost - ring_entry(f - line.length + 1).cum_cost;
  }
}

template <const std::size_t& Capacity>
void format_block(ChunkWriter<Capacity>& out, std::uint32_t first, std::uint32_t count) {
  for (std::uint32_t k = 0; k < count; ++k) {
    char* line = out.reserve(listing::LINE_BYTES_MAX + SYMBOL_SPARE);
    out.commit(format_line(line, block_lines[k], first + k));
  }
}

}  // namespace

void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing) {
  assert(BLOCK_LINES >= LANES && BLOCK_LINES <= BLOCK_LINES_MAX && BLOCK_LINES % LANES == 0);
  assert(UNP_CHUNK >= BLOCK_LINES && UNP_CHUNK <= UNP_CHUNK_MAX);
  assert(LISTING_CHUNK >= LISTING_CHUNK_MIN && LISTING_CHUNK <= LISTING_CHUNK_MAX);
  ChunkWriter<UNP_CHUNK> unp_out(unp, unp_chunk);
  ChunkWriter<LISTING_CHUNK> listing_out(listing, listing_chunk);
  reset_position_ring();
  std::uint32_t cum_cost = 0;
  for (std::uint32_t first = 0, end = 0; first < coded_count; first = end) {
    end = coder::block_end(first, coded_count, BLOCK_LINES);  // cannot wrap at the top of the range
    const std::uint32_t count = end - first;
    char* const unp_bytes = unp_out.reserve(count);
    prepare_block(input_buffer, entropy_codes, window_lengths, first, end, cum_cost, unp_bytes);
    unp_out.commit(unp_bytes + count);
    decode_block(input_buffer, entropy_codes, first, count);
    format_block(listing_out, first, count);
  }
  listing_out.flush();
  unp_out.flush();
}

// ---- Listing

char* format_figure(char* out, std::uint32_t sum) { return put_figure(out, sum); }

}  // namespace reachback::verify
