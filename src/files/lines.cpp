// Files, lines: LineReader.
#include "files/lines.h"

#include <cstring>

namespace reachback::files {

LineReader::LineReader(Input& input, std::size_t line_max, std::size_t chunk)
    : input_(input), line_max_(line_max), chunk_(chunk), buffer_(line_max + chunk) {}

LineReader::Got LineReader::next_read(std::string_view& line, Reason& why) {
  for (;;) {
    const char* const begin = buffer_.data() + start_;
    const auto* const end = static_cast<const char*>(std::memchr(begin, '\n', used_ - start_));
    if (end != nullptr) {
      line = std::string_view(begin, static_cast<std::size_t>(end - begin));
      start_ += line.size() + 1;
      ++number_;
      terminated_ = true;
      return Got::line;
    }
    if (used_ - start_ > line_max_) {
      ++number_;
      return Got::too_long;
    }
    if (ended_) {
      if (used_ == start_) return Got::end;
      line = std::string_view(begin, used_ - start_);
      start_ = used_;
      ++number_;
      terminated_ = false;
      return Got::line;
    }
    // the part of a line moved to the front, and more read behind it: at most line_max
    // bytes are kept, so a whole chunk fits
    std::memmove(buffer_.data(), begin, used_ - start_);
    used_ -= start_;
    start_ = 0;
    std::size_t got = 0;
    if (!input_.read_some(reinterpret_cast<std::uint8_t*>(buffer_.data() + used_), chunk_, got, why))
      return Got::failed;
    used_ += got;
    ended_ = got == 0;
  }
}

}  // namespace reachback::files
