// reachback-study, the names: NameList, and the files the options name.
#include "study/program/names.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "study/program/program.h"
#include "study/tables/text.h"

namespace reachback::study::program {

namespace {

constexpr const char* EMPTY_NAME = "invalid zero-length file name";
constexpr const char* DASH_FROM_STDIN = "when reading file names from standard input, no file name of '-' allowed";

// Room in a string, for a list read straight into the names' own bytes.
class StringRoom final : public files::Room {
 public:
  explicit StringRoom(std::string& bytes) : bytes_(bytes) {}
  std::uint8_t* grow(std::size_t size, std::size_t kept) override {
    (void)kept;  // resize keeps what the string holds
    try {
      bytes_.resize(size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    } catch (const std::length_error&) {
      return nullptr;
    }
    return reinterpret_cast<std::uint8_t*>(bytes_.data());
  }

 private:
  std::string& bytes_;
};

// A --files0-from list, whole, and the identity of what was read, for the guard.
NameList read_list(const std::string& name, files::Identity& identity) {
  files::Input input;
  open_input(name, input);
  identity = input.identity();
  std::string bytes;
  StringRoom room(bytes);
  std::size_t size = 0;
  files::Reason why;
  if (!files::read_whole(input, files::INPUT_SIZE_MAX, room, size, why)) fail(exit_status::INPUT, name, why);
  bytes.resize(size);
  return NameList::from_list(std::move(bytes));
}

// The names that can be studied, in a table of their places in the list (at most half
// full, no allocation per name: a million names take milliseconds, not seconds, before
// the first row); a name given twice is a usage error, naming it.
class NameIndex {
 public:
  explicit NameIndex(const NamedFiles& named) : names_(named.names) {
    std::size_t size = 16;
    while (size < 2 * names_.size()) size *= 2;
    cells_.assign(size, 0);
    for (std::size_t k = 0; k < names_.size(); ++k) {
      if (named.entry_failure(k) != nullptr) continue;
      std::uint64_t& cell = cells_[slot_of(names_[k])];
      if (cell != 0) usage_error(quoted(names_[k]) + " is given twice");
      cell = k + 1;
    }
  }
  bool holds(std::string_view name) const { return cells_[slot_of(name)] != 0; }

 private:
  // where `name` is, or the free cell where it would go
  std::size_t slot_of(std::string_view name) const {
    std::size_t at = std::hash<std::string_view>{}(name) & (cells_.size() - 1);
    while (cells_[at] != 0 && names_[cells_[at] - 1] != name) at = (at + 1) & (cells_.size() - 1);
    return at;
  }
  const NameList& names_;
  std::vector<std::uint64_t> cells_;  // 0: free, else 1 + the name's place in the list
};

}  // namespace

void NameList::add(std::string_view name) {
  bytes_.append(name);
  ends_.push_back(bytes_.size());
  bytes_.push_back('\0');
}

NameList NameList::from_list(std::string bytes) {
  NameList names;
  names.bytes_ = std::move(bytes);
  if (!names.bytes_.empty() && names.bytes_.back() != '\0') names.bytes_.push_back('\0');
  names.ends_.reserve(static_cast<std::size_t>(std::count(names.bytes_.begin(), names.bytes_.end(), '\0')));
  for (const char* at = names.bytes_.data(), *end = at + names.bytes_.size(); at != end; ++at) {
    at = static_cast<const char*>(std::memchr(at, '\0', static_cast<std::size_t>(end - at)));
    names.ends_.push_back(static_cast<std::uint64_t>(at - names.bytes_.data()));
  }
  return names;
}

const char* NamedFiles::entry_failure(std::size_t k) const {
  if (list.empty()) return nullptr;
  if (names[k].empty()) return EMPTY_NAME;
  if (names[k] == "-" && list == "-") return DASH_FROM_STDIN;
  return nullptr;
}

std::string NamedFiles::named(std::size_t k) const {
  return names[k].empty() && !list.empty() ? list + ":" + std::to_string(k + 1) : std::string(names[k]);
}

NamedFiles named_files(const Options& options) {
  NamedFiles named;
  named.list = options.files0_from;
  if (!named.list.empty()) {
    if (!options.operands.empty())
      usage_error("extra operand " + quoted(options.operands.front()) +
                  "\nfile operands cannot be combined with --files0-from");
    named.names = read_list(named.list, named.list_identity);
  } else {
    if (options.operands.empty()) usage_error("missing file operand");
    for (const std::string& name : options.operands) named.names.add(name);
  }
  // each name once, so that no two rows of a table hold the same file and pair
  const NameIndex seen(named);
  for (const std::string& name : options.highlight)
    if (!seen.holds(name)) usage_error("--highlight: " + quoted(name) + " names no file given");
  return named;
}

}  // namespace reachback::study::program
