// Where the study's rows go as each file finishes: standard output (the per-file table,
// as TSV or aligned), the other tables, each into the private temporary of its output,
// the pool of the pooled tables, and the picture. Nothing of a file is kept once its rows
// are written; the pooled tables are written at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/files.h"
#include "study/tables/aligned.h"
#include "study/engine/figures.h"
#include "study/picture/picture.h"
#include "study/tables/tables.h"

namespace reachback::study::program {

// One table written as its rows come, into its output's temporary, put in place by
// commit(). A failure is fail() with exit_status::OUTPUT.
class TableFile {
 public:
  TableFile(files::Output& output, std::string name, Table table);
  // One row of a per-file table: its file, then numbers.
  void add(const std::vector<std::string>& cells);
  // One row of a pooled table, every cell escaped as a text.
  void add_pooled(const std::vector<std::string>& cells);
  void commit();

 private:
  void write_out();
  files::Output& output_;
  std::string name_, buffer_;
  std::string file_, escaped_file_;  // the last row's file (cell 0), and as the table holds it
};

class Sinks {
 public:
  struct Setup {
    const AlignedTable* aligned = nullptr;  // null: TSV on standard output
    std::unique_ptr<TableFile> lengths, histogram, histogram_bits;
    std::unique_ptr<TableFile> pooled_lengths, pooled_histogram, pooled_histogram_bits;
    Picture* picture = nullptr;
    bool terminal = false;  // standard output is one: every row written out at once
  };
  explicit Sinks(Setup setup);
  // The header of the per-file table, written out at once.
  void start();
  bool terminal() const { return setup_.terminal; }
  // One pair's rows of a file, and its figures into the pool.
  void add(const std::string& name, const FileFigures& figures);
  // Rows on standard output are written out when it is time: at once on a terminal, else
  // at least every FLUSH_INTERVAL (the caller calls this after each file and now and
  // then in between), so that a long study shows its rows as it goes.
  void flush_when_due();
  // Standard output written out, the pooled tables' rows written, every table put in place.
  void finish();
  // Whether the pooled tables take the figures.
  bool pooling() const { return setup_.pooled_lengths || setup_.pooled_histogram || setup_.pooled_histogram_bits; }

  static constexpr std::chrono::milliseconds FLUSH_INTERVAL{200};

 private:
  Setup setup_;
  // made anew for every row, in the same room: a histogram's row for its table (cells)
  // apart from the picture's (numbers only), so that neither undoes the other's
  LengthRow length_;
  HistogramRow entry_, drawn_;
  Pool pool_;
  std::chrono::steady_clock::time_point flushed_;
  bool pending_ = false;  // rows not written out yet
};

}  // namespace reachback::study::program
