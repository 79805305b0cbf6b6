// Study cells: the numbers of a row read from its cells (its unescaped texts), checked
// against what the study writes. The tables' writer and reader both take their numbers
// from here, so that a row and the same row read back are equal. Throws files::ParseError.
#pragma once

#include "study/tables/tables.h"

namespace reachback::study::cells {

void read_numbers(FileRow& row);
void read_numbers(LengthRow& row, const Limits& limits);
void read_numbers(HistogramRow& row, const Limits& limits);

}  // namespace reachback::study::cells
