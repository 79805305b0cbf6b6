// The study's progress bar on a real pseudo-terminal with a clock of the test's own: it
// waits for its delay, fits the terminal's width as it changes, redraws in place, counts
// the work as bytes times pairs, and leaves the line clean.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "study/program/progress.h"

namespace program = reachback::study::program;

namespace {

TEST(StudyProgress, TextFitsTheWidth) {
  const program::Progress progress{10, 3, 4'500'000, 1'200'000, 7};
  const std::string full = program::bar_text(progress, 120);
  EXPECT_EQ(full.rfind("reachback-study: 3/10 files, 1.2 of 4.5 MB, about 19 s left [######", 0), 0u) << full;
  EXPECT_EQ(full.back(), ']');
  for (const int width : {120, 80, 60, 40, 20, 1}) {
    const std::string text = program::bar_text(progress, width);
    EXPECT_LE(static_cast<int>(text.size()), std::max(width - 1, 0)) << width;
  }
  EXPECT_EQ(program::bar_text(progress, 60).find('['), std::string::npos);  // no room left for the bar itself
  // nothing done yet, or all of it: no time left to guess
  EXPECT_EQ(program::bar_text({2, 0, 100, 0, 3}, 200).find("left"), std::string::npos);
  EXPECT_EQ(program::bar_text({2, 2, 100, 100, 3}, 200).find("left"), std::string::npos);
  // 3 pairs: 3 of 12 pair-megabytes done in 6 s is 1.0 of the corpus's 4.0 MB, 18 s left
  const std::string sweep = program::bar_text({10, 3, 12'000'000, 3'000'000, 6, 3}, 120);
  EXPECT_EQ(sweep.rfind("reachback-study: 3/10 files, 1.0 of 4.0 MB, about 18 s left", 0), 0u) << sweep;
}

// The pseudo-terminal's other end: what the bar wrote to it.
std::string drained(int master) {
  std::string out;
  char buffer[4096];
  for (pollfd ready{master, POLLIN, 0}; ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// The bar erases from its start to the end of the screen, so that what a wider bar
// wrapped onto more rows goes too.
constexpr char ERASE[] = "\r\x1b[J";

void set_width(int terminal, unsigned short columns) {
  winsize size{};
  size.ws_col = columns;
  ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
}

TEST(StudyProgress, DrawsAfterItsDelayAndWipesItself) {
  const char* term = std::getenv("TERM");
  const std::string kept_term = term != nullptr ? term : "";
  ::setenv("TERM", "xterm", 1);  // a terminal that can erase
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  set_width(terminal, 50);
  termios mode{};
  ::tcgetattr(terminal, &mode);
  ::cfmakeraw(&mode);  // the bytes as written, no line end turned into two
  ::tcsetattr(terminal, TCSANOW, &mode);

  using namespace std::chrono_literals;
  auto now = program::Bar::Clock::time_point{};
  program::Bar::Settings settings;
  settings.fd = terminal;
  settings.delay = 1000ms;
  settings.interval = 100ms;
  settings.now = [&] { return now; };
  for (const char* cannot_erase : {"dumb", ""}) {
    ::setenv("TERM", cannot_erase, 1);
    EXPECT_FALSE(program::Bar(4, 4'000'000, 1, settings).shown()) << cannot_erase;
  }
  ::setenv("TERM", "xterm", 1);
  program::Bar bar(4, 4'000'000, 1, settings);
  ASSERT_TRUE(bar.shown());

  bar.add_bytes(1'000'000);
  now += 999ms;
  bar.file_done();
  EXPECT_EQ(drained(master), "");  // not before its delay
  now += 1ms;
  bar.tick();
  const std::string first = drained(master);
  ASSERT_EQ(first.rfind(ERASE, 0), 0u) << first;
  EXPECT_EQ(first.back(), '\r');  // the cursor back where the bar begins
  EXPECT_LE(first.size(), 49u + 5);  // 49 columns, the erase (4 bytes) and the carriage return
  EXPECT_EQ(first.find('\n'), std::string::npos);
  EXPECT_NE(first.find("1/4 files"), std::string::npos) << first;
  now += 50ms;
  bar.add_bytes(2'000'000);
  EXPECT_EQ(drained(master), "");  // at most once an interval
  now += 50ms;
  bar.file_done();
  const std::string second = drained(master);
  EXPECT_NE(second.find(std::string(ERASE) + "reachback-study: 2/4 files, 3.0 of 4.0 MB"), std::string::npos)
      << second;
  // narrower, then wider: each drawing fits the width of its moment and erases first
  for (const unsigned short columns : {30, 12, 120}) {
    SCOPED_TRACE(columns);
    set_width(terminal, columns);
    now += 100ms;
    bar.tick();
    const std::string drawn = drained(master);
    ASSERT_EQ(drawn.rfind(ERASE, 0), 0u) << drawn;
    EXPECT_LE(drawn.size() - 5, columns - 1u) << drawn;
  }
  // other lines: the bar goes at once, and comes back at the next drawing
  bar.hide();
  EXPECT_EQ(drained(master), ERASE);
  bar.file_done();
  EXPECT_NE(drained(master).find("3/4 files"), std::string::npos);
  bar.clear();
  EXPECT_EQ(drained(master), ERASE);
  now += 1s;
  bar.tick();
  EXPECT_EQ(drained(master), "");  // never again
  ::close(terminal);
  ::close(master);
  if (term != nullptr) ::setenv("TERM", kept_term.c_str(), 1); else ::unsetenv("TERM");
}

TEST(StudyProgress, NothingWhereThereIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  program::Bar::Settings settings;
  settings.fd = ends[1];
  settings.delay = std::chrono::milliseconds(0);
  program::Bar bar(1, 10, 1, settings);
  EXPECT_FALSE(bar.shown());
  bar.add_bytes(5);
  bar.clear();
  ::close(ends[1]);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);
}

TEST(StudyProgress, WidthOfTheTerminalOrColumns) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const char* before = std::getenv("COLUMNS");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("COLUMNS", "37", 1);
  EXPECT_EQ(program::terminal_width(ends[1]), 37);
  ::unsetenv("COLUMNS");
  EXPECT_EQ(program::terminal_width(ends[1]), 80);
  if (before != nullptr) ::setenv("COLUMNS", kept.c_str(), 1);
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
