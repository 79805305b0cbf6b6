// libFuzzer target: the whole pipeline in memory on arbitrary bytes (model, coder, dump and
// verification, no files), checking the invariants the run rests on and every listing
// line's decoded symbols and flag. An input's first
// bytes choose where the coder and the verification cut their work (fuzz/cuts.h); the
// bytes after them are the input. Built with the sanitizers, so an overrun or undefined
// behaviour is a finding too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "coder/coder.h"
#include "coder/step.h"
#include "fuzz/cuts.h"
#include "model/model.h"
#include "support/string_sink.h"
#include "verify/verify.h"

namespace {

namespace coder = reachback::coder;
namespace model = reachback::model;
namespace verify = reachback::verify;

[[noreturn]] void broken(const char* invariant, std::size_t position) {
  std::fprintf(stderr, "invariant broken at position %zu: %s\n", position, invariant);
  fuzz::describe_run_cuts();
  std::abort();
}

void check(bool holds, const char* invariant, std::size_t position = 0) {
  if (!holds) broken(invariant, position);
}

// A byte as the listing shows it.
char shown(std::uint8_t byte) { return byte < 32 ? '.' : static_cast<char>(byte); }

// The symbols that the line of position f shows, decoded backwards from its state as the
// listing defines them, each step back through the true symbol's interval, and whether
// one differs from the input. A value decodes as the number of bounds row[0..254] at or
// below it: inside the true symbol's interval, that is the symbol itself.
struct Decoded {
  std::string symbols;
  bool mismatch = false;
};
Decoded decode_line(const std::uint8_t* data, std::uint32_t state, std::uint32_t f, std::uint32_t length) {
  Decoded line;
  std::uint32_t value = state;
  for (std::uint32_t step = 0; step + 1 < length; ++step) {
    const std::uint32_t q = f - step;
    const model::Interval own = model::symbol_interval(data[q + 2], data[q + 1], data[q]);
    std::uint8_t decoded = data[q];
    if (value - own.low >= own.width) {
      const std::uint32_t* const row = model::context_row(data[q + 2], data[q + 1]);
      unsigned at_or_below = 0;
      for (unsigned k = 0; k < 255; ++k) at_or_below += row[k] <= value ? 1 : 0;
      decoded = static_cast<std::uint8_t>(at_or_below);
    }
    line.symbols += shown(decoded);
    line.mismatch = line.mismatch || decoded != data[q];
    value = coder::reverse_step(value, own.low, own.width);
  }
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* raw, std::size_t size) {
  static const bool table_built = (model::build_cost_table(), true);
  (void)table_built;
  if (size > (1u << 20)) return -1;
  fuzz::ChoiceBytes choices(raw, size);
  fuzz::choose_run_cuts(choices);
  const std::uint8_t* const data = raw + choices.taken();
  const auto input_size = static_cast<std::uint32_t>(size - choices.taken());

  model::count_contexts(data, input_size);
  model::normalise_contexts();
  const coder::CodingResult coded = coder::coding_pass(data, input_size);
  support::StringSink dmp, unp, listing;
  verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dmp);
  verify::verify_decoding(data, coded.entropy_codes.get(), coded.window_lengths.get(),
                          coded.coded_count, unp, listing);

  const std::uint32_t count = coded.coded_count;
  check(count == model::coded_count(input_size), "coded_count is input_size - 2");
  check(dmp.text.size() == std::size_t{count} * 4, "dmp holds one word per coded position");
  check(unp.text == std::string(reinterpret_cast<const char*>(data), count),
        "unp equals the first coded_count input bytes");

  std::uint32_t least = 0xFFFFFFFFu, greatest = 0;
  std::size_t at = 0;  // start of line f in the listing
  for (std::uint32_t f = 0; f < count; ++f) {
    const std::uint32_t length = coded.window_lengths[f];
    check(length >= 1 && length <= coder::WINDOW_LENGTH_CAP && length <= f + 1,
          "1 <= window length <= min(255, f + 1)", f);
    least = length < least ? length : least;
    greatest = length > greatest ? length : greatest;

    const model::Interval own = model::symbol_interval(data[f + 2], data[f + 1], data[f]);
    check(coded.entropy_codes[f] - own.low < own.width, "stored state lies in its symbol's interval", f);

    // "%02i {" + length - 1 symbols + "} " figure [" !!!"] "\n"
    const std::size_t brace = listing.text.find(" {", at);
    check(brace != std::string::npos && std::stoul(listing.text.substr(at, brace - at)) == length,
          "line starts with its window length", f);
    const std::size_t symbols = brace + 2;
    check(listing.text.size() > symbols + length && listing.text[symbols + length - 1] == '}',
          "line holds window length - 1 symbols", f);
    const std::size_t end = listing.text.find('\n', symbols + length);
    check(end != std::string::npos, "line ends with a line end", f);
    const bool flagged = listing.text.compare(end - 4, 4, " !!!") == 0;
    const Decoded decoded = decode_line(data, coded.entropy_codes[f], f, length);
    check(listing.text.compare(symbols, length - 1, decoded.symbols) == 0, "line shows every decoded symbol", f);
    check(flagged == decoded.mismatch, "line is flagged when a decoded symbol differs from the input", f);
    at = end + 1;
  }
  check(at == listing.text.size(), "one listing line per coded position");
  check(coded.mncl == least, "mncl is the least stored window length");
  check(greatest < coder::WINDOW_LENGTH_CAP ? coded.mxcl == greatest : coded.mxcl >= coder::WINDOW_LENGTH_CAP,
        "mxcl agrees with the stored window lengths, uncapped");
  check(count != 0 || (coded.mncl == 0xFFFFFFFFu && coded.mxcl == 0), "empty run keeps the start values");
  // the next input starts from tables as they are at start-up
  model::clear_contexts(data, input_size);
  return 0;
}
