// A corpus held in memory, for driving the study's engine through its one interface
// (study/engine/engine.h) in tests and fuzz targets: it hands out the inputs, keeps every
// file's positions and figures, and checks the seam's promises as they are kept or broken
// (figures in the order of the files, one call at a time; positions pair after pair,
// before the figures).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "study/engine/engine.h"

namespace support {

class MemoryCorpus final : public reachback::study::Corpus {
 public:
  struct Kept {
    std::vector<std::uint8_t> window_lengths;
    std::vector<std::uint16_t> reach;
    std::vector<std::uint32_t> reach_cost;
  };
  struct File {
    std::vector<reachback::study::FileFigures> figures;  // one per pair
    std::vector<Kept> positions;                          // one per pair, when asked
  };

  explicit MemoryCorpus(std::vector<std::vector<std::uint8_t>> inputs)
      : inputs_(std::move(inputs)), files_(inputs_.size()) {}
  // once its study is over
  MemoryCorpus(MemoryCorpus&& done) noexcept
      : inputs_(std::move(done.inputs_)),
        files_(std::move(done.files_)),
        next_finished_(done.next_finished_),
        progress_(done.progress_.load()),
        broken_(std::move(done.broken_)) {}

  std::size_t file_count() const override { return inputs_.size(); }
  bool load(std::size_t k, reachback::study::Bytes& bytes, reachback::study::LoadFailure& failure) override {
    std::uint8_t* const room = bytes.reserve(inputs_[k].size());
    if (room == nullptr && !inputs_[k].empty()) {
      failure = {3, "cannot allocate memory to study it"};
      return false;
    }
    std::copy(inputs_[k].begin(), inputs_[k].end(), room);
    bytes.resize(inputs_[k].size());
    return true;
  }
  void positions(std::size_t k, std::size_t pair, std::size_t pairs, const reachback::study::Positions& those) override {
    File& file = files_[k];
    if (pair == 0) file.positions.clear();  // a file given to another member starts again
    if (pair != file.positions.size()) broken("positions out of order");
    file.positions.resize(pairs == 0 ? 0 : pair + 1);
    Kept& kept = file.positions[pair];
    kept.window_lengths.assign(those.window_lengths, those.window_lengths + those.count);
    kept.reach.assign(those.reach, those.reach + those.count);
    kept.reach_cost.assign(those.reach_cost, those.reach_cost + those.count);
  }
  void finished(std::size_t k, std::vector<reachback::study::FileFigures>& figures) override {
    if (inside_.exchange(true)) broken("finished() called from two threads at once");
    if (k != next_finished_) broken("figures out of order: " + std::to_string(k));
    ++next_finished_;
    files_[k].figures = figures;
    inside_ = false;
  }
  void progress(std::uint64_t work) override { progress_ += work; }

  const File& file(std::size_t k) const { return files_[k]; }
  std::size_t finished_count() const { return next_finished_; }
  std::uint64_t progress_total() const { return progress_; }
  // What the study broke of the seam's promises, empty when nothing.
  const std::string& broken() const { return broken_; }

 private:
  void broken(const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (broken_.empty()) broken_ = what;
  }

  std::vector<std::vector<std::uint8_t>> inputs_;
  std::vector<File> files_;
  std::atomic<bool> inside_{false};
  std::size_t next_finished_ = 0;
  std::atomic<std::uint64_t> progress_{0};
  std::mutex mutex_;
  std::string broken_;
};

}  // namespace support
