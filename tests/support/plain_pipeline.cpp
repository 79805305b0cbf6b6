#include "support/plain_pipeline.h"

#include <cstdio>

#include "model/model.h"

namespace plain {

namespace {

struct Model {
  std::vector<std::uint32_t> cells = std::vector<std::uint32_t>(std::size_t{1} << 24);
  std::vector<std::uint32_t> worst = std::vector<std::uint32_t>(std::size_t{1} << 16);

  std::uint32_t* row(std::uint8_t next2, std::uint8_t next1) {
    return &cells[(std::size_t{next2} << 16) | (std::size_t{next1} << 8)];
  }
  void interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t s, std::uint32_t& low,
                std::uint32_t& width) {
    const std::uint32_t* r = row(next2, next1);
    low = s == 0 ? 0 : r[s - 1];
    width = r[s] - low;
  }
  // linear: the number of cells among r[0..254] that are <= value
  std::uint8_t find(std::uint8_t next2, std::uint8_t next1, std::uint32_t value) {
    const std::uint32_t* r = row(next2, next1);
    unsigned count = 0;
    for (unsigned k = 0; k < 255; ++k) count += value >= r[k] ? 1 : 0;
    return static_cast<std::uint8_t>(count);
  }
};

std::uint32_t cost(std::uint32_t width) {
  return static_cast<std::uint32_t>(reachback::model::cost_table[width >> 16]);
}

}  // namespace

std::string figure(std::uint32_t sum) {
  // an exact half at the fourth decimal (sum = 16 mod 32) is nudged up by 2^-10 of a cost
  // unit, far less than half a thousandth, so the C library cannot round it to even
  const double value = sum % 32 == 16 ? (4.0 * sum + 1.0) / 1024.0 : sum / 256.0;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::uint32_t reverse_step(std::uint32_t value, std::uint32_t low, std::uint32_t width) {
  const std::uint64_t dividend = static_cast<std::uint64_t>(static_cast<std::uint32_t>(value - low)) * 0x100000000ull;
  const std::uint64_t quotient = dividend / width;
  return static_cast<std::uint32_t>((quotient & 0xFFFFFFFFull) + 1);
}

Run run(const std::vector<std::uint8_t>& b) {
  Model model;
  const std::size_t size = b.size();
  const std::size_t coded = size > 2 ? size - 2 : 0;

  // counts, then every row: prefix sums and scaling
  for (std::size_t i = 0; i < coded; ++i) ++model.row(b[i + 2], b[i + 1])[b[i]];
  for (unsigned context = 0; context < (1u << 16); ++context) {
    std::uint32_t* r = &model.cells[std::size_t{context} << 8];
    for (unsigned k = 1; k < 256; ++k) r[k] += r[k - 1];
    const std::uint32_t total = r[255];
    if (total == 0) continue;
    for (unsigned k = 0; k < 256; ++k)
      r[k] = static_cast<std::uint32_t>(0xFFFFFFFFull * r[k] / total);
    model.worst[context] = cost(0xFFFFFFFFu / total);
  }

  // coding, with the window measured over a full 64-bit history
  Run out;
  out.entropy_codes.resize(coded);
  out.window_lengths.resize(coded);
  std::vector<std::uint64_t> cum(coded + 1, 0);
  std::vector<std::uint32_t> worst(coded + 1, 0);
  std::uint32_t state = 0xFFFFFFFFu;
  std::uint64_t base = 0;
  for (std::size_t i = 0; i < coded; ++i) {
    std::uint32_t low, width;
    model.interval(b[i + 2], b[i + 1], b[i], low, width);
    out.total_cost += cost(width);
    state = low + static_cast<std::uint32_t>((std::uint64_t{state} * width) >> 32);
    out.entropy_codes[i] = state;
    const std::uint64_t n = i + 1;
    cum[n] = out.total_cost;
    worst[n] = model.worst[(std::size_t{b[i + 2]} << 8) | b[i + 1]];
    while (base + 1 < n && worst[base] + cum[n] - cum[base + 1] >= 8192) ++base;
    const auto length = static_cast<std::uint32_t>(n - base);
    out.mncl = std::min(out.mncl, length);
    out.mxcl = std::max(out.mxcl, length);
    out.window_lengths[i] = static_cast<std::uint8_t>(std::min(length, 255u));
  }

  // dump, "unp" and the listing
  for (std::uint32_t code : out.entropy_codes)
    for (int k = 0; k < 4; ++k) out.dmp.push_back(static_cast<char>((code >> (8 * k)) & 0xFF));
  for (std::size_t f = 0; f < coded; ++f) {
    std::uint32_t value = out.entropy_codes[f];
    out.unp.push_back(static_cast<char>(model.find(b[f + 2], b[f + 1], value)));
    char head[16];
    std::snprintf(head, sizeof head, "%02i {", int{out.window_lengths[f]});
    out.listing += head;
    std::uint32_t sum = 0;
    bool mismatch = false;
    std::size_t q = f;
    for (unsigned step = 1; step < out.window_lengths[f]; ++step, --q) {
      std::uint32_t low, width;
      model.interval(b[q + 2], b[q + 1], b[q], low, width);
      sum += cost(width);
      const std::uint8_t decoded = model.find(b[q + 2], b[q + 1], value);
      value = reverse_step(value, low, width);
      out.listing.push_back(decoded < 32 ? '.' : static_cast<char>(decoded));
      if (decoded != b[q]) mismatch = true;
    }
    out.listing += "} " + figure(sum) + (mismatch ? " !!!" : "") + "\n";
  }
  return out;
}

}  // namespace plain
