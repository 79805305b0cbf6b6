// reachback-study, the corpus: the files named, read into the engine's pages, and their
// rows as the engine hands their figures on.
#include "study/program/corpus.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "study/program/program.h"

namespace reachback::study::program {

namespace {

// An input that cannot be read, for its row and its line: the layer's status for `why`
// (INPUT, or MEMORY for a shortage) and its reason.
LoadFailure input_failure(const files::Reason& why) {
  return {files::status_of(why, exit_status::INPUT), why.text()};
}

// The engine's pages as the layer's Room: what read_whole reads lands in them, and a
// shortage is told apart from a failure of the file.
class PagesRoom final : public files::Room {
 public:
  explicit PagesRoom(Bytes& bytes) : bytes_(bytes) {}
  std::uint8_t* grow(std::size_t size, std::size_t kept) override {
    bytes_.resize(kept);  // what reserve() keeps
    std::uint8_t* const room = bytes_.reserve(size);
    short_of_memory_ = short_of_memory_ || room == nullptr;
    return room;
  }
  bool short_of_memory() const { return short_of_memory_; }

 private:
  Bytes& bytes_;
  bool short_of_memory_ = false;
};

// A file to study, whole, into the engine's pages (see corpus.h); false with its failure.
bool read_file(const char* name, std::uint64_t size_max, Bytes& bytes, LoadFailure& failure) {
  files::Input input;
  files::Reason why;
  PagesRoom room(bytes);
  std::size_t size = 0;
  if (input.open_codable(name, why) && files::read_whole(input, size_max, room, size, why)) {
    bytes.resize(size);
    return true;
  }
  failure = room.short_of_memory() ? LoadFailure{exit_status::MEMORY, NO_MEMORY_TO_STUDY} : input_failure(why);
  return false;
}

// Bytes already in memory (standard input's) copied into the engine's pages.
bool copy_into(const files::Contents& from, Bytes& bytes, LoadFailure& failure) {
  std::uint8_t* const room = bytes.reserve(from.size());
  if (room == nullptr && from.size() != 0) {
    failure = {exit_status::MEMORY, NO_MEMORY_TO_STUDY};
    return false;
  }
  std::copy(from.data(), from.data() + from.size(), room);
  bytes.resize(from.size());
  return true;
}

}  // namespace

void read_standard_input(StandardInput& standard_input, std::uint64_t size_max) {
  files::Input input;
  files::Reason why;
  if (!input.adopt(STDIN_FILENO, why) ||
      !files::read_whole(input, size_max, standard_input.contents, why))
    standard_input.failure =
        why.error() == ENOMEM ? LoadFailure{exit_status::MEMORY, NO_MEMORY_TO_STUDY} : input_failure(why);
}

bool FilesCorpus::load(std::size_t k, Bytes& bytes, LoadFailure& failure) {
  if (const char* why = named_.entry_failure(k)) {
    failure = {exit_status::INPUT, why};
    return false;
  }
  if (!named_.reads_stdin(k)) return read_file(named_.names.c_str(k), size_max_, bytes, failure);
  if (standard_input_.failure.status != 0) {
    failure = standard_input_.failure;
    return false;
  }
  return copy_into(standard_input_.contents, bytes, failure);
}

void FilesCorpus::positions(std::size_t k, std::size_t pair, std::size_t pairs, const Positions& those) {
  try {
    positions_->add(k, named_.names[k], pair, pairs, those);
  } catch (const std::bad_alloc&) {
    out_of_memory();
  }
}

void FilesCorpus::finished(std::size_t k, std::vector<FileFigures>& figures) {
  const std::lock_guard<std::mutex> lock(mutex_);
  try {
    const std::string name(named_.names[k]);
    const std::string* printed = nullptr;
    for (const FileFigures& pair : figures) {
      if (!pair.studied() && (printed == nullptr || *printed != pair.failure)) {
        bar_.hide();  // the line starts on a clean row
        print_failure(named_.named(k), pair.failure);
        printed = &pair.failure;
        status_ = std::max(status_, pair.failure_status);
      }
      sinks_.add(name, pair);
    }
    std::string path, why;
    int status = exit_status::SUCCESS;
    if (positions_ != nullptr && !positions_->written(k, path, why, status)) {
      bar_.hide();
      print_failure(path, why);
      status_ = std::max(status_, status);
    }
    if (sinks_.terminal()) bar_.hide();  // the rows go out at once, on a clean row
    sinks_.flush_when_due();
    bar_.file_done();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const files::ParseError& error) {  // figures that no table could hold: a broken invariant
    print_failure(named_.named(k), "the study's figures make no row of the tables (" + error.what + ")");
    std::abort();
  }
}

void FilesCorpus::tick() {
  bar_.tick();
  const std::lock_guard<std::mutex> lock(mutex_);
  sinks_.flush_when_due();
}

}  // namespace reachback::study::program
