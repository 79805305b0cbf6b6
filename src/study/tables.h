// Study tables: the figures as rows of text, written as tab-separated values (or aligned
// for a terminal), and read back from saved tables for drawing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "study/figures.h"

namespace reachback::study {

// numerator / denominator with three decimals, an exact half rounded up (towards
// +infinity); "NA" when denominator is 0. 7 / 2 -> "3.500", -3 / 2000 -> "-0.001".
std::string mean_text(std::int64_t numerator, std::uint64_t denominator);

// ---- Tables

// A file's row and its rows per window length as the tables hold them: the texts, and
// the numbers that the picture draws, read back from those texts.
struct FileRow {
  std::vector<std::string> cells;  // in the order of FILE_COLUMNS, unescaped
  std::string file() const { return cells[0]; }
  std::uint64_t lines = 0;
  bool coded = false;  // lines > 0
  double mean_window = 0, mean_reach = 0;
};
struct LengthRow {
  std::vector<std::string> cells;  // in the order of LENGTH_COLUMNS, unescaped
  std::string file;
  unsigned window_length = 0;
  std::uint64_t lines = 0;
  double mean_reach = 0;
  std::uint32_t p10 = 0, median = 0, p90 = 0;
};

extern const std::vector<std::string> FILE_COLUMNS;
extern const std::vector<std::string> LENGTH_COLUMNS;

FileRow file_row(const std::string& file, const FileFigures& figures);
std::vector<LengthRow> length_rows(const std::string& file, const FileFigures& figures);

// A field as the tables write it: tab, line end, carriage return and backslash as \t,
// \n, \r and \\ (the usual TSV escape), so that each row is one line. unescape_field
// reverses it.
std::string escape_field(std::string_view field);
std::string unescape_field(std::string_view field);

// The header line, then one line per row.
std::string file_table_tsv(const std::vector<FileRow>& rows);
std::string length_table_tsv(const std::vector<LengthRow>& rows);
// The file rows with aligned columns, for a terminal.
std::string file_table_text(const std::vector<FileRow>& rows);

// Reads tables as file_table_tsv and length_table_tsv write them, or several of them
// concatenated with one header kept. Throws TableError naming the line.
struct TableError {
  std::uint64_t line;
  std::string what;
};
std::vector<FileRow> read_file_table(std::string_view text);
std::vector<LengthRow> read_length_table(std::string_view text);

}  // namespace reachback::study
