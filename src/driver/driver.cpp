// Run driver: the run's one fixed sequence, its console lines and its failures (see
// driver.h). Every file and descriptor goes through the file layer.
#include "driver/driver.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>  // malloc
#include <string_view>

#include "coder/coder.h"
#include "driver/console.h"
#include "files/files.h"
#include "model/model.h"
#include "verify/verify.h"

namespace reachback::driver {

namespace {

constexpr const char* PROGRAM = "reachback";
constexpr const char* INPUT_NAME = "book1";
constexpr const char* DUMP_NAME = "dmp";
constexpr const char* DECODED_NAME = "unp";
constexpr const char* STDOUT_NAME = "standard output";

// ---- Failures

// The one failure path: the pending temporary files go, then "reachback: <what>:
// <reason>" on stderr and the exit status. Allocates nothing, so a shortage of memory is
// reported like any other failure; a system call that ran out of memory is one.
[[noreturn]] void fail(int status, const char* what, const files::Reason& reason) {
  files::fail(PROGRAM, status, what, reason);
}

[[noreturn]] void fail_allocation(const char* block, std::uint64_t size) {
  files::Reason reason;
  reason.add("cannot allocate ").add(size).add(" bytes for ").add(block);
  fail(exit_status::MEMORY, "out of memory", reason);
}

// A refusal or a failure of the guard for `name`; its own shortage of memory is the
// run's, not the output's.
[[noreturn]] void fail_guard(const char* name, const files::Reason& reason) {
  files::fail_guard(PROGRAM, name, reason);
}

// ---- Console

void print(const char* text, std::size_t size) {
  files::Reason why;
  if (!files::write_stdout(text, size, why)) fail(exit_status::OUTPUT, STDOUT_NAME, why);
}

void print(std::string_view text) { print(text.data(), text.size()); }

void flush_stdout() {
  files::Reason why;
  if (!files::flush_stdout(why)) fail(exit_status::OUTPUT, STDOUT_NAME, why);
}

// A progress line of console.h: printed with its line end, and flushed at once.
void progress(std::string_view line) {
  print(line);
  print(&console::LINE_END, 1);
  flush_stdout();
}

// "%i" of a 32-bit value: printed as signed, so 0xFFFFFFFF is -1.
char* format_int(char* out, std::uint32_t value) {
  const auto signed_value = static_cast<std::int32_t>(value);
  std::uint32_t magnitude = value;
  if (signed_value < 0) {
    *out++ = '-';
    magnitude = 0u - value;
  }
  char digits[10];
  int count = 0;
  do digits[count++] = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  while (count != 0) *out++ = digits[--count];
  return out;
}

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// ---- Files

class OutputSink final : public verify::ByteSink {
 public:
  OutputSink(files::Output& output, const char* name) : output_(output), name_(name) {}
  void write(const char* data, std::size_t size) override {
    files::Reason why;
    if (!output_.write(data, size, why)) fail(exit_status::OUTPUT, name_, why);
  }

