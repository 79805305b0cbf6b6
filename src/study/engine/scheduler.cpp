// The engine's scheduler: members, the window of files in flight, the in-order hand-over
// of results, and the parallel loops that idle members join.
#include "study/engine/scheduler.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <thread>

namespace reachback::study {

namespace {

// A member thread's own stack for signal handlers (sigaltstack), for as long as the
// thread lives, where it has none (a sanitizer may have given it one). A handler that
// asks for it (SA_ONSTACK, as the file layer's cleanup does) then runs even after the
// thread's own stack has run out; without one the kernel cannot deliver that fault and
// ends the process at once, with nothing cleaned up. 64 KiB, as the main thread's: the
// kernel's frame with every register file there is, and the handler's few calls. Where
// it cannot be had, the member works without one.
class SignalStack {
 public:
  SignalStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    void* const room = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (room == MAP_FAILED) return;
    stack_t ours{};
    ours.ss_sp = room;
    ours.ss_size = SIZE;
    if (sigaltstack(&ours, nullptr) != 0) {
      munmap(room, SIZE);
      return;
    }
    room_ = room;
  }
  ~SignalStack() {
    if (room_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    (void)sigaltstack(&off, nullptr);
    munmap(room_, SIZE);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  static constexpr std::size_t SIZE = std::size_t{64} << 10;
  void* room_ = nullptr;
};

}  // namespace

void Scheduler::run_files(std::size_t count, std::size_t ahead, StudyCall study, void* study_context,
                          FinishCall finish, void* finish_context) {
  study_ = study;
  study_context_ = study_context;
  finish_ = finish;
  finish_context_ = finish_context;
  count_ = count;
  ahead_ = std::max<std::size_t>(ahead, 1);
  studied_.assign(ahead_, false);
  next_file_ = finished_ = 0;
  returned_.clear();
  error_ = nullptr;
  active_ = 1;  // this thread
  // The members' stacks hold little (the buffers are mapped pages), so they take 1 MiB
  // of address space each rather than the system's 8: a limit on it (ulimit -v) leaves
  // room for more members and their buffers.
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    pthread_attr_setstacksize(&attributes, std::size_t{1} << 20);
    pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
  }
  std::vector<std::thread> threads;
  for (unsigned member = 1; member < wanted_; ++member) {
    // a shortage of threads or of memory for them leaves fewer members, not a failure
    try {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
      }
      threads.emplace_back([this, member] {
        const SignalStack signal_stack;
        member_loop(member);
      });
    } catch (const std::system_error&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      break;
    } catch (const std::bad_alloc&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      --active_;
      break;
    }
  }
  member_loop(0);
  for (std::thread& thread : threads) thread.join();
  if (error_) std::rethrow_exception(error_);
}

void Scheduler::member_loop(unsigned member) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (work_once(member, lock)) {
  }
}

bool Scheduler::can_take_file() const {
  return !returned_.empty() || (next_file_ < count_ && next_file_ < finished_ + ahead_);
}

void Scheduler::wake_all() {
  if (sleeping_ != 0) wake_.notify_all();
}

bool Scheduler::work_once(unsigned member, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    // help first: an open loop is a file already in flight, often the oldest
    while (!loops_.empty() && loops_.front()->next.load(std::memory_order_relaxed) >= loops_.front()->count)
      loops_.erase(loops_.begin());
    if (!loops_.empty()) {
      help(*loops_.front(), member, lock);
      return true;
    }
    if (can_take_file()) {
      std::size_t k;
      if (!returned_.empty()) {
        k = returned_.back();
        returned_.pop_back();
      } else {
        k = next_file_++;
      }
      return study_file(k, member, lock);
    }
    if (finished_ == count_) return false;
    ++sleeping_;
    wake_.wait(lock);
    --sleeping_;
  }
}

