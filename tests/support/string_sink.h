// A sink of the verification that keeps what it is given, for tests in memory.
#pragma once

#include <cstddef>
#include <string>

#include "verify/verify.h"

namespace support {

// Collects what the verification writes, for comparison in memory.
class StringSink final : public reachback::verify::ByteSink {
 public:
  void write(const char* data, std::size_t size) override { text.append(data, size); }
  std::string text;
};

}  // namespace support
