// reachback-study on the files given: the names, every output checked before anything is
// written, the study itself through the Corpus the workers call, and each file's rows
// written as soon as it and every file before it are done.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "files/files.h"
#include "study/aligned.h"
#include "study/draw.h"
#include "study/inputs.h"
#include "study/positions.h"
#include "study/program.h"
#include "study/progress.h"
#include "study/sinks.h"
#include "study/study.h"
#include "study/text.h"

namespace reachback::study::program {

namespace {

constexpr const char* EMPTY_NAME = "invalid zero-length file name";
constexpr const char* DASH_FROM_STDIN = "when reading file names from standard input, no file name of '-' allowed";

// ---- The files given

struct Given {
  NameList names;
  std::string list;              // the --files0-from list, or empty
  files::Identity list_identity;  // what the list was read from
  LoadFailure stdin_failure;      // why standard input could not be read, for a file "-"
  bool reads_stdin(std::size_t k) const { return names[k] == "-" && list != "-"; }
  // Why entry k of the list cannot be studied at all, as GNU du says it; null where it can.
  const char* entry_failure(std::size_t k) const {
    if (list.empty()) return nullptr;
    if (names[k].empty()) return EMPTY_NAME;
    if (names[k] == "-" && list == "-") return DASH_FROM_STDIN;
    return nullptr;
  }
  // What a file's failure line names: the file, or the list and the place of an empty name.
  std::string named(std::size_t k) const {
    return names[k].empty() && !list.empty() ? list + ":" + std::to_string(k + 1) : std::string(names[k]);
  }
};

Given given_files(const Options& options) {
  Given given;
  given.list = options.files0_from;
  if (!given.list.empty()) {
    if (!options.operands.empty())
      usage_error("extra operand " + quoted(options.operands.front()) +
                  "\nfile operands cannot be combined with --files0-from");
    given.names = read_list(given.list, given.list_identity);
  } else {
    if (options.operands.empty()) usage_error("missing file operand");
    for (const std::string& name : options.operands) given.names.add(name);
  }
  // each name once, so that no two rows of a table hold the same file and pair
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < given.names.size(); ++k)
    if (given.entry_failure(k) == nullptr && !seen.insert(given.names[k]).second)
      usage_error(quoted(given.names[k]) + " is given twice");
  for (const std::string& name : options.highlight)
    if (seen.count(name) == 0) usage_error("--highlight: " + quoted(name) + " names no file given");
  return given;
}

// ---- The outputs

struct Outputs {
  files::Output picture, lengths, histogram, histogram_bits;
  files::OutputFolder positions;
};

// Every input and output through the one guard, before anything is written: the inputs
// (one stat each, which also gives the sizes of the files given, 0 where unknown, that
// come back), standard output, the outputs named, then each positions file.
std::vector<std::uint64_t> guard(const Options& options, const Given& given, Outputs& outputs) {
  if (options.svg_path == "-") usage_error("-o -: standard output carries the table; draw to a file");
  files::Guard guard;
  files::Reason why;
  auto add_input = [&](const char* name, const files::Identity& identity) {
    if (!guard.add_input(name, identity, why)) fail(exit_status::OUTPUT, "out of memory", why);
  };
  std::vector<std::uint64_t> sizes(given.names.size(), 0);
  if (!given.list.empty()) add_input(given.list.c_str(), given.list_identity);
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.entry_failure(k) != nullptr) continue;
    if (given.reads_stdin(k)) add_input("-", files::identity_of_descriptor(STDIN_FILENO));
    else add_input(given.names.c_str(k), files::identity_of_path(given.names.c_str(k), sizes[k]));
  }
  if (!guard.check_standard_output(why)) fail(exit_status::OUTPUT, STANDARD_OUTPUT, why);
  const std::pair<files::Output*, const std::string*> all[] = {{&outputs.picture, &options.svg_path},
                                                               {&outputs.lengths, &options.lengths_path},
                                                               {&outputs.histogram, &options.histogram_path},
                                                               {&outputs.histogram_bits, &options.histogram_bits_path}};
  for (const auto& [output, name] : all)
    if (!name->empty() && !guard.admit(*output, name->c_str(), why))
      fail(exit_status::OUTPUT, why.error() == ENOMEM ? "out of memory" : *name, why);
  const std::string& folder = options.positions_dir;
  if (folder.empty()) return sizes;
  if (!outputs.positions.open(folder.c_str(), why)) fail(exit_status::OUTPUT, folder, why);
  // a named output admitted where the folder was missing, which open() has just made
  const files::Identity& made = outputs.positions.identity();
  for (const auto& [output, name] : all) {
    const files::Identity there = name->empty() ? files::Identity{} : files::identity_of_path(name->c_str());
    if (there.exists && there.device == made.device && there.inode == made.inode)
      fail(exit_status::OUTPUT, *name, why.system(EISDIR));
  }
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.entry_failure(k) != nullptr) continue;  // never written
    if (!guard.check_in(outputs.positions, positions_base(given.names[k]).c_str(), why))
      fail(exit_status::OUTPUT, positions_path(folder, given.names[k]), why);
  }
  return sizes;
}

