// reachback-study, the names: the files to study as the command line or a --files0-from
// list names them, kept compactly, with where they came from and why an entry of a list
// cannot be studied at all.
//
// Read me first:
//  - A name costs its own bytes, a NUL and an 8-byte offset, whatever the count of files.
//  - A --files0-from list is read whole, as GNU du reads one: NUL-separated names, an
//    empty name and (from standard input) a name of "-" refused for that entry alone.
//  - Each name is studied once: a name given twice, or a --highlight that names no file
//    given, is a usage error before anything is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "study/program/options.h"

namespace reachback::study::program {

class NameList {
 public:
  void add(std::string_view name);
  // The names of a NUL-separated list (a last NUL may be missing).
  static NameList from_list(std::string bytes);
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(bytes_).substr(begin(k), static_cast<std::size_t>(ends_[k]) - begin(k));
  }
  const char* c_str(std::size_t k) const { return bytes_.data() + begin(k); }

 private:
  std::size_t begin(std::size_t k) const { return k == 0 ? 0 : static_cast<std::size_t>(ends_[k - 1]) + 1; }
  std::string bytes_;                 // every name followed by a NUL
  std::vector<std::uint64_t> ends_;  // where the NUL after name k stands
};

// The files to study, as named.
struct NamedFiles {
  NameList names;
  std::string list;              // the --files0-from list, or empty
  files::Identity list_identity;  // what the list was read from
  // File k is standard input: "-" given as an operand, or listed in a file.
  bool reads_stdin(std::size_t k) const { return names[k] == "-" && list != "-"; }
  // Why entry k of the list cannot be studied at all, as GNU du says it; null where it can.
  const char* entry_failure(std::size_t k) const;
  // What a file's failure line names: the file, or the list and the place of an empty name.
  std::string named(std::size_t k) const;
};

// The files that `options` name: its operands, or its --files0-from list read whole (a
// failure to read it is fail() with exit_status::INPUT, or MEMORY).
NamedFiles named_files(const Options& options);

}  // namespace reachback::study::program
