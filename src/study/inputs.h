// reachback-study's inputs: the names of the files to study, kept compactly, their bytes,
// and the one guard that keeps every output off every input and off every other output.
//
// Read me first:
//  - A name costs its own bytes, a NUL and an 8-byte offset, whatever the count of files.
//  - A file to study is read whole: a plain file as the run reads book1 (its measured
//    size, and then its end), anything else that can be read (a pipe, a FIFO, a
//    character device) to its end. So are a --files0-from list and --draw's tables.
//  - The guard is given every input and every output before anything is written, and
//    refuses (one line, exit 2) an output that would land on an input (a file studied,
//    the list, a table to draw), on standard output or on another output, the
//    positions files included, by device and inode where the file exists and by folder
//    and name where it does not yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/files.h"
#include "study/study.h"

namespace reachback::study::program {

// ---- Names

class NameList {
 public:
  void add(std::string_view name);
  // The names of a NUL-separated list, its bytes taken over (a last NUL may be missing).
  static NameList from_list(std::string&& bytes);
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t k) const;
  const char* c_str(std::size_t k) const { return bytes_.data() + begin(k); }

 private:
  std::size_t begin(std::size_t k) const { return k == 0 ? 0 : static_cast<std::size_t>(ends_[k - 1]) + 1; }
  std::string bytes_;                 // every name followed by a NUL
  std::vector<std::uint64_t> ends_;  // where the NUL after name k stands
};

// ---- Bytes

// All of a descriptor, to its end, up to what a 32-bit input_size counts.
bool read_stream(int fd, std::vector<std::uint8_t>& bytes, files::Reason& why);
// A file to study, whole (see the top of this header), into the study's pages: `done`,
// `failed` with why, or `no_memory` where its pages cannot be had.
enum class Read { done, failed, no_memory };
Read read_input(const char* name, study::Bytes& bytes, files::Reason& why);
// `size` bytes copied into the study's pages; false where they cannot be had.
bool copy_into(const std::vector<std::uint8_t>& from, study::Bytes& bytes);
// A whole list or table, or standard input for "-", or a failure (exit_status::INPUT).
std::string read_whole(const std::string& name);

// A table opened for reading to its end: standard input for "-", else the file, which
// may be a pipe or a FIFO. A failure is fail() with exit_status::INPUT.
int open_table(const std::string& name);

// ---- The guard

class Guard {
 public:
  // Standard output, which then counts as an output: refused where it is an input.
  explicit Guard(bool standard_output_carries_rows = true);
  // An input and its identity; `name` must outlive the guard. Refused where standard
  // output carries rows and is that file.
  void input(std::string_view name, const files::Identity& identity);
  // input() for a name (links followed), with its size where it is a plain file (else 0).
  std::uint64_t input_named(std::string_view name, const char* path);
  // An output that has been resolved: refused where it lands on an input, on standard
  // output or on an output added before.
  void output(const files::Output& output, const std::string& name);
  // The positions files DIR/NAME.tsv of `names`, against every input and output added
  // before; DIR exists.
  void positions(const std::string& folder, const NameList& names);

 private:
  struct Key {
    dev_t device;
    ino_t inode;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return std::hash<std::uint64_t>()(key.inode * 31 + key.device); }
  };
  void check_against(const files::Identity& identity, const std::string& name) const;

  bool standard_output_ = true;
  files::Identity stdout_;
  std::unordered_map<Key, std::string_view, KeyHash> inputs_;  // plain files only: only they can be lost
  std::vector<const files::Output*> outputs_;
  std::vector<std::string> output_names_;
};

// The positions file of a name: DIR/NAME.tsv, NAME percent-encoded.
std::string positions_path(const std::string& folder, std::string_view name);

}  // namespace reachback::study::program
