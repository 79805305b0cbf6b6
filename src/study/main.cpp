// reachback-study [OPTION]... FILE...: the true reach of every coder state of each file, as
// a table (or TSV) on standard output, tables for the tools that come after, and a
// picture; reachback-study --draw FILES.tsv LENGTHS.tsv -o study.svg draws saved tables.
#include <getopt.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "coder/step.h"
#include "files/files.h"
#include "model/model.h"
#include "study/study.h"

namespace {

namespace files = reachback::files;
namespace study = reachback::study;

constexpr const char* PROGRAM = "reachback-study";
constexpr const char* VERSION = "reachback-study 2.0";
constexpr int EXIT_INPUT = 1;   // a file could not be studied (the others still are)
constexpr int EXIT_OUTPUT = 2;  // a table or the picture cannot be written
constexpr int EXIT_USAGE = 3;   // wrong arguments
constexpr int EXIT_MEMORY = 3;  // memory ran out for a file, or for the study
// each thread may write a file's positions at the same time as the others
static_assert(files::PENDING_OUTPUTS_MAX >= static_cast<int>(study::THREADS_MAX) + 2, "and the table and the picture");

constexpr const char HELP[] =
    "usage: reachback-study [OPTION]... FILE...\n"
    "       reachback-study [OPTION]... --files0-from=F\n"
    "       reachback-study --draw [-o study.svg] FILES.tsv LENGTHS.tsv\n"
    "\n"
    "Codes each FILE as reachback codes book1 (the same model and coder, in memory,\n"
    "no dmp, unp or listing) and measures how far back each coder state really\n"
    "reaches: the number of symbols that decoding backwards from it gets right,\n"
    "stopping at the first wrong one, at the start of the file or at the cap.\n"
    "A FILE of - is standard input. Many files are studied at once, a large one\n"
    "by all threads together; the figures are the same for any number of threads.\n"
    "\n"
    "Standard output gets one row per file, in the order given: bytes, lines,\n"
    "the run's cl_bits, mncl and mxcl, the mean window length (uncapped), the\n"
    "flagged lines (those the run's listing marks \" !!!\"), the mean, median,\n"
    "99th percentile and maximum reach, the lines stopped by the cap, the lines\n"
    "whose state reaches its whole window (count and percent) and the mean of\n"
    "reach - (L - 1). NA stands for a value that does not exist.\n"
    "\n"
    "  --tsv              the rows as tab-separated values with a header line\n"
    "  --lengths=FILE     a second table: one row per file and window length\n"
    "  --positions=DIR    for each file, the window length and true reach of every\n"
    "                     coded position, in DIR/NAME.tsv, NAME the file's name\n"
    "                     percent-encoded (Python: quote(name, safe=''))\n"
    "  -o, --output=FILE  also draw the picture, an SVG file\n"
    "  --highlight=NAME   a file that the picture shows on its own (up to 4; the\n"
    "                     default is the first ones given)\n"
    "  --cap=N            the longest reach measured, 254 to 65535 (default 8192)\n"
    "  --threads=N        threads, at least 1 (default: the CPUs this process may\n"
    "                     run on, or OMP_NUM_THREADS where it is set)\n"
    "  --files0-from=F    the files to study: NUL-separated names read from F\n"
    "                     (- for standard input), in place of FILE operands\n"
    "  --draw             draw the picture from saved tables (the rows of --tsv and\n"
    "                     of --lengths, of one run or of several concatenated with\n"
    "                     one header kept), studying nothing\n"
    "  -h, --help         this text\n"
    "      --version      the name and version\n"
    "\n"
    "Tables escape tab, line end, carriage return and backslash in names as \\t, \\n,\n"
    "\\r and \\\\. Every output is written whole, never over an input.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be studied (the others still are),\n"
    "2 an output cannot be written, 3 wrong arguments or no memory.\n";

[[noreturn]] void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, reason.c_str());
  std::exit(EXIT_USAGE);
}

[[noreturn]] void fail(int status, const std::string& what, const std::string& reason) {
  files::fail(PROGRAM, status, what.c_str(), reason.c_str());
}

[[noreturn]] void refuse(const std::string& what, const std::string& other) {
  files::refuse(PROGRAM, EXIT_OUTPUT, what.c_str(), other.c_str());
}

