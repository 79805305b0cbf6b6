#include "verify/verify.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "coder/coder.h"
#include "model/model.h"

namespace reachback::verify {

namespace {

// Collects output in a fixed block and hands it to the sink when it fills up, so the
// verification allocates nothing and makes few, large writes. The block is static storage,
// like the fixed tables of the model and the coder: a small stack must do.
template <std::size_t Capacity>
class ChunkWriter {
 public:
  ChunkWriter(ByteSink& sink, char (&buffer)[Capacity]) : sink_(sink), buffer_(buffer) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Where the next `size` bytes go; commit() takes the end of what was written there.
  char* reserve(std::size_t size) {
    assert(size <= Capacity);
    if (Capacity - used_ < size) flush();
    return buffer_ + used_;
  }
  void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void flush() {
    if (used_ != 0) sink_.write(buffer_, used_);
    used_ = 0;
  }

 private:
  ByteSink& sink_;
  std::size_t used_ = 0;
  char* buffer_;
};

constexpr std::size_t UNP_CHUNK = std::size_t{1} << 16;
constexpr std::size_t LISTING_CHUNK = std::size_t{1} << 18;
char unp_chunk[UNP_CHUNK];
char listing_chunk[LISTING_CHUNK];

// A decoded byte as the listing shows it: below 32 a full stop, else the byte itself.
constexpr char shown(std::uint8_t byte) {
  return byte < 32 ? '.' : static_cast<char>(byte);
}

// A line shows at most 254 symbols: window lengths are stored capped at 255.
constexpr std::size_t WINDOW_SYMBOLS_MAX = 254;
constexpr std::size_t WINDOW_LENGTH_LIMIT = WINDOW_SYMBOLS_MAX + 2;  // lengths 0 .. 255
// Longest line: "255 {" + 254 symbols + "} " + figure + " !!!" + line end.
constexpr std::size_t LISTING_LINE_MAX = 5 + WINDOW_SYMBOLS_MAX + 2 + FIGURE_MAX + 4 + 1;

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

// ---- Backward decoding

// Inverse of state' = low + floor(state * width / 2^32): a 64-bit dividend over a 32-bit
// divisor >= 1. While value lies in [low, low + width) the quotient is at most
// 2^32 - 2, so the + 1 cannot wrap. Outside (a mismatch) the quotient may need more than
// 32 bits: its high bits are dropped on purpose, and the + 1 is taken modulo 2^32.
// The + 1 is added also when the division is exact: it is NOT a rounding up.
std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width) {
  assert(width >= 1);
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  return static_cast<std::uint32_t>(dividend / width) + 1u;
}

// ---- Fast step back

std::uint64_t step_reciprocal(std::uint32_t width) {
  assert(width >= 1);
  return UINT64_MAX / width;
}

namespace {

// A position from its true symbol and that symbol's interval in its own context.
inline void set_position(Position& position, std::uint8_t symbol, const model::Interval& interval) {
  assert(interval.width >= 1);  // every coded symbol was counted in its own context
  position.symbol = symbol;
  position.low = interval.low;
  position.width = interval.width;
  position.reciprocal = step_reciprocal(interval.width);
}

}  // namespace

void fill_position(const std::uint8_t* input_buffer, std::uint32_t q, Position& position) {
  set_position(position, input_buffer[q],
               model::symbol_interval(input_buffer[q + 2], input_buffer[q + 1], input_buffer[q]));
}

// Kept out of line: outside the true symbol's interval is the rare path (a mismatch).
[[gnu::noinline]] std::uint8_t decode_at(const std::uint8_t* input_buffer, std::uint32_t q, std::uint32_t value) {
  return model::find_symbol(input_buffer[q + 2], input_buffer[q + 1], value);
}

namespace {

// ---- Per-position data

// Every line of a block reaches back at most WINDOW_SYMBOLS_MAX - 1 positions before the
// block, so a ring of 512 positions holds all of them (the block's own included) and
// each position's interval, cost and reciprocal are worked out once, not once per line.
constexpr std::uint32_t POSITION_RING_SIZE = 512;
constexpr std::uint32_t POSITION_RING_MASK = POSITION_RING_SIZE - 1;
// Lines decoded, then formatted, together.
constexpr std::uint32_t BLOCK_LINES = 64;
static_assert(BLOCK_LINES + WINDOW_SYMBOLS_MAX <= POSITION_RING_SIZE, "positions in use must fit the ring");

// Static storage, like the fixed tables: not reentrant, and never on the stack. The ring
// is held twice over: entry j and entry j + POSITION_RING_SIZE are the same position, so
// the positions q, q - 1, ..., q - (POSITION_RING_SIZE - 1) lie side by side, backwards
// from mirrored(q), and a lane walks them with a pointer and no wrap.
Position position_ring[2 * POSITION_RING_SIZE];
inline Position& ring_entry(std::uint32_t q) { return position_ring[q & POSITION_RING_MASK]; }
inline const Position* mirrored(std::uint32_t q) {
  return position_ring + (q & POSITION_RING_MASK) + POSITION_RING_SIZE;
}
inline void store_position(std::uint32_t q, const Position& position) {
  Position* const slots[2] = {&ring_entry(q), &position_ring[(q & POSITION_RING_MASK) + POSITION_RING_SIZE]};
  if constexpr (std::endian::native == std::endian::little) {
    // as three whole words, twice, rather than field by field
    static_assert(sizeof(Position) == 24 && offsetof(Position, low) == 8 && offsetof(Position, width) == 12 &&
                  offsetof(Position, cum_cost) == 16 && offsetof(Position, symbol) == 20);
    const std::uint64_t words[3] = {position.reciprocal, position.low | std::uint64_t{position.width} << 32,
                                    position.cum_cost | std::uint64_t{position.symbol} << 32};
    for (Position* slot : slots) std::memcpy(slot, words, sizeof words);
  } else {
    for (Position* slot : slots) *slot = position;
  }
}

// The symbols as the listing shows them, newest first: position q at slot (~q) & mask,
// and again POSITION_RING_SIZE further on, so that the symbols f, f - 1, ..., f - L + 2
// of a line lie side by side from line_symbols(f), with room behind for a fixed 32-byte
// copy. A line takes its symbols from here: inside its interval a state decodes to the
// true symbol, so only the steps outside one can show anything else.
constexpr std::size_t SYMBOL_SPARE = 32;
char shown_ring[2 * POSITION_RING_SIZE + SYMBOL_SPARE];
inline std::uint32_t shown_slot(std::uint32_t q) { return ~q & POSITION_RING_MASK; }
inline void store_shown(std::uint32_t q, char symbol) {
  shown_ring[shown_slot(q)] = symbol;
  shown_ring[shown_slot(q) + POSITION_RING_SIZE] = symbol;
}
inline const char* line_symbols(std::uint32_t f) { return shown_ring + shown_slot(f); }

// One line's result. A line with a step outside an interval keeps its own copy of its
// symbols (`own`), with the symbols decoded there; the spare room behind them serves the
// fixed 32-byte copy.
struct Line {
  std::uint32_t sum;  // code length of the line's true symbols, mod 2^32 as specified
  std::uint32_t length;
  bool mismatch;
  bool own;
  char symbols[WINDOW_SYMBOLS_MAX + SYMBOL_SPARE];
};
Line block_lines[BLOCK_LINES];
model::Interval block_intervals[BLOCK_LINES];

// Lines decoded side by side. Each step of a line waits on the step before, so one line
// at a time leaves most of the core idle; lines are independent, and LANES of them in
// flight overlap.
constexpr unsigned LANES = 8;
static_assert(LANES + WINDOW_SYMBOLS_MAX <= POSITION_RING_SIZE, "a group's positions must lie side by side");

// The rare half of lane_step: the value lies outside the true symbol's interval. Within
// the line, the symbol decoded there goes into the line's own copy of its symbols (made
// now, from the true ones, if it has none yet), and a differing one sets the line's flag.
// The new value comes back as the result, not through a reference, so that the lanes'
// values never leave their registers.
[[gnu::noinline]] std::uint32_t step_outside(const std::uint8_t* input_buffer, std::uint32_t value,
                                             const Position& position, Line& line, std::uint32_t f,
                                             std::uint32_t step, bool within) {
  if (within) {
    const std::uint8_t decoded = decode_at(input_buffer, f - step, value);
    if (!line.own) {
      std::memcpy(line.symbols, line_symbols(f), line.length - 1);
      line.own = true;
    }
    line.symbols[step] = shown(decoded);
    if (decoded != position.symbol) line.mismatch = true;
  }
  return reverse_step(value, position.low, position.width);
}

// A step of one lane through `position`, the entry of position f - step, for the line of
// position f. Within its line (`within`), it is the listing's own step: decode the
// position from value, then step back through the TRUE symbol's interval. Past its line's
// end (the lane runs on with the longest line of its group), only value moves.
// The 8-step search returns s for every value inside s's interval (width >= 1): the
// cells below s are <= low <= value, the cells from s on are >= low + width > value. So
// inside the interval the decoded symbol is s with no search, and the line's symbol there
// is already the true one.
[[gnu::always_inline]] inline void lane_step(const std::uint8_t* input_buffer, std::uint32_t& value,
                                             const Position& position, Line& line, std::uint32_t f,
                                             std::uint32_t step, bool within) {
  if (value - position.low < position.width) [[likely]] {
    value = step_back_inside(value, position);
    return;
  }
  value = step_outside(input_buffer, value, position, line, f, step, within);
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
    // the lanes' lines are the positions top - (LANES - 1) .. top, side by side in the ring:
    // lane L at step `step` decodes position top - (LANES - 1) + L - step
    const std::uint32_t top = first + k + LANES - 1;
    const Position* const newest = mirrored(top) - (LANES - 1);
    std::uint32_t steps_of[LANES], value[LANES];
    Line* const lines = block_lines + k;
    std::uint32_t steps = 0;
#pragma GCC unroll 8
    for (unsigned lane = 0; lane < LANES; ++lane) {
      steps_of[lane] = lines[lane].length - 1;
      steps = steps_of[lane] > steps ? steps_of[lane] : steps;
      value[lane] = entropy_codes[first + k + lane];
    }
    for (std::uint32_t step = 0; step < steps; ++step) {
      const Position* const at = newest - step;
#pragma GCC unroll 8
      for (unsigned lane = 0; lane < LANES; ++lane)
        lane_step(input_buffer, value[lane], at[lane], lines[lane], top - (LANES - 1) + lane, step,
                  step < steps_of[lane]);
    }
  }
  for (; k < count; ++k) {
    Line& line = block_lines[k];
    const std::uint32_t f = first + k;
    const Position* const newest = mirrored(f);
    std::uint32_t value = entropy_codes[f];
    for (std::uint32_t step = 0; step + 1 < line.length; ++step)
      lane_step(input_buffer, value, newest[-static_cast<std::ptrdiff_t>(step)], line, f, step, true);
  }
}

// ---- Listing lines

// "%02i {" of each window length 1 .. 255, to be copied in one 8-byte block.
struct LineHead {
  char text[8];
  std::uint32_t size;
};
constexpr auto LINE_HEADS = [] {
  std::array<LineHead, WINDOW_LENGTH_LIMIT> heads{};
  for (unsigned length = 1; length < WINDOW_LENGTH_LIMIT; ++length) {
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
// position f. Needs room for LISTING_LINE_MAX + SYMBOL_SPARE bytes.
char* format_line(char* out, const Line& line, std::uint32_t f) {
  const LineHead& head = LINE_HEADS[line.length];
  std::memcpy(out, head.text, sizeof head.text);
  out += head.size;
  const std::uint32_t symbol_count = line.length - 1;
  const char* const symbols = line.own ? line.symbols : line_symbols(f);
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

void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing) {
  ChunkWriter<UNP_CHUNK> unp_out(unp, unp_chunk);
  ChunkWriter<LISTING_CHUNK> line_out(listing, listing_chunk);
  // before position 0, the whole scale: what a lane running past the start steps through
  for (Position& position : position_ring) position = Position{step_reciprocal(0xFFFFFFFFu), 0, 0xFFFFFFFFu, 0, 0};

  std::uint32_t cum_cost = 0;  // code lengths of positions 0 .. q, mod 2^32
  for (std::uint32_t first = 0, last = 0; first < coded_count; first = last) {
    last = coder::block_end(first, coded_count, BLOCK_LINES);  // cannot wrap at the top of the range
    const std::uint32_t count = last - first;

    // "unp": the symbol of each state in its own context. A stored state lies in its
    // symbol's interval, so the interval test gives the input byte (see lane_step); the
    // search stays as the fallback.
    char* unp_bytes = unp_out.reserve(count);
    // the block's intervals first, in a loop of their own: their scattered reads of
    // freq_table then overlap, rather than each waiting behind a position's other work
    for (std::uint32_t f = first; f < last; ++f)
      block_intervals[f - first] = model::symbol_interval(input_buffer[f + 2], input_buffer[f + 1], input_buffer[f]);
    for (std::uint32_t f = first; f < last; ++f) {
      Position own;
      set_position(own, input_buffer[f], block_intervals[f - first]);
      store_shown(f, shown(own.symbol));
      cum_cost += static_cast<std::uint32_t>(model::cost_of(own.width));
      own.cum_cost = cum_cost;
      store_position(f, own);
      const std::uint32_t value = entropy_codes[f];
      *unp_bytes++ = static_cast<char>(value - own.low < own.width ? own.symbol : decode_at(input_buffer, f, value));

      Line& line = block_lines[f - first];
      line.length = window_lengths[f];
      assert(line.length >= 1 && line.length <= f + 1);
      line.mismatch = false;
      line.own = false;
      // the sum of the costs of positions f - length + 2 .. f, as a difference of running
      // sums (f's own is in the ring now); both wrap modulo 2^32, as the sum itself does
      line.sum = cum_cost - ring_entry(f - line.length + 1).cum_cost;
    }
    unp_out.commit(unp_bytes);
    decode_block(input_buffer, entropy_codes, first, count);

    for (std::uint32_t k = 0; k < count; ++k) {
      char* out = line_out.reserve(LISTING_LINE_MAX + SYMBOL_SPARE);
      line_out.commit(format_line(out, block_lines[k], first + k));
    }
  }
  line_out.flush();
  unp_out.flush();
}

// ---- Listing

char* format_figure(char* out, std::uint32_t sum) { return put_figure(out, sum); }

}  // namespace reachback::verify
