/*
 * Runs the items of a job on a fixed set of threads, the caller included as member 0, and picks a
 * default number of threads. To start a job, run sets its fields under the mutex and raises the
 * generation, which wakes the workers; caller and workers then draw item numbers from one shared
 * counter. With workers present, run returns only once they have all checked out, and rethrows the
 * first exception kept.
 */
#include <sched.h>

#include <cstdlib>
#include <system_error>

#include "study/core.h"

namespace reachback::study {

Team::Team(unsigned threads) {
  for (unsigned member = 1; member < threads; ++member) {
    // a shortage of threads or of memory for them leaves a smaller team, not a failure
    try {
      workers_.emplace_back([this, member] { work(member); });
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
}

Team::~Team() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void Team::take_items(unsigned member) {
  for (std::size_t item; (item = next_.fetch_add(1, std::memory_order_relaxed)) < count_;) {
    try {
      call_(context_, item, member);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
      // Items already drawn by other members still finish; only further draws stop.
      next_.store(count_, std::memory_order_relaxed);  // the job is over: take no more
    }
  }
}

void Team::work(unsigned member) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    take_items(member);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_one();
  }
}

void Team::run(std::size_t count, Call call, void* context) {
  if (workers_.empty() || count <= 1) {
    for (std::size_t item = 0; item < count; ++item) call(context, item, 0);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    context_ = context;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    // Each worker checks out of every job, even if it found no item left, so none misses a
    // generation or still reads these fields when the next job sets them.
    busy_ = static_cast<unsigned>(workers_.size());
    error_ = nullptr;
    ++generation_;
  }
  wake_.notify_all();
  take_items(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

unsigned default_threads() {
  if (const char* setting = std::getenv("OMP_NUM_THREADS"); setting != nullptr) {
    // a list gives the threads of each nesting level; the first is this level's
    char* end = nullptr;
    const unsigned long threads = std::strtoul(setting, &end, 10);
    // "8,4" gives 8, as parsing stops at the comma; 0, plain words or a number above THREADS_MAX
    // fall through to the processors this process may use.
    if (end != setting && threads > 0 && threads <= THREADS_MAX) return static_cast<unsigned>(threads);
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware != 0 ? hardware : 1;
}

}  // namespace reachback::study