// Studies file k with the lock released. False when the member retires, handing the file
// back.
bool Scheduler::study_file(std::size_t k, unsigned member, std::unique_lock<std::mutex>& lock) {
  bool last = active_ == 1;
  for (;;) {
    lock.unlock();
    Studied studied = Studied::done;
    try {
      studied = study_(study_context_, k, member, last);
    } catch (...) {
      lock.lock();
      if (!error_) error_ = std::current_exception();
      break;
    }
    lock.lock();
    if (studied == Studied::done) break;
    if (active_ > 1) {
      // retire: the file goes to another member, and this one takes no more work
      --active_;
      returned_.push_back(k);
      wake_all();
      return false;
    }
    last = true;  // the others retired meanwhile: no one to give it to
  }
  complete(k, lock);
  return true;
}

void Scheduler::complete(std::size_t k, std::unique_lock<std::mutex>& lock) {
  studied_[k % ahead_] = true;
  if (writing_) return;  // the member that writes will reach it
  writing_ = true;
  while (finished_ < count_ && studied_[finished_ % ahead_]) {
    studied_[finished_ % ahead_] = false;
    const std::size_t file = finished_;
    lock.unlock();
    finish_(finish_context_, file);
    lock.lock();
    // the members that sleep wait for room in a full window, or for the end
    const bool was_full = next_file_ < count_ && next_file_ >= finished_ + ahead_;
    ++finished_;
    if (was_full || finished_ == count_) wake_all();
  }
  writing_ = false;
}

// No member takes items of the loop from now on (a loop of one item was never open).
void Scheduler::close(Loop& loop) {
  const auto open = std::find(loops_.begin(), loops_.end(), &loop);
  if (open != loops_.end()) loops_.erase(open);
}

void Scheduler::help(Loop& loop, unsigned member, std::unique_lock<std::mutex>& lock) {
  ++loop.helpers;
  lock.unlock();
  for (;;) {
    const std::size_t item = loop.next.fetch_add(1, std::memory_order_relaxed);
    if (item >= loop.count) break;
    try {
      loop.call(loop.context, item, member);
    } catch (...) {
      loop.next.store(loop.count, std::memory_order_relaxed);  // the loop is over: take no more
      const std::lock_guard<std::mutex> error_lock(mutex_);
      if (!loop.error) loop.error = std::current_exception();
    }
  }
  lock.lock();
  close(loop);
  if (--loop.helpers == 0) loop_done_.notify_all();
}

void Scheduler::open_loop(unsigned member, std::size_t count, ItemCall call, void* context) {
  if (count == 0) return;
  Loop loop{call, context, count, 0, 0, nullptr};
  std::unique_lock<std::mutex> lock(mutex_);
  if (count > 1) {
    loops_.push_back(&loop);
    wake_all();
  }
  help(loop, member, lock);
  loop_done_.wait(lock, [&] { return loop.helpers == 0; });
  if (loop.error) {
    const std::exception_ptr error = loop.error;
    lock.unlock();
    std::rethrow_exception(error);
  }
}

// ---- The memory budget

bool MemoryBudget::may_go(unsigned member, std::size_t k, std::uint64_t bytes) const {
  if (used_ + bytes <= limit_ || k <= oldest_) return true;
  for (std::size_t other = 0; other < held_.size(); ++other) {
    if (other == member) continue;
    if (held_[other] != 0 && waiting_[other] == NOT_WAITING) return false;  // it will give back
    if (waiting_[other] < k) return false;                                  // an older one goes first
  }
  return true;
}

void MemoryBudget::take(unsigned member, std::size_t k, std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!may_go(member, k, bytes)) {
    waiting_[member] = k;
    room_.notify_all();  // one more waiting may let the oldest of them go
    room_.wait(lock, [&] { return may_go(member, k, bytes); });
    waiting_[member] = NOT_WAITING;
  }
  used_ += bytes;
  held_[member] += bytes;
}

void MemoryBudget::give_back(unsigned member) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (held_[member] == 0) return;
  used_ -= held_[member];
  held_[member] = 0;
  room_.notify_all();
}

void MemoryBudget::finished(std::size_t k) {
  const std::lock_guard<std::mutex> lock(mutex_);
  oldest_ = k + 1;
  room_.notify_all();
}

}  // namespace reachback::study
