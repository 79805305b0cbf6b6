// The programs' outputs against the kernel's own rules for sticky folders that others can
// write, fs.protected_symlinks, _regular and _fifos, each at 0 and at 1: an output is
// written exactly where root's own open(O_CREAT) of its name would open it, whatever
// another user does to the names meanwhile. Root runs the programs; uid 65534 prepares
// the folders and races them. Every case needs both, and the settings pinned, so each
// skips, with the reason, where the tests do not run as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "files/status.h"
#include "support/process.h"
#include "support/run_text.h"

namespace {

namespace fs = std::filesystem;
namespace exit_status = reachback::exit_status;
using e2e::ABCD_DMP;
using e2e::read_file;
using e2e::write_file;

#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root, which runs the programs, and uid 65534, which prepares"

#define SKIP_WITHOUT_SHIM() \
  if (REACHBACK_SANITIZED) GTEST_SKIP() << "the fault shim cannot be loaded beside the sanitizers"

// dir/shared, sticky and world-writable, of root's as /tmp is; dir/victim, root's alone,
// where no link of another user may make root write; dir/mine, root's own folder.
struct Folders {
  e2e::TempDir dir;
  fs::path shared = dir / "shared", victim = dir / "victim", mine = dir / "mine";
  Folders() {
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::create_directory(victim);
    fs::permissions(victim, fs::perms(0700));
    fs::create_directory(mine);
    fs::permissions(mine, fs::perms(0755));
  }
  fs::path planted() const { return victim / "planted"; }
};

// The line of a link that root's own open refuses to follow.
const std::string PROTECTED_LINK =
    "another user's link in a sticky folder (fs.protected_symlinks); refusing to write there\n";

// What root's own open of `path` with O_CREAT does to an existing name: 0 where it opens
// it, else the errno (the oracle the programs must agree with). Nothing is written.
int kernel_open_error(const fs::path& path) {
  struct stat status;
  const bool fifo = stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
  const int fd = open(path.c_str(), (fifo ? O_RDWR | O_NONBLOCK : O_WRONLY) | O_CREAT, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// ---- Links another user made

// A link that uid 65534 placed in a sticky folder, leading into a folder that only root
// may enter. The program follows it exactly when the kernel's own open of that name, by
// root, would (fs.protected_symlinks decides), and never writes beside the target.
TEST(KernelRules, LinksIntoAPrivateFolder) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* name;
    bool folder_of_root;
    bool target_exists;
  } cases[] = {
      {"in a folder of its own, to a file", false, true},
      {"in a folder of its own, to a missing file", false, false},
      {"in a folder of root's, to a file", true, true},
      {"in a folder of root's, to a missing file", true, false},
  };
  for (const int setting : {0, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", fs.protected_symlinks = " + std::to_string(setting));
      e2e::TempDir dir;
      const fs::path shared = dir / "shared", secret = dir / "private" / "secret";
      fs::create_directory(dir / "private");
      fs::permissions(dir / "private", fs::perms(0700));
      if (c.target_exists) write_file(secret, "keep");
      std::string why;
      if (c.folder_of_root) {
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms(01777));
      } else if (!e2e::as_unprivileged_user(
                     [](const fs::path& folder) {
                       fs::create_directory(folder);
                       fs::permissions(folder, fs::perms(01777));
                     },
                     shared, why)) {
        GTEST_SKIP() << why;
      }
      if (!e2e::as_unprivileged_user(
              [](const fs::path& folder) {
                write_file(folder / "book1", "abcd");
                fs::create_symlink(folder.parent_path() / "private" / "secret", folder / "dmp");
              },
              shared, why))
        GTEST_SKIP() << why;
      const e2e::KernelSettings settings(setting, 0, 0);
      if (!settings.pinned()) GTEST_SKIP() << settings.why();
      // what the kernel's own open of the name does, for root
      const int probe = open((shared / "dmp").c_str(), O_PATH);
      const int probe_error = probe < 0 ? errno : 0;
      if (probe >= 0) close(probe);
      const bool followed = probe_error == 0 || probe_error == ENOENT;
      EXPECT_EQ(followed, setting == 0 || !c.folder_of_root);

      const e2e::RunResult run = e2e::run_program(shared);
      if (followed) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_file(secret), ABCD_DMP);
      } else {
        EXPECT_EQ(probe_error, EACCES);
        EXPECT_EQ(run.status, exit_status::OUTPUT);
        EXPECT_EQ(run.err, "reachback: dmp: " + PROTECTED_LINK);
        EXPECT_EQ(fs::exists(secret) ? read_file(secret) : "", c.target_exists ? "keep" : "");
      }
      std::vector<std::string> beside;
      for (const auto& entry : fs::directory_iterator(dir / "private")) beside.push_back(entry.path().filename());
      EXPECT_EQ(beside, (fs::exists(secret) ? std::vector<std::string>{"secret"} : std::vector<std::string>{}));
    }
  }
}

