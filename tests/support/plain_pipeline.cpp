#include "support/plain_pipeline.h"

#include <algorithm>
#include <cstdio>

#include "model/model.h"

namespace plain {

namespace {

std::uint32_t cost(std::uint32_t width) {
  return static_cast<std::uint32_t>(reachback::model::cost_table[width >> 16]);
}

std::size_t coded_of(const std::vector<std::uint8_t>& b) { return b.size() > 2 ? b.size() - 2 : 0; }

}  // namespace

Model::Model(const std::vector<std::uint8_t>& b) {
  // counts, then every row: prefix sums and scaling
  for (std::size_t i = 0; i < coded_of(b); ++i)
    ++cells[(std::size_t{b[i + 2]} << 16) | (std::size_t{b[i + 1]} << 8) | b[i]];
  for (unsigned context = 0; context < (1u << 16); ++context) {
    std::uint32_t* r = &cells[std::size_t{context} << 8];
    for (unsigned k = 1; k < 256; ++k) r[k] += r[k - 1];
    const std::uint32_t total = r[255];
    if (total == 0) continue;
    for (unsigned k = 0; k < 256; ++k) r[k] = static_cast<std::uint32_t>(0xFFFFFFFFull * r[k] / total);
    worst[context] = cost(0xFFFFFFFFu / total);
  }
}

const std::uint32_t* Model::row(std::uint8_t next2, std::uint8_t next1) const {
  return &cells[(std::size_t{next2} << 16) | (std::size_t{next1} << 8)];
}

void Model::interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t s, std::uint32_t& low,
                     std::uint32_t& width) const {
  const std::uint32_t* r = row(next2, next1);
  low = s == 0 ? 0 : r[s - 1];
  width = r[s] - low;
}

std::uint8_t Model::find(std::uint8_t next2, std::uint8_t next1, std::uint32_t value) const {
  // a row never decreases, so the cells <= value are the ones before the first above it
  const std::uint32_t* r = row(next2, next1);
  return static_cast<std::uint8_t>(std::upper_bound(r, r + 255, value) - r);
}

Window window(const std::vector<std::uint32_t>& cost, const std::vector<std::uint32_t>& worst, std::uint64_t limit) {
  Window out;
  const std::size_t count = cost.size() - 1;
  out.lengths.resize(count);
  std::vector<std::uint64_t> cum(count + 1, 0);
  for (std::size_t n = 1; n <= count; ++n) {
    cum[n] = cum[n - 1] + cost[n];
    // drop the oldest symbol while worst(base) + cost(base + 2 .. n) reaches the limit
    while (out.base + 1 < n && worst[out.base] + cum[n] - cum[out.base + 1] >= limit) ++out.base;
    const auto length = static_cast<std::uint32_t>(n - out.base);
    out.mncl = std::min(out.mncl, length);
    out.mxcl = std::max(out.mxcl, length);
    out.window_sum += length;
    out.lengths[n - 1] = static_cast<std::uint8_t>(std::min(length, 255u));
  }
  return out;
}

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

Run run(const std::vector<std::uint8_t>& b) { return run(b, Model(b)); }

Run run(const std::vector<std::uint8_t>& b, const Model& model) {
  const std::size_t coded = coded_of(b);

  // coding, with the costs kept for the window
  Run out;
  out.entropy_codes.resize(coded);
  std::vector<std::uint32_t> costs(coded + 1, 0), worst(coded + 1, 0);
  std::uint32_t state = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < coded; ++i) {
    std::uint32_t low, width;
    model.interval(b[i + 2], b[i + 1], b[i], low, width);
    costs[i + 1] = cost(width);
    worst[i + 1] = model.worst[(std::size_t{b[i + 2]} << 8) | b[i + 1]];
    out.total_cost += cost(width);
    state = low + static_cast<std::uint32_t>((std::uint64_t{state} * width) >> 32);
    out.entropy_codes[i] = state;
  }
  const Window lengths = window(costs, worst);
  out.window_lengths = lengths.lengths;
  out.mncl = lengths.mncl;
  out.mxcl = lengths.mxcl;
  out.window_sum = lengths.window_sum;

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

std::vector<std::uint16_t> reach(const Model& model, const std::vector<std::uint8_t>& b,
                                 const std::vector<std::uint32_t>& entropy_codes, std::uint32_t cap) {
  std::vector<std::uint16_t> out(entropy_codes.size());
  for (std::size_t f = 0; f < entropy_codes.size(); ++f) {
    std::uint32_t value = entropy_codes[f], r = 0;
    for (std::size_t q = f;; --q) {
      if (model.find(b[q + 2], b[q + 1], value) != b[q]) break;
      ++r;
      if (r == cap || q == 0) break;
      std::uint32_t low, width;
      model.interval(b[q + 2], b[q + 1], b[q], low, width);
      value = reverse_step(value, low, width);
    }
    out[f] = static_cast<std::uint16_t>(r);
  }
  return out;
}

}  // namespace plain
