// reachback-report [-o report.svg] [RUN.txt | -]: the table on standard output, the
// picture in an SVG file. Reads the saved run from RUN.txt, or from standard input.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "files/files.h"
#include "report/report.h"
#include "version.h"

namespace {

namespace files = reachback::files;
namespace exit_status = reachback::exit_status;

constexpr const char* PROGRAM = "reachback-report";
constexpr const char* RUN_NAME = "the run it reads";  // the input, as refusals name it
constexpr const char HELP[] =
    "usage: reachback-report [-o report.svg] [RUN.txt | -]\n"
    "\n"
    "Sums up one saved reachback run (its standard output, as in\n"
    "'reachback </dev/null > run.txt'), read from RUN.txt or, without it or\n"
    "with '-', from standard input: a table on standard output and a picture\n"
    "in an SVG file.\n"
    "\n"
    "  -o, --output=FILE  the picture (default report.svg)\n"
    "  -h, --help         this text\n"
    "      --version      the name and version\n"
    "\n"
    "Exit status: 0 done, 1 input, 2 output, 3 memory, 4 usage, 5 set-up.\n"
    "The table's columns, the picture and examples: man reachback-report\n";

[[noreturn]] void fail(int status, const std::string& what, const files::Reason& why) {
  files::fail(PROGRAM, status, what.c_str(), why);
}

[[noreturn]] void usage_error(const std::string& reason) { files::fail_usage(PROGRAM, reason.c_str()); }

[[noreturn]] void out_of_memory() {
  files::fail(PROGRAM, exit_status::MEMORY, "out of memory", "cannot allocate memory for the report");
}

void write_stdout(const std::string& text) {
  files::write_stdout_or_fail(PROGRAM, exit_status::OUTPUT, text.data(), text.size());
}

void close_stdout() { files::close_stdout_or_fail(PROGRAM, exit_status::OUTPUT); }

// The run's sums, some 9 KiB: static storage, as the run keeps its tables, so that a small
// stack (ulimit -s 32) has room for the file layer's walk of the picture's name.
reachback::report::RunStats run_stats;

struct Options {
  std::string svg_path = "report.svg";
  const char* run_path = nullptr;  // null: standard input
};

// The options, GNU style, in GNU's words where they are wrong; --help and --version end
// the program here.
Options read_options(int argc, char** argv) {
  Options options;
  static const option LONG_OPTIONS[] = {{"output", required_argument, nullptr, 'o'},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, 'V'},
                                        {nullptr, 0, nullptr, 0}};
  // getopt names the program by argv[0]: the name, not the path it was started by
  argv[0] = const_cast<char*>(PROGRAM);
  opterr = 1;
  for (int option; (option = getopt_long(argc, argv, "o:h", LONG_OPTIONS, nullptr)) != -1;) {
    switch (option) {
      case 'o':
        if (optarg[0] == '\0') usage_error("invalid -o '': the file name is empty");
        options.svg_path = optarg;
        break;
      case 'h':
        write_stdout(HELP);
        close_stdout();
        std::exit(exit_status::SUCCESS);
      case 'V':
        write_stdout(std::string(PROGRAM) + " " + reachback::VERSION + "\n");
        close_stdout();
        std::exit(exit_status::SUCCESS);
      default: files::fail_usage_after_getopt(PROGRAM);  // getopt has said what is wrong
    }
  }
  if (argc - optind > 1) {
    // 'NAME', as GNU's tools say it, or as failure lines quote a name that holds a line end
    files::Reason reason;
    const char* extra = argv[optind + 1];
    reason.add("extra operand ");
    if (files::needs_quoting(extra))
      reason.add_name(extra);
    else
      reason.add("'").add(extra).add("'");
    usage_error(reason.text());
  }
  if (optind < argc && std::strcmp(argv[optind], "-") != 0) options.run_path = argv[optind];
  return options;
}

// Before anything is written: neither the picture nor the table may land on the run
// they are made from, nor the picture on the table. `why` is the caller's: a Reason is
// 4 KiB of stack.
void admit_picture(files::Guard& guard, const files::Input& run, files::Output& picture, const std::string& svg_path,
                   files::Reason& why) {
  if (!guard.add_input(RUN_NAME, run.identity(), why)) files::fail_guard(PROGRAM, RUN_NAME, why);
  if (!guard.check_standard_output(why)) files::fail_guard(PROGRAM, "standard output", why);
  if (!guard.admit(picture, svg_path.c_str(), why)) files::fail_guard(PROGRAM, svg_path.c_str(), why);
}

int report(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  const std::string input_name = options.run_path != nullptr ? options.run_path : "standard input";
  files::Input run;
  files::Reason why;
  // anything that can be read to its end, a pipe or a named pipe too, but a folder
  const bool opened =
      options.run_path != nullptr ? run.open_stream(options.run_path, why) : run.adopt(STDIN_FILENO, why);
  if (!opened) fail(exit_status::INPUT, input_name, why);
  files::Guard guard;
  files::Output picture;
  admit_picture(guard, run, picture, options.svg_path, why);

  reachback::report::RunStats& stats = run_stats;
  try {
    if (!reachback::report::read_run(run, stats, why)) fail(exit_status::INPUT, input_name, why);
  } catch (const files::ParseError& error) {
    files::fail(PROGRAM, exit_status::INPUT, (input_name + ":" + std::to_string(error.line)).c_str(),
                error.what.c_str());
  }
  run.close();

  // the table first, written out; then the picture, which may be standard output too
  // (-o /dev/stdout into a pipe); standard output is closed and checked last
  write_stdout(reachback::report::format_table(stats));
  const std::string svg = reachback::report::render_svg(stats);
  if (!picture.write_whole(svg.data(), svg.size(), why)) fail(exit_status::OUTPUT, options.svg_path, why);
  close_stdout();
  return exit_status::SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  files::prepare_process(PROGRAM, 1);  // the picture
  // a shortage anywhere, in the options, the reading, the table or the picture, is one
  // line and its status; the failure path itself allocates nothing
  try {
    return report(argc, argv);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}
