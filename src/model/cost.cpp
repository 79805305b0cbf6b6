// Context model: the cost table on its own, apart from the context tables, so that a
// program that needs only costs (the study) links none of the tables' memory.
#include "model/model.h"

#include <cmath>

namespace reachback::model {

std::int32_t cost_table[COST_TABLE_SIZE];

// ---- Cost table

namespace {

// Entry i >= 1, from the logarithm.
std::int32_t cost_entry(std::uint32_t i) {
  static const double ln2 = std::log(2.0);
  // 8192 * 65,535 < 2^31: positive, and exact as a double
  const double x = static_cast<double>(static_cast<std::int32_t>(i << 13));
  // q = 256 * log2(8192 * i) = 3328 + 256 * log2 i. The product is exact; the quotient
  // must be rounded to double, or the powers of two 1, 2, 4, 2048, 8192 and 32,768
  // land just below their integer and come out one too large.
  const double q = (std::log(x) * 256.0) / ln2;
  return 7424 - static_cast<std::int32_t>(std::floor(q));  // 7424 = 29 * 256
}

// Entries low + 1 .. high - 1, given entries low and high. The entries never increase
// with i: log(8192 (i + 1)) exceeds log(8192 i) by at least 1.5e-5, billions of units in
// the last place of a log near 20, so even a log a few units off keeps the order, and
// the exact scaling, the rounded division and floor() keep it too. So where both ends
// agree, every entry between them equals them, and only the others need a log.
void fill_between(std::uint32_t low, std::uint32_t high) {
  if (high - low < 2) return;
  if (cost_table[low] == cost_table[high]) {
    for (std::uint32_t i = low + 1; i < high; ++i) cost_table[i] = cost_table[low];
    return;
  }
  const std::uint32_t middle = low + (high - low) / 2;
  cost_table[middle] = cost_entry(middle);
  fill_between(low, middle);
  fill_between(middle, high);
}

}  // namespace

void build_cost_table() {
  cost_table[0] = COST_MAX;  // every width below 65,536, the width 0 included
  constexpr std::uint32_t last = COST_TABLE_SIZE - 1;
  cost_table[1] = cost_entry(1);
  cost_table[last] = cost_entry(last);
  fill_between(1, last);  // at most 16 calls deep
}

}  // namespace reachback::model
