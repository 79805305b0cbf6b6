// The study's workspaces: what one member keeps from file to file, and what a file that
// members study together keeps while they do.
//
// Read me first:
//  - A member is either studying a file of its own (and helping only that file's loops)
//    or idle (helping other members' loops). So its buffers come in two sets: the file's,
//    used only while it studies one, and its scratch, used only inside the items it runs.
//  - Buffers grow to the largest file seen and are kept: a corpus of small files maps
//    memory a few times, not once a file.
//  - What the items of a shared file leave behind for the file (the marks of its model's
//    parts, each helper's tally) lives in the file's Shared, never in a helper's scratch,
//    which the helper may use for another file the moment its item is done.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "coder/window.h"
#include "coder/step.h"
#include "model/model.h"
#include "study/engine/file_model.h"
#include "study/engine/pages.h"
#include "study/engine/tally.h"

namespace reachback::study {

// Rings of the window, on pages of their own (coder::WindowRings).
class Rings {
 public:
  // Room for `entries` at least: the pages' capacity, a power of two. False: no memory.
  bool size(std::uint32_t entries) {
    if (cum_.at_least(entries) == nullptr || worst_.at_least(entries) == nullptr) return false;
    mask_ = static_cast<std::uint32_t>(cum_.capacity() - 1);
    return true;
  }
  std::uint32_t mask() const { return mask_; }
  std::uint32_t* cum() { return cum_.get(); }
  std::uint32_t* worst() { return worst_.get(); }

 private:
  Pages<std::uint32_t> cum_, worst_;
  std::uint32_t mask_ = 0;
};

// The states, window lengths, reaches and costs of one file and one pair: the states and
// lengths of position i at [i & mask], a ring of a few blocks that the reach reads behind
// the pass, or every position's where they are kept (mask all ones).
struct Lines {
  Pages<std::uint32_t> codes;       // a state's of 32 bits or fewer
  Pages<std::uint64_t> wide_codes;  // a wider one's
  Pages<std::uint8_t> window_lengths;
  std::uint32_t mask = 0xFFFFFFFFu;
  Pages<std::uint16_t> reach;  // the whole file's, when its positions are kept
  Pages<std::uint32_t> reach_cost;
};

// The states of `lines` for a state rule (coder::NarrowState, ShortState or WideState).
template <class State>
Pages<typename State::Word>& codes_of(Lines& lines) {
  if constexpr (std::is_same_v<typename State::Word, std::uint32_t>)
    return lines.codes;
  else
    return lines.wide_codes;
}

// A member's scratch: what an item of a loop works in, and what it decodes lines in.
struct Scratch {
  std::uint16_t piece[coder::PIECE_SIZE_MAX];
  Pages<std::uint8_t> history;  // the reach's masks, cap of them
  Pages<std::uint16_t> reach;   // a block's, when the file keeps none
  Pages<std::uint32_t> reach_cost;
};

// What a file keeps while it is studied, alone or with help: its model, the lines of
// the pair at hand, the coding pass's rings (the window's, and the step records'), and
// its tally.
struct FileWork {
  FileModel model;
  FileModel::Contexts seen;
  Lines lines;
  Rings rings;
  Pages<coder::StepRecord> records;  // a ring of the positions' records, MIRRORED more
  std::uint32_t records_mask = 0;    // position q at q & records_mask
  Tally tally;
};

// What a file studied with help keeps besides.
struct Shared : FileWork {
  // its model marked and counted in parts, a few for each member that may help: the
  // merged model is the same for any number of parts
  std::vector<std::unique_ptr<FileModel>> part_models;
  std::vector<FileModel::Contexts> part_seen;
  std::vector<std::vector<std::uint32_t>> part_counts;
  Pages<model::Interval> intervals;  // the coding pipeline's two blocks
  Pages<std::uint32_t> costs;
  std::vector<std::unique_ptr<Tally>> tallies;  // by member, made by the member's first item
};

struct Member {
  Bytes bytes;  // the file it studies
  FileWork alone;  // the file's work when the member studies it alone
  std::unique_ptr<Shared> shared;  // made for the first file it studies with help
  Scratch scratch;
};

// Every member's buffers, each made by its member on first use, so that a team of many
// threads that a small corpus leaves idle takes no room for them.
class Members {
 public:
  explicit Members(unsigned count) : members_(count) {}
  // Member `member`'s, made now if need be (std::bad_alloc when it cannot be). Only the
  // member itself calls it for its own.
  Member& of(unsigned member) {
    if (!members_[member]) members_[member] = std::make_unique<Member>();
    return *members_[member];
  }
  // Gives a retiring member's buffers back.
  void release(unsigned member) { members_[member].reset(); }

 private:
  std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace reachback::study
