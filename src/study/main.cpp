// reachback-study [--tsv] [--cap N] [--threads N] [-o study.svg] FILE...: the true reach
// of every coder state of each file, as a table (or TSV) on standard output and a picture.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coder/coder.h"
#include "files/files.h"
#include "model/model.h"
#include "study/study.h"

namespace {

namespace files = reachback::files;
namespace study = reachback::study;

constexpr const char* PROGRAM = "reachback-study";
constexpr int EXIT_INPUT = 1;   // a file could not be studied (the others still are)
constexpr int EXIT_OUTPUT = 2;  // the table or the picture cannot be written
constexpr int EXIT_USAGE = 3;

constexpr const char HELP[] =
    "usage: reachback-study [--tsv] [--cap N] [--threads N] [-o study.svg] FILE...\n"
    "\n"
    "Codes each FILE as reachback codes book1 (the same model and coder, in memory,\n"
    "no dmp, unp or listing) and measures how far back each coder state really\n"
    "reaches: the number of symbols that decoding backwards from it gets right,\n"
    "stopping at the first wrong one, at the start of the file or at the cap.\n"
    "\n"
    "Standard output gets one row per file, in the order given: bytes, lines,\n"
    "the run's CL bits, mncl and mxcl, the mean window length, the flagged lines\n"
    "(those the run's listing marks \" !!!\"), the mean, median, 99th percentile\n"
    "and maximum reach, the lines stopped by the cap, the lines whose state\n"
    "reaches its whole window (count and percent) and the mean of reach - (L - 1).\n"
    "\n"
    "  --tsv        the same rows as tab-separated values with a header line\n"
    "  --cap N      the longest reach measured, 254 to 65535 (default 8192)\n"
    "  --threads N  threads for the reach, at least 1 (default: every core)\n"
    "  -o FILE      also draw the picture, an SVG file\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be studied (the others still are),\n"
    "2 the output cannot be written, 3 wrong arguments.\n";

[[noreturn]] void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, reason.c_str());
  std::exit(EXIT_USAGE);
}

[[noreturn]] void fail_output(const std::string& what, const char* reason) {
  files::fail(PROGRAM, EXIT_OUTPUT, what.c_str(), reason);
}

void write_stdout(const std::string& text) {
  files::Reason why;
  if (!files::write_stdout(text.data(), text.size(), why) || !files::flush_stdout(why))
    fail_output("standard output", why.text());
}

void close_stdout() {
  files::Reason why;
  if (!files::close_stdout(why)) fail_output("standard output", why.text());
}

[[noreturn]] void refuse(const std::string& what, const std::string& other) {
  fail_output(what, ("is the same file as " + other + "; refusing to overwrite it").c_str());
}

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

// ---- Progress

// A bar on stderr, only at a terminal and only once the file has taken a second.
struct Bar {
  bool terminal = false;
  bool shown = false;
  std::string name;
  std::chrono::steady_clock::time_point start;

  static void report(std::uint64_t done, std::uint64_t total, void* context) {
    Bar& bar = *static_cast<Bar*>(context);
    if (!bar.terminal || std::chrono::steady_clock::now() - bar.start < std::chrono::seconds(1)) return;
    constexpr int WIDTH = 30;
    const int filled = total == 0 ? WIDTH : static_cast<int>(done * WIDTH / total);
    char line[160];
    const int size = std::snprintf(line, sizeof line, "\r%s: %.60s [%.*s%*s] %3d%%", PROGRAM, bar.name.c_str(), filled,
                                   "##############################", WIDTH - filled, "",
                                   static_cast<int>(total == 0 ? 100 : done * 100 / total));
    if (size > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(std::min(size, 159)));
    bar.shown = true;
  }
  void clear() {
    if (!shown) return;
    std::string blank(112, ' ');
    blank.front() = blank.back() = '\r';
    (void)!::write(STDERR_FILENO, blank.data(), blank.size());
    shown = false;
  }
};

