// reachback-study's command line, parsed with getopt_long, which also says what is wrong
// with an option as GNU tools say it.
#include "study/program/options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "study/engine/engine.h"
#include "study/picture/picture.h"
#include "study/program/program.h"
#include "study/tables/text.h"
#include "version.h"

namespace reachback::study::program {

namespace {

// The ranges and defaults stand here as plain text, so a change to CAP_MIN, CAP_MAX, ORDER_MAX,
// HIGHLIGHT_MAX or the state-bits limits has to be made here by hand as well.
constexpr const char HELP[] =
    "Usage: reachback-study [OPTION]... FILE...\n"
    "  or:  reachback-study [OPTION]... --files0-from=LIST\n"
    "  or:  reachback-study --draw [-o PICTURE] FILES.tsv LENGTHS.tsv [HISTOGRAM.tsv]...\n"
    "Measure how far back each coder state of each FILE really reaches, by decoding\n"
    "backwards from it: one row per file and pair (order, state bits). - is stdin.\n"
    "\n"
    "      --tsv                tab-separated values with a header line\n"
    "      --lengths=FILE       a table per file, pair and window length\n"
    "      --histogram=FILE     lines per file, pair, window length and reach\n"
    "      --histogram-bits=FILE  the same per whole bit of reach\n"
    "      --pooled-lengths=FILE, --pooled-histogram=FILE, --pooled-histogram-bits=FILE\n"
    "                           those three summed over the files, per pair\n"
    "      --positions=DIR      every coded position of each file, in DIR/NAME.tsv\n"
    "  -o, --output=PICTURE     also draw the picture, an SVG (- with --draw: stdout)\n"
    "      --highlight=NAME     a file the picture shows on its own (up to 4)\n"
    "      --order=LIST         model orders, each 0 to 3 (default 2)\n"
    "      --state-bits=LIST    state widths, each 9 to 64 (default 32); below 32 on a\n"
    "                           model of as many bits, which needs 9: a context can\n"
    "                           hold 256 symbols, and each needs a value of its own\n"
    "      --cap=N              the longest reach measured, 254..65535 (default 8192)\n"
    "      --threads=N          threads (default: the CPUs this process may use)\n"
    "      --memory=SIZE        memory the study may use, in bytes or with K, M, G\n"
    "                           or T (default: 3/4 of what the system allows it)\n"
    "      --files0-from=LIST   the files: NUL-separated names (- for stdin)\n"
    "      --draw               draw the picture from saved tables, studying nothing\n"
    "  -h, --help               this text;  --version  the version\n"
    "\n"
    "Exit status: 0 done, 1 input, 2 output, 3 memory, 4 usage, 5 set-up.\n"
    "The tables' columns, and examples: man reachback-study\n";

// Why a number below the lowest is refused, from the number, or null: the range says it.
using TooLow = std::string (*)(unsigned long value);

// A whole number argument within [low, high].
unsigned number_argument(const char* option, const std::string& text, unsigned low, unsigned high,
                         TooLow too_low = nullptr) {
  // Digits alone are taken, since strtoul itself would let leading spaces and a sign through. Nine
  // of them at most keep the value below 10^9, which neither strtoul nor the cast to unsigned can
  // overflow; leading zeros count towards the nine.
  const bool digits = !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char character) {
    return character >= '0' && character <= '9';
  });
  const unsigned long value = digits ? std::strtoul(text.c_str(), nullptr, 10) : 0;
  // Only a real number that is too low gets the special reason. Text such as "abc" also has value
  // 0 here, but falls to the range message below.
  if (digits && value < low && too_low != nullptr)
    usage_error(std::string("invalid ") + option + " " + quoted(text) + ": " + too_low(value));
  // The test of `digits` is needed beside the range: where `low` is 0, as for --order, text that
  // is no number would otherwise pass as 0.
  if (!digits || value < low || value > high)
    usage_error(std::string("invalid ") + option + " " + quoted(text) + ": a whole number from " + std::to_string(low) +
                " to " + std::to_string(high) + " is needed");
  return static_cast<unsigned>(value);
}

// A comma-separated list of whole numbers within [low, high], each once, in increasing order.
std::vector<unsigned> list_argument(const char* option, const std::string& text, unsigned low, unsigned high,
                                    TooLow too_low = nullptr) {
  std::vector<unsigned> values;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    // After the last comma `comma` is npos, and npos - start is still at least the length of what
    // is left, so substr takes all of it. An empty piece, as in "1,,2" or "1,", is refused by
    // number_argument, so the list returned holds at least one value.
    values.push_back(number_argument(option, text.substr(start, comma - start), low, high, too_low));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Sorting puts equal values side by side, which is all adjacent_find can see: "3,1,3" becomes 1,
  // 3, 3 and is refused for the 3. Values are compared as numbers, so "3,03" is refused too.
  std::sort(values.begin(), values.end());
  const auto twice = std::adjacent_find(values.begin(), values.end());
  if (twice != values.end())
    usage_error(std::string("invalid ") + option + " " + quoted(text) + ": " + std::to_string(*twice) + " is given twice");
  return values;
}