void write_stdout(const std::string& text) {
  files::write_stdout_or_fail(PROGRAM, EXIT_OUTPUT, text.data(), text.size());
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, EXIT_OUTPUT); }

// A whole number argument within [low, high].
std::uint32_t number_argument(const char* option, const char* text, std::uint32_t low, std::uint32_t high) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || value < low || value > high)
    usage_error(std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  return static_cast<std::uint32_t>(value);
}

// ---- Reading

// All of a descriptor that is not a plain file (standard input), up to what a 32-bit
// input_size counts.
bool read_stream(int fd, std::vector<std::uint8_t>& bytes, files::Reason& why) {
  bytes.clear();
  for (;;) {
    if (bytes.size() == bytes.capacity()) bytes.reserve(std::max<std::size_t>(1 << 16, bytes.size() * 2));
    const std::size_t room = bytes.capacity() - bytes.size();
    const std::size_t used = bytes.size();
    bytes.resize(bytes.capacity());
    const ssize_t got = ::read(fd, bytes.data() + used, room);
    bytes.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why.system(errno);
      return false;
    }
    if (got == 0) return true;
    if (bytes.size() > files::INPUT_SIZE_MAX) {
      why.add("too large (more than ").add(files::INPUT_SIZE_MAX).add(" bytes can be coded)");
      return false;
    }
  }
}

// A file's bytes as the run reads book1: a plain file of its measured size.
bool read_file(const std::string& name, std::vector<std::uint8_t>& bytes, files::Reason& why) {
  files::Input input;
  if (!input.open(name.c_str(), why)) return false;
  bytes.resize(static_cast<std::size_t>(input.size()));
  return input.read_all(bytes.data(), why);
}

// ---- Outputs

// A name as Python's urllib.parse.quote(name, safe="") writes it: letters, digits and
// "_.-~" as they are, every other byte as %XX. Two names never give the same output.
std::string percent_encoded(const std::string& name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        std::strchr("_.-~", c) != nullptr) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

struct Inputs {
  std::vector<std::string> names;           // the files studied (or the tables drawn)
  std::vector<files::Identity> identities;  // theirs, standard input's for "-"
  files::Identity table;                    // standard output
};

constexpr const char* STANDARD_OUTPUT = "standard output";

// What a resolved output would overwrite: STANDARD_OUTPUT, the name of an input, or null.
const char* overwritten(const files::Output& output, const Inputs& inputs) {
  if (files::same_regular_file(output.existing(), inputs.table)) return STANDARD_OUTPUT;
  for (std::size_t k = 0; k < inputs.identities.size(); ++k)
    if (files::same_regular_file(output.existing(), inputs.identities[k])) return inputs.names[k].c_str();
  return nullptr;
}

// Writes `text` whole to the output that check_output resolved.
void write_output(files::Output& output, const std::string& name, const std::string& text) {
  files::Reason why;
  if (!output.write_whole(text.data(), text.size(), why)) fail(EXIT_OUTPUT, name, why.text());
}

void check_output(files::Output& output, const std::string& name, const Inputs& inputs) {
  files::Reason why;
  if (!output.resolve(name.c_str(), why)) fail(EXIT_OUTPUT, name, why.text());
  if (const char* other = overwritten(output, inputs)) refuse(name, other);
}

// ---- Progress

// A bar on stderr for the whole corpus, at a terminal only, once the study has taken a
// second: files done, bytes done and the time left. Updated from any thread, at most
// ten times a second.
class Bar {
 public:
  Bar(std::size_t files, std::uint64_t bytes)
      : shown_(isatty(STDERR_FILENO) == 1), files_(files), bytes_(bytes), start_(Clock::now()) {}

