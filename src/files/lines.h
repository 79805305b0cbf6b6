// Files, lines: a text input read line by line in memory of a fixed size, for the tools'
// readers (the report's saved run, the study's saved tables), and the one error that
// their parsers throw for a line that is not what they read.
//
//  - next() gives each line without its line end, numbered from 1. The last line may
//    lack its line end; terminated() says whether the line given last had one, so that a
//    reader can name a cut-off input as such.
//  - A line of more than `line_max` bytes is refused (too_long): the readers take text
//    that a program wrote, whose lines are bounded, and memory stays fixed at
//    line_max + chunk bytes whatever the input.
//  - A failure to read is the Input's, in a Reason (failed); the layer throws nothing.
//    ParseError is for the tools' parsers, which throw it for a line they cannot take
//    and turn it into "PROGRAM: NAME:LINE: WHAT" at one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "files/failure.h"
#include "files/input.h"

namespace reachback::files {

class LineReader {
 public:
  enum class Got { line, end, too_long, failed };

  // Reads `input`, which must outlive it, `chunk` bytes at a time at most.
  LineReader(Input& input, std::size_t line_max, std::size_t chunk);

  // The next line (valid until the next call): line; end where the input has no more;
  // too_long where the next line passes line_max; failed, with why, where it cannot be read.
  Got next(std::string_view& line, Reason& why) {
    // the common case inline, as the report reads a line per coded position: the line is
    // in the buffer already
    const char* const begin = buffer_.data() + start_;
    const auto* const end = static_cast<const char*>(std::memchr(begin, '\n', used_ - start_));
    if (end == nullptr) return next_read(line, why);
    line = std::string_view(begin, static_cast<std::size_t>(end - begin));
    start_ += line.size() + 1;
    ++number_;
    terminated_ = true;
    return Got::line;
  }
  std::uint64_t number() const { return number_; }  // of the line given last, or of the one refused
  bool terminated() const { return terminated_; }

 private:
  Got next_read(std::string_view& line, Reason& why);  // where no line end is buffered
  Input& input_;
  std::size_t line_max_, chunk_;
  std::vector<char> buffer_;  // line_max + chunk bytes
  std::size_t start_ = 0, used_ = 0;  // the bytes not given yet: start_ .. used_ - 1
  std::uint64_t number_ = 0;
  bool ended_ = false, terminated_ = true;
};

// A line that a tool's parser cannot take: which line (from 1; 0 from a reader of one
// line, whose caller knows which it was) and why.
struct ParseError {
  std::uint64_t line = 0;
  std::string what;
};

}  // namespace reachback::files
