// reachback-study --positions=DIR, one file at a time on each thread.
#include "study/program/positions.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "files/files.h"
#include "study/tables/tables.h"
#include "study/tables/text.h"

namespace reachback::study::program {

std::string positions_base(std::string_view name) { return percent_encoded(name) + ".tsv"; }

std::string positions_path(const std::string& folder_name, std::string_view name) {
  return folder_name + "/" + positions_base(name);
}

struct PositionsFiles::File {
  files::Output output;
  std::string base, path, failure;
  int failure_status = exit_status::SUCCESS;
};

PositionsFiles::PositionsFiles(const files::OutputFolder& folder, std::string folder_name)
    : folder_(folder), folder_name_(std::move(folder_name)) {}
PositionsFiles::~PositionsFiles() = default;

PositionsFiles::File* PositionsFiles::file_of(std::size_t k, std::string_view name, bool opening) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!opening) {
    const auto found = files_.find(k);
    return found == files_.end() ? nullptr : found->second.get();
  }
  std::unique_ptr<File>& file = files_[k];
  file = std::make_unique<File>();
  file->base = positions_base(name);
  file->path = folder_name_ + "/" + file->base;
  return file.get();
}

namespace {

// The bytes a row takes at most after its pair's prefix: 3 numbers of 10 digits, each
// with its tab or line end.
constexpr std::size_t ROW_AFTER_PREFIX_MAX = 3 * 11 + 2;
// Rows are written out in blocks of about this size.
constexpr std::size_t WRITE_BYTES = std::size_t{1} << 20;

// Appends "32\t2\t3\t5\t1234\n" for position q; at most 5 numbers of 10 digits.
void append_row(std::vector<char>& out, const char* pair, std::size_t pair_size, const Positions& those,
                std::uint32_t q) {
  const std::size_t at = out.size();
  out.resize(at + pair_size + ROW_AFTER_PREFIX_MAX);
  char* cursor = out.data() + at;
  cursor = std::copy(pair, pair + pair_size, cursor);
  cursor = std::to_chars(cursor, out.data() + out.size(), those.window_lengths[q]).ptr;
  *cursor++ = '\t';
  cursor = std::to_chars(cursor, out.data() + out.size(), those.reach[q]).ptr;
  *cursor++ = '\t';
  if (those.reach_cost != nullptr) {
    cursor = std::to_chars(cursor, out.data() + out.size(), those.reach_cost[q]).ptr;
  } else {  // not measured
    *cursor++ = 'N';
    *cursor++ = 'A';
  }
  *cursor++ = '\n';
  out.resize(static_cast<std::size_t>(cursor - out.data()));
}

}  // namespace

void PositionsFiles::add(std::size_t k, std::string_view name, std::size_t pair, std::size_t pairs,
                         const Positions& those) {
  File* file = file_of(k, name, pair == 0);
  if (file == nullptr || !file->failure.empty()) return;
  files::Reason why;
  auto failed = [&] {
    file->failure = why.text();
    file->failure_status = files::status_of(why, exit_status::OUTPUT);
    file->output.discard();
  };
  if (pair == 0) {
    const std::string head = header_line(Table::positions);
    if (!file->output.resolve_in(folder_, file->base.c_str(), why) || !file->output.open(why) ||
        !file->output.write(head.data(), head.size(), why))
      return failed();
  }
  const std::string prefix = std::to_string(those.pair.state_bits) + "\t" + std::to_string(those.pair.order) + "\t";
  // room for the rows, up to a block: a small file's rows take a small block of the heap,
  // never a mapping of its own, whose unmapping would stop every thread (a TLB shootdown)
  std::vector<char> text;
  text.reserve(std::min<std::size_t>(WRITE_BYTES, those.count * (prefix.size() + ROW_AFTER_PREFIX_MAX)));
  for (std::uint32_t q = 0; q < those.count; ++q) {
    append_row(text, prefix.data(), prefix.size(), those, q);
    if (text.size() >= WRITE_BYTES - 64 || q + 1 == those.count) {
      if (!file->output.write(text.data(), text.size(), why)) return failed();
      text.clear();
    }
  }
  if (pair + 1 == pairs && !file->output.commit(why)) failed();
}

bool PositionsFiles::written(std::size_t k, std::string& path, std::string& why, int& status) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = files_.find(k);
  if (found == files_.end()) return true;
  const bool fine = found->second->failure.empty();
  path = found->second->path;
  why = found->second->failure;
  status = found->second->failure_status;
  files_.erase(found);
  return fine;
}

}  // namespace reachback::study::program