  void lines_done(std::uint64_t lines) {
    bytes_done_ += lines;
    show();
  }
  void file_done(std::uint64_t rest) {
    bytes_done_ += rest;
    ++files_done_;
    show();
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!drawn_) return;
    std::string blank(100, ' ');
    blank.front() = blank.back() = '\r';
    (void)!::write(STDERR_FILENO, blank.data(), blank.size());
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
  }

  void show() {
    if (!shown_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const std::uint64_t done = std::min<std::uint64_t>(bytes_done_, bytes_);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = done == 0 ? 0 : elapsed * static_cast<double>(bytes_ - done) / static_cast<double>(done);
    constexpr int WIDTH = 24;
    const int filled = bytes_ == 0 ? WIDTH : static_cast<int>(done * WIDTH / bytes_);
    char line[160];
    const int size =
        std::snprintf(line, sizeof line, "\r%s: %zu/%zu files, %s of %s MB, about %.0f s left [%.*s%*s] ", PROGRAM,
                      files_done_.load(), files_, megabytes(done).c_str(), megabytes(bytes_).c_str(), left, filled,
                      "########################", WIDTH - filled, "");
    if (size > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(std::min(size, 159)));
    drawn_ = true;
  }

  bool shown_;
  std::size_t files_;
  std::uint64_t bytes_;
  Clock::time_point start_, last_{};
  std::atomic<std::uint64_t> bytes_done_{0};
  std::atomic<std::size_t> files_done_{0};
  std::mutex mutex_;
  bool drawn_ = false;
};

// ---- The study of a corpus

struct Settings {
  std::uint32_t cap = study::CAP_DEFAULT;
  std::string positions_dir;
};

struct Outcome {
  bool studied = false;
  int status = 0;  // EXIT_INPUT or EXIT_MEMORY when not studied
  std::string reason;
  study::FileFigures figures;
  bool positions_written = true;  // or why not, with --positions
  std::string positions_path, positions_failure;
};

// The positions of one file, as numpy and pandas load them in one call: a header, then
// "window_length<TAB>reach" for each coded position in order. From any thread: an output
// that cannot be written is that file's failure (`what` and `why`), and the others go on.
bool write_positions(const std::string& name, const study::Positions& positions, const Settings& settings,
                     const Inputs& inputs, std::string& what, std::string& why) {
  what = settings.positions_dir + "/" + percent_encoded(name) + ".tsv";
  files::Output output;
  files::Reason reason;
  auto failed = [&] {
    why = reason.text();
    return false;
  };
  if (!output.resolve(what.c_str(), reason)) return failed();
  if (const char* other = overwritten(output, inputs)) {
    why = std::string("is the same file as ") + (other == STANDARD_OUTPUT ? other : "a file it studies") +
          "; refusing to overwrite it";
    return false;
  }
  if (!output.open(reason)) return failed();
  std::string text = "window_length\treach\n";
  for (std::uint32_t q = 0; q < positions.count; ++q) {
    text += std::to_string(positions.window_lengths[q]);
    text += '\t';
    text += std::to_string(positions.reach[q]);
    text += '\n';
    if (text.size() >= (1u << 20)) {
      if (!output.write(text.data(), text.size(), reason)) return failed();
      text.clear();
    }
  }
  if (!output.write(text.data(), text.size(), reason) || !output.commit(reason)) return failed();
  return true;
}

// Reads file `name` (or takes standard input's bytes) as the run reads book1.
bool load(const std::string& name, const std::vector<std::uint8_t>* standard_input, std::vector<std::uint8_t>& bytes,
          int& status, std::string& reason) {
  if (standard_input != nullptr) {
    bytes = *standard_input;
    return true;
  }
  files::Reason why;
  if (read_file(name, bytes, why)) return true;
  status = why.error() == ENOMEM ? EXIT_MEMORY : EXIT_INPUT;
  reason = why.text();
  return false;
}

// ---- Drawing saved tables

std::string read_whole(const std::string& name) {
  files::Reason why;
  std::vector<std::uint8_t> bytes;
  if (name == "-" ? !read_stream(STDIN_FILENO, bytes, why) : !read_file(name, bytes, why))
    fail(EXIT_INPUT, name, why.text());
  return {bytes.begin(), bytes.end()};
}

