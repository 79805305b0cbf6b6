// The built program against the worked examples and book1's reference digests, byte for
// byte: standard output, "dmp" and "unp".
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/run_text.h"
#include "support/sha256.h"

namespace {

using e2e::ABCD_STDOUT;
using e2e::expected_stdout;
using e2e::read_file;
using e2e::words;
using e2e::write_file;

// One input with everything a run on it must produce. The summary and listing are only the parts
// of standard output that vary, and expected_stdout puts the fixed text around them. There is no
// field for "unp", because the test derives it from the input.
struct Fixture {
  const char* name;
  std::string input;
  std::string summary;
  std::string dmp;
  std::string listing;
};

// The listing for 300 equal bytes, which give 298 coded positions. A line's length is f + 1 until
// it reaches 255 at f = 254 and stays there, since window lengths are stored in a byte. The
// summary's mxcl is not cut this way, so that fixture expects 298 beside lines that stop at 255.
std::string equal_bytes_listing() {
  std::string listing;
  for (unsigned f = 0; f < 298; ++f) {
    const unsigned length = f < 254 ? f + 1 : 255;
    char head[8], tail[16];
    std::snprintf(head, sizeof head, "%02u {", length);
    // every symbol costs 1 unit: the figure is (length - 1) / 256, exact halves rounded up
    // (16 units print as 0.063, where the C library's "%.3f" would give 0.062)
    const unsigned thousandths = ((length - 1) * 1000 + 128) / 256;
    // The padding to three digits matters for small sums: at length 2 the one unit gives (1000 +
    // 128) / 256 = 4, which must print as 0.004. The largest, 254 units, gives 992, so the whole
    // part stays 0 on every line.
    std::snprintf(tail, sizeof tail, "} %u.%03u\n", thousandths / 1000, thousandths % 1000);
    listing += head + std::string(length - 1, '=') + tail;
  }
  return listing;
}

// Each coded symbol lowers the state by exactly one, from 0xFFFFFFFE at f = 0 to 0xFFFFFED5 at f =
// 297. At four bytes a state the dump is 1,192 bytes long.
std::string equal_bytes_states() {
  std::string bytes;
  for (std::uint32_t f = 0; f < 298; ++f) bytes += words({0xFFFFFFFEu - f});
  return bytes;
}

const std::string XABYABXAB_LISTING =
    "01 {} 0.000\n02 {a} 0.004\n03 {ba} 0.008\n04 {yba} 1.594\n05 {ayba} 1.598\n"
    "06 {bayba} 1.602\n07 {xbayba} 2.188\n";

// CR LF line ends are coded like any byte; 127 and 255 show raw, control bytes as '.'
const std::string CRLF_INPUT = "a\r\nb\r\n\x01\x7f\xff\r\n";
// Nine lines for eleven bytes: the closing CR LF is not coded. Since a coded line feed shows as
// '.', the only real line feeds in a listing are its line ends.
const std::string CRLF_LISTING =
    "01 {} 0.000\n02 {.} 0.004\n03 {..} 0.008\n04 {b..} 1.594\n05 {.b..} 1.598\n"
    "06 {..b..} 1.602\n07 {...b..} 1.605\n08 {\x7f...b..} 1.609\n"
    "09 {\xff\x7f...b..} 3.195\n";

// gtest names each case by this, in place of a dump of its bytes
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

class FixtureRun : public ::testing::TestWithParam<Fixture> {};

// Runs the program in a fresh folder holding only "book1", so a "dmp" or "unp" found afterwards
// comes from this run.
TEST_P(FixtureRun, MatchesByteForByte) {
  const Fixture& fixture = GetParam();
  e2e::TempDir dir;
  write_file(dir / "book1", fixture.input);
  const e2e::RunResult run = e2e::run_program(dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, expected_stdout(fixture.input.size(), fixture.summary, fixture.listing));
  EXPECT_EQ(read_file(dir / "dmp"), fixture.dmp);
  // Without the test on the size, the unsigned subtraction would wrap for inputs of 0 or 1 byte,
  // and substr would then expect "a" back from the input "a" instead of nothing.
  const std::size_t coded = fixture.input.size() > 2 ? fixture.input.size() - 2 : 0;
  EXPECT_EQ(read_file(dir / "unp"), fixture.input.substr(0, coded));
}

// With no coded position the smallest window length keeps its start value 0xFFFFFFFF, which prints
// as -1.
const std::string EMPTY_RUN = "CL = 0 bits = 0 bytes; mncl=-1, mxcl=0";

// CL figures are cut, not rounded: "xabyabxab" costs 710 units, and 710 / 256 gives 2 bits, 710 /
// 2048 gives 0 bytes. In "cbccc" the last line is flagged because going back from position 2 the
// input reads "cb" while "cc" is decoded.
INSTANTIATE_TEST_SUITE_P(
    SmallInputs, FixtureRun,
    ::testing::Values(
        Fixture{"empty", "", EMPTY_RUN, "", ""},
        Fixture{"one_byte", "a", EMPTY_RUN, "", ""},
        Fixture{"two_bytes", "ab", EMPTY_RUN, "", ""},
        Fixture{"three_bytes", "abc", "CL = 0 bits = 0 bytes; mncl=1, mxcl=1", words({0xFFFFFFFEu}),
                "01 {} 0.000\n"},
        Fixture{"abcd", "abcd", "CL = 0 bits = 0 bytes; mncl=1, mxcl=2",
                words({0xFFFFFFFEu, 0xFFFFFFFDu}), "01 {} 0.000\n02 {b} 0.004\n"},
        Fixture{"cbccc", "cbccc", "CL = 2 bits = 0 bytes; mncl=1, mxcl=3",
                words({0xFFFFFFFEu, 0x7FFFFFFEu, 0xBFFFFFFEu}),
                "01 {} 0.000\n02 {b} 1.004\n03 {cc} 2.004 !!!\n"},
        Fixture{"xabyabxab", "xabyabxab", "CL = 2 bits = 0 bytes; mncl=1, mxcl=7",
                words({0xAAAAAAA9u, 0xAAAAAAA8u, 0xAAAAAAA7u, 0xE38E38E1u, 0xE38E38E0u,
                       0xE38E38DFu, 0x97B425E9u}),
                XABYABXAB_LISTING},
        Fixture{"equal_bytes", std::string(300, '='), "CL = 1 bits = 0 bytes; mncl=1, mxcl=298",
                equal_bytes_states(), equal_bytes_listing()},
        Fixture{"crlf_and_control_bytes", CRLF_INPUT, "CL = 4 bits = 0 bytes; mncl=1, mxcl=9",
                words({0x55555554u, 0x55555553u, 0x55555552u, 0x71C71C70u, 0x71C71C6Fu,
                       0x71C71C6Eu, 0x71C71C6Du, 0x71C71C6Cu, 0xD097B423u}),
                CRLF_LISTING}),
    [](const ::testing::TestParamInfo<Fixture>& param) { return std::string(param.param.name); });

// ---- The pause and the flushes

// While the run waits for its key, everything up to the prompt is out, so that a run whose
// output goes to a file or a pipe does not look hung; one byte lets it go on.
TEST(Pause, EverythingUpToThePromptIsOutDuringThePause) {
  e2e::TempDir dir;
  write_file(dir / "book1", "abcd");
  e2e::RunOptions options;
  options.stdin_mode = e2e::Stdin::Pipe;
  e2e::Process process = e2e::start_program(dir.path(), options);
  // 13 is the length of "Press any key", so the cut falls right after the prompt.
  const std::string before_pause = ABCD_STDOUT.substr(0, ABCD_STDOUT.find("Press any key") + 13);
  std::string seen;
  // Polls for up to about 10 seconds and stops as soon as the text matches. A partly written
  // capture is simply read again.
  for (int wait = 0; wait < 1000 && seen != before_pause; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = read_file(e2e::stdout_capture(dir.path()));
  }
  EXPECT_EQ(seen, before_pause);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // still waiting, nothing more
  EXPECT_EQ(read_file(e2e::stdout_capture(dir.path())), before_pause);
  // The dump must not be created until the key has arrived.
  EXPECT_FALSE(std::filesystem::exists(dir / "dmp"));
  ASSERT_EQ(write(process.input_fd, "yes\n", 4), 4);
  const e2e::RunResult run = e2e::wait_program(process, dir.path(), options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, ABCD_STDOUT);
}

// Neither a closed standard input nor arguments change the run.
TEST(Pause, ClosedInputAndArgumentsChangeNothing) {
  const struct {
    const char* name;
    e2e::Stdin stdin_mode;
    std::vector<std::string> args;
  } cases[] = {{"closed stdin", e2e::Stdin::Closed, {}},
               {"arguments", e2e::Stdin::DevNull, {"--help", "other", "-o", "x"}}};
  for (const auto& c : cases) {
    e2e::TempDir dir;
    write_file(dir / "book1", "abcd");
    e2e::RunOptions options;
    options.stdin_mode = c.stdin_mode;
    options.args = c.args;
    const e2e::RunResult run = e2e::run_program(dir.path(), options);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, ABCD_STDOUT) << c.name;
    EXPECT_EQ(read_file(dir / "dmp"), e2e::ABCD_DMP) << c.name;
    EXPECT_EQ(read_file(dir / "unp"), "ab") << c.name;
  }
}

