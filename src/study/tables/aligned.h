// Study tables, aligned: the per-file table for a terminal, its columns aligned, printed
// row by row as the files finish.
//
// Read me first:
//  - Rows are printed as soon as they are known, so no width can come from the rows.
//    Every width is fixed before the first row from what bounds the cells then
//    (CellBounds: the names given, all of them known before the study starts, the
//    largest file and the cap), as each column says (columns.h). Numbers are
//    right-aligned, text left-aligned by display width (wide characters take two
//    columns, combining marks none); a name wider than NAME_WIDTH_MAX widens its own row
//    only. The status comes last and is not padded.
//  - Names show their control bytes as escapes (text.h), so no name moves the cursor.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "study/tables/columns.h"
#include "study/tables/rows.h"

namespace reachback::study {

// A name's columns as the table shows it.
std::size_t name_width(std::string_view name);

class AlignedTable {
 public:
  explicit AlignedTable(const CellBounds& bounds);
  std::string header() const;                  // with its line end
  std::string line(const FileRow& row) const;  // with its line end

 private:
  // `shown` the cells as a terminal gets them, `columns` the display width of each
  std::string line_of(const std::vector<std::string>& shown, const std::vector<std::size_t>& columns) const;
  std::vector<std::size_t> widths_;
};

}  // namespace reachback::study
