// Study tables, aligned: the per-file table padded for a terminal.
#include "study/tables/aligned.h"

#include <algorithm>
#include <iterator>

#include "study/tables/text.h"

namespace reachback::study {

std::size_t name_width(std::string_view name) { return display_width(for_terminal(name)); }

AlignedTable::AlignedTable(const CellBounds& bounds) {
  // as wide as the widest text a column can hold, and as its name, but the last
  for (std::size_t k = 0; k < std::size(FILE_COLUMNS); ++k) {
    const FileColumn& column = FILE_COLUMNS[k];
    const bool last = k + 1 == std::size(FILE_COLUMNS);
    widths_.push_back(last ? column.width(bounds) : std::max(column.width(bounds), column.name.size()));
  }
}

std::string AlignedTable::line_of(const std::vector<std::string>& shown, const std::vector<std::size_t>& columns) const {
  std::string out;
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const bool text = FILE_COLUMNS[k].kind == Kind::text;
    const std::size_t pad = widths_[k] > columns[k] ? widths_[k] - columns[k] : 0;
    if (k != 0) out += "  ";
    if (!text) out.append(pad, ' ');  // numbers to the right
    out += shown[k];
    if (text && k + 1 < shown.size()) out.append(pad, ' ');  // text to the left
  }
  return out + "\n";
}

std::string AlignedTable::header() const {
  std::vector<std::string> names;
  std::vector<std::size_t> columns;
  for (const FileColumn& column : FILE_COLUMNS) {
    names.emplace_back(column.name);
    columns.push_back(column.name.size());
  }
  return line_of(names, columns);
}

std::string AlignedTable::line(const FileRow& row) const {
  std::vector<std::string> shown = row.cells;
  std::vector<std::size_t> columns(shown.size());
  for (std::size_t k = 0; k < shown.size(); ++k) {
    if (FILE_COLUMNS[k].kind == Kind::text) {
      shown[k] = for_terminal(shown[k]);
      columns[k] = display_width(shown[k]);
    } else {
      columns[k] = shown[k].size();
    }
  }
  return line_of(shown, columns);
}

}  // namespace reachback::study