// ---- book1

TEST(Book1, MatchesTheReferenceDigests) {
  // The corpus file may not be present on every machine, so its absence skips the test instead of
  // failing it.
  if (!std::filesystem::exists(REACHBACK_BOOK1)) GTEST_SKIP() << "no book1 at " << REACHBACK_BOOK1;
  e2e::TempDir dir;
  std::filesystem::copy_file(REACHBACK_BOOK1, dir / "book1");
  const e2e::RunResult run = e2e::run_program(dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The line feeds at both ends pin the whole summary line, so extra digits or trailing text would
  // not match.
  EXPECT_NE(run.out.find("\nCL = 2165091 bits = 270636 bytes; mncl=1, mxcl=21\nPress any key"),
            std::string::npos);
  std::size_t flagged = 0;
  // Counts flagged lines. The line feed in the pattern keeps exclamation marks in the decoded text
  // from counting, as those are followed by more of the line.
  for (std::size_t at = run.out.find(" !!!\n"); at != std::string::npos; at = run.out.find(" !!!\n", at + 1))
    ++flagged;
  EXPECT_EQ(flagged, 1320u);
  const std::string dmp = read_file(dir / "dmp"), unp = read_file(dir / "unp");
  // Sizes are compared as well as digests because a digest only tells that something differs,
  // while a size shows whether output was lost or added. The dump is four bytes per decoded byte:
  // 4 * 768,768 = 3,075,072.
  EXPECT_EQ(run.out.size(), 15421819u);
  EXPECT_EQ(dmp.size(), 3075072u);
  EXPECT_EQ(unp.size(), 768768u);
  EXPECT_EQ(e2e::sha256_hex(run.out), "b016523ad20ddf13ac0fe603b61a4acad3867d45b89b61f080b984ab2262ff01");
  EXPECT_EQ(e2e::sha256_hex(dmp), "6957bd62596db78ccc8458e0e7d1fe8dfde2e193bcf24e5c12594cb37d95c3e4");
  EXPECT_EQ(e2e::sha256_hex(unp), "057d7a0a9a7e58e6ef89b564ff7fa5fb39b4a96f0b69ceffa98c851eb5aeb5ac");
}

}  // namespace
