// reachback-study's progress bar.
#include "study/program/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace reachback::study::program {

// A descriptor that is no terminal fails the ioctl, and one may report 0 columns; both fall
// through to COLUMNS. Text that is no number parses as 0 and gives 80.
int terminal_width(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* columns = std::getenv("COLUMNS")) {
    const long value = std::strtol(columns, nullptr, 10);
    if (value > 0 && value < 10000) return static_cast<int>(value);
  }
  return 80;
}

namespace {

std::string megabytes(std::uint64_t bytes) {
  // tenths of a megabyte in integers, rounded down: no locale, no rounding of the C library
  const std::uint64_t tenths = bytes / 100000;
  // 1,250,000 bytes are 12 tenths: "1", the point, then "2".
  std::string text = std::to_string(tenths / 10);
  text += '.';
  text += static_cast<char>('0' + tenths % 10);
  return text;
}

}  // namespace

std::string bar_text(const Progress& p, int width) {
  // Capped so that the unsigned `p.bytes - done` cannot wrap and the filled slots never exceed the
  // bar.
  const std::uint64_t done = std::min(p.bytes_done, p.bytes);
  const std::uint64_t pairs = std::max<std::size_t>(p.pairs, 1);
  std::string text = "reachback-study: ";
  for (const std::string& part : {std::to_string(p.files_done), std::string("/"), std::to_string(p.files),
                                  std::string(" files, "), megabytes(done / pairs), std::string(" of "),
                                  megabytes(p.bytes / pairs), std::string(" MB")})
    text += part;
  if (done != 0 && done < p.bytes) {
    // The pace so far, carried on: 25 of 100 done in 10 s leaves 10 * 75 / 25 = 30 s.
    const double left = p.seconds * static_cast<double>(p.bytes - done) / static_cast<double>(done);
    text += ", about ";
    text += std::to_string(static_cast<std::uint64_t>(left + 0.5));
    text += " s left";
  }
  const int room = width - 1;  // the last column would wrap some terminals
  const int bar = room - static_cast<int>(text.size()) - 3;
  // The 3 taken off are " [" and "]". At width 80, a text of 50 leaves 79 - 50 - 3 = 26 slots;
  // under 10 the bar is left out.
  if (bar >= 10) {
    const int slots = std::min(bar, 30);
    // Rounded down, so the bar is full only when all work is done; an empty corpus shows it full
    // and avoids dividing by zero.
    const int filled = p.bytes == 0 ? slots : static_cast<int>(done * static_cast<std::uint64_t>(slots) / p.bytes);
    text += " [";
    text.append(static_cast<std::size_t>(filled), '#');
    text.append(static_cast<std::size_t>(slots - filled), ' ');
    text += ']';
  }
  if (static_cast<int>(text.size()) > room) text.resize(static_cast<std::size_t>(std::max(room, 0)));
  return text;
}

namespace {

bool can_erase() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// from the cursor to the end of the screen: the bar wherever a narrower terminal put it
constexpr char ERASE[] = "\r\x1b[J";

}  // namespace

// Members are initialized in the order the class declares them: settings_ before shown_ and
// start_, which read it, and pairs_ before work_.
Bar::Bar(std::size_t files, std::uint64_t bytes, std::size_t pairs, Settings settings)
    : settings_(std::move(settings)),
      shown_(::isatty(settings_.fd) == 1 && can_erase()),
      files_(files),
      pairs_(std::max<std::size_t>(pairs, 1)),
      work_(bytes * pairs_),
      start_(settings_.now()) {}

// The count is raised before draw(), which may skip; the next drawing then shows it.
void Bar::add_bytes(std::uint64_t work) {
  bytes_done_ += work;
  draw();
}

void Bar::file_done() {
  ++files_done_;
  draw();
}

void Bar::tick() { draw(); }

void Bar::draw() {
  if (!shown_) return;
  // A thread that finds another drawing or wiping skips its turn.
  const std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || cleared_) return;
  const auto now = settings_.now();
  // drawn_ is 0 before the first drawing and after hide(), so neither waits for the interval.
  if (now - start_ < settings_.delay || (drawn_ != 0 && now - last_ < settings_.interval)) return;
  last_ = now;
  Progress progress{files_, files_done_.load(), work_, bytes_done_.load(),
                    std::chrono::duration<double>(now - start_).count(), pairs_};
  const std::string text = bar_text(progress, terminal_width(settings_.fd));
  std::string line = ERASE;
  line += text;
  line += '\r';
  // At least 1, so that wipe() still erases after an empty text.
  drawn_ = std::max<std::size_t>(text.size(), 1);
  (void)!::write(settings_.fd, line.data(), line.size());
}

void Bar::wipe() {
  if (drawn_ == 0) return;
  (void)!::write(settings_.fd, ERASE, sizeof ERASE - 1);
  drawn_ = 0;
}

void Bar::hide() {
  if (!shown_) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  wipe();
}

// Waits for a drawing under way; with cleared_ set under the same lock, none can follow.
void Bar::clear() {
  const std::lock_guard<std::mutex> lock(mutex_);
  cleared_ = true;
  wipe();
}

Ticker::Ticker(std::function<void()> tick, std::chrono::milliseconds interval)
    : tick_(std::move(tick)), thread_([this, interval] {
        // The lock is released only while waiting, so tick_ runs with mutex_ held. thread_ is
        // declared last, so all it uses exists when it starts.
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, interval, [this] { return stop_; })) tick_();
      }) {}

Ticker::~Ticker() {
  {
    // Set under the lock, so the stop cannot fall between the thread's check and its sleep and be
    // missed for an interval.
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

}  // namespace reachback::study::program
