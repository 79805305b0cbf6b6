// SHA-256 of a byte string, for the end-to-end tests' digests of large outputs.
#pragma once

#include <string>

namespace e2e {

// Lower-case hexadecimal SHA-256 of a byte string.
std::string sha256_hex(const std::string& data);

}  // namespace e2e