// The link is gone exactly while the program's walk follows it, and back for the open
// after (the fault shim renames it away around that one call, as an attacker with a
// debugger would). The file at the link's end is made only by the kernel's own open
// through the name: at 1 it refuses root's open of that link, at 0 it follows it.
TEST(KernelRules, LinkGoneWhileTheProgramLooks) {
  SKIP_UNLESS_ROOT();
  SKIP_WITHOUT_SHIM();
  for (const int setting : {0, 1}) {
    SCOPED_TRACE("fs.protected_symlinks = " + std::to_string(setting));
    const Folders folders;
    write_file(folders.shared / "book1", "abcd");
    std::string why;
    if (!e2e::as_unprivileged_user(
            [](const fs::path& shared) {
              fs::create_symlink(shared.parent_path() / "victim" / "planted", shared / "dmp");
            },
            folders.shared, why))
      GTEST_SKIP() << why;
    const e2e::KernelSettings settings(setting, 0, 0);
    if (!settings.pinned()) GTEST_SKIP() << settings.why();
    const int kernel_error = kernel_open_error(folders.shared / "dmp");
    fs::remove(folders.planted());  // what the oracle's open made at 0
    e2e::RunOptions options;
    options.env = {std::string("LD_PRELOAD=") + REACHBACK_FAULT_SHIM, "FAULT_HIDE_DURING_WALK=dmp"};
    const e2e::RunResult run = e2e::run_program(folders.shared, options);
    if (kernel_error != 0) {
      EXPECT_EQ(run.status, exit_status::OUTPUT);
      EXPECT_EQ(run.err, "reachback: dmp: " + PROTECTED_LINK);
      EXPECT_FALSE(fs::exists(folders.planted()));
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(read_file(folders.planted()), ABCD_DMP);
    }
    EXPECT_TRUE(fs::is_symlink(folders.shared / "dmp"));
    EXPECT_EQ(setting == 1, kernel_error == EACCES);
  }
}

