// The plain study over the state's width and the model's order: each definition of
// plain_study.h written out once, in the order the study runs (model, coding, window,
// reach, figures), with no shortcut.
#include "support/plain_study.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.h"
#include "support/plain_pipeline.h"

namespace plain {

namespace {

__extension__ using uint128 = unsigned __int128;
__extension__ using int128 = __int128;

std::uint32_t cost(std::uint32_t width) {
  return static_cast<std::uint32_t>(reachback::model::cost_table[width >> 16]);
}

// ---- Model

// The model's scale: B = min(W, 32) bits and its top M = 2^B - 1. A state of 32 bits or
// more steps on the run's 32-bit cells; a narrower one on cells of its own width.
struct Scale {
  unsigned bits;  // B
  std::uint32_t top() const { return static_cast<std::uint32_t>((std::uint64_t{1} << bits) - 1); }  // M
  // the cost of a width on the scale: the cost table's, of w * 2^(32-B) < 2^32
  std::uint32_t cost_of(std::uint32_t width) const { return cost(width << (32 - bits)); }
};

// One context: its coded positions' symbols counted, then scaled into cells.
struct Context {
  std::uint32_t total = 0;        // T
  std::uint32_t count[256] = {};  // of each symbol
  std::uint32_t cells[256] = {};  // on the scale; cell 255 is M
  std::uint32_t worst_cost = 0;   // the cost of the narrowest width a symbol seen here has at least
};

std::size_t coded_of(std::size_t size, unsigned order) { return size > order ? size - order : 0; }

// input[i + 1] .. input[i + order], one byte each, packed into one key (0 for order 0)
std::uint32_t context_key(const std::vector<std::uint8_t>& input, std::size_t i, unsigned order) {
  std::uint32_t key = 0;
  for (unsigned k = 1; k <= order; ++k) key |= std::uint32_t{input[i + k]} << (8 * (k - 1));
  return key;
}

struct OrderModel {
  std::map<std::uint32_t, Context> contexts;
  std::vector<const Context*> at;  // the context of each coded position
};

// The cells of one context, from its counts. With C(s) the counts of the symbols up to s,
// S(s) how many of those occur and n how many occur in all:
//  - T <= M: cell s = floor(M * C(s) / T), and every symbol seen is floor(M / T) wide at
//    least (1 at least);
//  - T > M: cell s = S(s) + floor((M - n) * C(s) / T), one value set aside for each
//    symbol seen, so that each is 1 wide at least.
// M * C(s) < 2^64, as C(s) <= T < 2^32 and M < 2^32.
void scale_context(Context& context, const Scale& scale) {
  const std::uint64_t top = scale.top(), total = context.total;
  std::uint64_t occurring = 0;
  for (const std::uint32_t count : context.count) occurring += count != 0 ? 1 : 0;
  assert(occurring <= top);  // n <= M: a value for each symbol seen
  std::uint64_t below = 0, seen = 0;  // C(s), S(s)
  for (unsigned s = 0; s < 256; ++s) {
    below += context.count[s];
    seen += context.count[s] != 0 ? 1 : 0;
    const std::uint64_t cell = total <= top ? top * below / total : seen + (top - occurring) * below / total;
    context.cells[s] = static_cast<std::uint32_t>(cell);
  }
  assert(context.cells[255] == top);
  context.worst_cost = scale.cost_of(total <= top ? static_cast<std::uint32_t>(top / total) : 1u);
}

OrderModel build_model(const std::vector<std::uint8_t>& input, unsigned order, const Scale& scale) {
  OrderModel model;
  const std::size_t coded = coded_of(input.size(), order);
  // counting
  for (std::size_t i = 0; i < coded; ++i) {
    Context& context = model.contexts[context_key(input, i, order)];
    ++context.total;
    ++context.count[input[i]];
  }
  for (auto& [key, context] : model.contexts) scale_context(context, scale);
  for (std::size_t i = 0; i < coded; ++i) model.at.push_back(&model.contexts.at(context_key(input, i, order)));
  return model;
}

void interval(const Context& context, std::uint8_t symbol, std::uint32_t& low, std::uint32_t& width) {
  low = symbol == 0 ? 0 : context.cells[symbol - 1];
  width = context.cells[symbol] - low;
}

// Whether value decodes to `symbol`, that is whether exactly `symbol` cells among
// cell[0 .. 254] are <= value. Cells never decrease, so those are the first ones: cell
// symbol - 1 (if any) is <= value, and cell symbol (if among them) is above it. M lies in
// no interval and decodes to 255.
bool decodes_to(const Context& context, std::uint32_t value, std::uint8_t symbol) {
  return (symbol == 0 || context.cells[symbol - 1] <= value) && (symbol == 255 || value < context.cells[symbol]);
}

// ---- Steps of a W-bit state on the B-bit scale

// state' = low * 2^(W-B) + floor(state * width / 2^B): state * width < 2^96, and the sum
// stays below (low + width) * 2^(W-B) <= 2^W
std::uint64_t forward(std::uint64_t state, std::uint32_t low, std::uint32_t width, unsigned bits,
                      const Scale& scale) {
  const unsigned below = bits - scale.bits;  // W - B
  const uint128 next = (uint128{low} << below) + ((uint128{state} * width) >> scale.bits);
  assert(next < (uint128{1} << bits));
  return static_cast<std::uint64_t>(next);
}

// (floor(((value - low * 2^(W-B)) mod 2^W) * 2^B / width) + 1) mod 2^W: the dividend is
// below 2^96; the + 1 is added also when the division is exact. mod 2^W keeps the low W
// bits.
std::uint64_t backward(std::uint64_t value, std::uint32_t low, std::uint32_t width, unsigned bits,
                       const Scale& scale) {
  const unsigned below = bits - scale.bits;
  const uint128 low_bits = (uint128{1} << bits) - 1;  // x mod 2^W = x & low_bits
  const uint128 difference = (uint128{value} + (uint128{1} << bits) - (uint128{low} << below)) & low_bits;
  const uint128 quotient = (difference << scale.bits) / width;
  return static_cast<std::uint64_t>(((quotient & low_bits) + 1) & low_bits);
}

// ---- Reach

// r(f) and its cost: decode from the state of f through the true symbols' intervals until
// a decoded symbol differs, position 0 or the cap
void reach_of(const OrderModel& model, const std::vector<std::uint8_t>& input, std::uint64_t state, std::size_t f,
              unsigned bits, const Scale& scale, std::uint32_t cap, std::uint32_t& reach, std::uint64_t& reach_cost) {
  std::uint64_t value = state;
  reach = 0;
  reach_cost = 0;
  for (std::size_t q = f;; --q) {
    const Context& context = *model.at[q];
    // the state's top B bits are the value on the scale
    if (!decodes_to(context, static_cast<std::uint32_t>(value >> (bits - scale.bits)), input[q])) break;
    std::uint32_t low, width;
    interval(context, input[q], low, width);
    ++reach;
    reach_cost += scale.cost_of(width);
    if (reach == cap || q == 0) break;
    value = backward(value, low, width, bits, scale);
  }
  assert(reach >= 1);  // a stored state lies in its own symbol's interval
}

// ---- Figures

// the rank-th smallest, rank = ceil(percent * n / 100); 0 for no values
template <typename T>
T nearest_rank(std::vector<T> values, std::uint64_t percent) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::uint64_t rank = (percent * values.size() + 99) / 100;
  return values[rank - 1];
}

void file_figures(Study& out, std::uint32_t cap) {
  StudyFigures& figures = out.figures;
  figures.cl_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.total_cost >> 8));
  for (std::size_t f = 0; f < out.reach.size(); ++f) {
    const std::uint32_t r = out.reach[f], stored = out.window_lengths[f];
    if (r < stored - 1) ++figures.sums.flagged;
    if (r == cap) ++figures.sums.capped;
    if (r >= stored) ++figures.sums.reaching_window;
    figures.sums.excess_sum += std::int64_t{r} - (std::int64_t{stored} - 1);
    figures.sums.reach_sum += r;
    figures.sums.reach_cost_sum += out.reach_cost[f];
    figures.max_reach = std::max(figures.max_reach, r);
  }
  figures.median_reach = nearest_rank(out.reach, 50);
  figures.p99_reach = nearest_rank(out.reach, 99);
  figures.median_reach_cost = nearest_rank(out.reach_cost, 50);
  figures.p10_reach_cost = nearest_rank(out.reach_cost, 10);
}

