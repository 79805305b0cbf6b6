// reachback-study's inputs: the names of the files to study, kept compactly, and their
// bytes, read through the file layer (files/input.h), whose guard (files/guard.h) is
// given every input before anything is written.
//
// Read me first:
//  - A name costs its own bytes, a NUL and an 8-byte offset, whatever the count of files.
//  - A file to study costs one open, checked on its descriptor: a plain file is read as
//    the run reads book1 (its measured size, and then its end), anything else that can
//    be read (a pipe, a FIFO, a character device) to its end, straight into the study's
//    pages. A --files0-from list and standard input are read the same way into memory
//    of their own; --draw's tables are read as they stream by (draw.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "study/engine/engine.h"

namespace reachback::study::program {

// ---- Names

class NameList {
 public:
  void add(std::string_view name);
  // The names of a NUL-separated list (a last NUL may be missing).
  static NameList from_list(std::string_view bytes);
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t k) const;
  const char* c_str(std::size_t k) const { return bytes_.data() + begin(k); }

 private:
  std::size_t begin(std::size_t k) const { return k == 0 ? 0 : static_cast<std::size_t>(ends_[k - 1]) + 1; }
  std::string bytes_;                 // every name followed by a NUL
  std::vector<std::uint64_t> ends_;  // where the NUL after name k stands
};

// ---- Bytes

// A file to study, whole (see the top of this header), into the study's pages: `done`,
// `failed` with why, or `no_memory` where its pages cannot be had.
enum class Read { done, failed, no_memory };
Read read_input(const char* name, study::Bytes& bytes, files::Reason& why);
// Bytes already in memory (standard input's) copied into the study's pages; false where
// they cannot be had.
bool copy_into(const files::Contents& from, study::Bytes& bytes);

// A list or a table opened to be read to its end: standard input for "-", else the
// file, which may be a pipe or a FIFO. A failure is fail() with exit_status::INPUT.
void open_input(const std::string& name, files::Input& input);
// A --files0-from list, whole, and the identity of what was read, for the guard. A
// failure is fail() with exit_status::INPUT (or MEMORY).
NameList read_list(const std::string& name, files::Identity& identity);

}  // namespace reachback::study::program
