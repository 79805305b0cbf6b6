// reachback-study's inputs: names, and bytes through the file layer.
#include "study/program/inputs.h"

#include <unistd.h>

#include <algorithm>

#include "study/program/program.h"

namespace reachback::study::program {

// ---- Names

void NameList::add(std::string_view name) {
  bytes_.append(name);
  // The offset is taken before the NUL goes in, so it is where that NUL stands: "ab" and then "c"
  // give ends 2 and 4, and begin(1) is 3.
  ends_.push_back(bytes_.size());
  bytes_.push_back('\0');
}

NameList NameList::from_list(std::string_view bytes) {
  NameList names;
  names.bytes_.reserve(bytes.size() + 1);
  names.bytes_ = bytes;
  // An empty list stays empty and holds no name. "a" with or without its last NUL is one name, but
  // a second NUL after it makes a second, empty name.
  if (!names.bytes_.empty() && names.bytes_.back() != '\0') names.bytes_.push_back('\0');
  for (std::size_t at = 0; at < names.bytes_.size(); ++at)
    if (names.bytes_[at] == '\0') names.ends_.push_back(at);
  return names;
}

std::string_view NameList::operator[](std::size_t k) const {
  return std::string_view(bytes_).substr(begin(k), static_cast<std::size_t>(ends_[k]) - begin(k));
}

// ---- Bytes

namespace {

// The study's pages as the layer's Room: what read_whole reads lands in them, and a
// shortage is told apart from a failure of the file.
class PagesRoom final : public files::Room {
 public:
  explicit PagesRoom(study::Bytes& bytes) : bytes_(bytes) {}
  std::uint8_t* grow(std::size_t size, std::size_t kept) override {
    bytes_.resize(kept);  // what reserve() keeps
    std::uint8_t* const room = bytes_.reserve(size);
    // Once set this stays set, so read_input can still ask after read_whole has given up.
    short_of_memory_ = short_of_memory_ || room == nullptr;
    return room;
  }
  bool short_of_memory() const { return short_of_memory_; }

 private:
  study::Bytes& bytes_;
  bool short_of_memory_ = false;
};

}  // namespace

Read read_input(const char* name, study::Bytes& bytes, files::Reason& why) {
  files::Input input;
  PagesRoom room(bytes);
  std::size_t size = 0;
  // A file that does not open is never read, so grow() is not called and the last line answers
  // `failed`, not `no_memory`.
  if (input.open_codable(name, why) && files::read_whole(input, files::INPUT_SIZE_MAX, room, size, why)) {
    bytes.resize(size);
    return Read::done;
  }
  return room.short_of_memory() ? Read::no_memory : Read::failed;
}

bool copy_into(const files::Contents& from, study::Bytes& bytes) {
  std::uint8_t* const room = bytes.reserve(from.size());
  // Null means a shortage only where there are bytes to hold; an empty input needs no pages and
  // succeeds.
  if (room == nullptr && from.size() != 0) return false;
  std::copy(from.data(), from.data() + from.size(), room);
  bytes.resize(from.size());
  return true;
}

void open_input(const std::string& name, files::Input& input) {
  files::Reason why;
  // Only the exact name "-" is standard input; a file of that name can still be given as "./-".
  const bool opened = name == "-" ? input.adopt(STDIN_FILENO, why) : input.open_stream(name.c_str(), why);
  if (!opened) fail(exit_status::INPUT, name, why);
}

NameList read_list(const std::string& name, files::Identity& identity) {
  files::Input input;
  open_input(name, input);
  identity = input.identity();
  files::Contents contents;
  files::Reason why;
  if (!files::read_whole(input, files::INPUT_SIZE_MAX, contents, why)) fail(exit_status::INPUT, name, why);
  // The names take a copy of the bytes, since `contents` ends with this call.
  return NameList::from_list(contents.text());
}

}  // namespace reachback::study::program