 private:
  files::Output& output_;
  const char* name_;
};

class StdoutSink final : public verify::ByteSink {
 public:
  void write(const char* data, std::size_t size) override { print(data, size); }
};

void open_output(files::Output& output, const char* name) {
  files::Reason why;
  if (!output.open(why)) fail(exit_status::OUTPUT, name, why);
}

void commit_output(files::Output& output, const char* name) {
  files::Reason why;
  if (!output.commit(why)) fail(exit_status::OUTPUT, name, why);
}

// The outputs, resolved before anything is written: where each name leads stays fixed
// from here on (its folder is held open).
files::Output dump_output, decoded_output;

// Before the first byte of any output: no output may be the input, standard output or
// the other output, whatever links lead there, and standard output may not be the input.
// The two outputs may not lead to one file even where it does not exist yet. Devices do
// not count (dmp and standard output may both be /dev/null).
void admit_outputs(files::Guard& guard, const files::Input& input) {
  files::Reason why;
  if (!guard.add_input(INPUT_NAME, input.identity(), why)) fail_guard(INPUT_NAME, why);
  if (!guard.check_standard_output(why)) fail_guard(STDOUT_NAME, why);
  if (!guard.admit(dump_output, DUMP_NAME, why)) fail_guard(DUMP_NAME, why);
  if (!guard.admit(decoded_output, DECODED_NAME, why)) fail_guard(DECODED_NAME, why);
}

// The input as the run holds it. Static storage: input_buffer is never freed and lives
// until the process ends.
struct LoadedInput {
  std::uint8_t* input_buffer = nullptr;
  std::uint32_t input_size = 0;
} loaded;

// ---- Run steps

// Opens, measures and reads "book1" whole. Prints " - Reading input file (N bytes)" once
// the size is known, and " - Computing freqs" once the file is closed: the run's load
// ends with the line that announces the counting, which follows it at once.
const LoadedInput& load_input(files::Guard& guard) {
  files::Input file;
  files::Reason why;
  if (!file.open(INPUT_NAME, why)) fail(exit_status::INPUT, INPUT_NAME, why);
  admit_outputs(guard, file);

  LoadedInput& input = loaded;
  input.input_size = static_cast<std::uint32_t>(file.size());  // at most 2^32 - 1: checked
  char line[64];
  char* out = put(line, console::READING_BEFORE_SIZE);
  out = format_int(out, input.input_size);
  out = put(out, console::READING_AFTER_SIZE);
  *out++ = console::LINE_END;
  print(line, static_cast<std::size_t>(out - line));
  flush_stdout();

  // exactly input_size bytes; malloc(0) may give a null pointer, which is no failure
  input.input_buffer = static_cast<std::uint8_t*>(std::malloc(input.input_size));
  if (input.input_buffer == nullptr && input.input_size != 0) fail_allocation("input_buffer", input.input_size);
  if (!file.read_all(input.input_buffer, why)) fail(exit_status::INPUT, INPUT_NAME, why);
  file.close();

  progress(console::COUNTING);
  return input;
}

// "CL = %i bits = %i bytes; mncl=%i, mxcl=%i\n", then the prompt "Press any key". Both
// are written out before the pause, so that a run whose output goes to a file or a pipe
// does not look hung; the bytes are the same.
void print_summary(const coder::CodingResult& coded) {
  char line[96];
  char* out = put(line, console::SUMMARY_BITS);
  out = format_int(out, coded.bits());
  out = put(out, console::SUMMARY_BYTES);
  out = format_int(out, coded.bytes());
  out = put(out, console::SUMMARY_MNCL);
  out = format_int(out, coded.mncl);
  out = put(out, console::SUMMARY_MXCL);
  out = format_int(out, coded.mxcl);
  *out++ = console::LINE_END;
  out = put(out, console::PROMPT);
  print(line, static_cast<std::size_t>(out - line));
  flush_stdout();
}

// One buffered byte of standard input, discarded. End of input and a read error let the
// run go on at once.
void wait_for_key() { (void)std::getchar(); }

}  // namespace

int run() {
  files::prepare_stdout();
  model::build_cost_table();  // before any file is touched
  files::Guard guard;
  const LoadedInput& input = load_input(guard);

  model::count_contexts(input.input_buffer, input.input_size);
  model::normalise_contexts();
  progress(console::CODING);

  const coder::CodingResult coded = coder::coding_pass(input.input_buffer, input.input_size);
  if (coded.failed_block != nullptr) fail_allocation(coded.failed_block, coded.failed_size);

  print_summary(coded);
  wait_for_key();

  progress(console::DUMPING);
  open_output(dump_output, DUMP_NAME);
  OutputSink dump_sink(dump_output, DUMP_NAME);
  verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dump_sink);
  commit_output(dump_output, DUMP_NAME);

  progress(console::VERIFYING);
  open_output(decoded_output, DECODED_NAME);
  OutputSink decoded_sink(decoded_output, DECODED_NAME);
  StdoutSink listing_sink;
  verify::verify_decoding(input.input_buffer, coded.entropy_codes.get(), coded.window_lengths.get(),
                          coded.coded_count, decoded_sink, listing_sink);
  // "unp" is complete and in place before the run calls itself done
  commit_output(decoded_output, DECODED_NAME);

  print(console::DONE);
  print(&console::LINE_END, 1);
  files::Reason why;
  if (!files::close_stdout(why)) fail(exit_status::OUTPUT, STDOUT_NAME, why);
  return exit_status::SUCCESS;
}

}  // namespace reachback::driver
