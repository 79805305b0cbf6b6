// What the study's end-to-end tests share: running the built reachback-study, and its
// tables read back by column name, as a script would read them.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace e2e {

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

using Row = std::map<std::string, std::string>;

// The rows of a TSV output, by column name; `header` gets its header line.
inline std::vector<Row> rows_of(const std::string& tsv, std::vector<std::string>* header = nullptr) {
  const std::vector<std::string> lines = split(tsv, '\n');
  std::vector<Row> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> names = split(lines[0], '\t');
  if (header != nullptr) *header = names;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> cells = split(lines[k] + "\t", '\t');  // a last empty field too
    EXPECT_EQ(cells.size(), names.size()) << "row " << k << ": " << lines[k];
    cells.resize(names.size());
    Row row;
    for (std::size_t c = 0; c < names.size(); ++c) row[names[c]] = cells[c];
    rows.push_back(row);
  }
  return rows;
}

// A text field of the tables back to the bytes it stands for: \t \n \r \\ and \xNN.
inline std::string unescaped(const std::string& field) {
  std::string name;
  for (std::size_t k = 0; k < field.size(); ++k) {
    if (field[k] != '\\' || k + 1 == field.size()) {
      name += field[k];
      continue;
    }
    const char next = field[++k];
    if (next == 'x' && k + 2 < field.size()) {
      name += static_cast<char>(std::stoi(field.substr(k + 1, 2), nullptr, 16));
      k += 2;
    } else {
      name += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
  }
  return name;
}

inline RunResult study(const std::filesystem::path& dir, std::vector<std::string> args, RunOptions options = {}) {
  options.program = REACHBACK_STUDY_EXE;
  options.args = std::move(args);
  return run_program(dir, options);
}

// Text-like bytes of a given size: words of a few letters, varied by `seed`.
inline std::string text_of(std::size_t size, unsigned seed) {
  std::string text;
  for (unsigned k = 0; text.size() < size; ++k)
    text += static_cast<char>("etaoin shrdlu\n"[(k * 7919u + seed * 31u) % 14 % (k % 5 + 10)]);
  text.resize(size);
  return text;
}

}  // namespace e2e
