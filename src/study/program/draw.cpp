// reachback-study --draw FILES.tsv LENGTHS.tsv [HISTOGRAM.tsv]...: the picture from
// saved tables (of one run, or of shards concatenated with one header kept), studying
// nothing.
//
// Read me first:
//  - Each table is known by its header, whatever its place on the command line, and is
//    read to its end as it streams by (a file, "-", a pipe or a FIFO): only the files
//    table's keys (file and pair) are kept, so memory follows the picture and the count
//    of files, not the tables' size.
//  - Every row is checked as the study writes it (tables/columns.h), and against the files
//    table: no file and pair twice, one cap, no row of another table for a file and pair
//    the files table does not hold or did not study, and each file's rows of every other
//    table adding up to its lines. In every other table a file and pair's rows come
//    together, as the study writes them, each window length (and value, in a histogram)
//    once and in increasing order: so a row given twice is found with nothing kept but
//    the row before. The first wrong line is one line on stderr naming it, exit 1, and
//    no picture.
#include <cerrno>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "files/files.h"
#include "study/picture/picture.h"
#include "study/program/program.h"
#include "study/tables/tables.h"
#include "study/tables/text.h"

namespace reachback::study::program {

namespace {

constexpr std::size_t LINE_MAX_BYTES = 1u << 20;  // far beyond any row the study writes
constexpr std::size_t CHUNK_BYTES = 1u << 16;

// A table's lines as they stream in, numbered from 1, through the file layer's reader:
// a line it cannot take ends the program with the table's name and the line's number.
class TableLines {
 public:
  TableLines(std::unique_ptr<files::Input> input, std::string name)
      : input_(std::move(input)), lines_(*input_, LINE_MAX_BYTES, CHUNK_BYTES), name_(std::move(name)) {}
  // The next line without its line end; false at the end of the table.
  bool next(std::string_view& line) {
    files::Reason why;
    switch (lines_.next(line, why)) {
      case files::LineReader::Got::line: break;
      case files::LineReader::Got::end: return false;
      case files::LineReader::Got::too_long: error(number(), "a line of more than 1 MiB: not a table the study writes");
      case files::LineReader::Got::failed: fail(exit_status::INPUT, name_, why);
    }
    if (!lines_.terminated()) error(number(), "the table is cut off in the middle of a line");
    return true;
  }
  std::uint64_t number() const { return lines_.number(); }
  const std::string& name() const { return name_; }
  [[noreturn]] void error(std::uint64_t line, const std::string& what) const {
    fail(exit_status::INPUT, name_ + ":" + std::to_string(line), what);
  }

 private:
  std::unique_ptr<files::Input> input_;  // standard input stays open when it is done
  files::LineReader lines_;
  std::string name_;
};

std::string key_of(std::string_view file, unsigned order, unsigned state_bits) {
  std::string key(file);
  key += '\0';
  key += std::to_string(order) + "/" + std::to_string(state_bits);
  return key;
}

std::string pair_text(unsigned order, unsigned state_bits) {
  return "order " + std::to_string(order) + " at " + std::to_string(state_bits) + " bits";
}

// What the files table says of each file and pair.
struct Entry {
  std::string key;     // key_of() the file and pair
  std::string status;  // "ok", or why the file was not studied
  std::uint64_t lines = 0;
  std::uint64_t lines_seen = 0;  // by the table being read now
  bool met = false;              // in the table being read now
};

// Where a row lies among its file and pair's rows, in the order the study writes them
// (window length, then value), and how a line names that place.
std::uint64_t place_of(const LengthRow& row) { return row.window_length; }
std::uint64_t place_of(const HistogramRow& row) { return std::uint64_t{row.window_length} << 32 | row.value; }
std::string place_text(const LengthRow& row) { return "window length " + std::to_string(row.window_length); }
std::string place_text(const HistogramRow& row) {
  return "window length " + std::to_string(row.window_length) + " and " +
         (row.in_bits ? std::to_string(row.value) + " bits" : "reach " + std::to_string(row.value));
}

// A row read by `read_row`, or the table's error naming the line.
template <class Read>
auto read(const TableLines& table, Read read_row) {
  try {
    return read_row();
  } catch (const files::ParseError& error) {
    table.error(table.number(), error.what);
  }
}

class Drawing {
 public:
  explicit Drawing(Picture& picture) : picture_(picture) {}

  void files_table(TableLines& table) {
    for (std::string_view line; table.next(line);) {
      if (table_of_header(line) == Table::files) continue;  // a header repeated by a merge
      FileRow row = read(table, [&] { return read_file_row(line); });
      if (!limits_) limits_ = Limits{row.cap};
      if (row.cap != limits_->cap)
        table.error(table.number(), "cap " + std::to_string(row.cap) + " where the rows before have cap " +
                                        std::to_string(limits_->cap) + ": tables of different caps");
      std::string key = key_of(row.file, row.order, row.state_bits);
      if (index_.count(key) != 0)
        table.error(table.number(), "a second row of " + quoted(row.file) + " for " +
                                        pair_text(row.order, row.state_bits));
      entries_.push_back(Entry{std::move(key), row.status, row.lines.value_or(0), 0});
      index_.emplace(entries_.back().key, &entries_.back());
      picture_.add(row);
    }
    files_name_ = table.name();
  }

  // The highlighted files are in the files table.
  void check_highlight() const {
    const std::vector<std::string> missing = picture_.missing_highlights();
    if (!missing.empty()) usage_error("--highlight: " + quoted(missing.front()) + " names no file of " + files_name_);
  }

