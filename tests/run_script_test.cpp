// scripts/run.sh, the experiment's script, on a copy of itself in a clone of its own:
// paths relative to the caller's folder, and everything it needs checked before it builds,
// runs or prompts, with one line where something is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/run_text.h"

namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;

TEST(RunScript, TakesRelativePathsAndChecksWhatItNeedsFirst) {
  // TOP/clone/scripts/run.sh, so that the script's run/ is TOP/clone/run; TOP/tools is the
  // built programs, TOP/only-run holds reachback alone, TOP/work a book1 to run on
  const fs::path built = fs::path(REACHBACK_EXE).parent_path();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;  // TOP stands for the run's folder; "" for a run that succeeds
  } cases[] = {
      {"run/ with a relative REACHBACK_BIN and REACHBACK_BOOK1", {}, {"REACHBACK_BIN=tools", "REACHBACK_BOOK1=book1"}, 0,
       ""},
      {"a relative FOLDER and REACHBACK_BIN", {"work"}, {"REACHBACK_BIN=tools"}, 0, ""},
      {"a FOLDER needs reachback alone", {"work"}, {"REACHBACK_BIN=only-run"}, 0, ""},
      {"run/ needs the report too", {}, {"REACHBACK_BIN=only-run", "REACHBACK_BOOK1=book1"}, 1,
       "run.sh: no program reachback-report in TOP/only-run (REACHBACK_BIN): build it, or leave REACHBACK_BIN unset "
       "to build build/\n"},
      {"REACHBACK_BIN names no folder", {"work"}, {"REACHBACK_BIN=missing"}, 1,
       "run.sh: no folder missing (REACHBACK_BIN)\n"},
      {"no such FOLDER", {"nowhere"}, {"REACHBACK_BIN=tools"}, 1, "run.sh: no folder nowhere\n"},
      // with nothing built and no build possible in this clone: the check comes first
      {"no book1, before any build", {}, {"REACHBACK_BIN=", "REACHBACK_BOOK1=nothing"}, 1,
       "run.sh: no book1 at TOP/nothing (set REACHBACK_BOOK1, or give a folder)\n"},
      {"a FOLDER it refuses, before any build", {"shared"}, {"REACHBACK_BIN=", "REACHBACK_SHARED=shared"}, 1,
       "run.sh: will not write dmp and unp into TOP/shared; run scripts/run.sh without a folder to use a copy of "
       "book1\n"},
      {"two arguments", {"work", "work"}, {"REACHBACK_BIN=tools"}, 4, "run.sh: usage: scripts/run.sh [FOLDER]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const fs::path top = fs::canonical(dir.path());
    fs::create_directories(top / "clone" / "scripts");
    fs::copy_file(REACHBACK_RUN_SCRIPT, top / "clone" / "scripts" / "run.sh");
    fs::create_directory_symlink(built, top / "tools");
    fs::create_directory(top / "only-run");
    fs::create_symlink(REACHBACK_EXE, top / "only-run" / "reachback");
    fs::create_directories(top / "shared");
    write_file(top / "book1", "abcd");
    fs::create_directory(top / "work");
    write_file(top / "work" / "book1", "abcd");

    e2e::RunOptions options;
    options.program = (top / "clone" / "scripts" / "run.sh").string();
    options.args = c.args;
    options.env = c.env;
    const e2e::RunResult run = e2e::run_program(top, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status != 0) {
      std::string err = c.err;
      for (std::size_t at; (at = err.find("TOP")) != std::string::npos;) err.replace(at, 3, top.string());
      EXPECT_EQ(run.err, err);
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(top / "clone" / "run"));
      EXPECT_FALSE(fs::exists(top / "work" / "dmp"));
    } else if (c.args.empty()) {
      EXPECT_EQ(read_file(top / "clone" / "run" / "run.txt"), e2e::ABCD_STDOUT);
      EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1), "CL = 0 bits = 0 bytes; mncl=1, mxcl=2\n");
      EXPECT_TRUE(fs::exists(top / "clone" / "run" / "report.svg"));
    } else {
      EXPECT_EQ(run.out, e2e::ABCD_STDOUT);
      EXPECT_EQ(read_file(top / "work" / "dmp"), e2e::ABCD_DMP);
    }
  }
}

}  // namespace
