#include "verify/verify.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "coder/coder.h"
#include "model/model.h"

namespace reachback::verify {

namespace {

// Collects output in a fixed block and hands it to the sink when it fills up, so the
// verification allocates nothing and makes few, large writes. The block is static storage,
// like the design's tables: a small stack must do.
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
  void put(char c) {
    if (used_ == Capacity) flush();
    buffer_[used_++] = c;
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

constexpr std::size_t UNP_CHUNK = std::size_t{1} << 16;
constexpr std::size_t LISTING_CHUNK = std::size_t{1} << 18;
char unp_chunk[UNP_CHUNK];
char listing_chunk[LISTING_CHUNK];

// A decoded byte as the listing shows it: below 32 a full stop, else the byte itself.
constexpr char shown(std::uint8_t byte) {
  return byte < 32 ? '.' : static_cast<char>(byte);
}

// "%02i {" of a window length 1..255.
char* format_line_head(char* out, std::uint32_t window_length) {
  if (window_length >= 100) *out++ = static_cast<char>('0' + window_length / 100);
  *out++ = static_cast<char>('0' + window_length / 10 % 10);
  *out++ = static_cast<char>('0' + window_length % 10);
  *out++ = ' ';
  *out++ = '{';
  return out;
}

// A line shows at most 254 symbols: window lengths are stored capped at 255.
constexpr std::size_t WINDOW_SYMBOLS_MAX = 254;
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

// High 64 bits of a 64 x 64-bit product.
inline std::uint64_t multiply_high(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
  __extension__ using uint128 = unsigned __int128;
  return static_cast<std::uint64_t>((static_cast<uint128>(a) * b) >> 64);
#else
  const std::uint64_t a_low = a & 0xFFFFFFFFu, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFFu, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low, low_high = a_low * b_high;
  const std::uint64_t high_low = a_high * b_low, high_high = a_high * b_high;
  const std::uint64_t middle = (low_low >> 32) + (low_high & 0xFFFFFFFFu) + (high_low & 0xFFFFFFFFu);
  return high_high + (low_high >> 32) + (high_low >> 32) + (middle >> 32);
#endif
}

}  // namespace

// Inside the interval the dividend N = (value - low) * 2^32 is below width * 2^32. With
// m = floor((2^64 - 1) / width) = (2^64 - 1 - r) / width, 0 <= r < width:
// N * m / 2^64 = N / width - N (1 + r) / (width 2^64) > N / width - 1, so the estimate
// floor(N * m / 2^64) is the quotient or one less; the remainder test adds the 1 back.
std::uint32_t reverse_step_inside(std::uint32_t value, std::uint32_t low, std::uint32_t width,
                                  std::uint64_t reciprocal) {
  assert(value - low < width && reciprocal == step_reciprocal(width));
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  std::uint64_t quotient = multiply_high(dividend, reciprocal);
  const std::uint64_t remainder = dividend - quotient * width;  // below 2 * width
  quotient += remainder >= width ? 1u : 0u;
  return static_cast<std::uint32_t>(quotient) + 1u;  // quotient <= 2^32 - 2: no wrap
}

namespace {

// ---- Per-position data

// What every line that reaches position q needs of it: the TRUE symbol, its interval in
// its context, its cost and the reciprocal of its width. Worked out once per position,
// not once per line: the line of f reaches back to f - 253, and the lines decoded at the
// same time to f + LANES - 1, so a ring of 512 entries holds every position in use.
struct Position {
  std::uint64_t reciprocal;
  std::uint32_t low;
  std::uint32_t width;  // >= 1: the symbol was counted in its own context
  std::uint32_t cost;
  std::uint8_t symbol;
  char shown;
};

constexpr std::uint32_t POSITION_RING_SIZE = 512;
constexpr std::uint32_t POSITION_RING_MASK = POSITION_RING_SIZE - 1;

// Lines decoded side by side. Each step of a line waits on the step before, so one line
// at a time leaves most of the core idle; lines are independent, and LANES of them in
// flight overlap.
constexpr unsigned LANES = 4;
static_assert(WINDOW_SYMBOLS_MAX + LANES <= POSITION_RING_SIZE, "positions in use must fit the ring");

void fill_position(const std::uint8_t* input_buffer, std::uint32_t q, Position* ring) {
  Position& position = ring[q & POSITION_RING_MASK];
  position.symbol = input_buffer[q];
  const model::Interval interval =
      model::symbol_interval(input_buffer[q + 2], input_buffer[q + 1], position.symbol);
  assert(interval.width >= 1);
  position.low = interval.low;
  position.width = interval.width;
  position.cost = static_cast<std::uint32_t>(model::cost_of(interval.width));
  position.reciprocal = step_reciprocal(interval.width);
  position.shown = shown(position.symbol);
}

// A value outside the true symbol's interval: what the 8-step search decodes there.
[[gnu::noinline]] std::uint8_t decode_outside(const std::uint8_t* input_buffer, std::uint32_t q,
                                              std::uint32_t value) {
  return model::find_symbol(input_buffer[q + 2], input_buffer[q + 1], value);
}

struct Lane {
  std::uint32_t length;
  std::uint32_t sum;  // < 8192 with the window's lengths, but wraps as specified
  bool mismatch;
  char symbols[WINDOW_SYMBOLS_MAX];
};

// One backward step of a line: decode position q from value, then step value back
// through the TRUE symbol's interval, whose cost goes into the sum. Works on the caller's
// locals, so the state stays in registers between steps.
inline void decode_step(const std::uint8_t* input_buffer, const Position* ring, std::uint32_t& value,
                        std::uint32_t& q, std::uint32_t& sum, bool& mismatch, char* symbol_out) {
  const Position& position = ring[q & POSITION_RING_MASK];
  sum += position.cost;
  // The 8-step search returns s for every value inside s's interval (width >= 1): the
  // cells below s are <= low <= value, the cells from s on are >= low + width > value.
  // So inside the interval the decoded symbol is s with no search.
  if (value - position.low < position.width) [[likely]] {
    value = reverse_step_inside(value, position.low, position.width, position.reciprocal);
    *symbol_out = position.shown;
  } else {
    const std::uint8_t decoded = decode_outside(input_buffer, q, value);
    value = reverse_step(value, position.low, position.width);
    *symbol_out = shown(decoded);
    mismatch |= decoded != position.symbol;
  }
  --q;
}

// Decodes the lines first .. first + count - 1 (count <= LANES): the steps that all of
// them make in lock step, then the rest of each line alone.
void decode_lines(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                  const std::uint8_t* window_lengths, const Position* ring, std::uint32_t first,
                  unsigned count, Lane* lanes) {
  std::uint32_t value[LANES], q[LANES], sum[LANES];
  bool mismatch[LANES];
  std::uint32_t common_steps = count == LANES ? WINDOW_SYMBOLS_MAX : 0;
  for (unsigned k = 0; k < count; ++k) {
    const std::uint32_t f = first + k;
    value[k] = entropy_codes[f];
    q[k] = f;  // the lowest position reached is f - length + 2 >= 1
    sum[k] = 0;
    mismatch[k] = false;
    lanes[k].length = window_lengths[f];
    assert(lanes[k].length >= 1 && lanes[k].length <= f + 1);
    if (lanes[k].length - 1 < common_steps) common_steps = lanes[k].length - 1;
  }
  for (std::uint32_t step = 0; step < common_steps; ++step) {
#pragma GCC unroll 8
    for (unsigned k = 0; k < LANES; ++k)
      decode_step(input_buffer, ring, value[k], q[k], sum[k], mismatch[k], &lanes[k].symbols[step]);
  }
  for (unsigned k = 0; k < count; ++k) {
    std::uint32_t lane_value = value[k], lane_q = q[k], lane_sum = sum[k];
    bool lane_mismatch = mismatch[k];
    for (std::uint32_t step = common_steps; step + 1 < lanes[k].length; ++step)
      decode_step(input_buffer, ring, lane_value, lane_q, lane_sum, lane_mismatch, &lanes[k].symbols[step]);
    lanes[k].sum = lane_sum;
    lanes[k].mismatch = lane_mismatch;
  }
}

}  // namespace

void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing) {
  ChunkWriter<UNP_CHUNK> unp_out(unp, unp_chunk);
  ChunkWriter<LISTING_CHUNK> line_out(listing, listing_chunk);
  // static, like the chunks: not reentrant, and never on the stack
  static Lane lanes[LANES];
  static Position ring[POSITION_RING_SIZE];

  for (std::uint32_t first = 0, last = 0; first < coded_count; first = last) {
    last = coder::block_end(first, coded_count, LANES);  // cannot wrap at the top of the range
    const unsigned count = last - first;

    // "unp": the symbol of each state in its own context. A stored state lies in its
    // symbol's interval, so the interval test gives the input byte (see decode_step);
    // the search stays as the fallback.
    for (std::uint32_t f = first; f < last; ++f) {
      fill_position(input_buffer, f, ring);
      const Position& own = ring[f & POSITION_RING_MASK];
      const std::uint32_t value = entropy_codes[f];
      unp_out.put(static_cast<char>(value - own.low < own.width ? own.symbol
                                                                : decode_outside(input_buffer, f, value)));
    }

    decode_lines(input_buffer, entropy_codes, window_lengths, ring, first, count, lanes);

    // "%02i {" symbols "} %.3f%s\n"
    for (unsigned k = 0; k < count; ++k) {
      const Lane& lane = lanes[k];
      const std::uint32_t symbol_count = lane.length - 1;
      char* out = line_out.reserve(LISTING_LINE_MAX);
      out = format_line_head(out, lane.length);
      std::memcpy(out, lane.symbols, symbol_count);
      out += symbol_count;
      *out++ = '}';
      *out++ = ' ';
      out = format_figure(out, lane.sum);
      if (lane.mismatch) {
        std::memcpy(out, " !!!", 4);
        out += 4;
      }
      *out++ = '\n';
      line_out.commit(out);
    }
  }
  line_out.flush();
  unp_out.flush();
}

// ---- Listing

namespace {

// "000" to "999", for the three decimals.
constexpr auto THREE_DIGITS = [] {
  std::array<std::array<char, 3>, 1000> table{};
  for (unsigned k = 0; k < 1000; ++k)
    table[k] = {static_cast<char>('0' + k / 100), static_cast<char>('0' + k / 10 % 10),
                static_cast<char>('0' + k % 10)};
  return table;
}();

}  // namespace

char* format_figure(char* out, std::uint32_t sum) {
  // sum / 256 is exact in binary; in thousandths it is sum * 125 / 32, and rounding that
  // half up is floor((sum * 125 + 16) / 32). sum * 125 needs up to 39 bits.
  const std::uint64_t thousandths = (std::uint64_t{sum} * 125 + 16) >> 5;
  std::uint64_t whole = thousandths / 1000;
  const auto fraction = static_cast<std::size_t>(thousandths % 1000);

  // the window's sums stay below 8192 units: the whole part is almost always one or two
  // digits
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    *out++ = static_cast<char>('0' + whole / 10);
    *out++ = static_cast<char>('0' + whole % 10);
  } else {
    char digits[10];
    std::size_t count = 0;
    do {
      digits[count++] = static_cast<char>('0' + whole % 10);
      whole /= 10;
    } while (whole != 0);
    while (count != 0) *out++ = digits[--count];
  }
  *out++ = '.';
  std::memcpy(out, THREE_DIGITS[fraction].data(), 3);
  return out + 3;
}

}  // namespace reachback::verify
