// reachback-report [RUN.txt] [-o report.svg]: the table on standard output, the picture
// in an SVG file. Reads the saved run from RUN.txt, or from standard input.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "report/report.h"

namespace {

constexpr int EXIT_INPUT = 1;   // the run cannot be read, or is not a complete run
constexpr int EXIT_OUTPUT = 2;  // the table or the picture cannot be written
constexpr int EXIT_USAGE = 3;

constexpr const char* HELP =
    "usage: reachback-report [RUN.txt] [-o report.svg]\n"
    "\n"
    "Sums up one saved reachback run (its standard output, as in\n"
    "'reachback </dev/null > run.txt'), read from RUN.txt or from standard input.\n"
    "\n"
    "Standard output gets a table: the run's summary line, the number of listing\n"
    "lines, the mean window length, the share of flagged lines, and one row per\n"
    "window length that occurs (lines, flagged lines, flagged share in percent).\n"
    "Window length 255 stands for \"255 or more\".\n"
    "\n"
    "The SVG file (report.svg unless -o names another) holds two charts: (a) lines\n"
    "per window length, with the flagged share per length over them; (b) the mean\n"
    "window length and the flagged share along the file, in about 200 slices.\n"
    "\n"
    "Exit status: 0 done, 1 the run cannot be read or is not a complete run,\n"
    "2 the table or the SVG cannot be written, 3 wrong arguments.\n";

[[noreturn]] void fail(int status, const std::string& message) {
  std::fprintf(stderr, "reachback-report: %s\n", message.c_str());
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string input_path, svg_path = "report.svg";
  bool have_input = false;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(HELP, stdout);
      return std::fflush(stdout) == 0 ? 0 : EXIT_OUTPUT;
    }
    if (arg == "-o") {
      if (++k == argc) fail(EXIT_USAGE, "-o needs a file name (see --help)");
      svg_path = argv[k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      fail(EXIT_USAGE, "unknown option " + arg + " (see --help)");
    } else if (have_input) {
      fail(EXIT_USAGE, "one run at a time (see --help)");
    } else {
      input_path = arg;
      have_input = true;
    }
  }

  const std::string input_name = have_input ? input_path : "standard input";
  std::FILE* in = have_input ? std::fopen(input_path.c_str(), "rb") : stdin;
  if (in == nullptr) fail(EXIT_INPUT, input_name + ": " + std::strerror(errno));

  reachback::report::RunStats stats;
  try {
    stats = reachback::report::read_run(in);
  } catch (const reachback::report::ParseError& error) {
    fail(EXIT_INPUT, input_name + ":" + std::to_string(error.line()) + ": " + error.what());
  } catch (const std::system_error& error) {
    fail(EXIT_INPUT, input_name + ": " + error.code().message());
  }
  if (have_input) std::fclose(in);

  const std::string table = reachback::report::format_table(stats);
  if (std::fwrite(table.data(), 1, table.size(), stdout) != table.size() || std::fflush(stdout) != 0)
    fail(EXIT_OUTPUT, std::string("standard output: ") + std::strerror(errno));

  const std::string svg = reachback::report::render_svg(stats);
  std::FILE* out = std::fopen(svg_path.c_str(), "wb");
  if (out == nullptr) fail(EXIT_OUTPUT, svg_path + ": " + std::strerror(errno));
  const bool written = std::fwrite(svg.data(), 1, svg.size(), out) == svg.size() && std::fflush(out) == 0;
  const int error = errno;
  if (std::fclose(out) != 0 || !written) fail(EXIT_OUTPUT, svg_path + ": " + std::strerror(written ? errno : error));
  return 0;
}
