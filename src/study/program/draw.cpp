// reachback-study --draw FILES.tsv LENGTHS.tsv [HISTOGRAM.tsv]...: the picture from
// saved tables (of one run, or of shards concatenated with one header kept, or pooled
// tables added up), studying nothing.
//
// Read me first:
//  - Each table is known by its header, whatever its place on the command line, and is
//    read to its end as it streams by (a file, "-", a pipe or a FIFO), in blocks of whole
//    lines that the threads parse side by side; their rows are then taken in the table's
//    order, so that what is drawn and what is refused are those of one reader.
//  - Of the files table only a fingerprint of each file and pair is kept (12 bytes in a
//    table at most 3/4 full), and the lines and name of each studied file where a
//    per-file table is to be checked against it; the pooled tables are checked against
//    sums per pair and window length. So with the pooled tables memory holds at any
//    number of files but for those fingerprints.
//  - Every row is checked as the study writes it (tables/columns.h), and against the files
//    table: no file and pair twice, one cap, no row of another table for a file and pair
//    the files table does not hold or did not study, each file's rows of every per-file
//    table adding up to its lines, and the pooled tables' rows in order, once each, of
//    pairs of the files table, adding up to its lines per pair and to the lengths table's
//    per window length. In every per-file table a file and pair's rows come together, as
//    the study writes them, each window length (and value, in a histogram) once and in
//    increasing order: so a row given twice is found with nothing kept but the row before.
//    The first wrong line is one line on stderr naming it, exit 1, and no picture.
#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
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
constexpr std::size_t BLOCK_BYTES = 1u << 18;     // the lines that one thread parses at a time

// ---- A table's text, in blocks of whole lines

// A table's lines as they stream in, numbered from 1, in blocks of whole lines. A block
// that cannot be made (a line too long, a line cut off, a failure to read) is an error
// that comes after the blocks before it, so that it is met where a line-by-line reader
// would meet it.
class TableText {
 public:
  TableText(std::unique_ptr<files::Input> input, std::string name) : input_(std::move(input)), name_(std::move(name)) {}

  // The first line, without its line end; false where the table is empty.
  bool header(std::string& line) {
    Block block;
    if (!next(block, 1)) {
      if (read_failed_) read_failure();
      return false;
    }
    if (block.read_failure) read_failure();
    if (block.error) error(block.first_line, *block.error);
    line.assign(block.text, 0, block.text.size() - 1);
    return true;
  }

  struct Block {
    std::string text;  // whole lines, each with its line end
    std::uint64_t first_line = 0;
    std::optional<std::string> error;  // where set, the block is that error at first_line
    bool read_failure = false;         // or the input's failure to be read
  };
  // The next block of at most `lines_wanted` lines (0: of about BLOCK_BYTES); false at
  // the end.
  bool next(Block& block, std::size_t lines_wanted = 0) {
    if (failed_) return false;
    block.text.clear();
    block.error.reset();
    block.read_failure = false;
    block.first_line = lines_ + 1;
    fill(lines_wanted == 0 ? BLOCK_BYTES : 1);
    const std::size_t held = buffer_.size() - start_;
    if (held == 0) return false;
    const char* begin = buffer_.data() + start_;
    std::size_t cut = 0;  // the bytes of whole lines the block takes
    if (lines_wanted == 0) {
      const std::size_t room = std::min(held, BLOCK_BYTES);
      const void* last = memrchr(begin, '\n', room);
      if (last != nullptr) cut = static_cast<std::size_t>(static_cast<const char*>(last) - begin) + 1;
    }
    if (cut == 0) {  // one line, however long, up to LINE_MAX_BYTES
      const void* end = std::memchr(begin, '\n', held);
      while (end == nullptr && !ended_ && buffer_.size() - start_ <= LINE_MAX_BYTES) {
        fill(buffer_.size() - start_ + BLOCK_BYTES);
        begin = buffer_.data() + start_;
        end = std::memchr(begin, '\n', buffer_.size() - start_);
      }
      const std::size_t line = end == nullptr ? buffer_.size() - start_ : static_cast<const char*>(end) - begin;
      if (line > LINE_MAX_BYTES) return stop(block, "a line of more than 1 MiB: not a table the study writes");
      if (end == nullptr) return stop(block, "the table is cut off in the middle of a line");
      cut = line + 1;
    }
    block.text.assign(begin, cut);
    start_ += cut;
    lines_ += static_cast<std::uint64_t>(std::count(block.text.begin(), block.text.end(), '\n'));
    return true;
  }

