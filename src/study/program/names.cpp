// reachback-study, the names: NameList, and the files the options name.
#include "study/program/names.h"

#include <unordered_set>

#include "study/program/program.h"
#include "study/tables/text.h"

namespace reachback::study::program {

namespace {

constexpr const char* EMPTY_NAME = "invalid zero-length file name";
constexpr const char* DASH_FROM_STDIN = "when reading file names from standard input, no file name of '-' allowed";

// A --files0-from list, whole, and the identity of what was read, for the guard.
NameList read_list(const std::string& name, files::Identity& identity) {
  files::Input input;
  open_input(name, input);
  identity = input.identity();
  files::Contents contents;
  files::Reason why;
  if (!files::read_whole(input, files::INPUT_SIZE_MAX, contents, why)) fail(exit_status::INPUT, name, why);
  return NameList::from_list(contents.text());
}

}  // namespace

void NameList::add(std::string_view name) {
  bytes_.append(name);
  ends_.push_back(bytes_.size());
  bytes_.push_back('\0');
}

NameList NameList::from_list(std::string_view bytes) {
  NameList names;
  names.bytes_.reserve(bytes.size() + 1);
  names.bytes_ = bytes;
  if (!names.bytes_.empty() && names.bytes_.back() != '\0') names.bytes_.push_back('\0');
  for (std::size_t at = 0; at < names.bytes_.size(); ++at)
    if (names.bytes_[at] == '\0') names.ends_.push_back(at);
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
  std::unordered_set<std::string_view> seen;
  for (std::size_t k = 0; k < named.names.size(); ++k)
    if (named.entry_failure(k) == nullptr && !seen.insert(named.names[k]).second)
      usage_error(quoted(named.names[k]) + " is given twice");
  for (const std::string& name : options.highlight)
    if (seen.count(name) == 0) usage_error("--highlight: " + quoted(name) + " names no file given");
  return named;
}

}  // namespace reachback::study::program
