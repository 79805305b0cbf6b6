#include "driver/driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "coder/coder.h"
#include "model/model.h"
#include "verify/verify.h"

namespace reachback::driver {

namespace {

constexpr const char* INPUT_NAME = "book1";
constexpr const char* DUMP_NAME = "dmp";
constexpr const char* DECODED_NAME = "unp";
constexpr const char* STDOUT_NAME = "standard output";

// ---- Failures

// The one failure path: "reachback: <what>: <reason>" on stderr, then the exit status.
[[noreturn]] void fail(int status, const std::string& what, const std::string& reason) {
  std::fprintf(stderr, "reachback: %s: %s\n", what.c_str(), reason.c_str());
  std::fflush(stderr);
  // _Exit: nothing buffered may reach standard output or a file after a failure
  std::_Exit(status);
}

[[noreturn]] void fail_errno(int status, const std::string& what, int error) {
  fail(status, what, error != 0 ? std::strerror(error) : "unknown error");
}

[[noreturn]] void fail_allocation(const char* block, std::uint64_t size) {
  fail(EXIT_MEMORY_FAILURE, "out of memory",
       "cannot allocate " + std::to_string(size) + " bytes for " + block);
}

// ---- Console

void print(const char* text) {
  if (std::fputs(text, stdout) == EOF) fail_errno(EXIT_OUTPUT_FAILURE, STDOUT_NAME, errno);
}

void flush_stdout() {
  if (std::fflush(stdout) != 0) fail_errno(EXIT_OUTPUT_FAILURE, STDOUT_NAME, errno);
}

// A progress line: printed and flushed at once.
void progress(const char* line) {
  print(line);
  flush_stdout();
}

// ---- Files

class FileSink final : public verify::ByteSink {
 public:
  FileSink(std::FILE* file, const char* name) : file_(file), name_(name) {}
  void write(const char* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) fail_errno(EXIT_OUTPUT_FAILURE, name_, errno);
  }

 private:
  std::FILE* file_;
  const char* name_;
};

std::FILE* create_output(const char* name) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) fail_errno(EXIT_OUTPUT_FAILURE, name, errno);
  return file;
}

// Writes out what is still buffered and releases the file; a failure there is a failed
// write like any other.
void close_output(std::FILE* file, const char* name) {
  if (std::fflush(file) != 0) {
    const int error = errno;
    std::fclose(file);
    fail_errno(EXIT_OUTPUT_FAILURE, name, error);
  }
  if (std::fclose(file) != 0) fail_errno(EXIT_OUTPUT_FAILURE, name, errno);
}

struct Input {
  std::unique_ptr<std::uint8_t[]> input_buffer;
  std::uint32_t input_size = 0;
};

// ---- Run steps

// Opens, measures and reads "book1" whole; prints console lines 1 and 2.
Input load_input() {
  // only a plain file has a size to measure; looked at before opening, as opening a
  // named pipe would wait for a writer
  std::error_code status_error;
  const auto status = std::filesystem::status(INPUT_NAME, status_error);
  if (status_error) fail(EXIT_INPUT_FAILURE, INPUT_NAME, status_error.message());
  if (!std::filesystem::is_regular_file(status))
    fail(EXIT_INPUT_FAILURE, INPUT_NAME, "not a regular file");
  std::FILE* file = std::fopen(INPUT_NAME, "rb");
  if (file == nullptr) fail_errno(EXIT_INPUT_FAILURE, INPUT_NAME, errno);

  // measure: the position at the end of the file
  if (std::fseek(file, 0, SEEK_END) != 0) fail_errno(EXIT_INPUT_FAILURE, INPUT_NAME, errno);
  const long end = std::ftell(file);
  if (end < 0) fail_errno(EXIT_INPUT_FAILURE, INPUT_NAME, errno);
  if (static_cast<std::uint64_t>(end) > UINT32_MAX)
    fail(EXIT_INPUT_FAILURE, INPUT_NAME,
         "too large (" + std::to_string(end) + " bytes; at most 4294967295 can be coded)");
  if (std::fseek(file, 0, SEEK_SET) != 0) fail_errno(EXIT_INPUT_FAILURE, INPUT_NAME, errno);

  Input input;
  input.input_size = static_cast<std::uint32_t>(end);
  std::printf(" - Reading input file (%i bytes)\n", static_cast<std::int32_t>(input.input_size));
  flush_stdout();

  input.input_buffer.reset(new (std::nothrow) std::uint8_t[input.input_size]);
  if (!input.input_buffer) fail_allocation("input_buffer", input.input_size);
  // one read request for the whole file
  const std::size_t got = std::fread(input.input_buffer.get(), 1, input.input_size, file);
  if (got != input.input_size) {
    if (std::ferror(file)) fail_errno(EXIT_INPUT_FAILURE, INPUT_NAME, errno);
    fail(EXIT_INPUT_FAILURE, INPUT_NAME,
         "read " + std::to_string(got) + " of " + std::to_string(input.input_size) + " bytes");
  }
  std::fclose(file);  // read-only: nothing can be lost here

  progress(" - Computing freqs\n");
  return input;
}

// Console line 5, then one buffered byte of standard input, discarded. End of input and
// a read error let the run go on at once.
void wait_for_key() {
  print("Press any key");
  (void)std::getchar();
}

}  // namespace

int run() {
  model::build_cost_table();  // before any file is touched
  const Input input = load_input();

  model::count_contexts(input.input_buffer.get(), input.input_size);
  model::normalise_contexts();
  progress(" - Intermediate entropy coding\n");

  coder::CodingResult coded;
  try {
    coded = coder::coding_pass(input.input_buffer.get(), input.input_size);
  } catch (const coder::AllocationFailure& failure) {
    fail_allocation(failure.block, failure.size);
  }

  // every %i prints its 32-bit value as signed: mncl is -1 after an empty run
  if (std::printf("CL = %i bits = %i bytes; mncl=%i, mxcl=%i\n",
                  static_cast<std::int32_t>(coded.bits()), static_cast<std::int32_t>(coded.bytes()),
                  static_cast<std::int32_t>(coded.mncl), static_cast<std::int32_t>(coded.mxcl)) < 0)
    fail_errno(EXIT_OUTPUT_FAILURE, STDOUT_NAME, errno);
  wait_for_key();

  progress(" - DEBUG: dump of entropy codes\n");
  std::FILE* dump_file = create_output(DUMP_NAME);
  FileSink dump_sink(dump_file, DUMP_NAME);
  verify::dump_entropy_codes(coded.entropy_codes.get(), coded.coded_count, dump_sink);
  close_output(dump_file, DUMP_NAME);

  progress(" - DEBUG: decoding verification\n");
  std::FILE* decoded_file = create_output(DECODED_NAME);
  FileSink decoded_sink(decoded_file, DECODED_NAME);
  FileSink listing_sink(stdout, STDOUT_NAME);
  verify::verify_decoding(input.input_buffer.get(), coded.entropy_codes.get(),
                          coded.window_lengths.get(), coded.coded_count, decoded_sink,
                          listing_sink);
  // "unp" is complete before the run calls itself done
  close_output(decoded_file, DECODED_NAME);

  print(" - Done\n");
  flush_stdout();
  return EXIT_SUCCESS;
}

}  // namespace reachback::driver