  const std::string& name() const { return name_; }
  [[noreturn]] void error(std::uint64_t line, const std::string& what) const {
    fail(exit_status::INPUT, name_ + ":" + std::to_string(line), what);
  }
  [[noreturn]] void read_failure() const { fail(exit_status::INPUT, name_, why_); }
  bool read_failed() const { return read_failed_; }

 private:
  // Reads until `wanted` bytes are held, or the input ends.
  void fill(std::size_t wanted) {
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    while (!ended_ && buffer_.size() - start_ < wanted) {
      const std::size_t used = buffer_.size();
      buffer_.resize(used + BLOCK_BYTES);
      std::size_t got = 0;
      if (!input_->read_some(reinterpret_cast<std::uint8_t*>(buffer_.data() + used), BLOCK_BYTES, got, why_)) {
        buffer_.resize(used);
        read_failed_ = ended_ = true;
        return;
      }
      buffer_.resize(used + got);
      ended_ = got == 0;
    }
  }
  // The block that is the table's error: a line that was cut off by a failure to read
  // is that failure.
  bool stop(Block& block, const char* what) {
    block.read_failure = read_failed_;
    block.error = what;
    failed_ = true;
    return true;
  }

  std::unique_ptr<files::Input> input_;  // standard input stays open when it is done
  std::string name_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::uint64_t lines_ = 0;
  bool ended_ = false, failed_ = false, read_failed_ = false;
  files::Reason why_;
};

// ---- Rows parsed on every thread, taken in order

// What a thread makes of a block: its rows, each with its line's number, and the first
// line it could not take, if any.
template <class Row>
struct Parsed {
  std::vector<std::pair<std::uint64_t, Row>> rows;
  std::optional<files::ParseError> error;
  bool done = false;
};

