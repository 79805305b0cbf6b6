// One failure, one status, in all three programs: every output of every program made to
// fail by the fault shim, on write() and on close(), with ENOMEM, EIO and ENOSPC, against
// what files/status.h promises: a shortage of memory is 3 and an output that cannot be
// written 2, whichever program and output met it, with one line naming the output.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/status.h"
#include "support/process.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::write_file;

// An output of a program, and how the shim finds its descriptor: by its number, or by
// the folder it is written in (a temporary's path holds its folder).
struct Output {
  const char* program;  // as its failure lines name it
  const char* name;     // of the output, as the failure line names it
  const char* where;    // FAULT_*_ERRNO's WHERE
  std::vector<std::string> args;
};

// Each program's outputs, each into a folder of its own where it is a file.
const Output OUTPUTS[] = {
    {"reachback", "standard output", "1", {}},
    {"reachback", "dmp", "fault-dump", {}},
    {"reachback", "unp", "fault-decoded", {}},
    {"reachback-report", "standard output", "1", {"run.txt"}},
    {"reachback-report", "fault-picture/report.svg", "fault-picture", {"-o", "fault-picture/report.svg", "run.txt"}},
    {"reachback-study", "standard output", "1", {"--tsv", "input"}},
    {"reachback-study", "fault-table/lengths.tsv", "fault-table", {"--lengths=fault-table/lengths.tsv", "input"}},
    {"reachback-study", "fault-picture/study.svg", "fault-picture", {"-o", "fault-picture/study.svg", "input"}},
    {"reachback-study", "fault-positions/input.tsv", "fault-positions", {"--positions=fault-positions", "input"}},
};

struct Fault {
  int error;
  int status;  // what it must end with
};
const Fault FAULTS[] = {{ENOMEM, exit_status::MEMORY}, {EIO, exit_status::OUTPUT}, {ENOSPC, exit_status::OUTPUT}};
const char* const CALLS[] = {"WRITE", "CLOSE"};

struct Case {
  const Output* output;
  const Fault* fault;
  const char* call;
};

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const Output& output : OUTPUTS)
    for (const Fault& fault : FAULTS)
      for (const char* call : CALLS) cases.push_back({&output, &fault, call});
  return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.output->program << " " << c.output->name << " " << c.call << " " << std::strerror(c.fault->error);
}

const char* executable(const std::string& program) {
  if (program == "reachback") return REACHBACK_EXE;
  if (program == "reachback-report") return REACHBACK_REPORT_EXE;
  return REACHBACK_STUDY_EXE;
}

// What each program reads: book1 for the run, a saved run for the report, any file for
// the study; and the folders the outputs go to, the run's through links.
void prepare(const fs::path& dir) {
  write_file(dir / "book1", "abcd");
  write_file(dir / "input", "abracadabra");
  for (const char* folder : {"fault-dump", "fault-decoded", "fault-picture", "fault-table"})
    fs::create_directory(dir / folder);
  fs::create_symlink("fault-dump/dmp", dir / "dmp");
  fs::create_symlink("fault-decoded/unp", dir / "unp");
  const e2e::RunResult run = e2e::run_program(dir, e2e::RunOptions{});
  ASSERT_EQ(run.status, 0) << run.err;
  write_file(dir / "run.txt", run.out);
}

class OutputFailing : public ::testing::TestWithParam<Case> {};

TEST_P(OutputFailing, EndsWithTheSameStatusInEveryProgram) {
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the fault shim cannot be loaded beside the sanitizers";
  const Case& c = GetParam();
  e2e::TempDir dir;
  prepare(dir.path());
  e2e::RunOptions options;
  options.program = executable(c.output->program);
  options.args = c.output->args;
  options.env = {std::string("LD_PRELOAD=") + REACHBACK_FAULT_SHIM,
                 std::string("FAULT_") + c.call + "_ERRNO=" + c.output->where + ":" + std::to_string(c.fault->error)};
  const e2e::RunResult result = e2e::run_program(dir.path(), options);
  EXPECT_EQ(result.status, c.fault->status);
  EXPECT_EQ(result.err, std::string(c.output->program) + ": " + c.output->name + ": " + std::strerror(c.fault->error) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Statuses, OutputFailing, ::testing::ValuesIn(every_case()));

}  // namespace
