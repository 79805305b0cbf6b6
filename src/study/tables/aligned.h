// The study's per-file table for a terminal: the columns of the TSV, aligned, printed
// row by row as the files finish.
//
// Read me first:
//  - Rows are printed as soon as they are known, so no width can come from the rows.
//    Every width is fixed before the first row from what is known then: the names given
//    (all of them are known before the study starts), the largest file and the cap.
//    Numbers are right-aligned in the widest text their column can hold for those, names
//    left-aligned in the widest name, by display width (wide characters take two
//    columns, combining marks none), up to NAME_WIDTH_MAX; a longer name widens its own
//    row only. The status comes last and is not padded.
//  - Names show their control bytes as escapes (text.h), so no name moves the cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "study/tables/rows.h"

namespace reachback::study {

inline constexpr std::size_t NAME_WIDTH_MAX = 48;

// What is known before the first row.
struct Known {
  std::size_t name_width = 0;     // the widest name_width() of the names given
  std::uint64_t bytes_max = 0;    // the largest file, as far as it is known
  std::uint32_t cap = 0;
  unsigned state_bits_max = 32;
};

// A name's columns as the table shows it.
std::size_t name_width(std::string_view name);

class AlignedTable {
 public:
  explicit AlignedTable(const Known& known);
  std::string header() const;                // with its line end
  std::string line(const FileRow& row) const;  // with its line end

 private:
  std::string line_of(const std::vector<std::string>& cells, std::size_t name_columns) const;
  std::vector<std::size_t> widths_;
};

}  // namespace reachback::study