// The rows of `table` (after its header), each made by `parse` (a line without its line
// end, into a row; false for a line that makes no row, a header repeated) on `threads`
// threads, block by block, and each given to `take` (its line's number, the row) in the
// table's order. A line that `parse` refuses (files::ParseError) ends the program naming
// it, once every row before it is taken.
template <class Row, class Parse, class Take>
void each_row(TableText& table, unsigned threads, Parse parse, Take take) {
  auto parse_block = [&parse](const TableText::Block& block, Parsed<Row>& parsed) {
    std::uint64_t number = block.first_line;
    try {
      for (std::size_t start = 0; start < block.text.size(); ++number) {
        const std::size_t end = block.text.find('\n', start);
        const std::string_view line(block.text.data() + start, end - start);
        start = end + 1;
        Row row;
        if (parse(line, row)) parsed.rows.emplace_back(number, std::move(row));
      }
    } catch (const files::ParseError& error) {
      parsed.error = files::ParseError{number, error.what};
    }
  };
  auto take_parsed = [&](const TableText::Block& block, Parsed<Row>& parsed) {
    if (block.read_failure) table.read_failure();
    if (block.error) table.error(block.first_line, *block.error);
    for (auto& [number, row] : parsed.rows) take(number, row);
    if (parsed.error) table.error(parsed.error->line, parsed.error->what);
  };
  if (threads <= 1) {
    for (TableText::Block block; table.next(block);) {
      Parsed<Row> parsed;
      if (!block.error) parse_block(block, parsed);
      take_parsed(block, parsed);
    }
    if (table.read_failed()) table.read_failure();
    return;
  }
  // blocks in flight, the oldest first; a thread parses the first one not taken yet
  struct Work {
    TableText::Block block;
    Parsed<Row> parsed;
    bool claimed = false;
  };
  std::deque<Work> flight;
  std::mutex mutex;
  std::condition_variable work_ready, work_done;
  bool closing = false;
  auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      auto open = std::find_if(flight.begin(), flight.end(), [](const Work& work) { return !work.claimed; });
      if (open == flight.end()) {
        if (closing) return;
        work_ready.wait(lock);
        continue;
      }
      Work& work = *open;  // a deque's elements stay where they are while others come and go at its ends
      work.claimed = true;
      lock.unlock();
      if (!work.block.error) parse_block(work.block, work.parsed);
      lock.lock();
      work.parsed.done = true;
      work_done.notify_all();
    }
  };
  std::vector<std::thread> team;
  auto stop_team = [&] {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      closing = true;
    }
    work_ready.notify_all();
    for (std::thread& thread : team) thread.join();
  };
  try {
    for (unsigned k = 0; k < threads; ++k) team.emplace_back(worker);
  } catch (const std::system_error&) {  // fewer threads than asked: those there are
  }
  const std::size_t flight_max = 2 * std::max<std::size_t>(team.size(), 1);
  auto take_oldest = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    work_done.wait(lock, [&] { return flight.front().parsed.done; });
    Work work = std::move(flight.front());
    flight.pop_front();
    lock.unlock();
    take_parsed(work.block, work.parsed);
  };
  struct Joined {  // the team joined on the way out (a failure ends the process at once)
    decltype(stop_team)& stop;
    ~Joined() { stop(); }
  } joined{stop_team};
  for (TableText::Block block; table.next(block);) {
    if (team.empty()) {  // no thread could be had: this one parses
      Parsed<Row> parsed;
      if (!block.error) parse_block(block, parsed);
      take_parsed(block, parsed);
      continue;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      flight.push_back(Work{std::move(block), {}, false});
    }
    work_ready.notify_one();
    if (flight.size() >= flight_max) take_oldest();
  }
  while (!flight.empty()) take_oldest();
  if (table.read_failed()) table.read_failure();
}

// ---- The files table's keys

// A file and pair, by a 64-bit fingerprint (FNV-1a over the name, the pair mixed in by
// splitmix64's finaliser): two rows of one file and pair are always found, two different
// ones taken for the same with a chance of n^2 / 2^65 among n rows (1 in 370,000 at ten
// million).
std::uint64_t fingerprint(std::string_view file, unsigned order, unsigned state_bits) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  hash ^= (std::uint64_t{order} << 40) ^ (std::uint64_t{state_bits} << 48);
  hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
  hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
  hash ^= hash >> 31;
  return hash == 0 ? 1 : hash;  // 0 marks a free cell
}

// What the files table says of each file and pair, by fingerprint: open addressing,
// linear probing, at most 3/4 full.
class Keys {
 public:
  static constexpr std::int32_t NOT_STUDIED = -1;
  static constexpr std::int32_t STUDIED = -2;  // and no entry kept
  // False where the key is there already.
  bool insert(std::uint64_t key, std::int32_t value) {
    if (4 * (count_ + 1) > 3 * keys_.size()) grow();
    std::size_t at = cell_of(key);
    if (keys_[at] == key) return false;
    keys_[at] = key;
    values_[at] = value;
    ++count_;
    return true;
  }
  const std::int32_t* find(std::uint64_t key) const {
    if (keys_.empty()) return nullptr;
    const std::size_t at = cell_of(key);
    return keys_[at] == key ? &values_[at] : nullptr;
  }