// ---- The study's view of them

class GivenFiles final : public Corpus {
 public:
  GivenFiles(const Given& given, const files::Contents& standard_input,
             PositionsFiles* positions, Sinks& sinks, Bar& bar)
      : given_(given), standard_input_(standard_input), positions_(positions), sinks_(sinks), bar_(bar) {}

  std::size_t file_count() const override { return given_.names.size(); }

  bool load(std::size_t k, Bytes& bytes, LoadFailure& failure) override {
    if (const char* why = given_.entry_failure(k)) {
      failure = {exit_status::INPUT, why};
      return false;
    }
    if (given_.reads_stdin(k) && given_.stdin_failure.status != 0) {
      failure = given_.stdin_failure;
      return false;
    }
    files::Reason why;
    const Read read = given_.reads_stdin(k) ? (copy_into(standard_input_, bytes) ? Read::done : Read::no_memory)
                                            : read_input(given_.names.c_str(k), bytes, why);
    if (read == Read::done) return true;
    if (read == Read::no_memory) failure = {exit_status::MEMORY, NO_MEMORY_TO_STUDY};
    else failure = {why.error() == ENOMEM ? exit_status::MEMORY : exit_status::INPUT, why.text()};
    return false;
  }

  void positions(std::size_t k, std::size_t pair, std::size_t pairs, const Positions& those) override {
    try {
      positions_->add(k, given_.names[k], pair, pairs, those);
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  }

  void finished(std::size_t k, std::vector<FileFigures>& figures) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    try {
      const std::string name(given_.names[k]);
      const std::string* printed = nullptr;
      for (const FileFigures& pair : figures) {
        if (!pair.studied() && (printed == nullptr || *printed != pair.failure)) {
          print_failure(given_.named(k), pair.failure);
          printed = &pair.failure;
          status_ = std::max(status_, pair.failure_status);
        }
        sinks_.add(name, pair);
      }
      std::string path, why;
      if (positions_ != nullptr && !positions_->written(k, path, why)) {
        print_failure(path, why);
        status_ = std::max(status_, exit_status::OUTPUT);
      }
      bar_.file_done();
      sinks_.flush_when_due();
    } catch (const std::bad_alloc&) {
      out_of_memory();
    } catch (const TableError& error) {  // figures that no table could hold: a broken invariant
      print_failure(given_.named(k), "the study's figures make no row of the tables (" + error.what + ")");
      std::abort();
    }
  }

  void progress(std::uint64_t bytes) override { bar_.add_bytes(bytes); }

  // Now and then from a thread of its own: the bar, and the rows written so far.
  void tick() {
    bar_.tick();
    const std::lock_guard<std::mutex> lock(mutex_);
    sinks_.flush_when_due();
  }

  int status() const { return status_; }

