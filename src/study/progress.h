// reachback-study's progress bar: on stderr, at a terminal only, for the whole corpus.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "study/program.h"

namespace reachback::study::program {

// A bar on stderr for the whole corpus, at a terminal only, once the study has taken a
// second: files done, bytes done and the time left. Updated from any thread, at most
// ten times a second.
class Bar {
 public:
  Bar(std::size_t files, std::uint64_t bytes)
      : shown_(isatty(STDERR_FILENO) == 1), files_(files), bytes_(bytes), start_(Clock::now()) {}

  // `bytes` more of the corpus done
  void add_bytes(std::uint64_t bytes) {
    bytes_done_ += bytes;
    show();
  }
  void file_done() {
    ++files_done_;
    show();
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!drawn_) return;
    std::string blank(100, ' ');
    blank.front() = blank.back() = '\r';
    (void)!::write(STDERR_FILENO, blank.data(), blank.size());
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;

  static std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return text;
  }

  void show() {
    if (!shown_) return;
    const auto now = Clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const std::uint64_t done = std::min<std::uint64_t>(bytes_done_, bytes_);
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double left = done == 0 ? 0 : elapsed * static_cast<double>(bytes_ - done) / static_cast<double>(done);
    constexpr int WIDTH = 24;
    const int filled = bytes_ == 0 ? WIDTH : static_cast<int>(done * WIDTH / bytes_);
    char line[160];
    const int size =
        std::snprintf(line, sizeof line, "\r%s: %zu/%zu files, %s of %s MB, about %.0f s left [%.*s%*s] ", PROGRAM,
                      files_done_.load(), files_, megabytes(done).c_str(), megabytes(bytes_).c_str(), left, filled,
                      "########################", WIDTH - filled, "");
    if (size > 0) (void)!::write(STDERR_FILENO, line, static_cast<std::size_t>(std::min(size, 159)));
    drawn_ = true;
  }

  bool shown_;
  std::size_t files_;
  std::uint64_t bytes_;
  Clock::time_point start_, last_{};
  std::atomic<std::uint64_t> bytes_done_{0};
  std::atomic<std::size_t> files_done_{0};
  std::mutex mutex_;
  bool drawn_ = false;
};

}  // namespace reachback::study::program