// uid 65534 toggles links in a loop while root runs a program again and again, with
// fs.protected_symlinks at 1: in 300 rounds of each case, no file may ever appear where
// root's own open would have refused to follow the link (victim/planted). Between rounds
// the names root made are taken away again, so that the race goes on.
TEST(KernelRules, LinkRacesNeverPlantAFileIn300Rounds) {
  SKIP_UNLESS_ROOT();
  constexpr int ROUNDS = 300;
  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    bool in_mine;  // root runs in its own folder, not in the shared one
    void (*toggle)(const fs::path& shared);  // as uid 65534, in a loop
    std::vector<std::string> root_names;     // in the shared folder, removed after each round
  } cases[] = {
      {"dmp and unp toggled between a link and nothing", REACHBACK_EXE, {}, false,
       [](const fs::path& shared) {
         const fs::path planted = shared.parent_path() / "victim" / "planted";
         std::error_code error;
         fs::create_symlink(planted, shared / "dmp", error);
         fs::create_symlink(planted, shared / "unp", error);
         fs::remove(shared / "dmp", error);
         fs::remove(shared / "unp", error);
       },
       {"dmp", "unp"}},
      {"root's own link to a missing name that is toggled", REACHBACK_EXE, {}, true,
       [](const fs::path& shared) {
         std::error_code error;
         fs::create_symlink(shared.parent_path() / "victim" / "planted", shared / "target", error);
         fs::remove(shared / "target", error);
       },
       {"target"}},
      {"the report's picture toggled", REACHBACK_REPORT_EXE, {"run.txt", "-o", "../shared/report.svg"}, true,
       [](const fs::path& shared) {
         std::error_code error;
         fs::create_symlink(shared.parent_path() / "victim" / "planted", shared / "report.svg", error);
         fs::remove(shared / "report.svg", error);
       },
       {"report.svg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Folders folders;
    write_file(folders.shared / "book1", "abcd");
    write_file(folders.mine / "book1", "abcd");
    write_file(folders.mine / "run.txt", e2e::ABCD_STDOUT);
    fs::create_symlink("../shared/target", folders.mine / "dmp");
    const e2e::KernelSettings settings(1, 0, 0);
    if (!settings.pinned()) GTEST_SKIP() << settings.why();
    e2e::BackgroundLoop attacker(c.toggle, folders.shared);
    if (!attacker.started()) GTEST_SKIP() << attacker.why();
    e2e::RunOptions options;
    options.program = c.program;
    options.args = c.args;
    options.stdout_path = "/dev/null";
    int completed = 0;
    for (int round = 0; round < ROUNDS && !fs::exists(folders.planted()); ++round) {
      const e2e::RunResult run = e2e::run_program(c.in_mine ? folders.mine : folders.shared, options);
      ASSERT_TRUE(run.status == 0 || run.status == exit_status::OUTPUT) << run.err;
      completed += run.status == 0 ? 1 : 0;
      for (const std::string& name : c.root_names) {
        struct stat status;
        if (lstat((folders.shared / name).c_str(), &status) == 0 && status.st_uid == 0) fs::remove(folders.shared / name);
      }
    }
    attacker.stop();
    EXPECT_FALSE(fs::exists(folders.planted())) << "root wrote through another user's link";
    EXPECT_EQ(e2e::leftover_temporaries(folders.shared), std::vector<std::string>{});
    std::cout << c.name << ": " << completed << " of " << ROUNDS << " runs completed\n";
  }
}

// ---- Names another user holds

// uid 65534 holds `unp` (a plain file or a named pipe) in a sticky folder of root's,
// named there directly or through a link of root's own. The run writes it exactly where
// root's own open(O_CREAT) of the name would open it: fs.protected_regular and
// fs.protected_fifos decide, at 0 and at 1, whether the file would be replaced or the
// pipe written into.
TEST(KernelRules, NamesAnotherUserHolds) {
  SKIP_UNLESS_ROOT();
  const struct {
    const char* name;
    bool fifo;
    bool through_link;
  } cases[] = {
      {"a plain file", false, false},
      {"a plain file, through a link of root's", false, true},
      {"a named pipe", true, false},
      {"a named pipe, through a link of root's", true, true},
  };
  for (const int setting : {0, 1}) {
    for (const auto& c : cases) {
      const std::string setting_name = c.fifo ? "fs.protected_fifos" : "fs.protected_regular";
      SCOPED_TRACE(std::string(c.name) + ", " + setting_name + " = " + std::to_string(setting));
      const Folders folders;
      std::string why;
      if (!e2e::as_unprivileged_user(
              c.fifo ? [](const fs::path& shared) { ASSERT_EQ(mkfifo((shared / "unp").c_str(), 0666), 0); }
                     : [](const fs::path& shared) { write_file(shared / "unp", "previous"); },
              folders.shared, why))
        GTEST_SKIP() << why;
      const fs::path run_folder = c.through_link ? folders.mine : folders.shared;
      write_file(run_folder / "book1", "abcd");
      if (c.through_link) fs::create_symlink("../shared/unp", folders.mine / "unp");
      const e2e::KernelSettings settings(0, c.fifo ? 0 : setting, c.fifo ? setting : 0);
      if (!settings.pinned()) GTEST_SKIP() << settings.why();
      const int kernel_error = kernel_open_error(run_folder / "unp");
      EXPECT_EQ(kernel_error, setting == 1 ? EACCES : 0);
      const int reader = c.fifo ? open((folders.shared / "unp").c_str(), O_RDONLY | O_NONBLOCK) : -1;

      const e2e::RunResult run = e2e::run_program(run_folder);
      std::string piped;
      char bytes[64];
      for (ssize_t got; reader >= 0 && (got = read(reader, bytes, sizeof bytes)) > 0;)
        piped.append(bytes, static_cast<std::size_t>(got));
      if (reader >= 0) close(reader);
      if (kernel_error != 0) {
        EXPECT_EQ(run.status, exit_status::OUTPUT);
        EXPECT_EQ(run.err, "reachback: unp: another user's " + std::string(c.fifo ? "named pipe" : "file") +
                               " in a sticky folder (" + setting_name + "); refusing to write there\n");
        EXPECT_EQ(run.out, "");  // refused before the first byte
        EXPECT_FALSE(fs::exists(run_folder / "dmp"));
        EXPECT_EQ(c.fifo ? piped : read_file(folders.shared / "unp"), c.fifo ? "" : "previous");
      } else {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(c.fifo ? piped : read_file(folders.shared / "unp"), "ab");
        struct stat status;
        ASSERT_EQ(lstat((folders.shared / "unp").c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, e2e::UNPRIVILEGED_ID);  // replaced, its owner kept
      }
      EXPECT_EQ(c.fifo, fs::is_fifo(folders.shared / "unp"));
      EXPECT_EQ(e2e::leftover_temporaries(folders.shared), std::vector<std::string>{});
    }
  }
}

}  // namespace