int draw(const std::vector<std::string>& operands, const std::string& svg_path,
         const std::vector<std::string>& highlight) {
  if (operands.size() != 2) usage_error("--draw needs the two tables: FILES.tsv LENGTHS.tsv");
  Inputs inputs;
  inputs.names = operands;
  inputs.table = files::identity_of_descriptor(STDOUT_FILENO);
  for (const std::string& name : operands)
    inputs.identities.push_back(name == "-" ? files::identity_of_descriptor(STDIN_FILENO)
                                            : files::identity_of_path(name.c_str()));
  files::Output picture;
  check_output(picture, svg_path, inputs);
  std::vector<study::FileRow> file_rows;
  std::vector<study::LengthRow> length_rows;
  try {
    file_rows = study::read_file_table(read_whole(operands[0]));
  } catch (const study::TableError& error) {
    fail(EXIT_INPUT, operands[0] + ":" + std::to_string(error.line), error.what);
  }
  try {
    length_rows = study::read_length_table(read_whole(operands[1]));
  } catch (const study::TableError& error) {
    fail(EXIT_INPUT, operands[1] + ":" + std::to_string(error.line), error.what);
  }
  write_output(picture, svg_path, study::render_svg(file_rows, length_rows, highlight));
  close_stdout();
  return 0;
}

// ---- The names to study