// One file, start to end; false (with one line on stderr) when it cannot be studied.
bool study_file(const std::string& path, std::uint32_t cap, unsigned threads, Bar& bar, study::Figures& figures) {
  files::Reason why;
  auto refuse = [&] {
    files::print_failure(PROGRAM, path.c_str(), why.text());
    return false;
  };
  files::Input input;
  if (!input.open(path.c_str(), why)) return refuse();
  const auto input_size = static_cast<std::uint32_t>(input.size());
  reachback::coder::HeapBlock<std::uint8_t> buffer(static_cast<std::uint8_t*>(std::malloc(input_size)));
  if (!buffer && input_size != 0) {
    why.add("cannot allocate ").add(input_size).add(" bytes for the file");
    return refuse();
  }
  if (!input.read_all(buffer.get(), why)) return refuse();
  input.close();

  reachback::model::clear_contexts();  // the tables are one per process: fresh for each file
  reachback::model::count_contexts(buffer.get(), input_size);
  reachback::model::normalise_contexts();
  const reachback::coder::CodingResult coded = reachback::coder::coding_pass(buffer.get(), input_size);
  if (coded.failed_block != nullptr) {
    why.add("cannot allocate ").add(coded.failed_size).add(" bytes for ").add(coded.failed_block);
    return refuse();
  }
  reachback::coder::HeapBlock<std::uint16_t> reach(
      static_cast<std::uint16_t*>(std::malloc(std::size_t{coded.coded_count} * sizeof(std::uint16_t))));
  if (!reach && coded.coded_count != 0) {
    why.add("cannot allocate ").add(std::uint64_t{coded.coded_count} * 2).add(" bytes for the reach");
    return refuse();
  }
  bar.name = path;
  bar.start = std::chrono::steady_clock::now();
  study::true_reach(buffer.get(), coded.entropy_codes.get(), coded.coded_count, cap, threads, reach.get(),
                    {&Bar::report, &bar});
  bar.clear();
  figures = study::summarise(input_size, coded, reach.get(), cap);
  figures.file = path;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  files::prepare_process();
  bool as_tsv = false;
  std::uint32_t cap = study::CAP_DEFAULT;
  unsigned threads = std::thread::hardware_concurrency() != 0 ? std::thread::hardware_concurrency() : 1;
  std::string svg_path;
  std::vector<std::string> paths;
  bool options_done = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (!options_done && (arg == "--help" || arg == "-h")) {
      write_stdout(HELP);
      close_stdout();
      return 0;
    }
    if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg == "--tsv") {
      as_tsv = true;
    } else if (!options_done && (arg == "--cap" || arg == "--threads" || arg == "-o")) {
      if (++k == argc) usage_error(arg + " needs a value");
      if (arg == "--cap") cap = number_argument("--cap", argv[k], study::CAP_MIN, study::CAP_MAX);
      if (arg == "--threads") threads = number_argument("--threads", argv[k], 1, 4096);
      if (arg == "-o") {
        if (argv[k][0] == '\0') usage_error("-o needs a file name");
        svg_path = argv[k];
      }
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) usage_error("no file to study");
  // Before anything is written: neither the table nor the picture may land on a file they
  // are made from, nor the picture on the table.
  const files::Identity table = files::identity_of_descriptor(STDOUT_FILENO);
  files::Output picture;
  if (!svg_path.empty()) {
    files::Reason why;
    if (!picture.resolve(svg_path.c_str(), why)) fail_output(svg_path, why.text());
    if (files::same_regular_file(picture.existing(), table)) refuse(svg_path, "standard output");
  }
  for (const std::string& path : paths) {
    const files::Identity input = files::identity_of_path(path.c_str());
    if (files::same_regular_file(input, table)) refuse("standard output", path);
    if (!svg_path.empty() && files::same_regular_file(picture.existing(), input)) refuse(svg_path, path);
  }

  reachback::model::build_cost_table();
  Bar bar;
  bar.terminal = isatty(STDERR_FILENO) == 1;
  std::vector<study::Figures> rows;
  bool all_studied = true;
  for (const std::string& path : paths) {
    study::Figures figures;
    if (study_file(path, cap, threads, bar, figures))
      rows.push_back(std::move(figures));
    else
      all_studied = false;
  }

  write_stdout(as_tsv ? study::tsv(rows) : study::table(rows));
  if (!svg_path.empty()) {
    const std::string svg = study::render_svg(rows);
    files::Reason why;
    if (!picture.open(why) || !picture.write(svg.data(), svg.size(), why) || !picture.commit(why))
      fail_output(svg_path, why.text());
  }
  close_stdout();
  return all_studied ? 0 : EXIT_INPUT;
}