// A state of W bits has 2^W - 1 values below its top, which lies in no interval: too few
// for the 256 symbols a context can hold below 9 bits.
std::string too_few_state_bits(unsigned long bits) {
  // number_argument calls this only for a number below STATE_BITS_MIN, so the shift stays small.
  // For 8 bits the message gives (1 << 8) - 1 = 255 values, one short of 256.
  return "a state needs " + std::to_string(STATE_BITS_MIN) + " bits at least: a context can hold 256 symbols, and " +
         std::to_string(bits) + " bits have only " + std::to_string((1ul << bits) - 1) +
         " values for them below the top";
}

// A size in bytes, a whole number with an optional K, M, G or T (powers of 1024), from 1M on.
std::uint64_t size_argument(const char* option, const std::string& text) {
  // At most 13 digits are read, so strtoull cannot overflow. A 14th digit is left in the unit,
  // where it matches no letter and the size is refused; a larger count of bytes has to be written
  // with a unit.
  std::size_t digits = 0;
  while (digits < text.size() && digits < 13 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::uint64_t value = digits == 0 ? 0 : std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
  const std::string unit = text.substr(digits);
  const std::string units = "KMGT";
  // One letter gives its place in "KMGT", no unit gives 0, and anything else gives npos, which is
  // refused below: "KB" for its length, "k" because only capitals are listed.
  const std::size_t scale = unit.size() == 1 ? units.find(unit[0]) : unit.empty() ? 0 : std::string::npos;
  // No unit and K both have scale 0, so the empty unit is tested again here. K shifts by 10, M by
  // 20, G by 30 and T by 40.
  const unsigned shift = scale == std::string::npos || unit.empty() ? 0 : 10 * static_cast<unsigned>(scale + 1);
  // The limit is shifted down rather than the value up, so that the test itself cannot overflow.
  // For T it is 2^60 >> 40 = 1048576, the largest count the message allows.
  const bool fits = value <= (std::uint64_t{1} << 60) >> shift;
  if (fits) value <<= shift;
  // The lowest size is tested after scaling: "512K" is 524288 bytes and refused, "1024K" is
  // exactly 2^20 and taken. A value that did not fit was left unscaled, so `fits` has to be tested
  // on its own.
  if (digits == 0 || scale == std::string::npos || !fits || value < (1u << 20))
    usage_error(std::string("invalid ") + option + " " + quoted(text) +
                ": a size from 1M to 1048576T is needed: a whole number of bytes, or of K, M, G or T");
  return value;
}

// An empty name is refused here because an empty string later means that the option was not given:
// named_files, for one, takes an empty files0_from for no list and turns to the operands.
std::string file_argument(const char* option, const char* text) {
  if (text[0] == '\0') usage_error(std::string("invalid ") + option + " '': the file name is empty");
  return text;
}

// An OMP_NUM_THREADS that the study would take the threads from, set to what it cannot
// take: one line, and the study goes on with the CPUs it may run on. An empty one is
// unset.
void warn_of_threads_setting() {
  const char* const setting = std::getenv("OMP_NUM_THREADS");
  if (setting == nullptr || setting[0] == '\0' || threads_of_setting(setting) != 0) return;
  print_failure("warning", "OMP_NUM_THREADS " + quoted(setting) + " ignored: a whole number from 1 to " +
                               std::to_string(THREADS_MAX) + " is needed");
}

// This does not return, so the cases that call it need no break. Options are handled in the order
// getopt_long meets them, so whatever follows --help or --version is not looked at.
[[noreturn]] void answer(const std::string& text) {
  write_stdout(text);
  close_stdout();
  std::exit(exit_status::SUCCESS);
}

}  // namespace