  template <class Row, class ReadRow>
  void other_table(TableLines& table, Table kind, ReadRow read_row) {
    for (Entry& entry : entries_) {
      entry.lines_seen = 0;
      entry.met = false;
    }
    const Limits limits = limits_.value_or(Limits{});
    Entry* last = nullptr;  // the entry of the row before, with its file and pair
    std::string file;
    unsigned order = 0, state_bits = 0;
    std::uint64_t place = 0;  // of the row before
    for (std::string_view line; table.next(line);) {
      if (table_of_header(line) == kind) continue;
      const Row row = read(table, [&] { return read_row(line, limits); });
      const auto what = [&] { return quoted(row.file) + " for " + pair_text(row.order, row.state_bits); };
      // a file's rows come together: its entry looked up once
      if (last == nullptr || row.file != file || row.order != order || row.state_bits != state_bits) {
        const auto found = index_.find(key_of(row.file, row.order, row.state_bits));
        if (found == index_.end()) table.error(table.number(), what() + " has no row in " + files_name_);
        last = found->second;
        if (last->status != STATUS_OK)
          table.error(table.number(), what() + " was not studied (" + files_name_ + ")");
        if (std::exchange(last->met, true))
          table.error(table.number(), "rows of " + what() + " apart from its others: not as the study writes them");
        file = row.file;
        order = row.order;
        state_bits = row.state_bits;
      } else if (place_of(row) == place) {
        table.error(table.number(), "a second row of " + what() + ", " + place_text(row));
      } else if (place_of(row) < place) {
        table.error(table.number(), "a row of " + what() + ", " + place_text(row) +
                                        ", after a greater one: not in the order the study writes");
      }
      place = place_of(row);
      last->lines_seen += row.lines;
      picture_.add(row);
    }
    for (const Entry& entry : entries_)  // in the order of the files table
      if (entry.status == STATUS_OK && entry.lines_seen != entry.lines)
        fail(exit_status::INPUT, table.name(),
             "the rows of " + quoted(entry.key.substr(0, entry.key.find('\0'))) + " add up to " +
                 std::to_string(entry.lines_seen) + " lines, where " + files_name_ + " has " +
                 std::to_string(entry.lines) + " (a shard left out?)");
  }

 private:
  Picture& picture_;
  std::deque<Entry> entries_;  // in the order of the files table; they never move
  std::unordered_map<std::string_view, Entry*> index_;
  std::optional<Limits> limits_;
  std::string files_name_;
};

// The tables given, each known by its header, each given to the guard as it is opened:
// where standard output carries the picture, it must be none of them.
std::map<Table, TableLines> open_tables(const std::vector<std::string>& names, files::Guard& guard, bool to_stdout) {
  std::map<Table, TableLines> tables;
  bool stdin_taken = false;
  for (const std::string& name : names) {
    if (name == "-" && std::exchange(stdin_taken, true)) usage_error("--draw reads standard input (-) once");
    auto input = std::make_unique<files::Input>();
    open_input(name, *input);
    files::Reason why;
    if (!guard.add_input(name.c_str(), input->identity(), why)) fail_guard(name, why);
    if (to_stdout && !guard.check_standard_output(why)) fail_guard(STANDARD_OUTPUT, why);
    TableLines reader(std::move(input), name);
    std::string_view head;
    if (!reader.next(head)) reader.error(1, "the table is empty: no header line");
    const std::optional<Table> kind = table_of_header(head);
    if (!kind || *kind == Table::positions)
      reader.error(1, "expected the header of a files, lengths or histogram table, found " +
                          quoted(head.substr(0, 60)));
    if (tables.count(*kind) != 0) usage_error(std::string("--draw takes one ") + table_name(*kind));
    tables.emplace(*kind, std::move(reader));
  }
  for (const Table needed : {Table::files, Table::lengths})
    if (tables.count(needed) == 0) usage_error(std::string("--draw needs the ") + table_name(needed));
  return tables;
}

}  // namespace

int draw_tables(const Options& options) {
  if (options.operands.size() < 2 || options.operands.size() > 4)
    usage_error("--draw takes the files table, the lengths table and the histograms wanted");
  for (const std::string* study_only : {&options.lengths_path, &options.histogram_path, &options.histogram_bits_path,
                                        &options.positions_dir, &options.files0_from})
    if (!study_only->empty()) usage_error("--draw studies nothing: it takes no option that writes a table");
  const std::string svg_path = options.svg_path.empty() ? "study.svg" : options.svg_path;
  const bool to_stdout = svg_path == "-";
  files::Guard guard;
  std::map<Table, TableLines> tables = open_tables(options.operands, guard, to_stdout);
  files::Output output;
  files::Reason why;
  if (!to_stdout && !guard.admit(output, svg_path.c_str(), why)) fail_guard(svg_path, why);

  Picture picture(PictureOptions{options.highlight});
  Drawing drawing(picture);
  drawing.files_table(tables.at(Table::files));
  drawing.check_highlight();
  drawing.other_table<LengthRow>(tables.at(Table::lengths), Table::lengths, read_length_row);
  for (const bool in_bits : {false, true}) {
    const Table kind = in_bits ? Table::histogram_bits : Table::histogram;
    if (tables.count(kind) != 0)
      drawing.other_table<HistogramRow>(tables.at(kind), kind, [in_bits](std::string_view line, const Limits& limits) {
        return read_histogram_row(line, in_bits, limits);
      });
  }
  const std::string svg = picture.render();
  if (to_stdout) write_stdout(svg);
  else if (!output.write_whole(svg.data(), svg.size(), why)) fail(exit_status::OUTPUT, svg_path, why);
  close_stdout();
  return exit_status::SUCCESS;
}

}  // namespace reachback::study::program