 private:
  std::size_t cell_of(std::uint64_t key) const {
    const std::size_t mask = keys_.size() - 1;
    std::size_t at = static_cast<std::size_t>(key) & mask;
    while (keys_[at] != 0 && keys_[at] != key) at = (at + 1) & mask;
    return at;
  }
  void grow() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<std::int32_t> values = std::move(values_);
    keys_.assign(keys.empty() ? 1024 : 2 * keys.size(), 0);
    values_.assign(keys_.size(), 0);
    for (std::size_t k = 0; k < keys.size(); ++k)
      if (keys[k] != 0) {
        const std::size_t at = cell_of(keys[k]);
        keys_[at] = keys[k];
        values_[at] = values[k];
      }
  }
  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> values_;
  std::size_t count_ = 0;
};

std::string pair_text(unsigned order, unsigned state_bits) {
  return "order " + std::to_string(order) + " at " + std::to_string(state_bits) + " bits";
}

using PairKey = std::pair<unsigned, unsigned>;  // (order, state bits), as the tables order them

// What the files table says of one pair, and what the lengths table has at each length.
struct PairTotals {
  std::uint64_t lines = 0;        // of the files studied
  std::uint64_t coded_files = 0;  // studied, with lines
  std::vector<std::uint64_t> length_lines = std::vector<std::uint64_t>(LENGTH_CAP + 1);  // by the lengths table
  std::vector<std::uint64_t> seen = std::vector<std::uint64_t>(LENGTH_CAP + 1);  // by the table being read now
};

// A studied file whose rows a per-file table must add up to its lines.
struct Entry {
  std::string file;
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

class Drawing {
 public:
  Drawing(Picture& picture, unsigned threads, bool keep_entries)
      : picture_(picture), threads_(threads), keep_entries_(keep_entries) {}

  void files_table(TableText& table) {
    each_row<FileRow>(
        table, threads_,
        [](std::string_view line, FileRow& row) {
          if (table_of_header(line) == Table::files) return false;  // a header repeated by a merge
          row = read_file_row(line);
          return true;
        },
        [&](std::uint64_t number, FileRow& row) { file_row(table, number, row); });
    files_name_ = table.name();
  }

  // The highlighted files are in the files table.
  void check_highlight() const {
    const std::vector<std::string> missing = picture_.missing_highlights();
    if (!missing.empty()) usage_error("--highlight: " + quoted(missing.front()) + " names no file of " + files_name_);
  }

  // A per-file lengths or histogram table.
  template <class Row, class ReadRow>
  void per_file_table(TableText& table, Table kind, ReadRow read_row) {
    for (Entry& entry : entries_) {
      entry.lines_seen = 0;
      entry.met = false;
    }
    start_lengths();
    const Limits limits = limits_.value_or(Limits{});
    Entry* last = nullptr;  // the entry of the row before, with its file and pair
    std::string file;
    unsigned order = 0, state_bits = 0;
    std::uint64_t place = 0;  // of the row before
    each_row<Row>(
        table, threads_,
        [&](std::string_view line, Row& row) {
          if (table_of_header(line) == kind) return false;
          row = read_row(line, limits);
          return true;
        },
        [&](std::uint64_t number, Row& row) {
          const auto what = [&] { return quoted(row.file) + " for " + pair_text(row.order, row.state_bits); };
          // a file's rows come together: its entry looked up once
          if (last == nullptr || row.file != file || row.order != order || row.state_bits != state_bits) {
            const std::int32_t* found = keys_.find(fingerprint(row.file, row.order, row.state_bits));
            if (found == nullptr) table.error(number, what() + " has no row in " + files_name_);
            if (*found == Keys::NOT_STUDIED) table.error(number, what() + " was not studied (" + files_name_ + ")");
            assert(*found >= 0);  // every file studied has its entry where a per-file table is read
            last = &entries_[static_cast<std::size_t>(*found)];
            if (std::exchange(last->met, true))
              table.error(number, "rows of " + what() + " apart from its others: not as the study writes them");
            file = row.file;
            order = row.order;
            state_bits = row.state_bits;
          } else if (place_of(row) == place) {
            table.error(number, "a second row of " + what() + ", " + place_text(row));
          } else if (place_of(row) < place) {
            table.error(number, "a row of " + what() + ", " + place_text(row) +
                                    ", after a greater one: not in the order the study writes");
          }
          place = place_of(row);
          last->lines_seen += row.lines;
          count_length(row.order, row.state_bits, row.window_length, row.lines);
          picture_.add(row);
        });
    for (const Entry& entry : entries_)  // in the order of the files table
      if (entry.lines_seen != entry.lines)
        fail(exit_status::INPUT, table.name(),
             "the rows of " + quoted(entry.file) + " add up to " + std::to_string(entry.lines_seen) +
                 " lines, where " + files_name_ + " has " + std::to_string(entry.lines) + " (a shard left out?)");
    end_lengths(table, kind == Table::lengths);
  }

