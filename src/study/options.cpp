// reachback-study's command line, parsed with getopt_long.
#include "study/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "study/picture.h"
#include "study/program.h"
#include "study/study.h"

namespace reachback::study::program {

namespace {

constexpr const char* VERSION = "reachback-study 2.0";

// The limits and defaults quoted here are plain text, separate from the constants that
// parse_options passes to its checks, so a change to either has to be made in both places.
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

// A whole number argument within [low, high].
std::uint32_t number_argument(const char* option, const char* text, std::uint32_t low, std::uint32_t high) {
  char* end = nullptr;
  // strtoull sets errno on overflow but leaves it alone on success, so a value left by an earlier
  // call would make a good number look bad.
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // strtoull accepts a minus sign and wraps the result: with 64 bits, "-18446744073709551615"
  // would come out as 1 and pass the range check, hence the test of the first character. "8192k"
  // stops with end at the k, an overflow shows only in errno, and "0" for --threads converts well
  // but falls below low.
  if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || value < low || value > high)
    usage_error(std::string(option) + " needs a whole number from " + std::to_string(low) + " to " +
                std::to_string(high));
  // Nothing is lost in the cast, since value is at most high, itself 32 bits wide.
  return static_cast<std::uint32_t>(value);
}

}  // namespace

// Options are applied in the order getopt_long returns them, over defaults set beforehand: a
// repeated --cap or -o keeps its last value, while --highlight adds up.
Options parse_options(int argc, char** argv) {
  Options options;
  options.cap = CAP_DEFAULT;
  options.threads = default_threads();
  // Numbering starts above the range of a character, so no long option can be mistaken for 'o',
  // 'h' or the ':' and '?' that getopt_long returns for errors.
  enum { TSV = 1000, CAP, THREADS, LENGTHS, POSITIONS, HIGHLIGHT, FILES0_FROM, DRAW, VERSION_OPTION };
  // A null flag pointer makes getopt_long return the last field, so --output and --help land in
  // the same cases as -o and -h. The row of nulls ends the table.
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
  // Silences getopt_long's own messages, leaving usage_error to word them.
  opterr = 0;
  for (;;) {
    int index = -1;
    // The leading ':' has a missing value reported as ':' instead of '?', which keeps it apart
    // from an unknown option.
    const int option = getopt_long(argc, argv, ":o:h", LONG_OPTIONS, &index);
    if (option == -1) break;
    // Only for options that require a value, as optarg is null for the others. It turns away an
    // empty one, such as "--lengths=".
    auto named = [&](const char* what) {
      if (optarg[0] == '\0') usage_error(std::string(what) + " needs a file name");
      return std::string(optarg);
    };
    switch (option) {
      case TSV: options.as_tsv = true; break;
      case CAP: options.cap = number_argument("--cap", optarg, CAP_MIN, CAP_MAX); break;
      case THREADS: options.threads = number_argument("--threads", optarg, 1, THREADS_MAX); break;
      case 'o': options.svg_path = named("-o"); break;
      case LENGTHS: options.lengths_path = named("--lengths"); break;
      case POSITIONS: options.positions_dir = named("--positions"); break;
      case HIGHLIGHT:
        // Tested before adding, so the list never outgrows HIGHLIGHT_MAX, the size of the
        // picture's colour table. A name given twice counts twice here.
        if (options.highlight.size() == HIGHLIGHT_MAX)
          usage_error("--highlight names at most " + std::to_string(HIGHLIGHT_MAX) + " files");
        options.highlight.emplace_back(optarg);
        break;
      case FILES0_FROM: options.files0_from = named("--files0-from"); break;
      case DRAW: options.drawing = true; break;
      // Takes effect as soon as it is met: "--cap=x -h" fails on the cap, while "-h --cap=x"
      // prints the help and exits with 0.
      case 'h':
        write_stdout(HELP);
        close_stdout();
        std::exit(0);
      case VERSION_OPTION:
        write_stdout(std::string(VERSION) + "\n");
        close_stdout();
        std::exit(0);
      case ':':
        // A long option without its value is the argument just consumed, so it is shown as typed;
        // its optopt would hold an enum number, not a letter. For a short one optopt is the
        // letter, giving "-o needs a value".
        usage_error(std::string(argv[optind - 1]).rfind("--", 0) == 0 ? std::string(argv[optind - 1]) + " needs a value"
                                                                     : std::string("-") + static_cast<char>(optopt) +
                                                                           " needs a value");
      default:
        usage_error("unknown option " + (optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                     : std::string(argv[optind - 1])));
    }
  }
  // By default GNU getopt_long moves operands behind the options as it scans, so "a -o x.svg b"
  // leaves a and b from optind on. A lone "-" counts as an operand, as does whatever follows "--".
  // With no operands the list is simply empty.
  options.operands.assign(argv + optind, argv + argc);
  return options;
}

}  // namespace reachback::study::program
