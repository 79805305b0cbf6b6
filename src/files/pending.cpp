// Files, inside: the registry of pending named files, shared by every thread and read by
// the signal handler. Its state is this file's alone.
#include "files/pending.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include "files/system.h"

namespace reachback::files::pending {

namespace {

constexpr int SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_READY = 2;
// An output holds at most two at once: the empty file at a link's end and its temporary.
constexpr int SLOTS_PER_OUTPUT = 2;

struct Slot {
  int folder_fd;
  dev_t device;
  ino_t inode;
  bool is_folder;  // an empty folder's removal, after the files'
  char name[NAME_SIZE];
};

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the states");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets the end");
static_assert(sizeof(std::atomic<int>) == sizeof(int) && alignof(Slot) <= alignof(std::max_align_t),
              "a mapped room holds the states, then the slots");
constexpr int BUILT_IN_SLOTS = SLOTS_PER_OUTPUT * BUILT_IN_OUTPUTS;
std::atomic<int> built_in_states[BUILT_IN_SLOTS];
Slot built_in_slots[BUILT_IN_SLOTS];
// The states apart from the slots, so that a scan touches 4 bytes a slot. Set once, by
// reserve(), before any thread or signal handler reads them.
std::atomic<int>* states = built_in_states;
Slot* slots = built_in_slots;
int slot_count = BUILT_IN_SLOTS;
std::atomic<bool> ending{false};

// How long discard_all waits, in all, for slots that other threads are filling: 1 s in
// steps of 100 us. A thread holds a slot FILLING for one system call or two; only a
// stopped thread (a debugger) makes the wait run out.
constexpr int SETTLE_STEPS_MAX = 10000;
constexpr long SETTLE_STEP_NS = 100000;

// Removes the slot's file if its name still holds the inode that was made there (a folder
// only where it is empty: rmdir refuses any other).
void remove_file(const Slot& slot) {
  struct stat now;
  if (::fstatat(slot.folder_fd, slot.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == slot.device &&
      now.st_ino == slot.inode)
    ::unlinkat(slot.folder_fd, slot.name, slot.is_folder ? AT_REMOVEDIR : 0);
}

}  // namespace

bool reserve(int outputs, Reason& why) {
  const int count = SLOTS_PER_OUTPUT * outputs;
  if (count <= BUILT_IN_SLOTS) return true;
  // the states first, then the slots at a multiple of the slots' alignment
  const auto wanted = static_cast<std::size_t>(count);
  const std::size_t states_bytes = (wanted * sizeof(int) + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  const std::size_t bytes = states_bytes + wanted * sizeof(Slot);
  void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) {
    why.system(ENOMEM, "cannot allocate memory for the outputs that may be pending at once");
    return false;
  }
  auto* const mapped = static_cast<std::atomic<int>*>(room);
  for (int k = 0; k < count; ++k) new (mapped + k) std::atomic<int>(SLOT_FREE);
  states = mapped;
  slots = reinterpret_cast<Slot*>(static_cast<char*>(room) + states_bytes);
  slot_count = count;
  return true;
}

int claim(Reason& why) {
  for (int k = 0; k < slot_count; ++k) {
    int expected = SLOT_FREE;
    if (!states[k].compare_exchange_strong(expected, SLOT_FILLING)) continue;
    // seq_cst on both sides: either discard_all sees this slot FILLING and waits for it,
    // or this thread sees the end and creates nothing
    if (ending.load()) {
      states[k].store(SLOT_FREE);
      why.add("the program is ending");
      return -1;
    }
    return k;
  }
  why.add("too many outputs open at once");
  return -1;
}

char* name_of(int slot) { return slots[slot].name; }

void mark_ready(int slot, int folder_fd, const struct stat& made, bool is_folder) {
  slots[slot].folder_fd = folder_fd;
  slots[slot].is_folder = is_folder;
  slots[slot].device = made.st_dev;
  slots[slot].inode = made.st_ino;
  states[slot].store(SLOT_READY);
}

void release(int slot, bool remove) {
  if (slot < 0) return;
  int expected = SLOT_READY;
  if (states[slot].compare_exchange_strong(expected, SLOT_FILLING)) {
    if (remove) remove_file(slots[slot]);
  } else if (expected != SLOT_FILLING) {
    return;  // discard_all took it, and removed its file
  }
  states[slot].store(SLOT_FREE);
}

void discard_all() {
  ending.store(true);
  int steps_left = SETTLE_STEPS_MAX;
  // the files first, then the folders, which are removed only once empty
  for (const bool folders : {false, true}) {
    for (int k = 0; k < slot_count; ++k) {
      // a slot another thread is filling: its file may exist already
      while (states[k].load() == SLOT_FILLING && steps_left > 0) {
        const timespec step{0, SETTLE_STEP_NS};
        nanosleep(&step, nullptr);
        --steps_left;
      }
      int expected = SLOT_READY;
      if (!states[k].compare_exchange_strong(expected, SLOT_FILLING)) continue;
      if (slots[k].is_folder != folders) {
        states[k].store(SLOT_READY);  // its turn comes
        continue;
      }
      remove_file(slots[k]);
      states[k].store(SLOT_FREE);
    }
  }
}

}  // namespace reachback::files::pending
