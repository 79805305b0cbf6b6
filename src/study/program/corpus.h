// reachback-study, the corpus: the files named, as the engine takes them through its one
// interface (engine.h's Corpus): each read into the engine's pages when a worker asks for
// it, its positions handed to --positions, and its rows written as soon as it and every
// file before it are done.
//
// Read me first:
//  - A file to study costs one open, checked on its descriptor: a plain file is read as
//    the run reads book1 (its measured size, and then its end), anything else that can
//    be read (a pipe, a FIFO, a character device) to its end, straight into the engine's
//    pages. Standard input is read once, before the study, for the file "-".
//  - A file that cannot be read is its row's status and its own line on stderr, and the
//    study goes on; the program ends with the highest status its files met.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "files/files.h"
#include "study/engine/engine.h"
#include "study/program/names.h"
#include "study/program/positions.h"
#include "study/program/progress.h"
#include "study/program/sinks.h"

namespace reachback::study::program {

// Standard input, read whole for a file "-" before the study: it can be read only once.
struct StandardInput {
  files::Contents contents;
  LoadFailure failure;  // status 0: read
};
// Read up to `size_max` bytes: a longer input is refused as soon as it passes them.
void read_standard_input(StandardInput& standard_input, std::uint64_t size_max);

class FilesCorpus final : public Corpus {
 public:
  // All of them must outlive it; `positions` is null without --positions. A file of more
  // than `size_max` bytes is refused, a stream as soon as it passes them.
  FilesCorpus(const NamedFiles& named, const StandardInput& standard_input, PositionsFiles* positions, Sinks& sinks,
              Bar& bar, std::uint64_t size_max)
      : named_(named),
        standard_input_(standard_input),
        positions_(positions),
        sinks_(sinks),
        bar_(bar),
        size_max_(size_max) {}

  std::size_t file_count() const override { return named_.names.size(); }
  bool load(std::size_t k, Bytes& bytes, LoadFailure& failure) override;
  void positions(std::size_t k, std::size_t pair, std::size_t pairs, const Positions& those) override;
  void finished(std::size_t k, std::vector<FileFigures>& figures) override;
  void progress(std::uint64_t bytes) override { bar_.add_bytes(bytes); }

  // Now and then from a thread of its own: the bar, and the rows written so far.
  void tick();
  // The highest status the files met.
  int status() const { return status_; }

 private:
  const NamedFiles& named_;
  const StandardInput& standard_input_;
  PositionsFiles* positions_;
  Sinks& sinks_;
  Bar& bar_;
  std::uint64_t size_max_;
  std::mutex mutex_;
  int status_ = exit_status::SUCCESS;
};

}  // namespace reachback::study::program
