// reachback-report [-o report.svg] [RUN.txt | -]: the table on standard output, the
// picture in an SVG file. Reads the saved run from RUN.txt, or from standard input.
#include <getopt.h>
#include <unistd.h>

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
constexpr const char* VERSION = "reachback-report 1.1";
constexpr int EXIT_INPUT = 1;   // the run cannot be read, or is not a complete run
constexpr int EXIT_OUTPUT = 2;  // the table or the picture cannot be written
constexpr int EXIT_USAGE = 3;

constexpr const char HELP[] =
    "usage: reachback-report [-o report.svg] [RUN.txt | -]\n"
    "\n"
    "Sums up one saved reachback run (its standard output, as in\n"
    "'reachback </dev/null > run.txt'), read from RUN.txt or, without it or\n"
    "with '-', from standard input.\n"
    "\n"
    "Standard output gets a table: the run's summary line, the input's bytes, the\n"
    "listing lines, their mean window length as the listing prints it, capped at\n"
    "255 (mean_capped_window), the flagged lines, and one row per window length\n"
    "that occurs (lines, flagged lines, flagged share in percent). Window length\n"
    "255 stands for \"255 or more\". A line is flagged when a symbol decoded\n"
    "backwards from its state differs from the input byte. NA stands for a value\n"
    "that does not exist.\n"
    "\n"
    "  -o, --output=FILE  the picture, an SVG file (default report.svg): (a) lines\n"
    "                     per window length, with the flagged share per length over\n"
    "                     them; (b) the capped mean window length and the flagged\n"
    "                     share along the file, in about 200 slices. It is written\n"
    "                     whole (a private temporary, then a rename), and never over\n"
    "                     the run or standard output.\n"
    "  -h, --help         this text\n"
    "      --version      the name and version\n"
    "\n"
    "Exit status: 0 done, 1 the run cannot be read or is not a complete run,\n"
    "2 the table or the SVG cannot be written, 3 wrong arguments.\n";

[[noreturn]] void fail(int status, const std::string& what, const char* reason) {
  files::fail(PROGRAM, status, what.c_str(), reason);
}

[[noreturn]] void usage_error(const std::string& reason) {
  std::fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, reason.c_str());
  std::exit(EXIT_USAGE);
}

void write_stdout(const std::string& text) {
  files::write_stdout_or_fail(PROGRAM, EXIT_OUTPUT, text.data(), text.size());
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, EXIT_OUTPUT); }

[[noreturn]] void refuse(const std::string& what, const char* other) {
  files::refuse(PROGRAM, EXIT_OUTPUT, what.c_str(), other);
}

}  // namespace

int main(int argc, char** argv) {
  files::prepare_process();
  std::string svg_path = "report.svg";
  static const option LONG_OPTIONS[] = {{"output", required_argument, nullptr, 'o'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (;;) {
    const int option = getopt_long(argc, argv, ":o:h", LONG_OPTIONS, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'o':
        if (optarg[0] == '\0') usage_error("-o needs a file name");
        svg_path = optarg;
        break;
      case 'h':
        write_stdout(HELP);
        close_stdout();
        return 0;
      case 'V':
        write_stdout(std::string(VERSION) + "\n");
        close_stdout();
        return 0;
      case ':': usage_error("-o needs a file name");
      default:
        usage_error(std::string("unknown option ") + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                                    : std::string(argv[optind - 1])));
    }
  }
  if (argc - optind > 1) usage_error("one run at a time");
  const bool from_stdin = optind == argc || std::strcmp(argv[optind], "-") == 0;
  const std::string input_name = from_stdin ? "standard input" : argv[optind];

  std::FILE* in = from_stdin ? stdin : std::fopen(argv[optind], "rb");
  if (in == nullptr) fail(EXIT_INPUT, input_name, std::strerror(errno));
  // Before anything is written: neither the picture nor the table may land on the run
  // they are made from, nor the picture on the table.
  const files::Identity run = files::identity_of_descriptor(fileno(in));
  const files::Identity table = files::identity_of_descriptor(STDOUT_FILENO);
  if (files::same_regular_file(table, run)) refuse("standard output", "the run it reads");
  files::Output picture;
  files::Reason why;
  if (!picture.resolve(svg_path.c_str(), why)) fail(EXIT_OUTPUT, svg_path, why.text());
  if (files::same_regular_file(picture.existing(), run)) refuse(svg_path, "the run it reads");
  if (files::same_regular_file(picture.existing(), table)) refuse(svg_path, "standard output");

  reachback::report::RunStats stats;
  try {
    stats = reachback::report::read_run(in);
  } catch (const reachback::report::ParseError& error) {
    fail(EXIT_INPUT, input_name + ":" + std::to_string(error.line()), error.what());
  } catch (const std::system_error& error) {
    fail(EXIT_INPUT, input_name, error.code().message().c_str());
  }
  if (!from_stdin) std::fclose(in);

  // the table first, written out; then the picture, which may be standard output too
  // (-o /dev/stdout into a pipe); standard output is closed and checked last
  write_stdout(reachback::report::format_table(stats));
  const std::string svg = reachback::report::render_svg(stats);
  if (!picture.write_whole(svg.data(), svg.size(), why)) fail(EXIT_OUTPUT, svg_path, why.text());
  close_stdout();
  return 0;
}