void length_figures(Study& out) {
  std::map<std::uint32_t, std::vector<std::uint32_t>> reaches;  // by stored length
  std::map<std::uint32_t, LengthStudy> lengths;
  for (std::size_t f = 0; f < out.reach.size(); ++f) {
    const std::uint32_t r = out.reach[f], stored = out.window_lengths[f];
    LengthStudy& length = lengths[stored];
    length.window_length = stored;
    ++length.lines;
    if (r < stored - 1) ++length.flagged;
    length.reach_sum += r;
    length.reach_cost_sum += out.reach_cost[f];
    reaches[stored].push_back(r);
    ++out.reach_histogram[{stored, r}];
    ++out.reach_bits_histogram[{stored, out.reach_cost[f] / 256}];
  }
  for (auto& [stored, length] : lengths) {
    const std::vector<std::uint32_t>& those = reaches[stored];
    length.p10 = nearest_rank(those, 10);
    length.median = nearest_rank(those, 50);
    length.p90 = nearest_rank(those, 90);
    length.max = *std::max_element(those.begin(), those.end());
    out.by_length.push_back(length);
  }
}

}  // namespace

Study study(const std::vector<std::uint8_t>& input, unsigned order, unsigned state_bits, std::uint32_t cap) {
  assert(order <= 3 && state_bits >= 1 && state_bits <= 64 && cap >= 1);
  const Scale scale{std::min(state_bits, 32u)};
  const OrderModel model = build_model(input, order, scale);
  const std::size_t coded = coded_of(input.size(), order);

  // coding, with the costs kept for the window (entry 0: the point before the first symbol)
  Study out;
  std::vector<std::uint32_t> costs(coded + 1, 0), worst(coded + 1, 0);
  std::uint64_t state = static_cast<std::uint64_t>((uint128{1} << state_bits) - 1);
  for (std::size_t i = 0; i < coded; ++i) {
    std::uint32_t low, width;
    interval(*model.at[i], input[i], low, width);
    costs[i + 1] = scale.cost_of(width);
    worst[i + 1] = model.at[i]->worst_cost;
    out.total_cost += costs[i + 1];
    state = forward(state, low, width, state_bits, scale);
    out.entropy_codes.push_back(state);
  }
  const Window window = plain::window(costs, worst, 256ull * state_bits);
  out.window_lengths = window.lengths;

  // the reach of every state
  out.reach.resize(coded);
  out.reach_cost.resize(coded);
  for (std::size_t f = 0; f < coded; ++f)
    reach_of(model, input, out.entropy_codes[f], f, state_bits, scale, cap, out.reach[f], out.reach_cost[f]);

  out.figures.bytes = input.size();
  out.figures.lines = coded;
  out.figures.mncl = static_cast<std::int32_t>(window.mncl);
  out.figures.mxcl = static_cast<std::int32_t>(window.mxcl);
  out.figures.window_sum = window.window_sum;
  file_figures(out, cap);
  length_figures(out);
  return out;
}

std::string mean(std::int64_t numerator, std::uint64_t denominator) {
  if (denominator == 0) return "NA";
  // thousandths = floor(1000 * numerator / denominator + 1/2), a floor towards -infinity
  const int128 top = int128{numerator} * 2000 + denominator, bottom = int128{denominator} * 2;
  int128 thousandths = top / bottom;
  if (top % bottom != 0 && top < 0) --thousandths;
  const bool negative = thousandths < 0;
  const auto magnitude = static_cast<unsigned long long>(negative ? -thousandths : thousandths);
  char text[48];
  std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "", magnitude / 1000, magnitude % 1000);
  return text;
}

}  // namespace plain
