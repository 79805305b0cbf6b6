// The study's aligned table.
#include "study/tables/aligned.h"

#include <algorithm>

#include "coder/coder.h"
#include "model/model.h"
#include "study/tables/tables.h"
#include "study/tables/text.h"

namespace reachback::study {

namespace {

std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  for (; value >= 10; value /= 10) ++count;
  return count;
}

// The widest text each column can hold, given what is known.
std::vector<std::size_t> widest(const Known& known) {
  const std::size_t counts = digits(known.bytes_max);
  const std::size_t windows = digits(std::uint64_t{coder::WINDOW_LIMIT} * known.state_bits_max / 32);
  const std::size_t reach = digits(known.cap);
  const std::size_t bits = digits(std::uint64_t{known.cap} * model::COST_MAX / 256);
  // cl_bits: 32 bits at most for each byte, as the run's signed 32-bit sum prints it
  const std::size_t code_bits = std::min<std::size_t>(digits(known.bytes_max * 32), 11);
  std::vector<std::size_t> width(FILE_COLUMNS.size(), 0);
  auto set = [&](std::string_view name, std::size_t value) {
    for (std::size_t k = 0; k < FILE_COLUMNS.size(); ++k)
      if (FILE_COLUMNS[k] == name) width[k] = value;
  };
  set("file", std::min(known.name_width, NAME_WIDTH_MAX));
  for (const char* count : {"bytes", "lines", "flagged", "capped", "reaching_window"}) set(count, counts);
  set("cl_bits", code_bits);
  set("mncl", windows);
  set("mxcl", windows);
  set("mean_window", windows + 4);
  for (const char* mean : {"mean_reach"}) set(mean, reach + 4);
  for (const char* whole : {"median_reach", "p99_reach", "max_reach", "cap"}) set(whole, reach);
  for (const char* mean : {"mean_reach_bits", "median_reach_bits", "p10_reach_bits"}) set(mean, bits + 4);
  set("reaching_pct", 7);           // 100.000
  set("mean_excess", reach + 5);    // -254.000 .. cap.000
  set("status", 0);                 // last: not padded
  for (std::size_t k = 0; k < FILE_COLUMNS.size(); ++k)
    if (k + 1 < FILE_COLUMNS.size()) width[k] = std::max(width[k], FILE_COLUMNS[k].size());
  return width;
}

}  // namespace

std::size_t name_width(std::string_view name) { return display_width(for_terminal(name)); }

AlignedTable::AlignedTable(const Known& known) : widths_(widest(known)) {}

std::string AlignedTable::line_of(const std::vector<std::string>& cells, std::size_t name_columns) const {
  std::string out;
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const bool text = k == column(FILE_COLUMNS, "file") || k == column(FILE_COLUMNS, "status");
    const std::size_t used = k == column(FILE_COLUMNS, "file") ? name_columns : cells[k].size();
    const std::size_t pad = widths_[k] > used ? widths_[k] - used : 0;
    if (k != 0) out += "  ";
    if (!text) out.append(pad, ' ');  // numbers to the right
    out += cells[k];
    if (text && k + 1 < cells.size()) out.append(pad, ' ');  // names to the left
  }
  return out + "\n";
}

std::string AlignedTable::header() const {
  const std::vector<std::string> names(FILE_COLUMNS.begin(), FILE_COLUMNS.end());
  return line_of(names, names[0].size());
}

std::string AlignedTable::line(const FileRow& row) const {
  std::vector<std::string> cells = row.cells;
  std::string& name = cells[column(FILE_COLUMNS, "file")];
  name = for_terminal(name);
  cells[column(FILE_COLUMNS, "status")] = for_terminal(cells[column(FILE_COLUMNS, "status")]);
  const std::size_t columns = display_width(name);
  return line_of(cells, columns);
}

}  // namespace reachback::study
