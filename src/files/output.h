// Files, output: outputs replaced whole, as careful system tools write them.
//
//  - A name is walked by the kernel only, never by reading a link: the layer walks its
//    folder one name at a time (walk.h) and looks at the last name there. A link there
//    or on the way, in a folder that someone other than the runner may write, is
//    followed only where the runner or that folder's owner owns it (rules.h); then by
//    the kernel's own open of it (fs.protected_symlinks applies), and looked at again
//    after, so that a link swapped meanwhile is walked again. /proc/self/fd then names
//    the folder it led to, which is checked against the descriptor held (device and
//    inode); where that name is longer than PATH_MAX, the file is looked for, by its
//    inode, in the link's own folder.
//  - A plain file, or a name that holds nothing, is written into a private temporary in
//    the folder of the final file: unnamed (O_TMPFILE) where the file system allows,
//    else under a random name, created 0600. Once complete it takes the replaced file's
//    owner and group where the runner may set them and its permission bits (never
//    setuid, setgid or sticky), or 0666 less the umask for a new file; then it is named
//    and renamed into place with the cleanup signals blocked, so the name holds its
//    previous or its new complete bytes, never a mix. A link stays a link: the file at
//    its end is the one replaced.
//  - A link to a missing file: that file is made, if at all, by the kernel's own
//    open(O_CREAT) through the name, with all its checks. It is made empty and with no
//    permission bits when the output is resolved, and replaced like any other at the
//    end; it is removed again if the output does not complete.
//  - A device or a named pipe is opened for writing when the output is resolved, by that
//    same kernel open, and written directly; the open never blocks, so a named pipe with
//    no reader fails at once.
//  - Where the kernel would refuse the runner's open(O_CREAT) of an existing name in a
//    sticky folder (fs.protected_regular, fs.protected_fifos), the output is refused
//    too, whether it would be written into or replaced.
//  - Outputs in an OutputFolder never follow a name: whatever the name holds (a link, a
//    named pipe) is replaced itself, so that no write through the folder reaches a file
//    outside it. A plain file there keeps its owner and mode; another user's entry of a
//    sticky folder is refused where the kernel's open(O_CREAT) would refuse it.
//  - A failure, or any cleanup signal (process.h), removes the named files made so far.
#pragma once

#include <limits.h>
#include <sys/stat.h>

#include <cstddef>

#include "files/failure.h"
#include "files/identity.h"

namespace reachback::files {

// A folder that many outputs are written into, held open (a descriptor) from open() on:
// its name is walked once.
class OutputFolder {
 public:
  OutputFolder() = default;
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;
  ~OutputFolder();

  // Opens `path` one name at a time, as an output's folder is walked (walk.h), made
  // first (0777 less the umask) where nothing is there. It must be a folder.
  //  - A folder that open() made is pending, as the named files are: a failure or a
  //    cleanup signal (process.h) removes it after the files pending in it, where it is
  //    then empty. keep() or the destructor keeps it from then on; discard() removes it
  //    now where it is empty (a program that ends having written nothing in it).
  bool open(const char* path, Reason& why);
  int descriptor() const { return fd_; }
  // After open: the folder's device and inode.
  const Identity& identity() const { return identity_; }
  void keep();
  void discard();

 private:
  int fd_ = -1;
  Identity identity_;
  int made_in_fd_ = -1;  // where open() made it: the folder that holds it
  int slot_ = -1;        // its pending slot, while it is pending
};

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() {
    discard();
    release();
  }

  // Works out where `name` leads, as the kernel walks it, and what is there now. Writes
  // nothing; makes nothing but the empty file at the end of a link to a missing file, or
  // the descriptor of a device or a named pipe (see the top of this header). Where other
  // runs rename files into place at the same time, the walk is made again.
  bool resolve(const char* name, Reason& why);
  // `base`, a name in `folder`, never followed: what it holds is replaced itself.
  bool resolve_in(const OutputFolder& folder, const char* base, Reason& why);

  // After resolve: the file there now (not exists when there is none).
  const Identity& existing() const { return existing_; }
  // After resolve: a device or a named pipe, written directly.
  bool direct() const { return direct_; }
  // After resolve, unless direct: the final file's folder and its name there.
  const Identity& folder() const { return folder_; }
  const char* base() const { return base_; }

  // After resolve: a private temporary beside the final file (nothing to do when direct).
  bool open(Reason& why);
  bool write(const void* data, std::size_t size, Reason& why);
  // Gives the temporary its owner and mode, and puts it in place under its final name.
  bool commit(Reason& why);
  // After resolve: open, all of `data`, commit.
  bool write_whole(const void* data, std::size_t size, Reason& why);
  // Closes and removes the temporary, and the empty file made at a link's end; the final
  // name keeps what it held.
  void discard();

 private:
  enum class Walk { DONE, FAILED, CHANGED };
  Walk resolve_once(const char* name, Reason& why);
  Walk open_folder_of(const char* name, Reason& why);
  bool may_replace_here(const struct stat& entry, Reason& why) const;
  Walk take_plain_file(const struct stat& entry, Reason& why);
  Walk hold_existing(const struct stat& entry);
  Walk resolve_in_once(Reason& why);
  Walk open_in_place(const struct stat& entry, Reason& why);
  Walk follow_link(const struct stat& link, Reason& why);
  Walk refused_walk(int error, Reason& why);
  Walk locate(int fd, const struct stat& status, Reason& why);
  Walk locate_beside_link(const struct stat& status, Reason& why);
  Walk open_through_name(const struct stat* link, Reason& why);
  Walk hold_made_file(int fd, const struct stat& made, Reason& why);
  bool create_named(Reason& why);
  bool take_owner_and_mode(Reason& why);
  bool link_unnamed(const char* name, const struct stat& own, Reason& why);
  bool link_under_random_name(const struct stat& own, Reason& why);
  bool name_and_rename(Reason& why);
  void release();

  int fd_ = -1;               // the temporary, or a direct output
  int folder_fd_ = -1;        // the final file's folder (O_PATH), from resolve on
  int existing_fd_ = -1;      // the plain file there at resolve, held (O_PATH) so that its
                              // inode is not reused while outputs are compared
  bool direct_ = false;       // a device or a named pipe: written in place
  bool unnamed_ = false;      // an O_TMPFILE temporary, not linked yet
  int temporary_slot_ = -1;   // the named temporary, pending, or -1
  int placeholder_slot_ = -1; // the empty file made at a link's end, pending, or -1
  Identity existing_;
  Identity folder_;
  char base_[NAME_MAX + 1] = "";  // the final file's name in its folder
};

// A whole file at once, as Output writes it: a temporary file, then the rename.
bool write_whole(const char* name, const void* data, std::size_t size, Reason& why);

}  // namespace reachback::files