  void pooled_lengths(TableText& table) {
    start_lengths();
    const Limits limits = limits_.value_or(Limits{});
    std::optional<std::tuple<unsigned, unsigned, unsigned>> before;
    each_row<PooledLengthRow>(
        table, threads_,
        [&](std::string_view line, PooledLengthRow& row) {
          if (table_of_header(line) == Table::pooled_lengths) return false;
          row = read_pooled_length_row(line, limits);
          return true;
        },
        [&](std::uint64_t number, PooledLengthRow& row) {
          in_order(table, number, before, {row.order, row.state_bits, row.window_length});
          const PairTotals& totals = totals_of(table, number, row.order, row.state_bits);
          if (row.files > totals.coded_files)
            table.error(number, std::to_string(row.files) + " files where " + files_name_ + " has " +
                                    std::to_string(totals.coded_files) + " that code something for " +
                                    pair_text(row.order, row.state_bits));
          const std::int32_t* top = keys_.find(fingerprint(row.top_file, row.order, row.state_bits));
          if (top == nullptr || *top == Keys::NOT_STUDIED)
            table.error(number, "top_file " + quoted(row.top_file) + " is no file studied in " + files_name_ +
                                    " for " + pair_text(row.order, row.state_bits));
          count_length(row.order, row.state_bits, row.window_length, row.lines);
          picture_.add(row);
        });
    end_lengths(table, true);
  }

  void pooled_histogram(TableText& table, bool in_bits) {
    const Table kind = in_bits ? Table::pooled_histogram_bits : Table::pooled_histogram;
    start_lengths();
    const Limits limits = limits_.value_or(Limits{});
    std::optional<std::tuple<unsigned, unsigned, unsigned, std::uint32_t>> before;
    each_row<HistogramRow>(
        table, threads_,
        [&](std::string_view line, HistogramRow& row) {
          if (table_of_header(line) == kind) return false;
          row = read_pooled_histogram_row(line, in_bits, limits);
          return true;
        },
        [&](std::uint64_t number, HistogramRow& row) {
          in_order(table, number, before, {row.order, row.state_bits, row.window_length, row.value});
          totals_of(table, number, row.order, row.state_bits);
          count_length(row.order, row.state_bits, row.window_length, row.lines);
          picture_.add(row);
        });
    end_lengths(table, false);
  }

 private:
  void file_row(const TableText& table, std::uint64_t number, const FileRow& row) {
    if (!limits_) limits_ = Limits{row.cap};
    if (row.cap != limits_->cap)
      table.error(number, "cap " + std::to_string(row.cap) + " where the rows before have cap " +
                              std::to_string(limits_->cap) + ": tables of different caps");
    std::int32_t value = Keys::NOT_STUDIED;
    if (row.ok()) {
      value = Keys::STUDIED;
      if (keep_entries_) {
        if (entries_.size() == static_cast<std::size_t>(INT32_MAX)) out_of_memory();
        value = static_cast<std::int32_t>(entries_.size());
        entries_.push_back(Entry{row.file, row.lines.value_or(0), 0});
      }
    }
    if (!keys_.insert(fingerprint(row.file, row.order, row.state_bits), value))
      table.error(number, "a second row of " + quoted(row.file) + " for " + pair_text(row.order, row.state_bits));
    PairTotals& totals = totals_[{row.order, row.state_bits}];
    if (row.ok()) totals.lines += *row.lines;
    if (row.coded()) ++totals.coded_files;
    picture_.add(row);
  }

