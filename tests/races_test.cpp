// The run raced by signals and by other runs: whatever signal ends it, at any moment,
// nothing is left behind and each output holds its previous or its new complete bytes;
// and a run that other runs race in the same folder completes, or fails for a reason of
// its own. The race tests run a bounded number of rounds; their timing decides only how
// often a window is hit, never whether a test passes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/status.h"
#include "support/process.h"
#include "support/run_text.h"

namespace {

namespace fs = std::filesystem;
using e2e::long_input;
using e2e::read_file;
using e2e::write_file;

constexpr int EXIT_OUTPUT = reachback::exit_status::OUTPUT;

// Whether the file system of the tests' folders makes unnamed files (O_TMPFILE).
bool unnamed_files_here() {
  const e2e::TempDir dir;
  const int fd = open(dir.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// What a complete run on `input` leaves in dmp and unp.
struct Outputs {
  std::string dmp, unp;
};

Outputs complete_outputs(const std::string& input) {
  const e2e::TempDir dir;
  write_file(dir / "book1", input);
  e2e::RunOptions quiet;
  quiet.stdout_path = "/dev/null";
  const e2e::RunResult run = e2e::run_program(dir.path(), quiet);
  EXPECT_EQ(run.status, 0) << run.err;
  return {read_file(dir / "dmp"), read_file(dir / "unp")};
}

// The environment of a run whose O_TMPFILE the fault shim takes away: named temporaries.
const std::vector<std::string> NO_UNNAMED_FILES = {std::string("LD_PRELOAD=") + REACHBACK_FAULT_SHIM,
                                                   "FAULT_NO_TMPFILE=1"};

// What signal(7) says of a signal: its default action ends the process (Term or Core),
// or it stops the process, or it is ignored. SIGKILL and SIGSTOP cannot be caught.
enum class Default { ENDS, STOPS, IGNORED, UNCATCHABLE };

Default default_action(int signal_number) {
  switch (signal_number) {
    case SIGKILL: case SIGSTOP: return Default::UNCATCHABLE;
    case SIGTSTP: case SIGTTIN: case SIGTTOU: return Default::STOPS;
    case SIGCHLD: case SIGCONT: case SIGURG: case SIGWINCH: return Default::IGNORED;
    default: return Default::ENDS;
  }
}

// The signals that end a program by default and can be caught, from 1 to SIGRTMAX (32
// and 33, which glibc keeps for its threads, among them), less SIGPIPE and SIGXFSZ, which
// the programs ignore so that the write fails instead: each cleans up first.
std::vector<int> cleanup_signals() {
  std::vector<int> signals;
  for (int s = 1; s <= SIGRTMAX; ++s)
    if (default_action(s) == Default::ENDS && s != SIGPIPE && s != SIGXFSZ) signals.push_back(s);
  return signals;
}

// A sanitizer's own handler takes these after the cleanup: it reports and exits in its
// own way rather than by the signal.
bool taken_by_sanitizers(int signal_number) {
  return REACHBACK_SANITIZED && (signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE);
}

std::string signal_name(int signal_number) {
  return std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
}

// ---- Nothing left behind

// Runs started side by side, each to be stopped by a signal of its own (0: its reader
// closes the pipe).
constexpr std::size_t SIDE_BY_SIDE = 8;

struct Interrupted {
  explicit Interrupted(int signal) : signal_number(signal) {}
  std::string name() const { return signal_number != 0 ? signal_name(signal_number) : "closed pipe"; }
  int signal_number;
  e2e::TempDir dir;
  e2e::Process process;
};

// Interrupted while the listing is written, with "unp" half-done in its temporary: by
// each signal that ends the process (every one that can be caught, and SIGKILL), or a
// closed pipe. "dmp" is complete by then and
// "unp" keeps its previous bytes. An unnamed temporary leaves nothing behind whatever the
// signal; a named one (where the file system has no unnamed ones) is removed by every
// signal that can be caught.
TEST(Interrupted, NothingLeftBehind) {
  const std::string input = long_input(300000);
  const std::string new_dmp = complete_outputs(input).dmp;
  ASSERT_FALSE(HasFailure());
  std::vector<int> signals = cleanup_signals();
  signals.push_back(SIGKILL);
  signals.push_back(0);  // the reader closes the pipe
  for (const bool named : {false, true}) {
    if (named && REACHBACK_SANITIZED) continue;  // the shim takes the unnamed ones away
    e2e::RunOptions options;
    options.stdout_mode = e2e::Stdout::Pipe;
    if (named) options.env = NO_UNNAMED_FILES;
    // runs side by side, SIDE_BY_SIDE at a time, each stopped at its own moment
    for (std::size_t first = 0; first < signals.size(); first += SIDE_BY_SIDE) {
      std::deque<Interrupted> runs;  // in place: a TempDir does not move
      for (std::size_t k = first; k < std::min(first + SIDE_BY_SIDE, signals.size()); ++k) {
        if (taken_by_sanitizers(signals[k])) continue;
        runs.emplace_back(signals[k]);
        write_file(runs.back().dir / "book1", input);
        write_file(runs.back().dir / "dmp", "previous dmp");
        write_file(runs.back().dir / "unp", "previous unp");
        runs.back().process = e2e::start_program(runs.back().dir.path(), options);
      }
      for (Interrupted& run : runs) {
        SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary, " + run.name());
        // read until the listing has begun, then stop reading: the run blocks on the pipe
        const std::string listing_begun = " - DEBUG: decoding verification\n";
        ASSERT_NE(e2e::read_until(run.process.output_fd, listing_begun).find(listing_begun), std::string::npos)
            << "the run ended early";
        auto writing_unp = [&] {
          return named ? e2e::named_temporaries_open(run.process.pid, run.dir.path()) == 1
                       : e2e::unnamed_files_open(run.process.pid, run.dir.path()) == 1;
        };
        for (int wait = 0; wait < 2000 && !writing_unp(); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(writing_unp()) << "unp is not being written";
        if (run.signal_number != 0) {
          kill(run.process.pid, run.signal_number);
        } else {
          close(run.process.output_fd);
          run.process.output_fd = -1;
        }
      }
      for (Interrupted& interrupted : runs) {
        SCOPED_TRACE(std::string(named ? "named" : "unnamed") + " temporary, " + interrupted.name());
        const int signal_number = interrupted.signal_number;
        const fs::path& dir = interrupted.dir.path();
        const e2e::RunResult run = e2e::wait_program(interrupted.process, dir, options);
        if (signal_number != 0) {
          EXPECT_EQ(run.signal, signal_number);
          EXPECT_EQ(run.err, "");
        } else {
          EXPECT_EQ(run.signal, 0);
          EXPECT_EQ(run.status, EXIT_OUTPUT);
          EXPECT_EQ(run.err, "reachback: standard output: Broken pipe\n");
        }
        EXPECT_EQ(read_file(dir / "dmp"), new_dmp);
        EXPECT_EQ(read_file(dir / "unp"), "previous unp");
        const std::vector<std::string> left = e2e::leftover_temporaries(dir);
        if (named && signal_number == SIGKILL)
          EXPECT_EQ(left.size(), 1u);
        else
          EXPECT_EQ(left, std::vector<std::string>{});
      }
    }
  }
}

// Every signal from 1 to SIGRTMAX but SIGKILL and those that stop a process, sent to each
// program while it holds an output's empty file at the end of a link to a missing file
// (the run before its prompt is answered, the report and the study while they wait for
// standard input): one whose default action ends a program ends it as that signal, and
// the file is gone; SIGPIPE and SIGXFSZ, which the programs ignore, and those ignored by
// default change nothing, and the program completes.
TEST(Interrupted, EverySignalWhileAnOutputIsPending) {
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    const char* output;  // a link to "missing"
    std::string input;   // what standard input gets once the signal is sent
  } programs[] = {
      {"the run", REACHBACK_EXE, {}, "dmp", "\n"},
      {"the report", REACHBACK_REPORT_EXE, {"-o", "picture.svg"}, "picture.svg", e2e::ABCD_STDOUT},
      {"the study", REACHBACK_STUDY_EXE, {"-o", "picture.svg", "-"}, "picture.svg", "abcd"},
  };
  signal(SIGPIPE, SIG_IGN);  // the input of a program that a signal ended
  std::vector<int> signals;
  for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
    const Default action = default_action(signal_number);
    if (action != Default::UNCATCHABLE && action != Default::STOPS) signals.push_back(signal_number);
  }
  for (const auto& p : programs) {
    e2e::RunOptions options;
    options.program = p.program;
    options.args = p.args;
    options.stdin_mode = e2e::Stdin::Pipe;
    // runs side by side, SIDE_BY_SIDE at a time
    for (std::size_t first = 0; first < signals.size(); first += SIDE_BY_SIDE) {
      std::deque<Interrupted> runs;  // in place: a TempDir does not move
      for (std::size_t k = first; k < std::min(first + SIDE_BY_SIDE, signals.size()); ++k) {
        runs.emplace_back(signals[k]);
        write_file(runs.back().dir / "book1", "abcd");
        fs::create_symlink("missing", runs.back().dir / p.output);
        runs.back().process = e2e::start_program(runs.back().dir.path(), options);
      }
      for (Interrupted& run : runs) {
        SCOPED_TRACE(std::string(p.name) + ", signal " + run.name());
        const fs::path missing = run.dir / "missing";
        for (int wait = 0; wait < 30000 && !fs::exists(missing); ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(fs::exists(missing)) << "the output was never resolved";
        kill(run.process.pid, run.signal_number);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      for (Interrupted& interrupted : runs) {
        const int signal_number = interrupted.signal_number;
        SCOPED_TRACE(std::string(p.name) + ", signal " + interrupted.name());
        const fs::path& dir = interrupted.dir.path();
        // a program that goes on reads its input, and completes
        (void)!write(interrupted.process.input_fd, p.input.data(), p.input.size());
        const e2e::RunResult run = e2e::wait_program(interrupted.process, dir, options);
        const bool ends = default_action(signal_number) == Default::ENDS && signal_number != SIGPIPE &&
                          signal_number != SIGXFSZ;
        if (ends) {
          if (!taken_by_sanitizers(signal_number)) {
            EXPECT_EQ(run.signal, signal_number) << run.err;
            EXPECT_EQ(run.err, "");
          }
          EXPECT_FALSE(fs::exists(dir / "missing")) << "the empty file at the link's end is left";
        } else {
          EXPECT_EQ(run.status, 0) << run.err;
          EXPECT_NE(fs::file_size(dir / "missing"), 0u);
        }
        EXPECT_TRUE(fs::is_symlink(dir / p.output));
        EXPECT_EQ(e2e::leftover_temporaries(dir), std::vector<std::string>{});
      }
    }
  }
}

// Signals that the caller ignores (nohup, a background job, a caller that ignores a
// real-time signal) stay ignored: sent while dmp's empty file is pending, they change
// nothing, and the run completes.
TEST(Interrupted, SignalsTheCallerIgnoresStayIgnored) {
  const int ignored[] = {SIGHUP, SIGINT, SIGUSR1, SIGPWR, SIGRTMIN + 1};
  for (const int signal_number : ignored) signal(signal_number, SIG_IGN);  // inherited through exec
  e2e::TempDir dir;
  write_file(dir / "book1", "abcd");
  fs::create_symlink("missing", dir / "dmp");
  e2e::RunOptions options;
  options.stdin_mode = e2e::Stdin::Pipe;
  e2e::Process process = e2e::start_program(dir.path(), options);
  for (const int signal_number : ignored) signal(signal_number, SIG_DFL);
  for (int wait = 0; wait < 30000 && !fs::exists(dir / "missing"); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(fs::exists(dir / "missing")) << "dmp was never resolved";
  for (const int signal_number : ignored) kill(process.pid, signal_number);
  ASSERT_EQ(write(process.input_fd, "\n", 1), 1);
  const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir / "missing"), e2e::ABCD_DMP);
}

// A signal aimed at the commit of dmp: the run waits at its prompt, the key comes, and a
// signal follows 0 to 400 us later, in 150 rounds of each case (seed 2024). A catchable
// signal, drawn at random each round, may never leave a file: the commit names the
// temporary and renames it with those signals blocked. Nor may SIGKILL where the outputs
// are new: an unnamed temporary is then linked under its final name directly, and has
// no name of its own at any moment. Each output holds its previous or its new complete
// bytes (or none, where it had none).
TEST(Interrupted, SignalsAimedAtTheCommitIn150Rounds) {
  constexpr int ROUNDS = 150;
  const std::string input = long_input(3000);
  const Outputs fresh = complete_outputs(input);
  ASSERT_FALSE(HasFailure());
  const std::string &new_dmp = fresh.dmp, &new_unp = fresh.unp;
  const struct {
    const char* name;
    bool named;      // the fault shim takes O_TMPFILE away
    bool replacing;  // dmp and unp hold previous bytes
    bool killed;     // SIGKILL, else a catchable signal
  } cases[] = {
      {"unnamed temporaries replacing, catchable signals", false, true, false},
      {"named temporaries replacing, catchable signals", true, true, false},
      {"unnamed temporaries of new outputs, SIGKILL", false, false, true},
  };
  const std::vector<int> catchable = cleanup_signals();
  std::mt19937 random(2024);
  for (const auto& c : cases) {
    if (c.named && REACHBACK_SANITIZED) continue;  // the shim cannot be loaded then
    SCOPED_TRACE(c.name);
    if (!c.named && !unnamed_files_here()) {
      std::cout << c.name << ": skipped, the test folder's file system has no O_TMPFILE\n";
      continue;
    }
    int interrupted = 0, dmp_replaced = 0;
    for (int round = 0; round < ROUNDS; ++round) {
      int signal_number = c.killed ? SIGKILL : catchable[random() % catchable.size()];
      while (taken_by_sanitizers(signal_number)) signal_number = catchable[random() % catchable.size()];
      const auto delay = std::chrono::microseconds(random() % 401);
      SCOPED_TRACE("round " + std::to_string(round) + ", " + signal_name(signal_number));
      e2e::TempDir dir;
      write_file(dir / "book1", input);
      if (c.replacing) {
        write_file(dir / "dmp", "previous dmp");
        write_file(dir / "unp", "previous unp");
      }
      e2e::RunOptions options;
      options.stdin_mode = e2e::Stdin::Pipe;
      options.stdout_mode = e2e::Stdout::Pipe;
      if (c.named) options.env = NO_UNNAMED_FILES;
      e2e::Process process = e2e::start_program(dir.path(), options);
      ASSERT_NE(e2e::read_until(process.output_fd, "Press any key").find("Press any key"), std::string::npos)
          << "the run ended before its prompt";
      ASSERT_EQ(write(process.input_fd, "\n", 1), 1);
      std::this_thread::sleep_for(delay);
      kill(process.pid, signal_number);
      // the rest of the listing, so that the run never waits on a full pipe
      std::thread drain([&] {
        char chunk[4096];
        while (read(process.output_fd, chunk, sizeof chunk) > 0) {
        }
      });
      const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
      drain.join();
      interrupted += run.signal == signal_number ? 1 : 0;
      EXPECT_TRUE(run.signal == signal_number || run.status == 0) << run.err;
      const std::string previous_dmp = c.replacing ? "previous dmp" : "", previous_unp = c.replacing ? "previous unp" : "";
      const std::string dmp = fs::exists(dir / "dmp") ? read_file(dir / "dmp") : "";
      const std::string unp = fs::exists(dir / "unp") ? read_file(dir / "unp") : "";
      EXPECT_TRUE(dmp == previous_dmp || dmp == new_dmp) << dmp.size() << " bytes";
      EXPECT_TRUE(unp == previous_unp || unp == new_unp) << unp.size() << " bytes";
      dmp_replaced += dmp == new_dmp ? 1 : 0;
      ASSERT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
    }
    // how the rounds fell about the commit, for whoever reads the log
    std::cout << c.name << ": " << interrupted << " of " << ROUNDS << " runs ended by the signal, "
              << dmp_replaced << " after dmp was in place\n";
  }
}

// ---- Runs at once

// Eight runs at once in one folder, 25 rounds of them (200 runs a case): every one
// completes, however the others rename the same names into place meanwhile. dmp is a
// plain name, a link to a file in another folder (each run follows it while others
// replace that file), or a link to a missing file (made at the start of each round).
TEST(RunsAtOnce, EightInOneFolderAllComplete) {
  constexpr int RUNS_AT_ONCE = 8, ROUNDS = 25;
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir);
    const char* dmp_file;  // where dmp's bytes end up
  } cases[] = {
      {"plain names", [](const fs::path&) {}, "dmp"},
      {"dmp links to a file elsewhere",
       [](const fs::path& dir) {
         fs::create_directory(dir / "elsewhere");
         write_file(dir / "elsewhere" / "states", "previous");
         fs::create_symlink("elsewhere/states", dir / "dmp");
       },
       "elsewhere/states"},
      {"dmp links to a missing file",
       [](const fs::path& dir) {
         fs::create_directory(dir / "elsewhere");
         fs::create_symlink("elsewhere/new", dir / "dmp");
       },
       "elsewhere/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    c.prepare(dir.path());
    e2e::RunOptions options;
    options.stdout_path = "/dev/null";
    for (int round = 0; round < ROUNDS; ++round) {
      if (std::string(c.name) == "dmp links to a missing file") fs::remove(dir / c.dmp_file);
      std::vector<e2e::Process> runs;
      for (int k = 0; k < RUNS_AT_ONCE; ++k) runs.push_back(e2e::start_program(dir.path(), options));
      for (e2e::Process& process : runs) {
        const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
        EXPECT_EQ(run.status, 0) << "round " << round << ": " << run.err;
      }
      ASSERT_FALSE(HasFailure());
    }
    EXPECT_EQ(read_file(dir / c.dmp_file), e2e::ABCD_DMP);
    EXPECT_EQ(read_file(dir / "unp"), "ab");
    EXPECT_EQ(e2e::leftover_temporaries(dir.path()), std::vector<std::string>{});
    if (fs::exists(dir / "elsewhere")) {
      EXPECT_EQ(e2e::leftover_temporaries(dir / "elsewhere"), std::vector<std::string>{});
    }
  }
}

}  // namespace
