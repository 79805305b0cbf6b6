// Files, guard: inputs, standard output and outputs by device and inode, and outputs by
// their folder and name, in one table under one lock. The table is malloc'd and reports
// a shortage in its Reason: the run must be able to say it is out of memory even when
// nothing more can be had, an exception included.
#include "files/guard.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "files/system.h"

namespace reachback::files {

namespace {

constexpr const char* SHORTAGE = "cannot allocate memory to check the outputs";
constexpr std::size_t FIRST_INDEX_SIZE = 16;
constexpr std::size_t FIRST_ENTRY_CAPACITY = 8;
constexpr std::size_t FIRST_TEXTS_CAPACITY = 1024;
// An index cell holds entry k + 1 in 32 bits, so entry numbers stay below 2^32 - 1.
constexpr std::size_t ENTRIES_MAX = UINT32_MAX - 1;

// splitmix64's finaliser: each bit of x reaches every bit of the result.
std::uint64_t mixed(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// FNV-1a over a name: 64-bit offset basis and prime.
std::uint64_t name_hash(const char* text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (; *text != '\0'; ++text) hash = (hash ^ static_cast<unsigned char>(*text)) * 0x100000001B3ull;
  return hash;
}

}  // namespace

Guard::Guard() : standard_output_(identity_of_descriptor(STDOUT_FILENO)) {}

Guard::~Guard() {
  std::free(texts_);
  std::free(entries_);
  std::free(index_);
}

bool Guard::store(const char* text, std::size_t& at, Reason& why) {
  const std::size_t size = std::strlen(text) + 1;
  if (texts_capacity_ - texts_size_ < size) {
    std::size_t capacity = texts_capacity_ == 0 ? FIRST_TEXTS_CAPACITY : 2 * texts_capacity_;
    while (capacity - texts_size_ < size) capacity *= 2;
    void* grown = std::realloc(texts_, capacity);
    if (grown == nullptr) {
      why.system(ENOMEM, SHORTAGE);
      return false;
    }
    texts_ = static_cast<char*>(grown);
    texts_capacity_ = capacity;
  }
  std::memcpy(texts_ + texts_size_, text, size);
  at = texts_size_;
  texts_size_ += size;
  return true;
}

namespace {

// Files made one after another mostly have consecutive inode numbers, and a program adds
// them in that order: each run of RUN_CELLS of them (inode / RUN_CELLS the same) takes
// consecutive cells, in one cache line of the index, and the runs are spread by a mix of
// the rest. Only where a key starts its probe depends on this, never what is found.
constexpr unsigned RUN_BITS = 4;  // 16 cells of 4 bytes: a 64-byte line
constexpr std::uint64_t RUN_CELLS = std::uint64_t{1} << RUN_BITS;

std::uint64_t hash_of(bool destination, dev_t device, ino_t inode, const char* base) {
  const auto number = static_cast<std::uint64_t>(inode);
  const std::uint64_t run = mixed(mixed(static_cast<std::uint64_t>(device)) ^ (number >> RUN_BITS));
  const std::uint64_t hash = (run << RUN_BITS) | (number & (RUN_CELLS - 1));
  return destination ? mixed(hash ^ name_hash(base)) : hash;
}

}  // namespace

Guard::Key Guard::key_of(const Entry& entry) const {
  const bool destination = (entry.text_at & DESTINATION) != 0;
  const char* name = texts_ + (entry.text_at & ~DESTINATION);
  return Key{destination, entry.device, entry.inode, destination ? name + std::strlen(name) + 1 : nullptr};
}

std::uint32_t* Guard::cell_of(const Key& key) const {
  const std::size_t mask = index_size_ - 1;
  std::size_t at = hash_of(key.destination, key.device, key.inode, key.base) & mask;
  for (; index_[at] != 0; at = (at + 1) & mask) {
    const Entry& entry = entries_[index_[at] - 1];
    if (entry.device != key.device || entry.inode != key.inode) continue;
    const Key known = key_of(entry);
    if (known.destination == key.destination && (!key.destination || std::strcmp(known.base, key.base) == 0)) break;
  }
  return index_ + at;
}

const char* Guard::find(const Key& key) const {
  if (index_size_ == 0) return nullptr;
  const std::uint32_t held = *cell_of(key);
  return held == 0 ? nullptr : texts_ + (entries_[held - 1].text_at & ~DESTINATION);
}

// Twice the cells (16 at first), every entry put in its place in the new index.
bool Guard::grow_index(Reason& why) {
  const std::size_t size = index_size_ == 0 ? FIRST_INDEX_SIZE : 2 * index_size_;
  auto* grown = static_cast<std::uint32_t*>(std::calloc(size, sizeof(std::uint32_t)));
  if (grown == nullptr) {
    why.system(ENOMEM, SHORTAGE);
    return false;
  }
  for (std::size_t k = 0; k < entry_count_; ++k) {
    const Key key = key_of(entries_[k]);
    std::size_t at = hash_of(key.destination, key.device, key.inode, key.base) & (size - 1);
    while (grown[at] != 0) at = (at + 1) & (size - 1);
    grown[at] = static_cast<std::uint32_t>(k + 1);  // k < ENTRIES_MAX
  }
  std::free(index_);
  index_ = grown;
  index_size_ = size;
  return true;
}

bool Guard::grow_entries(Reason& why) {
  const std::size_t capacity = entry_capacity_ == 0 ? FIRST_ENTRY_CAPACITY : 2 * entry_capacity_;
  void* grown = entry_count_ < ENTRIES_MAX ? std::realloc(entries_, capacity * sizeof(Entry)) : nullptr;
  if (grown == nullptr) {
    why.system(ENOMEM, SHORTAGE);
    return false;
  }
  entries_ = static_cast<Entry*>(grown);
  entry_capacity_ = capacity;
  return true;
}

bool Guard::insert(const Key& key, const char* name, Reason& why) {
  if (entry_count_ == entry_capacity_ && !grow_entries(why)) return false;
  if (2 * (entry_count_ + 1) > index_size_ && !grow_index(why)) return false;  // at most half full
  std::uint32_t* const cell = cell_of(key);
  if (*cell != 0) return true;  // known already: the first name given for it stays
  std::size_t name_at = 0, base_at = 0;
  if (!store(name, name_at, why) || (key.destination && !store(key.base, base_at, why))) return false;
  entries_[entry_count_] = Entry{key.device, key.inode, name_at | (key.destination ? DESTINATION : 0)};
  *cell = static_cast<std::uint32_t>(++entry_count_);
  return true;
}

bool Guard::add_input(const char* name, const Identity& identity, Reason& why) {
  if (!identity.exists || !identity.regular) return true;  // devices and pipes cannot be lost
  const std::lock_guard<std::mutex> lock(mutex_);
  return insert(Key{false, identity.device, identity.inode, nullptr}, name, why);
}

bool Guard::add_input_in(const OutputFolder& folder, const char* name, Reason& why) {
  // the name cut into its folder part and its last name: "a" is ./a, "/a" is in "/"
  const std::size_t size = std::strlen(name);
  const char* const slash = std::strrchr(name, '/');
  const char* const base = slash != nullptr ? slash + 1 : name;
  if (size >= PATH_MAX || base[0] == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0)
    return true;  // no file of the folder's: the input's own open fails, or finds a folder
  char folder_part[PATH_MAX] = ".";
  if (slash != nullptr) {
    const std::size_t length = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    std::memcpy(folder_part, name, length);
    folder_part[length] = '\0';
  }
  const Identity there = identity_of_path(folder_part);
  const Identity& held = folder.identity();
  if (!there.exists || there.device != held.device || there.inode != held.inode) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  return insert(Key{true, held.device, held.inode, base}, name, why);
}

bool Guard::check_standard_output(Reason& why) const {
  if (!standard_output_.exists || !standard_output_.regular) return true;
  const std::lock_guard<std::mutex> lock(mutex_);
  const char* input = find(Key{false, standard_output_.device, standard_output_.inode, nullptr});
  if (input == nullptr) return true;
  same_file_as(why, input);
  return false;
}

bool Guard::admit(Output& output, const char* name, Reason& why) {
  return output.resolve(name, why) && record(output, name, why);
}

bool Guard::admit_in(Output& output, const OutputFolder& folder, const char* base, const char* name, Reason& why) {
  return output.resolve_in(folder, base, why) && record(output, name, why);
}

const char* Guard::clash(const Identity& there, const Identity& folder, const char* base) const {
  const char* other = same_regular_file(there, standard_output_) ? "standard output" : nullptr;
  if (other == nullptr && there.exists && there.regular) other = find(Key{false, there.device, there.inode, nullptr});
  if (other == nullptr) other = find(Key{true, folder.device, folder.inode, base});
  return other;
}

bool Guard::record(const Output& output, const char* name, Reason& why) {
  if (output.direct()) return true;  // a device or a pipe: never the same file
  const Identity& there = output.existing();
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const char* other = clash(there, output.folder(), output.base())) {
    same_file_as(why, other);
    return false;
  }
  const bool plain = there.exists && there.regular;
  return (!plain || insert(Key{false, there.device, there.inode, nullptr}, name, why)) &&
         insert(Key{true, output.folder().device, output.folder().inode, output.base()}, name, why);
}

bool Guard::check_in(const OutputFolder& folder, const char* base, Reason& why) const {
  // what the name holds now, never followed, as resolve_in takes it; a name that cannot
  // be looked at is that output's own failure, met when it is resolved
  struct stat entry;
  const bool held = ::fstatat(folder.descriptor(), base, &entry, AT_SYMLINK_NOFOLLOW) == 0;
  const Identity there = held ? system::identity_from(entry) : Identity{};
  const std::lock_guard<std::mutex> lock(mutex_);
  if (const char* other = clash(there, folder.identity(), base)) {
    same_file_as(why, other);
    return false;
  }
  return true;
}

}  // namespace reachback::files