// Fills the options in one pass over argv, then does what needs the whole command line: the thread
// warning, the pairs and the operands. An option given again replaces its earlier value, except
// --highlight, which adds a name each time. argv itself is changed: its first entry is replaced,
// and getopt_long may reorder the rest.
Options parse_options(int argc, char** argv) {
  Options options;
  options.threads = default_threads();
  // Kept apart from the number, which cannot show whether it was given: --threads may name the
  // default itself.
  bool threads_given = false;
  // Both lists start with the defaults of Pair, so giving --order alone keeps the default state
  // bits, and the other way round.
  std::vector<unsigned> orders{Pair{}.order}, state_bits{Pair{}.state_bits};
  // Numbered from 1000, above any character code, so that none can be mistaken for 'o', 'h' or the
  // '?' that getopt_long returns for an error.
  enum {
    TSV = 1000, CAP, THREADS, MEMORY, LENGTHS, HISTOGRAM, HISTOGRAM_BITS, POSITIONS, HIGHLIGHT, ORDER, STATE_BITS,
    FILES0_FROM, DRAW, PRINT_VERSION, POOLED_LENGTHS, POOLED_HISTOGRAM, POOLED_HISTOGRAM_BITS };
  // --output and --help return the letter of their short form and so share its case. getopt_long
  // also takes any unambiguous beginning of a long name, so a new option can make an abbreviation
  // that worked before ambiguous. The row of zeros ends the table and must stay last.
  static const option LONG_OPTIONS[] = {{"tsv", no_argument, nullptr, TSV},
                                        {"cap", required_argument, nullptr, CAP},
                                        {"threads", required_argument, nullptr, THREADS},
                                        {"memory", required_argument, nullptr, MEMORY},
                                        {"output", required_argument, nullptr, 'o'},
                                        {"lengths", required_argument, nullptr, LENGTHS},
                                        {"histogram", required_argument, nullptr, HISTOGRAM},
                                        {"histogram-bits", required_argument, nullptr, HISTOGRAM_BITS},
                                        {"pooled-lengths", required_argument, nullptr, POOLED_LENGTHS},
                                        {"pooled-histogram", required_argument, nullptr, POOLED_HISTOGRAM},
                                        {"pooled-histogram-bits", required_argument, nullptr, POOLED_HISTOGRAM_BITS},
                                        {"positions", required_argument, nullptr, POSITIONS},
                                        {"highlight", required_argument, nullptr, HIGHLIGHT},
                                        {"order", required_argument, nullptr, ORDER},
                                        {"state-bits", required_argument, nullptr, STATE_BITS},
                                        {"files0-from", required_argument, nullptr, FILES0_FROM},
                                        {"draw", no_argument, nullptr, DRAW},
                                        {"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, PRINT_VERSION},
                                        {nullptr, 0, nullptr, 0}};
  // getopt names the program by argv[0]: the name, not the path it was started by
  argv[0] = const_cast<char*>(PROGRAM);
  opterr = 1;
  for (int option; (option = getopt_long(argc, argv, "o:h", LONG_OPTIONS, nullptr)) != -1;) {
    switch (option) {
      case TSV: options.as_tsv = true; break;
      case CAP: options.cap = number_argument("--cap", optarg, CAP_MIN, CAP_MAX); break;
      case THREADS:
        options.threads = number_argument("--threads", optarg, 1, THREADS_MAX);
        threads_given = true;
        break;
      case MEMORY: options.memory = size_argument("--memory", optarg); break;
      case 'o': options.svg_path = file_argument("-o", optarg); break;
      case LENGTHS: options.lengths_path = file_argument("--lengths", optarg); break;
      case HISTOGRAM: options.histogram_path = file_argument("--histogram", optarg); break;
      case HISTOGRAM_BITS: options.histogram_bits_path = file_argument("--histogram-bits", optarg); break;
      case POOLED_LENGTHS: options.pooled_lengths_path = file_argument("--pooled-lengths", optarg); break;
      case POOLED_HISTOGRAM: options.pooled_histogram_path = file_argument("--pooled-histogram", optarg); break;
      case POOLED_HISTOGRAM_BITS:
        options.pooled_histogram_bits_path = file_argument("--pooled-histogram-bits", optarg);
        break;
      case POSITIONS: options.positions_dir = file_argument("--positions", optarg); break;
      case HIGHLIGHT:
        // Tested before the name is added, so HIGHLIGHT_MAX names are taken and the next one is
        // refused. Whether a name is among the files is left to named_files, since the files are
        // not known yet.
        if (options.highlight.size() == HIGHLIGHT_MAX)
          usage_error("--highlight names at most " + std::to_string(HIGHLIGHT_MAX) + " files");
        options.highlight.emplace_back(optarg);
        break;
      case ORDER: orders = list_argument("--order", optarg, 0, ORDER_MAX); break;
      case STATE_BITS:
        // With too_few_state_bits, a width below the lowest is refused with the reason, while one
        // above the highest gets the plain range message.
        state_bits = list_argument("--state-bits", optarg, STATE_BITS_MIN, STATE_BITS_MAX, too_few_state_bits);
        break;
      case FILES0_FROM: options.files0_from = file_argument("--files0-from", optarg); break;
      case DRAW: options.drawing = true; break;
      case 'h': answer(HELP);
      case PRINT_VERSION: answer(std::string(PROGRAM) + " " + reachback::VERSION + "\n");
      default: try_help();  // getopt has said what is wrong
    }
  }
  // Done after the loop because --threads or --draw may stand anywhere on the command line, and
  // either makes the warning pointless.
  if (!threads_given && !options.drawing) warn_of_threads_setting();
  // Every order is paired with every width, by order first: --order=1,2 with --state-bits=16,32
  // gives (1,16), (1,32), (2,16), (2,32). list_argument lets no value through twice, so no pair
  // repeats.
  for (const unsigned order : orders)
    for (const unsigned bits : state_bits) options.pairs.push_back(Pair{order, bits});
  // When getopt_long returns -1, the operands stand from optind on, even those that were written
  // between options. None at all is accepted here; named_files refuses that where there is no
  // --files0-from list.
  options.operands.assign(argv + optind, argv + argc);
  return options;
}

}  // namespace reachback::study::program
