// reachback-study's progress bar: one line on a terminal for the whole corpus, redrawn in
// place, that fits the terminal's width and is wiped when the study ends.
//
// Read me first:
//  - The bar draws only on a terminal, and only once the study has taken `delay` (a
//    quick study shows nothing). It is redrawn on progress and on tick(), at most once
//    per `interval`, from any thread; drawing never waits for another thread.
//  - The clock and the delay are the caller's, so that a test decides what time it is.
//  - The work is each file's bytes times the pairs studied of it, counted as each order's
//    pairs of a file are done, so that the time left follows the work, not the files.
//  - Each drawing is "\r", ESC [J (erase from the cursor to the end of the screen), the
//    line and "\r": the cursor is left where the bar begins. A terminal made narrower
//    wraps the last bar onto more rows, from that same place (a terminal that rewraps
//    keeps the cursor at the start of the line, one that cuts keeps the row), so the next
//    drawing wipes all of it, and no row above is ever touched. The width is read at
//    every drawing (TIOCGWINSZ, which the kernel sets before it sends SIGWINCH), so the
//    bar follows a resize within one interval; no signal handler is needed.
//  - Whatever else is written to the terminal while the bar is up calls hide() first, so
//    that it starts on a clean line; the bar comes back at its next drawing.
//  - TERM=dumb (or unset) is a terminal that cannot erase: no bar there.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace reachback::study::program {

// The columns of the terminal on `fd`: TIOCGWINSZ, else $COLUMNS, else 80.
int terminal_width(int fd);

struct Progress {
  std::size_t files = 0, files_done = 0;
  std::uint64_t bytes = 0, bytes_done = 0;  // work: bytes times pairs
  double seconds = 0;                        // since the study began
  std::size_t pairs = 1;                     // studied of each file: the MB shown are bytes_done / pairs
};
// The bar's text for `width` columns (at most width - 1 characters, so that a terminal
// never wraps it): "reachback-study: 3/10 files, 1.2 of 4.5 MB, about 7 s left [###   ]",
// shortened from the right where it does not fit.
std::string bar_text(const Progress& progress, int width);

class Bar {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    int fd = 2;  // standard error; nothing is drawn unless it is a terminal
    std::chrono::milliseconds delay{1000}, interval{100};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  // `bytes` of the corpus, each studied for `pairs` pairs
  Bar(std::size_t files, std::uint64_t bytes, std::size_t pairs, Settings settings);
  Bar(std::size_t files, std::uint64_t bytes, std::size_t pairs) : Bar(files, bytes, pairs, Settings{}) {}

  void add_bytes(std::uint64_t work);  // bytes times pairs more done
  void file_done();
  void tick();   // redraw if it is time, with no progress made
  void hide();   // wipe the bar before other lines; it comes back at the next drawing
  void clear();  // wipe the bar; it is not drawn again
  bool shown() const { return shown_; }

 private:
  void draw();
  Settings settings_;
  bool shown_;
  std::size_t files_, pairs_;
  std::uint64_t work_;  // bytes times pairs
  Clock::time_point start_, last_{};
  std::atomic<std::uint64_t> bytes_done_{0};
  std::atomic<std::size_t> files_done_{0};
  std::mutex mutex_;
  void wipe();  // under mutex_
  std::size_t drawn_ = 0;  // characters of the bar on the terminal now
  bool cleared_ = false;
};

// Calls `tick` every `interval` on a thread of its own while it lives, so that the bar
// moves on, and rows are written out, while a file is being read or a large one studied.
class Ticker {
 public:
  Ticker(std::function<void()> tick, std::chrono::milliseconds interval);
  ~Ticker();

 private:
  std::function<void()> tick_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace reachback::study::program