 private:
  const Given& given_;
  const files::Contents& standard_input_;
  PositionsFiles* positions_;
  Sinks& sinks_;
  Bar& bar_;
  std::mutex mutex_;
  int status_ = exit_status::SUCCESS;
};

Known known_before(const Options& options, const Given& given, const std::vector<std::uint64_t>& sizes) {
  Known known;
  known.cap = options.cap;
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    known.name_width = std::max(known.name_width, name_width(given.names[k]));
    known.bytes_max = std::max(known.bytes_max, sizes[k]);
  }
  for (const Pair& pair : options.pairs) known.state_bits_max = std::max(known.state_bits_max, pair.state_bits);
  return known;
}

Request request_of(const Options& options) {
  Request request;
  request.cap = options.cap;
  request.pairs = options.pairs;
  request.threads = options.threads;
  request.positions = !options.positions_dir.empty();
  request.lengths = !options.lengths_path.empty() || !options.svg_path.empty();
  request.reach_histogram = !options.histogram_path.empty() || !options.svg_path.empty();
  request.bits_histogram = !options.histogram_bits_path.empty();
  return request;
}

}  // namespace

int study_files(const Options& options) {
  Given given = given_files(options);
  Outputs outputs;
  std::vector<std::uint64_t> sizes = guard(options, given, outputs);

  // standard input first: it can be read only once, and its size then is known
  files::Contents standard_input;
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.reads_stdin(k)) {
      files::Input input;
      files::Reason why;
      if (!input.adopt(STDIN_FILENO, why) || !files::read_whole(input, files::INPUT_SIZE_MAX, standard_input, why))
        given.stdin_failure = why.error() == ENOMEM ? LoadFailure{exit_status::MEMORY, NO_MEMORY_TO_STUDY}
                                                    : LoadFailure{exit_status::INPUT, why.text()};
      sizes[k] = standard_input.size();
    }
    total += sizes[k];
  }

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const std::optional<AlignedTable> aligned =
      options.as_tsv ? std::nullopt : std::optional<AlignedTable>(known_before(options, given, sizes));
  std::optional<Picture> picture;
  if (!options.svg_path.empty()) picture.emplace(PictureOptions{options.highlight});
  Sinks::Setup setup;
  setup.aligned = aligned ? &*aligned : nullptr;
  setup.picture = picture ? &*picture : nullptr;
  setup.terminal = terminal;
  if (!options.lengths_path.empty())
    setup.lengths = std::make_unique<TableFile>(outputs.lengths, options.lengths_path, Table::lengths);
  if (!options.histogram_path.empty())
    setup.histogram = std::make_unique<TableFile>(outputs.histogram, options.histogram_path, Table::histogram);
  if (!options.histogram_bits_path.empty())
    setup.histogram_bits =
        std::make_unique<TableFile>(outputs.histogram_bits, options.histogram_bits_path, Table::histogram_bits);
  Sinks sinks(std::move(setup));
  sinks.start();

  std::unique_ptr<PositionsFiles> positions;
  if (!options.positions_dir.empty())
    positions = std::make_unique<PositionsFiles>(outputs.positions, options.positions_dir);
  Bar bar(given.names.size(), total);
  int status = exit_status::SUCCESS;
  {
    GivenFiles corpus(given, standard_input, positions.get(), sinks, bar);
    std::optional<Ticker> ticker;
    try {
      ticker.emplace([&corpus] { corpus.tick(); }, Bar::Settings{}.interval);
    } catch (const std::system_error&) {  // no thread to spare: rows are written as files finish
    }
    if (given.names.size() != 0 && run(request_of(options), corpus) == Outcome::out_of_memory) out_of_memory();
    status = corpus.status();
  }
  bar.clear();
  sinks.finish();
  if (picture) {
    const std::string svg = picture->render();
    files::Reason why;
    if (!outputs.picture.write_whole(svg.data(), svg.size(), why))
      fail(exit_status::OUTPUT, options.svg_path, why.text());
  }
  close_stdout();
  return status;
}

}  // namespace reachback::study::program