  // A pooled table's rows come in the order of their keys, each key once.
  template <class Key>
  static void in_order(const TableText& table, std::uint64_t number, std::optional<Key>& before, const Key& key) {
    if (before && !(*before < key))
      table.error(number, "a row out of order, or given twice: a pooled table holds each pair, window length "
                          "(and value) once, in order");
    before = key;
  }

  PairTotals& totals_of(const TableText& table, std::uint64_t number, unsigned order, unsigned state_bits) {
    const auto found = totals_.find({order, state_bits});
    if (found == totals_.end() || found->second.lines == 0)
      table.error(number, pair_text(order, state_bits) + " has no file that codes something in " + files_name_);
    return found->second;
  }

  void start_lengths() {
    for (auto& [pair, totals] : totals_) std::fill(totals.seen.begin(), totals.seen.end(), 0);
  }
  void count_length(unsigned order, unsigned state_bits, unsigned length, std::uint64_t lines) {
    const auto found = totals_.find({order, state_bits});
    if (found != totals_.end()) found->second.seen[length] += lines;
  }
  // Every pair's lines as the files table has them; the lengths table's lines at each
  // window length kept (`lengths`) or, for a histogram, met.
  void end_lengths(const TableText& table, bool lengths) {
    for (auto& [pair, totals] : totals_) {
      std::uint64_t lines = 0;
      for (const std::uint64_t seen : totals.seen) lines += seen;
      const std::string what = "the rows of " + pair_text(pair.first, pair.second) + " add up to ";
      if (lines != totals.lines)
        fail(exit_status::INPUT, table.name(),
             what + std::to_string(lines) + " lines, where " + files_name_ + " has " + std::to_string(totals.lines) +
                 " (a shard left out?)");
      if (lengths) {
        totals.length_lines = totals.seen;
        lengths_name_ = table.name();
        continue;
      }
      for (unsigned length = 1; length <= LENGTH_CAP; ++length)
        if (totals.seen[length] != totals.length_lines[length])
          fail(exit_status::INPUT, table.name(),
               what + std::to_string(totals.seen[length]) + " lines at window length " + std::to_string(length) +
                   ", where " + lengths_name_ + " has " + std::to_string(totals.length_lines[length]));
    }
  }

  Picture& picture_;
  unsigned threads_;
  bool keep_entries_;  // a per-file table is to be checked against the files table
  Keys keys_;
  std::deque<Entry> entries_;  // in the order of the files table
  std::map<PairKey, PairTotals> totals_;
  std::optional<Limits> limits_;
  std::string files_name_, lengths_name_;
};

// ---- The tables given

// The three kinds of table --draw takes besides the files table, each per file or pooled.
enum class Kind { lengths, histogram, histogram_bits };
Kind kind_of(Table table) {
  switch (table) {
    case Table::lengths:
    case Table::pooled_lengths: return Kind::lengths;
    case Table::histogram:
    case Table::pooled_histogram: return Kind::histogram;
    default: return Kind::histogram_bits;
  }
}

// The tables given, each known by its header, each given to the guard as it is opened:
// where standard output carries the picture, it must be none of them.
std::map<Table, TableText> open_tables(const std::vector<std::string>& names, files::Guard& guard, bool to_stdout) {
  std::map<Table, TableText> tables;
  bool stdin_taken = false;
  for (const std::string& name : names) {
    if (name == "-" && std::exchange(stdin_taken, true)) usage_error("--draw reads standard input (-) once");
    auto input = std::make_unique<files::Input>();
    open_input(name, *input);
    files::Reason why;
    if (!guard.add_input(name.c_str(), input->identity(), why)) fail_guard(name, why);
    if (to_stdout && !guard.check_standard_output(why)) fail_guard(STANDARD_OUTPUT, why);
    TableText reader(std::move(input), name);
    std::string head;
    if (!reader.header(head)) reader.error(1, "the table is empty: no header line");
    const std::optional<Table> kind = table_of_header(head);
    if (!kind || *kind == Table::positions)
      reader.error(1, "expected the header of a files, lengths or histogram table, found " +
                          quoted(std::string_view(head).substr(0, 60)));
    if (tables.count(*kind) != 0) usage_error(std::string("--draw takes one ") + table_name(*kind));
    for (const auto& [other, text] : tables)
      if (*kind != Table::files && other != Table::files && kind_of(other) == kind_of(*kind))
        usage_error(std::string("--draw takes one ") + table_name(other) + " or " + table_name(*kind) + ", not both");
    tables.emplace(*kind, std::move(reader));
  }
  if (tables.count(Table::files) == 0) usage_error(std::string("--draw needs the ") + table_name(Table::files));
  if (tables.count(Table::lengths) == 0 && tables.count(Table::pooled_lengths) == 0)
    usage_error(std::string("--draw needs the ") + table_name(Table::lengths) + ", or the " +
                table_name(Table::pooled_lengths));
  return tables;
}

}  // namespace

