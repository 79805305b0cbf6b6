// The programs' outputs in folders that others can write, against the programs' own rule
// for links that another user planted there and the kernel's own rules for sticky
// folders, fs.protected_symlinks, _regular and _fifos, each at 0 and at 1: an output is
// written through another user's link in such a folder never, and elsewhere exactly where
// root's own open(O_CREAT) of its name would open it, whatever another user does to the
// names meanwhile. Root runs the programs; uid 65534 prepares
// the folders and races them. Every case needs both, and the settings pinned, so each
// skips, with the reason, where the tests do not run as root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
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

// The line of a link that another user planted in a folder that others can write.
const std::string PLANTED_LINK = "another user's link in a folder that others can write; refusing to follow it\n";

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

// A third user, who owns neither the folder nor anything else here; only an owner's
// number is needed.
constexpr unsigned THIRD_ID = 65533;

// dmp, a link in a folder of any mode and owner, owned by root, by the folder's owner or
// by another user, leads into a folder that only root may enter, to a file or to a
// missing one; fs.protected_symlinks at 0 and at 1. Where someone other than root may
// write the folder (group or world write permission, sticky or not, or a folder of
// another user's), a link owned by neither root nor the folder's owner is refused with
// one line, whatever the setting; every other link is followed exactly as root's own open
// of the name follows it.
TEST(KernelRules, LinksByFolderModeAndOwnerLinkOwnerAndSetting) {
  SKIP_UNLESS_ROOT();
  const unsigned nobody = e2e::UNPRIVILEGED_ID;
  const mode_t modes[] = {0755, 0775, 02775, 0777, 01777, 01775};
  const unsigned folder_owners[] = {0, nobody};
  const unsigned link_owners[] = {0, nobody, THIRD_ID};
  for (const int setting : {0, 1}) {
    const e2e::KernelSettings settings(setting, 0, 0);
    if (!settings.pinned()) GTEST_SKIP() << settings.why();
    for (const mode_t mode : modes) {
      for (const unsigned folder_owner : folder_owners) {
        for (const unsigned link_owner : link_owners) {
          for (const bool target_exists : {true, false}) {
            char mode_text[8];
            std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(mode));
            SCOPED_TRACE(std::string("folder ") + mode_text + " of uid " + std::to_string(folder_owner) +
                         ", link of uid " + std::to_string(link_owner) + ", to " +
                         (target_exists ? "a file" : "a missing file") + ", fs.protected_symlinks = " +
                         std::to_string(setting));
            e2e::TempDir dir;
            const fs::path shared = dir / "shared", secret = dir / "private" / "secret";
            fs::create_directory(dir / "private");
            fs::permissions(dir / "private", fs::perms(0700));
            if (target_exists) write_file(secret, "keep");
            fs::create_directory(shared);
            write_file(shared / "book1", "abcd");
            fs::create_symlink("../private/secret", shared / "dmp");
            ASSERT_EQ(lchown((shared / "dmp").c_str(), link_owner, link_owner), 0);
            ASSERT_EQ(chown(shared.c_str(), folder_owner, folder_owner), 0);
            ASSERT_EQ(chmod(shared.c_str(), mode), 0);
            const bool others_write = (mode & 022) != 0 || folder_owner != 0;
            const bool planted = others_write && link_owner != 0 && link_owner != folder_owner;
            // what the kernel's own open of the name does, for root
            const int probe = open((shared / "dmp").c_str(), O_PATH);
            const int probe_error = probe < 0 ? errno : 0;
            if (probe >= 0) close(probe);
            const bool kernel_follows = probe_error == 0 || probe_error == ENOENT;

            const e2e::RunResult run = e2e::run_program(shared);
            if (planted) {
              EXPECT_EQ(run.status, exit_status::OUTPUT);
              EXPECT_EQ(run.err, "reachback: dmp: " + PLANTED_LINK);
              EXPECT_EQ(run.out, "");  // refused before the first byte
              EXPECT_EQ(fs::exists(secret) ? read_file(secret) : "", target_exists ? "keep" : "");
            } else {
              EXPECT_TRUE(kernel_follows) << std::strerror(probe_error);
              EXPECT_EQ(run.status, 0) << run.err;
              EXPECT_EQ(run.err, "");
              EXPECT_EQ(read_file(secret), ABCD_DMP);
            }
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(dir / "private")) beside.push_back(entry.path().filename());
            EXPECT_EQ(beside, (fs::exists(secret) ? std::vector<std::string>{"secret"} : std::vector<std::string>{}));
            EXPECT_TRUE(fs::is_symlink(shared / "dmp"));
          }
        }
      }
    }
  }
}