std::vector<std::string> names_from(const std::string& list_name, std::vector<std::string>& bad_names) {
  const std::string list = read_whole(list_name);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // as GNU du and wc: an empty name, or "-" while the list itself is standard input, is
  // that entry's error
  for (const std::string& name : names) {
    if (name.empty()) bad_names.push_back("invalid zero-length file name");
    else if (name == "-" && list_name == "-") bad_names.push_back("when reading file names from standard input, no file name of '-' allowed");
    else bad_names.emplace_back();
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  files::prepare_process(PROGRAM);
  // The team's threads take memory from the allocator rarely; an arena of their own would
  // hold 64 MiB of address space each, which a limit on it (ulimit -v) must then allow.
  mallopt(M_ARENA_MAX, 1);
  bool as_tsv = false, drawing = false;
  Settings settings;
  unsigned threads = study::default_threads();
  std::string svg_path, lengths_path, files0_from;
  std::vector<std::string> highlight;
  enum { TSV = 1000, CAP, THREADS, LENGTHS, POSITIONS, HIGHLIGHT, FILES0_FROM, DRAW, VERSION_OPTION };
  static const option LONG_OPTIONS[] = {{"tsv", no_argument, nullptr, TSV},
                                        {"cap", required_argument, nullptr, CAP},
                                        {"threads", required_argument, nullptr, THREADS},
                                        {"output", required_argument, nullptr, 'o'},
                                        {"lengths", required_argument, nullptr, LENGTHS},
                                        {"positions", required_argument, nullptr, POSITIONS},
                                        {"highlight", required_argument, nullptr, HIGHLIGHT},
                                        {"files0-from", required_argument, nullptr, FILES0_FROM},
                                        {"draw", no_argument, nullptr, DRAW},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    int index = -1;
    const int option = getopt_long(argc, argv, ":o:h", LONG_OPTIONS, &index);
    if (option == -1) break;
    auto named = [&](const char* what) {
      if (optarg[0] == '\0') usage_error(std::string(what) + " needs a file name");
      return std::string(optarg);
    };
    switch (option) {
      case TSV: as_tsv = true; break;
      case CAP: settings.cap = number_argument("--cap", optarg, study::CAP_MIN, study::CAP_MAX); break;
      case THREADS: threads = number_argument("--threads", optarg, 1, study::THREADS_MAX); break;
      case 'o': svg_path = named("-o"); break;
      case LENGTHS: lengths_path = named("--lengths"); break;
      case POSITIONS: settings.positions_dir = named("--positions"); break;
      case HIGHLIGHT:
        if (highlight.size() == study::HIGHLIGHT_MAX)
          usage_error("--highlight names at most " + std::to_string(study::HIGHLIGHT_MAX) + " files");
        highlight.emplace_back(optarg);
        break;
      case FILES0_FROM: files0_from = named("--files0-from"); break;
      case DRAW: drawing = true; break;
      case 'h':
        write_stdout(HELP);
        close_stdout();
        return 0;
      case VERSION_OPTION:
        write_stdout(std::string(VERSION) + "\n");
        close_stdout();
        return 0;
      case ':':
        usage_error(std::string(argv[optind - 1]).rfind("--", 0) == 0 ? std::string(argv[optind - 1]) + " needs a value"
                                                                     : std::string("-") + static_cast<char>(optopt) +
                                                                           " needs a value");
      default:
        usage_error("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                     : std::string(argv[optind - 1])));
    }
  }
  std::vector<std::string> names(argv + optind, argv + argc);
  if (drawing) {
    if (svg_path.empty()) svg_path = "study.svg";
    return draw(names, svg_path, highlight);
  }
  std::vector<std::string> bad_names(names.size());
  if (!files0_from.empty()) {
    if (!names.empty()) usage_error("file operands cannot be combined with --files0-from");
    names = names_from(files0_from, bad_names);
  }
  if (names.empty()) usage_error("no file to study");

  // Before anything is written: no output may land on a file it is made from, on the
  // table or on another output.
  Inputs inputs;
  inputs.names = names;
  inputs.table = files::identity_of_descriptor(STDOUT_FILENO);
  bool reads_stdin = false;
  for (const std::string& name : names) {
    const bool is_stdin = name == "-" && files0_from != "-";
    reads_stdin = reads_stdin || is_stdin;
    inputs.identities.push_back(is_stdin ? files::identity_of_descriptor(STDIN_FILENO)
                                         : files::identity_of_path(name.c_str()));
    if (files::same_regular_file(inputs.identities.back(), inputs.table)) refuse(STANDARD_OUTPUT, name);
  }
  files::Output picture, lengths_table;
  if (!svg_path.empty()) check_output(picture, svg_path, inputs);
  if (!lengths_path.empty()) {
    check_output(lengths_table, lengths_path, inputs);
    if (!svg_path.empty() && lengths_table.same_destination(picture)) refuse(lengths_path, svg_path);
  }
  if (!settings.positions_dir.empty()) {
    struct stat status;
    if (::stat(settings.positions_dir.c_str(), &status) != 0 && (errno != ENOENT || ::mkdir(settings.positions_dir.c_str(), 0777) != 0))
      fail(EXIT_OUTPUT, settings.positions_dir, std::strerror(errno));
  }

  std::vector<Outcome> outcomes(names.size());
  try {
    reachback::model::build_cost_table();
    // standard input first: it can be read only once, and its size then is known
    std::vector<std::uint8_t> standard_input;
    if (reads_stdin) {
      files::Reason why;
      if (!read_stream(STDIN_FILENO, standard_input, why)) {
        for (std::size_t k = 0; k < names.size(); ++k)
          if (names[k] == "-" && bad_names[k].empty()) bad_names[k] = why.text();
      }
    }
    std::vector<std::uint64_t> sizes(names.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
      struct stat status;
      if (names[k] == "-" && files0_from != "-")
        sizes[k] = standard_input.size();
      else if (::stat(names[k].c_str(), &status) == 0 && S_ISREG(status.st_mode))
        sizes[k] = static_cast<std::uint64_t>(status.st_size);
      total += sizes[k];
    }
    // the buffers outlive the team: they are freed once its threads have ended, since
    // unmapping memory while other threads run interrupts every one of them
    std::vector<study::WorkspacePtr> owned;
    study::SlotStorePtr slots;
    std::unique_ptr<study::Team> team;
    std::vector<study::Workspace*> workspaces;
    auto release_team = [&] {
      team.reset();  // its threads end before their buffers go
      workspaces.clear();
      owned.clear();
      slots.reset();
    };
    // the files that one thread studies, beside each other, largest first; then the large
    // ones, each by the whole team
    std::vector<std::size_t> alone, together;
    // A team, and the room for it, as large as memory allows: half as many threads
    // each time there is too little, down to one.
    for (unsigned wanted = threads;; wanted /= 2) {
      try {
        team = std::make_unique<study::Team>(wanted);
        slots = study::make_slot_store();
        for (unsigned member = 0; member < team->size(); ++member) {
          owned.push_back(study::make_workspace());
          workspaces.push_back(owned.back().get());
        }
        alone.clear();
        together.clear();
        for (std::size_t k = 0; k < names.size(); ++k)
          if (bad_names[k].empty())
            (study::studied_by_team(sizes[k], total, team->size()) ? together : alone).push_back(k);
        std::stable_sort(alone.begin(), alone.end(),
                         [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
        study::reserve_side_by_side(team->size(), workspaces, *slots, alone, sizes, settings.cap);
        break;
      } catch (const std::bad_alloc&) {
        release_team();
        if (wanted <= 1) throw;
      }
    }
    Bar bar(names.size(), total);
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!bad_names[k].empty()) {
        outcomes[k].status = EXIT_INPUT;
        outcomes[k].reason = bad_names[k];
        bar.file_done(0);
      }
    }
    auto input_of = [&](std::size_t k) { return names[k] == "-" && files0_from != "-" ? &standard_input : nullptr; };
    auto positions_of = [&](std::size_t k, const study::Positions& those) {
      Outcome& outcome = outcomes[k];
      outcome.positions_written =
          write_positions(names[k], those, settings, inputs, outcome.positions_path, outcome.positions_failure);
    };
    auto finish = [&](std::size_t k, study::FileFigures* figures, int failure_status, const std::string& why) {
      Outcome& outcome = outcomes[k];
      if (figures != nullptr) {
        outcome.figures = std::move(*figures);
        outcome.figures.file = names[k];
        outcome.studied = true;
        bar.file_done(outcome.figures.bytes - outcome.figures.lines);
      } else {
        outcome.status = failure_status;
        outcome.reason = why;
        bar.file_done(0);
      }
    };
    study::study_side_by_side(
        *team, workspaces, *slots, alone, sizes, settings.cap,
        [&](std::size_t k, std::vector<std::uint8_t>& bytes, int& failure_status, std::string& why) {
          return load(names[k], input_of(k), bytes, failure_status, why);
        },
        [&](std::uint64_t lines) { bar.lines_done(lines); },
        settings.positions_dir.empty() ? study::PositionsOf{} : study::PositionsOf(positions_of), finish);
    // then the large ones, each by the whole team
    std::vector<std::uint8_t> bytes;
    for (const std::size_t k : together) {
      int failure_status = 0;
      std::string why;
      try {
        if (!load(names[k], input_of(k), bytes, failure_status, why)) {
          finish(k, nullptr, failure_status, why);
          continue;
        }
        std::function<void(const study::Positions&)> positions;
        if (!settings.positions_dir.empty())
          positions = [&](const study::Positions& those) { positions_of(k, those); };
        auto study_with = [&](study::Team* crew) {
          return study::study_bytes(bytes.data(), static_cast<std::uint32_t>(bytes.size()), settings.cap, crew,
                                    workspaces, [&](std::uint64_t lines) { bar.lines_done(lines); }, positions);
        };
        study::FileFigures figures;
        try {
          figures = study_with(team.get());
        } catch (const std::bad_alloc&) {
          // the whole team's buffers would not fit: one thread's may, once the others'
          // are given back (the team is idle now)
          if (team->size() == 1) throw;
          for (std::size_t member = 0; member < owned.size(); ++member) {
            owned[member].reset();
            owned[member] = study::make_workspace();
            workspaces[member] = owned[member].get();
          }
          figures = study_with(nullptr);
        }
        finish(k, &figures, 0, "");
      } catch (const std::bad_alloc&) {
        finish(k, nullptr, EXIT_MEMORY, "cannot allocate memory to study it");
      }
    }
    bar.clear();
    release_team();

    int status = 0;
    std::vector<study::FileRow> file_rows;
    std::vector<study::LengthRow> length_rows;
    for (std::size_t k = 0; k < names.size(); ++k) {
      const Outcome& outcome = outcomes[k];
      if (!outcome.studied) {
        files::print_failure(PROGRAM, names[k].c_str(), outcome.reason.c_str());
        status = std::max(status, outcome.status);
        continue;
      }
      if (!outcome.positions_written) {
        files::print_failure(PROGRAM, outcome.positions_path.c_str(), outcome.positions_failure.c_str());
        status = std::max(status, EXIT_OUTPUT);
      }
      file_rows.push_back(study::file_row(outcome.figures));
      for (study::LengthRow& row : study::length_rows(outcome.figures)) length_rows.push_back(std::move(row));
    }
    write_stdout(as_tsv ? study::file_table_tsv(file_rows) : study::file_table_text(file_rows));
    if (!lengths_path.empty()) write_output(lengths_table, lengths_path, study::length_table_tsv(length_rows));
    if (!svg_path.empty()) write_output(picture, svg_path, study::render_svg(file_rows, length_rows, highlight));
    close_stdout();
    return status;
  } catch (const std::bad_alloc&) {
    fail(EXIT_MEMORY, "out of memory", "cannot allocate memory for the study");
  }
}
