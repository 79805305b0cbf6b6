// The plain pipeline: every definition of plain_pipeline.h written out once, with no
// shortcut.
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

// the number of cells among row[0..254] that are <= value: a row never decreases, so they
// are the ones before the first above it
std::uint8_t find_in(const std::uint32_t* row, std::uint32_t value) {
  return static_cast<std::uint8_t>(std::upper_bound(row, row + 255, value) - row);
}

// Whether find_in(row, value) is `symbol`: since a row never decreases, exactly `symbol`
// cells are <= value when cell symbol - 1 (if any) is and cell symbol (if among row[0 ..
// 254]) is not.
bool decodes_to(const std::uint32_t* row, std::uint32_t value, std::uint8_t symbol) {
  return (symbol == 0 || row[symbol - 1] <= value) && (symbol == 255 || value < row[symbol]);
}

// What the coding and the decoding of a coded position take from the model, looked up
// once: its context's row, and its own symbol's interval and cost there.
struct Position {
  const std::uint32_t* row;
  std::uint32_t low, width, cost;
};

std::vector<Position> positions_of(const Model& model, const std::vector<std::uint8_t>& b) {
  std::vector<Position> out(coded_of(b));
  for (std::size_t q = 0; q < out.size(); ++q) {
    Position& at = out[q];
    at.row = model.row(b[q + 2], b[q + 1]);
    model.interval(b[q + 2], b[q + 1], b[q], at.low, at.width);
    at.cost = cost(at.width);
  }
  return out;
}

}  // namespace

Model::Model(const std::vector<std::uint8_t>& b) {
  // counts, each in the row of its context (made, all zeros, where a context first
  // occurs), then every row: prefix sums and scaling
  for (std::size_t i = 0; i < coded_of(b); ++i) ++rows[(std::uint32_t{b[i + 2]} << 8) | b[i + 1]].cells[b[i]];
  for (auto& [context, row] : rows) {
    std::array<std::uint32_t, 256>& r = row.cells;
    for (unsigned k = 1; k < 256; ++k) r[k] += r[k - 1];
    const std::uint32_t total = r[255];  // >= 1: the row counts a symbol
    for (unsigned k = 0; k < 256; ++k) r[k] = static_cast<std::uint32_t>(0xFFFFFFFFull * r[k] / total);
    row.worst = cost(0xFFFFFFFFu / total);
  }
}

std::uint32_t Model::worst(std::uint8_t next2, std::uint8_t next1) const {
  const auto at = rows.find((std::uint32_t{next2} << 8) | next1);
  return at == rows.end() ? 0 : at->second.worst;
}

const std::uint32_t* Model::row(std::uint8_t next2, std::uint8_t next1) const {
  static const std::array<std::uint32_t, 256> zeros{};
  const auto at = rows.find((std::uint32_t{next2} << 8) | next1);
  return at == rows.end() ? zeros.data() : at->second.cells.data();
}

void Model::interval(std::uint8_t next2, std::uint8_t next1, std::uint8_t s, std::uint32_t& low,
                     std::uint32_t& width) const {
  const std::uint32_t* r = row(next2, next1);
  low = s == 0 ? 0 : r[s - 1];
  width = r[s] - low;
}

std::uint8_t Model::find(std::uint8_t next2, std::uint8_t next1, std::uint32_t value) const {
  return find_in(row(next2, next1), value);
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
  const std::vector<Position> positions = positions_of(model, b);

  // coding, with the costs kept for the window
  Run out;
  out.entropy_codes.resize(coded);
  std::vector<std::uint32_t> costs(coded + 1, 0), worst(coded + 1, 0);
  std::uint32_t state = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < coded; ++i) {
    const Position& at = positions[i];
    costs[i + 1] = at.cost;
    worst[i + 1] = model.worst(b[i + 2], b[i + 1]);
    out.total_cost += at.cost;
    state = at.low + static_cast<std::uint32_t>((std::uint64_t{state} * at.width) >> 32);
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
    out.unp.push_back(static_cast<char>(find_in(positions[f].row, value)));
    char head[16];
    std::snprintf(head, sizeof head, "%02i {", int{out.window_lengths[f]});
    out.listing += head;
    std::uint32_t sum = 0;
    bool mismatch = false;
    std::size_t q = f;
    for (unsigned step = 1; step < out.window_lengths[f]; ++step, --q) {
      const Position& at = positions[q];
      sum += at.cost;
      const std::uint8_t decoded = decodes_to(at.row, value, b[q]) ? b[q] : find_in(at.row, value);
      value = reverse_step(value, at.low, at.width);
      out.listing.push_back(decoded < 32 ? '.' : static_cast<char>(decoded));
      if (decoded != b[q]) mismatch = true;
    }
    out.listing += "} " + figure(sum) + (mismatch ? " !!!" : "") + "\n";
  }
  return out;
}

std::vector<std::uint16_t> reach(const Model& model, const std::vector<std::uint8_t>& b,
                                 const std::vector<std::uint32_t>& entropy_codes, std::uint32_t cap) {
  const std::vector<Position> positions = positions_of(model, b);
  std::vector<std::uint16_t> out(entropy_codes.size());
  for (std::size_t f = 0; f < entropy_codes.size(); ++f) {
    std::uint32_t value = entropy_codes[f], r = 0;
    for (std::size_t q = f;; --q) {
      if (!decodes_to(positions[q].row, value, b[q])) break;
      ++r;
      if (r == cap || q == 0) break;
      value = reverse_step(value, positions[q].low, positions[q].width);
    }
    out[f] = static_cast<std::uint16_t>(r);
  }
  return out;
}

}  // namespace plain