// A link that the layer lets through (root's own, in a sticky folder of root's), or one
// that it refuses (uid 65534's there), renamed away exactly while the program's walk
// follows it and back for the open after, as an attacker with a debugger would (the
// fault shim does it around that one call). The refused one is refused before any walk;
// the other is seen to have changed (its change time), and every walk is made again until
// the program gives up: nothing is written through it, and nothing is left at its end.
TEST(KernelRules, LinkRenamedAwayAndBackWhileTheProgramWalks) {
  SKIP_UNLESS_ROOT();
  SKIP_WITHOUT_SHIM();
  for (const int setting : {0, 1}) {
    for (const bool of_root : {true, false}) {
      SCOPED_TRACE(std::string(of_root ? "root's link" : "uid 65534's link") + ", fs.protected_symlinks = " +
                   std::to_string(setting));
      const Folders folders;
      write_file(folders.shared / "book1", "abcd");
      std::string why;
      auto plant = [](const fs::path& shared) {
        fs::create_symlink(shared.parent_path() / "victim" / "planted", shared / "dmp");
      };
      if (of_root)
        plant(folders.shared);
      else if (!e2e::as_unprivileged_user(plant, folders.shared, why))
        GTEST_SKIP() << why;
      const e2e::KernelSettings settings(setting, 0, 0);
      if (!settings.pinned()) GTEST_SKIP() << settings.why();
      e2e::RunOptions options;
      options.env = {std::string("LD_PRELOAD=") + REACHBACK_FAULT_SHIM, "FAULT_HIDE_DURING_WALK=dmp"};
      const e2e::RunResult run = e2e::run_program(folders.shared, options);
      EXPECT_EQ(run.status, exit_status::OUTPUT);
      EXPECT_EQ(run.err, of_root ? "reachback: dmp: kept changing while it was opened (100 walks), or "
                                   "/proc/self/fd does not name the file the walk reached\n"
                                 : "reachback: dmp: " + PLANTED_LINK);
      EXPECT_FALSE(fs::exists(folders.planted()));
      EXPECT_TRUE(fs::is_symlink(folders.shared / "dmp"));
      EXPECT_EQ(e2e::leftover_temporaries(folders.shared), std::vector<std::string>{});
    }
  }
}

