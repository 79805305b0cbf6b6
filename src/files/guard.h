// Files, guard: the one check, in all three programs, that no output lands on an input,
// on standard output or on another output, by device and inode, before the first byte of
// it is written.
//
//  - The guard knows standard output from its construction (make it after
//    prepare_process), and the inputs the program adds: files read, lists of names,
//    tables, standard input. An input is added by the identity of what the program opened
//    or will open; only plain files count, as devices and pipes cannot be lost.
//  - admit() resolves an output (Output::resolve) and refuses it where the file there
//    now is an input, standard output or an output admitted before, or where it would
//    land on an output admitted before whether or not that file exists yet (two names
//    for one destination: the same folder and name). An admitted output is remembered,
//    so later outputs are checked against it too.
//  - admit_in() is the same for a name in an OutputFolder. Both may be called from any
//    thread at any time (one lock), so that outputs made later by worker threads are
//    checked against everything as well.
//  - A refusal is the Reason "is the same file as OTHER; refusing to overwrite it", for
//    the output's own name; OTHER is the name the input or the other output was given to
//    the guard with. A shortage of memory (its table grows with the outputs and inputs,
//    about 100 bytes and a name each; malloc, nothing thrown) is ENOMEM.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>

#include "files/failure.h"
#include "files/identity.h"
#include "files/output.h"

namespace reachback::files {

class Guard {
 public:
  Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard();

  // An input, by the identity of what the program opened or will open, under `name`.
  // False only for a shortage of memory.
  bool add_input(const char* name, const Identity& identity, Reason& why);
  // After the inputs known at the start are added: false, with the refusal in `why`,
  // where standard output is one of them (the failure line names "standard output").
  bool check_standard_output(Reason& why) const;
  // Resolves `output` by `name` and admits it, or refuses it (see above).
  bool admit(Output& output, const char* name, Reason& why);
  // The same for `base` in `folder`; `name` is what refusals of later outputs call it.
  bool admit_in(Output& output, const OutputFolder& folder, const char* base, const char* name, Reason& why);

 private:
  // What the guard knows, each under the name it was given: a plain file by its device
  // and inode, or an output's destination by its folder's device and inode and its name
  // there (`base`).
  struct Key {
    bool destination;
    dev_t device;
    ino_t inode;
    const char* base;  // destinations only
  };
  // A cell of the table: open addressing, linear probing, at most half full.
  struct Cell {
    bool used;
    bool destination;
    dev_t device;
    ino_t inode;
    std::size_t base_at;  // in the text store, destinations only
    std::size_t name_at;  // in the text store
  };

  bool record(const Output& output, const char* name, Reason& why);
  // The name of what `key` holds, or null.
  const char* find(const Key& key) const;
  bool insert(const Key& key, const char* name, Reason& why);
  bool grow_cells(Reason& why);
  // `text` copied into the text store: its offset there, or false for no memory.
  bool store(const char* text, std::size_t& at, Reason& why);
  bool matches(const Cell& cell, const Key& key) const;

  mutable std::mutex mutex_;
  Identity standard_output_;
  char* texts_ = nullptr;  // names and bases, each with its terminator
  std::size_t texts_size_ = 0, texts_capacity_ = 0;
  Cell* cells_ = nullptr;
  std::size_t cell_count_ = 0, cells_used_ = 0;  // cell_count_ 0 or a power of 2
};

}  // namespace reachback::files
