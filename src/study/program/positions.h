// reachback-study --positions=DIR: for each file studied, DIR/NAME.tsv (NAME its name
// percent-encoded), one row per coded position and pair, pair after pair:
//   state_bits  order  window_length  reach  reach_cost_units
//   32          2      3              5      1234
// written by the thread that studies the file, into a private temporary that is put in
// place after the file's last pair. DIR is walked once and held (files::OutputFolder):
// whatever NAME.tsv holds there, a link too, is replaced itself, never followed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "files/files.h"
#include "study/engine/engine.h"

namespace reachback::study::program {

// The name of a file's positions file in DIR: NAME.tsv, NAME percent-encoded, so that
// two files never share one. Its path for failure lines: DIR/NAME.tsv.
std::string positions_base(std::string_view name);
std::string positions_path(const std::string& folder_name, std::string_view name);

class PositionsFiles {
 public:
  // `folder` opened as `folder_name`; it must outlive this.
  PositionsFiles(const files::OutputFolder& folder, std::string folder_name);
  ~PositionsFiles();
  // File k's positions for pair number `pair` of `pairs`, in pair order, all from one
  // thread: the file opens at pair 0 and is committed after the last. A failure stops
  // that file's positions and is kept for written().
  void add(std::size_t k, std::string_view name, std::size_t pair, std::size_t pairs, const Positions& those);
  // Once file k's pairs are all added: false, with its path, why and the status that
  // stands for (files::status_of: OUTPUT, or MEMORY), where its positions could not be
  // written.
  bool written(std::size_t k, std::string& path, std::string& why, int& status);

 private:
  struct File;
  File* file_of(std::size_t k, std::string_view name, bool opening);
  const files::OutputFolder& folder_;
  std::string folder_name_;
  std::mutex mutex_;
  std::unordered_map<std::size_t, std::unique_ptr<File>> files_;  // those in flight, or failed
};

}  // namespace reachback::study::program
