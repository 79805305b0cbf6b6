// reachback-study's inputs and outputs.
#include "study/inputs.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "study/program.h"

namespace reachback::study::program {

bool read_stream(int fd, std::vector<std::uint8_t>& bytes, files::Reason& why) {
  bytes.clear();
  for (;;) {
    if (bytes.size() == bytes.capacity()) bytes.reserve(std::max<std::size_t>(1 << 16, bytes.size() * 2));
    const std::size_t room = bytes.capacity() - bytes.size();
    const std::size_t used = bytes.size();
    bytes.resize(bytes.capacity());
    const ssize_t got = ::read(fd, bytes.data() + used, room);
    bytes.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why.system(errno);
      return false;
    }
    if (got == 0) return true;
    if (bytes.size() > files::INPUT_SIZE_MAX) {
      why.add("too large (more than ").add(files::INPUT_SIZE_MAX).add(" bytes can be coded)");
      return false;
    }
  }
}

bool read_file(const std::string& name, std::vector<std::uint8_t>& bytes, files::Reason& why) {
  files::Input input;
  if (!input.open(name.c_str(), why)) return false;
  bytes.resize(static_cast<std::size_t>(input.size()));
  return input.read_all(bytes.data(), why);
}

// A name as Python's urllib.parse.quote(name, safe="") writes it: letters, digits and
// "_.-~" as they are, every other byte as %XX. Two names never give the same output.
std::string percent_encoded(const std::string& name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        std::strchr("_.-~", c) != nullptr) {
      out += c;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 15];
    }
  }
  return out;
}

const char* overwritten(const files::Output& output, const Inputs& inputs) {
  if (files::same_regular_file(output.existing(), inputs.table)) return STANDARD_OUTPUT;
  for (std::size_t k = 0; k < inputs.identities.size(); ++k)
    if (files::same_regular_file(output.existing(), inputs.identities[k])) return inputs.names[k].c_str();
  return nullptr;
}

void write_output(files::Output& output, const std::string& name, const std::string& text) {
  files::Reason why;
  if (!output.write_whole(text.data(), text.size(), why)) fail(EXIT_OUTPUT, name, why.text());
}

void check_output(files::Output& output, const std::string& name, const Inputs& inputs) {
  files::Reason why;
  if (!output.resolve(name.c_str(), why)) fail(EXIT_OUTPUT, name, why.text());
  if (const char* other = overwritten(output, inputs)) refuse(name, other);
}

std::string read_whole(const std::string& name) {
  files::Reason why;
  std::vector<std::uint8_t> bytes;
  if (name == "-" ? !read_stream(STDIN_FILENO, bytes, why) : !read_file(name, bytes, why))
    fail(EXIT_INPUT, name, why.text());
  return {bytes.begin(), bytes.end()};
}

// ---- The names to study

std::vector<std::string> names_from(const std::string& list_name, std::vector<std::string>& bad_names) {
  const std::string list = read_whole(list_name);
  std::vector<std::string> names;
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find('\0', start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  // as GNU du and wc: an empty name, or "-" while the list itself is standard input, is
  // that entry's error
  for (const std::string& name : names) {
    if (name.empty()) bad_names.push_back("invalid zero-length file name");
    else if (name == "-" && list_name == "-") bad_names.push_back("when reading file names from standard input, no file name of '-' allowed");
    else bad_names.emplace_back();
  }
  return names;
}

}  // namespace reachback::study::program