int draw_tables(const Options& options) {
  if (options.operands.size() < 2 || options.operands.size() > 4)
    usage_error("--draw takes the files table, the lengths table and the histograms wanted");
  for (const std::string* study_only :
       {&options.lengths_path, &options.histogram_path, &options.histogram_bits_path, &options.pooled_lengths_path,
        &options.pooled_histogram_path, &options.pooled_histogram_bits_path, &options.positions_dir,
        &options.files0_from})
    if (!study_only->empty()) usage_error("--draw studies nothing: it takes no option that writes a table");
  const std::string svg_path = options.svg_path.empty() ? "study.svg" : options.svg_path;
  const bool to_stdout = svg_path == "-";
  files::Guard guard;
  std::map<Table, TableText> tables = open_tables(options.operands, guard, to_stdout);
  if (!options.highlight.empty() && tables.count(Table::lengths) == 0)
    usage_error("--highlight draws a file's own lengths, which the pooled lengths table does not hold: give the "
                "lengths table");
  files::Output output;
  files::Reason why;
  if (!to_stdout && !guard.admit(output, svg_path.c_str(), why)) fail_guard(svg_path, why);

  Picture picture(PictureOptions{options.highlight});
  const bool per_file = tables.count(Table::lengths) + tables.count(Table::histogram) +
                            tables.count(Table::histogram_bits) != 0;
  Drawing drawing(picture, options.threads, per_file);
  drawing.files_table(tables.at(Table::files));
  drawing.check_highlight();
  if (tables.count(Table::lengths) != 0)
    drawing.per_file_table<LengthRow>(tables.at(Table::lengths), Table::lengths, read_length_row);
  else
    drawing.pooled_lengths(tables.at(Table::pooled_lengths));
  for (const bool in_bits : {false, true}) {
    const Table kind = in_bits ? Table::histogram_bits : Table::histogram;
    const Table pooled = in_bits ? Table::pooled_histogram_bits : Table::pooled_histogram;
    if (tables.count(kind) != 0)
      drawing.per_file_table<HistogramRow>(tables.at(kind), kind, [in_bits](std::string_view line, const Limits& limits) {
        return read_histogram_row(line, in_bits, limits);
      });
    else if (tables.count(pooled) != 0)
      drawing.pooled_histogram(tables.at(pooled), in_bits);
  }
  const std::string svg = picture.render();
  if (to_stdout) write_stdout(svg);
  else if (!output.write_whole(svg.data(), svg.size(), why)) fail(exit_status::OUTPUT, svg_path, why);
  close_stdout();
  return exit_status::SUCCESS;
}

}  // namespace reachback::study::program
