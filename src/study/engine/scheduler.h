// The engine's scheduler: the files of a corpus on all the threads it can have, their
// results handed on in the order of the files, and the parallel loops of a large file
// joined by whichever threads are idle.
//
// Read me first:
//  - Members take the next file from one counter, at most `ahead` beyond the oldest file
//    not yet finished, so memory stays bounded and rows can be written while the study
//    goes on. No member ever waits for a batch of others: there are no batches.
//  - finish(k) runs for every file in the order of k, once k and every earlier file are
//    studied, one call at a time, on whichever member completed the prefix.
//  - A member studying a large file may open a parallel loop; members without a file of
//    their own (there are no more files, or the window is full) join it. The member
//    that opened it helps only its own loop, so a member's buffers are never used by two
//    files at once: a helper works in its own scratch.
//  - Idle members sleep on a condition variable: they do not spin.
//  - Each member thread started here has a stack of its own for signal handlers, so a
//    handler that asks for one (the file layer's cleanup) runs after a stack overflow in
//    a member too. The calling thread keeps what it has.
//  - A member that memory runs out for can retire: the others go on, and the file it had
//    goes back to be studied by another. The last member cannot retire.
//  - MemoryBudget, below, holds the members to the memory the study may use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

namespace reachback::study {

class Scheduler {
 public:
  // What study() says of a file.
  enum class Studied { done, retire };

  // Up to `threads` members, the calling thread counting as one; fewer when the system
  // will not start more.
  explicit Scheduler(unsigned threads) : wanted_(threads == 0 ? 1 : threads) {}
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Studies files 0 .. count - 1: study(k, member, last) -> Studied, then finish(k).
  // `last` is set when no other member is left to give the file to: study() must then
  // not retire. Returns once every file is finished, with the members' threads ended.
  // Members are numbered from 0 (the calling thread) to below capacity().
  template <class Study, class Finish>
  void run(std::size_t count, std::size_t ahead, Study&& study, Finish&& finish) {
    using StudyBody = std::remove_reference_t<Study>;
    using FinishBody = std::remove_reference_t<Finish>;
    run_files(
        count, ahead,
        [](void* context, std::size_t file, unsigned member, bool last) {
          return (*static_cast<StudyBody*>(context))(file, member, last);
        },
        &study, [](void* context, std::size_t file) { (*static_cast<FinishBody*>(context))(file); }, &finish);
  }
  unsigned capacity() const { return wanted_; }

  // From within study(k, member): body(item, helper) for every item in [0, count), by
  // `member` and whichever others are idle; returns once all are done. The first
  // exception a body throws is thrown here once the others are done.
  template <class Body>
  void parallel_for(unsigned member, std::size_t count, Body&& body) {
    using LoopBody = std::remove_reference_t<Body>;
    open_loop(
        member, count,
        [](void* context, std::size_t item, unsigned helper) { (*static_cast<LoopBody*>(context))(item, helper); },
        &body);
  }

 private:
  using StudyCall = Studied (*)(void*, std::size_t, unsigned, bool);
  using FinishCall = void (*)(void*, std::size_t);
  using ItemCall = void (*)(void*, std::size_t, unsigned);

  // A loop's items are taken by an atomic counter, not under the mutex: a large file's
  // step has hundreds of items, and many members take them at once.
  struct Loop {
    ItemCall call;
    void* context;
    std::size_t count;
    std::atomic<std::size_t> next{0};  // the next item to take; count or more: none left
    unsigned helpers = 0;              // members inside it, its opener included (mutex)
    std::exception_ptr error;          // the first a body threw (mutex)
  };

  void run_files(std::size_t count, std::size_t ahead, StudyCall study, void* study_context, FinishCall finish,
                 void* finish_context);
  void member_loop(unsigned member);
  // One unit of work for `member`, waiting for one while there is none; false once the
  // run is over for it.
  bool work_once(unsigned member, std::unique_lock<std::mutex>& lock);
  bool study_file(std::size_t k, unsigned member, std::unique_lock<std::mutex>& lock);
  void close(Loop& loop);
  void help(Loop& loop, unsigned member, std::unique_lock<std::mutex>& lock);
  void complete(std::size_t k, std::unique_lock<std::mutex>& lock);
  void open_loop(unsigned member, std::size_t count, ItemCall call, void* context);
  bool can_take_file() const;
  void wake_all();

  unsigned wanted_;

  std::mutex mutex_;
  std::condition_variable wake_;       // members with nothing to do
  std::condition_variable loop_done_;  // a loop's opener, for its helpers
  unsigned sleeping_ = 0;

  StudyCall study_ = nullptr;
  void* study_context_ = nullptr;
  FinishCall finish_ = nullptr;
  void* finish_context_ = nullptr;
  std::size_t count_ = 0, ahead_ = 1;
  std::size_t next_file_ = 0;          // the next file never taken
  std::size_t finished_ = 0;           // files 0 .. finished_ - 1 are finished
  std::vector<std::size_t> returned_;  // files a retiring member gave back
  std::vector<bool> studied_;          // by k % ahead: studied, not yet finished
  bool writing_ = false;               // a member is running finish()
  unsigned active_ = 0;                // members that have not retired
  std::vector<Loop*> loops_;           // open loops, some perhaps with no items left
  std::exception_ptr error_;           // the first study() threw
};

// The memory the members may hold at once, for their files' bytes and buffers: each
// takes what its file will need before it makes it, from an estimate, since the
// kernel's overcommit lets an allocation succeed that it later kills the process for.
//
// Read me first:
//  - A member whose file does not fit beside what the others hold waits until they give
//    theirs back. The member with the oldest file not yet finished never waits, nor does
//    the one with the oldest file among the waiters when every member holding any is
//    waiting too: the study always goes on, at worst past the budget by that one file.
//  - What a member holds goes back, all of it, when its file is done.
class MemoryBudget {
 public:
  MemoryBudget(std::uint64_t limit, unsigned members)
      : limit_(limit), held_(members, 0), waiting_(members, NOT_WAITING) {}
  std::uint64_t limit() const { return limit_; }
  // `bytes` more for `member`, which studies file k: once they fit, or once it may not wait.
  void take(unsigned member, std::size_t k, std::uint64_t bytes);
  void give_back(unsigned member);
  // Files 0 .. k are finished.
  void finished(std::size_t k);

 private:
  static constexpr std::size_t NOT_WAITING = SIZE_MAX;
  bool may_go(unsigned member, std::size_t k, std::uint64_t bytes) const;

  std::uint64_t limit_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t used_ = 0;
  std::vector<std::uint64_t> held_;     // by member
  std::vector<std::size_t> waiting_;    // by member: the file it waits with, or NOT_WAITING
  std::size_t oldest_ = 0;              // the first file not finished
};

}  // namespace reachback::study
