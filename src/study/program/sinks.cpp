// Where the study's rows go.
#include "study/program/sinks.h"

#include "study/program/program.h"
#include "study/tables/text.h"

namespace reachback::study::program {

// Turns each file's figures into rows for standard output, the tables asked for, the picture and
// the pool. A table gathers its rows in a buffer that begins with the header line, and hands the
// buffer to its output as it fills. start() must come before the first add(), so that the header
// leads the rows, and finish() after the last, since the pooled rows need every file's figures.
TableFile::TableFile(files::Output& output, std::string name, Table table)
    : output_(output), name_(std::move(name)), buffer_(header_line(table)) {
  files::Reason why;
  if (!output_.open(why)) fail(exit_status::OUTPUT, name_, why);
}

void TableFile::write_out() {
  files::Reason why;
  if (!output_.write(buffer_.data(), buffer_.size(), why)) fail(exit_status::OUTPUT, name_, why);
  buffer_.clear();
}

// file_ starts out empty, so a first row with an empty name would pass for one already escaped;
// the second test sends it through escape_field() too.
void TableFile::add(const std::vector<std::string>& cells) {
  // a row of the lengths or a histogram table: its file, then numbers. A file's rows come
  // together, and each holds its name: escaped once
  if (cells[0] != file_ || escaped_file_.empty()) {
    file_ = cells[0];
    escaped_file_ = escape_field(file_);
  }
  buffer_ += escaped_file_;
  for (std::size_t k = 1; k < cells.size(); ++k) {  // numbers: nothing to escape
    buffer_ += '\t';
    buffer_ += cells[k];
  }
  buffer_ += '\n';
  // Tested after a whole row, so the buffer can pass 1,048,576 bytes by part of a row, and each
  // write ends at a row's end.
  if (buffer_.size() >= (1u << 20)) write_out();
}

void TableFile::add_pooled(const std::vector<std::string>& cells) {
  append_tsv_line(buffer_, cells);
  if (buffer_.size() >= (1u << 20)) write_out();
}

void TableFile::commit() {
  // The buffer may still hold rows below the threshold, or just the header of a table that got no
  // rows.
  write_out();
  files::Reason why;
  if (!output_.commit(why)) fail(exit_status::OUTPUT, name_, why);
}

Sinks::Sinks(Setup setup) : setup_(std::move(setup)), flushed_(std::chrono::steady_clock::now()) {}

void Sinks::start() {
  write_stdout(setup_.aligned != nullptr ? setup_.aligned->header() : header_line(Table::files));
  flush_stdout();
}

void Sinks::add(const std::string& name, const FileFigures& figures) {
  const FileRow row = file_row(name, figures);
  write_stdout(setup_.aligned != nullptr ? setup_.aligned->line(row) : tsv_line(row.cells));
  pending_ = true;
  if (setup_.picture != nullptr) setup_.picture->add(row);
  // A file not studied still has its row on standard output and in the picture, but adds nothing
  // to the pool or the other tables.
  if (!figures.studied()) return;
  if (pooling()) pool_.add(name, figures);
  if (setup_.lengths != nullptr || setup_.picture != nullptr)
    for (const LengthFigures& band : figures.by_length) {
      fill_length_row(length_, name, figures, band, setup_.picture != nullptr);
      if (setup_.lengths != nullptr) setup_.lengths->add(length_.cells);
      if (setup_.picture != nullptr) setup_.picture->add(length_);
    }
  for (const bool in_bits : {false, true}) {
    TableFile* table = (in_bits ? setup_.histogram_bits : setup_.histogram).get();
    if (table == nullptr && setup_.picture == nullptr) continue;
    for (const HistogramEntry& entry : in_bits ? figures.bits_histogram : figures.reach_histogram) {
      if (table != nullptr) {
        fill_histogram_row(entry_, name, figures, entry, in_bits, false);
        table->add(entry_.cells);
      }
      if (setup_.picture != nullptr) {  // whole numbers: the same as the cells read back
        histogram_numbers(drawn_, name, figures, entry, in_bits);
        setup_.picture->add(drawn_);
      }
    }
  }
}

void Sinks::flush_when_due() {
  if (!pending_) return;
  const auto now = std::chrono::steady_clock::now();
  // With a flush at 0 ms, a call at 150 ms returns with pending_ still set, so a call at 200 ms
  // writes the row.
  if (!setup_.terminal && now - flushed_ < FLUSH_INTERVAL) return;
  flushed_ = now;
  pending_ = false;
  flush_stdout();
}

void Sinks::finish() {
  flush_stdout();
  if (TableFile* table = setup_.pooled_lengths.get())
    pool_.length_rows([table](const PooledLengthRow& row) { table->add_pooled(row.cells); });
  for (const bool in_bits : {false, true})
    if (TableFile* table = (in_bits ? setup_.pooled_histogram_bits : setup_.pooled_histogram).get())
      pool_.histogram_rows(in_bits, [table](const HistogramRow& row) { table->add_pooled(row.cells); });
  // Last, because commit() writes out what the pooled rows above left in the buffers.
  for (TableFile* table : {setup_.lengths.get(), setup_.histogram.get(), setup_.histogram_bits.get(),
                           setup_.pooled_lengths.get(), setup_.pooled_histogram.get(),
                           setup_.pooled_histogram_bits.get()})
    if (table != nullptr) table->commit();
}

}  // namespace reachback::study::program
