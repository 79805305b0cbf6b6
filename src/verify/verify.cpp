#include "verify/verify.h"

#include <bit>
#include <cassert>
#include <cstring>

#include "model/model.h"

namespace reachback::verify {

namespace {

// Collects output in a fixed block and hands it to the sink when it fills up, so the
// verification allocates nothing and makes few, large writes.
template <std::size_t Capacity>
class ChunkWriter {
 public:
  explicit ChunkWriter(ByteSink& sink) : sink_(sink) {}
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;

  // Room for at least `size` more bytes at cursor().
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
  char buffer_[Capacity];
};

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

// Longest line: "255 {" + 254 symbols + "} " + figure + " !!!" + line end.
constexpr std::size_t LINE_MAX = 5 + 254 + 2 + FIGURE_MAX + 4 + 1;

}  // namespace

// ---- Dump

void dump_entropy_codes(const std::uint32_t* entropy_codes, std::uint32_t coded_count,
                        ByteSink& dmp) {
  if constexpr (std::endian::native == std::endian::little) {
    if (coded_count != 0)
      dmp.write(reinterpret_cast<const char*>(entropy_codes), std::size_t{coded_count} * 4);
  } else {
    ChunkWriter<1u << 16> out(dmp);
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
// 32 bits: its high bits are dropped on purpose, and 0xFFFFFFFF + 1 wraps to 0.
// The + 1 is added also when the division is exact: it is NOT a rounding up.
std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width) {
  assert(width >= 1);
  const std::uint64_t dividend = std::uint64_t{value - low} << 32;
  return static_cast<std::uint32_t>(dividend / width) + 1u;
}

void verify_decoding(const std::uint8_t* input_buffer, const std::uint32_t* entropy_codes,
                     const std::uint8_t* window_lengths, std::uint32_t coded_count,
                     ByteSink& unp, ByteSink& listing) {
  ChunkWriter<1u << 16> unp_out(unp);
  ChunkWriter<1u << 18> line_out(listing);

  for (std::uint32_t f = 0; f < coded_count; ++f) {
    std::uint32_t value = entropy_codes[f];
    const std::uint32_t window_length = window_lengths[f];
    assert(window_length >= 1 && window_length <= f + 1);

    // The symbol whose interval holds a value v is found by the 8-step search; when v
    // lies inside the true symbol s's interval (width >= 1) that search returns s, so the
    // test v - low < width stands in for it. Only values outside need the search.

    // "unp": the state's own symbol, in its own context. A stored state always lies in
    // its symbol's interval, so this is the input byte; the search stays as the fallback.
    const std::uint8_t own_symbol = input_buffer[f];
    const std::uint8_t own_next1 = input_buffer[f + 1];
    const std::uint8_t own_next2 = input_buffer[f + 2];
    const model::Interval own = model::symbol_interval(own_next2, own_next1, own_symbol);
    unp_out.put(static_cast<char>(value - own.low < own.width
                                      ? own_symbol
                                      : model::find_symbol(own_next2, own_next1, value)));

    char* out = line_out.reserve(LINE_MAX);
    out = format_line_head(out, window_length);

    std::uint32_t sum = 0;  // < 8192 with the window's lengths, but wraps as specified
    bool mismatch = false;
    std::uint32_t q = f;  // lowest q reached is f - window_length + 2 >= 1
    for (std::uint32_t step = 1; step < window_length; ++step, --q) {
      const std::uint8_t symbol = input_buffer[q];
      const std::uint8_t next1 = input_buffer[q + 1];
      const std::uint8_t next2 = input_buffer[q + 2];
      const model::Interval interval = model::symbol_interval(next2, next1, symbol);
      sum += static_cast<std::uint32_t>(model::cost_of(interval.width));
      const std::uint8_t decoded = value - interval.low < interval.width
                                       ? symbol
                                       : model::find_symbol(next2, next1, value);
      value = reverse_step(value, interval.low, interval.width);
      *out++ = shown(decoded);
      mismatch |= decoded != symbol;
    }

    // "} %.3f%s\n"
    *out++ = '}';
    *out++ = ' ';
    out = format_figure(out, sum);
    if (mismatch) {
      std::memcpy(out, " !!!", 4);
      out += 4;
    }
    *out++ = '\n';
    line_out.commit(out);
  }
  line_out.flush();
  unp_out.flush();
}

// ---- Listing

char* format_figure(char* out, std::uint32_t sum) {
  // sum / 256 is exact in binary; in thousandths it is sum * 125 / 32, and rounding that
  // half up is floor((sum * 125 + 16) / 32). sum * 125 needs up to 39 bits.
  const std::uint64_t thousandths = (std::uint64_t{sum} * 125 + 16) >> 5;
  std::uint64_t whole = thousandths / 1000;
  const auto fraction = static_cast<std::uint32_t>(thousandths % 1000);

  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  while (count != 0) *out++ = digits[--count];
  *out++ = '.';
  *out++ = static_cast<char>('0' + fraction / 100);
  *out++ = static_cast<char>('0' + fraction / 10 % 10);
  *out++ = static_cast<char>('0' + fraction % 10);
  return out;
}

}  // namespace reachback::verify