// Links met on the way to an output rather than at its name: a folder of the output's
// name, a folder of outputs itself, and a link that root's own link leads to. Each link
// in a folder others can write is judged in its own folder; what a link leads to, the
// kernel judges (fs.protected_symlinks), and the line then names the setting.
TEST(KernelRules, LinksOnTheWay) {
  SKIP_UNLESS_ROOT();
  const unsigned nobody = e2e::UNPRIVILEGED_ID;
  const std::string REPORT = REACHBACK_REPORT_EXE, STUDY = REACHBACK_STUDY_EXE;
  const struct {
    const char* name;
    unsigned sub_owner;  // of mine/group/sub, a link to ../../private, in a folder of mode 02775
    int setting;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* written;  // in private/, or null for nothing
  } cases[] = {
      {"a folder of the picture's name, another user's link", nobody, 1, REPORT,
       {"run.txt", "-o", "group/sub/picture.svg"}, exit_status::OUTPUT,
       "reachback-report: group/sub/picture.svg: group/sub is " + PLANTED_LINK, nullptr},
      {"a folder of the picture's name, root's link", 0, 1, REPORT, {"run.txt", "-o", "group/sub/picture.svg"}, 0,
       "", "picture.svg"},
      {"the positions folder, another user's link", nobody, 0, STUDY, {"--positions=group/sub", "book1"},
       exit_status::OUTPUT, "reachback-study: group/sub: " + PLANTED_LINK, nullptr},
      {"a folder of the positions folder's name, another user's link", nobody, 0, STUDY,
       {"--positions=group/sub/positions", "book1"}, exit_status::OUTPUT,
       "reachback-study: group/sub/positions: group/sub is " + PLANTED_LINK, nullptr},
      {"the positions folder, root's link", 0, 0, STUDY, {"--positions=group/sub", "book1"}, 0, "", "book1.tsv"},
      {"root's link to another user's link in a sticky folder", 0, 1, REACHBACK_EXE, {}, exit_status::OUTPUT,
       "reachback: dmp: it leads through another user's link in a sticky folder (fs.protected_symlinks); "
       "refusing to write there\n",
       nullptr},
      {"the same where the kernel follows it", 0, 0, REACHBACK_EXE, {}, 0, "", "secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Folders folders;  // mine, shared (sticky, root's), victim
    const fs::path mine = folders.mine, group = mine / "group", private_folder = folders.victim;
    write_file(mine / "book1", "abcd");
    write_file(mine / "run.txt", e2e::ABCD_STDOUT);
    fs::create_directory(group);
    fs::permissions(group, fs::perms(02775));
    fs::create_symlink("../../victim", group / "sub");
    ASSERT_EQ(lchown((group / "sub").c_str(), c.sub_owner, c.sub_owner), 0);
    // dmp, root's, leads to shared/next, uid 65534's link to victim/secret
    fs::create_symlink("../shared/next", mine / "dmp");
    fs::create_symlink("../victim/secret", folders.shared / "next");
    ASSERT_EQ(lchown((folders.shared / "next").c_str(), nobody, nobody), 0);
    const e2e::KernelSettings settings(c.setting, 0, 0);
    if (!settings.pinned()) GTEST_SKIP() << settings.why();
    e2e::RunOptions options;
    options.program = c.program;
    options.args = c.args;
    const e2e::RunResult run = e2e::run_program(mine, options);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(private_folder)) written.push_back(entry.path().filename());
    EXPECT_EQ(written, c.written != nullptr ? std::vector<std::string>{c.written} : std::vector<std::string>{});
  }
}

// uid 65534 makes a folder at unp's name, in a sticky folder of root's, while the run
// waits at its prompt: the replacement is refused in the kernel's words for a folder.
TEST(KernelRules, AFolderPlantedAtAnOutputsName) {
  SKIP_UNLESS_ROOT();
  const Folders folders;
  write_file(folders.shared / "book1", "abcd");
  const e2e::KernelSettings settings(1, 1, 1);
  if (!settings.pinned()) GTEST_SKIP() << settings.why();
  e2e::RunOptions options;
  options.stdin_mode = e2e::Stdin::Pipe;
  options.stdout_mode = e2e::Stdout::Pipe;
  e2e::Process process = e2e::start_program(folders.shared, options);
  ASSERT_NE(e2e::read_until(process.output_fd, "Press any key").find("Press any key"), std::string::npos);
  std::string why;
  if (!e2e::as_unprivileged_user([](const fs::path& shared) { fs::create_directory(shared / "unp"); },
                                 folders.shared, why))
    GTEST_SKIP() << why;
  ASSERT_EQ(write(process.input_fd, "\n", 1), 1);
  std::thread drain([&] {
    char chunk[4096];
    while (read(process.output_fd, chunk, sizeof chunk) > 0) {
    }
  });
  const e2e::RunResult run = e2e::wait_program(process, folders.shared, options);
  drain.join();
  EXPECT_EQ(run.status, exit_status::OUTPUT);
  EXPECT_EQ(run.err, "reachback: unp: Is a directory\n");
  EXPECT_EQ(read_file(folders.shared / "dmp"), ABCD_DMP);
  EXPECT_TRUE(fs::is_directory(folders.shared / "unp"));
  EXPECT_EQ(e2e::leftover_temporaries(folders.shared), std::vector<std::string>{});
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
