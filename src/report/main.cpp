// reachback-report [RUN.txt | -] [-o report.svg]: the table on standard output, the
// picture in an SVG file. Reads the saved run from RUN.txt, or from standard input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "files/files.h"
#include "report/report.h"

namespace {

namespace files = reachback::files;

constexpr const char* PROGRAM = "reachback-report";
constexpr int EXIT_INPUT = 1;   // the run cannot be read, or is not a complete run
constexpr int EXIT_OUTPUT = 2;  // the table or the picture cannot be written
constexpr int EXIT_USAGE = 3;

constexpr const char HELP[] =
    "usage: reachback-report [RUN.txt | -] [-o report.svg]\n"
    "\n"
    "Sums up one saved reachback run (its standard output, as in\n"
    "'reachback </dev/null > run.txt'), read from RUN.txt or, without it or\n"
    "with '-', from standard input.\n"
    "\n"
    "Standard output gets a table: the run's summary line, the number of listing\n"
    "lines, the mean window length, the share of flagged lines, and one row per\n"
    "window length that occurs (lines, flagged lines, flagged share in percent).\n"
    "Window length 255 stands for \"255 or more\". A line is flagged when a symbol\n"
    "decoded backwards from its state differs from the input byte.\n"
    "\n"
    "The SVG file (report.svg unless -o names another) holds two charts: (a) lines\n"
    "per window length, with the flagged share per length over them; (b) the mean\n"
    "window length and the flagged share along the file, in about 200 slices.\n"
    "It is written under a temporary name and renamed into place when complete.\n"
    "\n"
    "Exit status: 0 done, 1 the run cannot be read or is not a complete run,\n"
    "2 the table or the SVG cannot be written, 3 wrong arguments.\n";

[[noreturn]] void fail(int status, const std::string& what, const char* reason) {
  files::fail(PROGRAM, status, what.c_str(), reason);
}

[[noreturn]] void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, reason.c_str());
  std::exit(EXIT_USAGE);
}

void write_stdout(const std::string& text) {
  files::Reason why;
  if (!files::write_stdout_and_close(text.data(), text.size(), why)) fail(EXIT_OUTPUT, "standard output", why.text());
}

}  // namespace

int main(int argc, char** argv) {
  files::guard_standard_descriptors();
  files::install_signal_handlers();
  std::string input_path, svg_path = "report.svg";
  bool named = false;       // a run was named: a file, or "-"
  bool have_input = false;  // a file was named; otherwise standard input
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      write_stdout(HELP);
      return 0;
    }
    if (arg == "-o") {
      if (++k == argc || argv[k][0] == '\0') usage_error("-o needs a file name (see --help)");
      svg_path = argv[k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + arg + " (see --help)");
    } else if (named) {
      usage_error("one run at a time (see --help)");
    } else {
      named = true;
      have_input = arg != "-";  // "-" is standard input, as without a name
      input_path = arg;
    }
  }

  const std::string input_name = have_input ? input_path : "standard input";
  std::FILE* in = have_input ? std::fopen(input_path.c_str(), "rb") : stdin;
  if (in == nullptr) fail(EXIT_INPUT, input_name, std::strerror(errno));
  // the picture must not replace the run it is made from
  if (files::same_regular_file(files::identity_of_descriptor(fileno(in)), files::identity_of_path(svg_path.c_str())))
    fail(EXIT_OUTPUT, svg_path, "is the same file as the run it reads; refusing to overwrite it");

  reachback::report::RunStats stats;
  try {
    stats = reachback::report::read_run(in);
  } catch (const reachback::report::ParseError& error) {
    fail(EXIT_INPUT, input_name + ":" + std::to_string(error.line()), error.what());
  } catch (const std::system_error& error) {
    fail(EXIT_INPUT, input_name, error.code().message().c_str());
  }
  if (have_input) std::fclose(in);

  write_stdout(reachback::report::format_table(stats));

  const std::string svg = reachback::report::render_svg(stats);
  files::Reason why;
  if (!files::write_whole(svg_path.c_str(), svg.data(), svg.size(), why)) fail(EXIT_OUTPUT, svg_path, why.text());
  return 0;
}
