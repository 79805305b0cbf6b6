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
//  - check_in() checks a name in an OutputFolder as admit_in() would, before anything is
//    written, but resolves nothing and remembers nothing: for the many outputs of one
//    folder (one per input) that a program checks after all its other outputs and
//    resolves only when it writes them (Output::resolve_in), each under a name of its
//    own there. It costs one fstatat and no memory.
//  - add_input_in() is for an input whose name lies in an OutputFolder, whatever that
//    name holds now: nothing yet (a file that an output of the folder would make), or a
//    link (which an output of the folder replaces, never follows). The input is then
//    known by its folder and name too, so that check_in() and admit_in() refuse that
//    name before the output makes it, and the input is never read from it.
//  - A refusal is the Reason "is the same file as OTHER; refusing to overwrite it", for
//    the output's own name; OTHER is the name the input or the other output was given to
//    the guard with. A shortage of memory is ENOMEM: the table grows with the inputs and
//    the outputs remembered, 24 bytes each (in a block that doubles), 8 to 16 more in its
//    index and a copy of the name (malloc, nothing thrown): a million inputs of 12-byte
//    names take about 45 MB.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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
  // The input `name`, where its last name lies in `folder` (its folder part leads there,
  // links followed as the kernel walks them), as an output there under that name would:
  // see above. False only for a shortage of memory.
  bool add_input_in(const OutputFolder& folder, const char* name, Reason& why);
  // After the inputs known at the start are added: false, with the refusal in `why`,
  // where standard output is one of them (the failure line names "standard output").
  bool check_standard_output(Reason& why) const;
  // Resolves `output` by `name` and admits it, or refuses it (see above).
  bool admit(Output& output, const char* name, Reason& why);
  // The same for `base` in `folder`; `name` is what refusals of later outputs call it.
  bool admit_in(Output& output, const OutputFolder& folder, const char* base, const char* name, Reason& why);
  // Refuses `base` in `folder` where admit_in() would, remembering nothing (see above).
  bool check_in(const OutputFolder& folder, const char* base, Reason& why) const;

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
  // One thing known, in the order added. Its texts: the name, then for a destination
  // the base, each with its terminator.
  struct Entry {
    dev_t device;
    ino_t inode;
    std::uint64_t text_at;  // in the text store; the top bit marks a destination
  };
  static constexpr std::uint64_t DESTINATION = std::uint64_t{1} << 63;
  static_assert(sizeof(Entry) == 24, "what the header promises per input");

  bool record(const Output& output, const char* name, Reason& why);
  // The name of what `there` (in `folder`, as `base`) would land on, or null; the lock held.
  const char* clash(const Identity& there, const Identity& folder, const char* base) const;
  // The index cell of `key`: the one that holds it, or the free one where it would go.
  // The index is not empty.
  std::uint32_t* cell_of(const Key& key) const;
  // The name of what `key` holds, or null.
  const char* find(const Key& key) const;
  // `key` under `name`, unless it is known already (then its first name stays).
  bool insert(const Key& key, const char* name, Reason& why);
  Key key_of(const Entry& entry) const;
  bool grow_index(Reason& why);
  bool grow_entries(Reason& why);
  // `text` copied into the text store: its offset there, or false for no memory.
  bool store(const char* text, std::size_t& at, Reason& why);

  mutable std::mutex mutex_;
  Identity standard_output_;
  char* texts_ = nullptr;  // names and bases, each with its terminator
  std::size_t texts_size_ = 0, texts_capacity_ = 0;
  Entry* entries_ = nullptr;
  std::size_t entry_count_ = 0, entry_capacity_ = 0;
  // Open addressing, linear probing, at most half full: entry k + 1 in each used cell,
  // 0 in a free one. index_size_ is 0 or a power of 2.
  std::uint32_t* index_ = nullptr;
  std::size_t index_size_ = 0;
};

}  // namespace reachback::files
