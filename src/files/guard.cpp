// Files, guard: inputs, standard output and outputs by device and inode, and outputs by
// their folder and name, in one table under one lock. The table is malloc'd and reports
// a shortage in its Reason: the run must be able to say it is out of memory even when
// nothing more can be had, an exception included.
#include "files/guard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace reachback::files {

namespace {

constexpr const char* SHORTAGE = "cannot allocate memory to check the outputs";
constexpr std::size_t FIRST_CELL_COUNT = 16;
constexpr std::size_t FIRST_TEXTS_CAPACITY = 1024;

// FNV-1a over the key's parts: 64-bit offset basis and prime.
std::uint64_t mix(std::uint64_t hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < size; ++k) hash = (hash ^ bytes[k]) * 0x100000001B3ull;
  return hash;
}

std::uint64_t hash_of(bool destination, dev_t device, ino_t inode, const char* base) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  hash = mix(hash, &destination, sizeof destination);
  hash = mix(hash, &device, sizeof device);
  hash = mix(hash, &inode, sizeof inode);
  if (destination) hash = mix(hash, base, std::strlen(base));
  return hash;
}

}  // namespace

Guard::Guard() : standard_output_(identity_of_descriptor(STDOUT_FILENO)) {}

Guard::~Guard() {
  std::free(texts_);
  std::free(cells_);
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

bool Guard::matches(const Cell& cell, const Key& key) const {
  return cell.used && cell.destination == key.destination && cell.device == key.device && cell.inode == key.inode &&
         (!key.destination || std::strcmp(texts_ + cell.base_at, key.base) == 0);
}

const char* Guard::find(const Key& key) const {
  if (cell_count_ == 0) return nullptr;
  const std::size_t mask = cell_count_ - 1;
  for (std::size_t at = hash_of(key.destination, key.device, key.inode, key.base) & mask; cells_[at].used;
       at = (at + 1) & mask)
    if (matches(cells_[at], key)) return texts_ + cells_[at].name_at;
  return nullptr;
}

// Twice the cells (16 at first), every used one moved to its place in the new table.
bool Guard::grow_cells(Reason& why) {
  const std::size_t count = cell_count_ == 0 ? FIRST_CELL_COUNT : 2 * cell_count_;
  auto* grown = static_cast<Cell*>(std::calloc(count, sizeof(Cell)));
  if (grown == nullptr) {
    why.system(ENOMEM, SHORTAGE);
    return false;
  }
  for (std::size_t k = 0; k < cell_count_; ++k) {
    const Cell& cell = cells_[k];
    if (!cell.used) continue;
    std::size_t at =
        hash_of(cell.destination, cell.device, cell.inode, cell.destination ? texts_ + cell.base_at : nullptr) &
        (count - 1);
    while (grown[at].used) at = (at + 1) & (count - 1);
    grown[at] = cell;
  }
  std::free(cells_);
  cells_ = grown;
  cell_count_ = count;
  return true;
}

bool Guard::insert(const Key& key, const char* name, Reason& why) {
  if (2 * (cells_used_ + 1) > cell_count_ && !grow_cells(why)) return false;  // at most half full
  Cell cell{true, key.destination, key.device, key.inode, 0, 0};
  if (!store(name, cell.name_at, why) || (key.destination && !store(key.base, cell.base_at, why))) return false;
  const std::size_t mask = cell_count_ - 1;
  std::size_t at = hash_of(key.destination, key.device, key.inode, key.base) & mask;
  while (cells_[at].used) at = (at + 1) & mask;
  cells_[at] = cell;
  ++cells_used_;
  return true;
}

bool Guard::add_input(const char* name, const Identity& identity, Reason& why) {
  if (!identity.exists || !identity.regular) return true;  // devices and pipes cannot be lost
  const Key file{false, identity.device, identity.inode, nullptr};
  const std::lock_guard<std::mutex> lock(mutex_);
  if (find(file) != nullptr) return true;  // the first name given for it stays
  return insert(file, name, why);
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

bool Guard::record(const Output& output, const char* name, Reason& why) {
  if (output.direct()) return true;  // a device or a pipe: never the same file
  const Identity& there = output.existing();
  const bool plain = there.exists && there.regular;
  const Key file{false, there.device, there.inode, nullptr};
  const Key destination{true, output.folder().device, output.folder().inode, output.base()};
  const std::lock_guard<std::mutex> lock(mutex_);
  const char* other = same_regular_file(there, standard_output_) ? "standard output" : nullptr;
  if (other == nullptr && plain) other = find(file);
  if (other == nullptr) other = find(destination);
  if (other != nullptr) {
    same_file_as(why, other);
    return false;
  }
  return (!plain || insert(file, name, why)) && insert(destination, name, why);
}

}  // namespace reachback::files
