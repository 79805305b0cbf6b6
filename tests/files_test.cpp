// The file layer on its own, in a temporary folder: whole inputs from plain files, pipes
// and named pipes; the guard against every way two names reach one file, and from many
// threads at once; and a folder of outputs whose names are replaced, never followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "files/files.h"
#include "study/engine/scheduler.h"
#include "support/faults.h"
#include "support/splitmix.h"

namespace {

namespace fs = std::filesystem;
namespace files = reachback::files;

// A folder of the test's own, removed with what it holds.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "reachback-files-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Folder() {
    std::error_code error;
    fs::remove_all(path, error);
  }
  fs::path operator/(const std::string& name) const { return path / name; }
};

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>('a' + k * 7 % 26);
  return bytes;
}

// ---- Whole inputs

enum class Kind { PLAIN, PIPE, NONBLOCKING_PIPE, NAMED_PIPE, FOLDER, ADOPTED_PLAIN, CODABLE_HUGE };

// The writer of a pipe: `bytes` in pieces with pauses, so that a non-blocking reader
// meets an empty pipe; it stops at EPIPE, once a refusal has closed the pipe.
std::thread pipe_writer(int end, const std::string& bytes) {
  return std::thread([end, &bytes] {
    for (std::size_t at = 0; at < bytes.size(); at += 100000) {
      if (at != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t size = std::min<std::size_t>(100000, bytes.size() - at);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t wrote = write(end, bytes.data() + at + done, size - done);
        if (wrote < 0 && errno == EAGAIN) continue;  // the non-blocking end, full
        if (wrote <= 0) break;
        done += static_cast<std::size_t>(wrote);
      }
      if (done < size) break;
    }
    close(end);
  });
}

// `input` opened on `bytes` of the kind asked for at `path`; `adopted` is a descriptor
// the test closes, `writer` a thread it joins.
bool open_kind(Kind kind, const fs::path& path, const std::string& bytes, files::Input& input, int& adopted,
               std::thread& writer, files::Reason& why) {
  int ends[2];
  switch (kind) {
    case Kind::PLAIN: write_file(path, bytes); return input.open_stream(path.c_str(), why);
    case Kind::FOLDER: fs::create_directory(path); return input.open_stream(path.c_str(), why);
    case Kind::PIPE:
    case Kind::NONBLOCKING_PIPE:
      if (pipe2(ends, kind == Kind::NONBLOCKING_PIPE ? O_NONBLOCK : 0) != 0) return false;
      writer = pipe_writer(ends[1], bytes);
      adopted = ends[0];
      return input.adopt(adopted, why);
    case Kind::NAMED_PIPE:
      if (mkfifo(path.c_str(), 0600) != 0) return false;
      writer = std::thread([&path, &bytes] { write_file(path, bytes); });
      return input.open_stream(path.c_str(), why);  // waits for the writer
    case Kind::ADOPTED_PLAIN:
      write_file(path, "12" + bytes);
      adopted = open(path.c_str(), O_RDONLY);
      return lseek(adopted, 2, SEEK_SET) == 2 && input.adopt(adopted, why);
    case Kind::CODABLE_HUGE:
      write_file(path, "");
      fs::resize_file(path, (1ull << 32) + 10);  // sparse: nothing is written
      return input.open_codable(path.c_str(), why);
  }
  return false;
}

TEST(FilesInput, ReadWhole) {
  signal(SIGPIPE, SIG_IGN);  // the writer of a pipe refused as too large
  const std::string LONG = pattern_bytes(300000);  // more than one read of a stream
  const struct {
    const char* name;
    Kind kind;
    std::string bytes;
    std::uint64_t size_max;
    std::string failure;  // empty: read whole
  } cases[] = {
      {"a plain file", Kind::PLAIN, "abcde", 100, ""},
      {"an empty plain file", Kind::PLAIN, "", 100, ""},
      {"a pipe", Kind::PIPE, LONG, 1u << 20, ""},
      {"an empty pipe", Kind::PIPE, "", 100, ""},
      {"a pipe set non-blocking", Kind::NONBLOCKING_PIPE, LONG, 1u << 20, ""},
      {"a named pipe", Kind::NAMED_PIPE, LONG, 1u << 20, ""},
      {"an adopted plain file, from its offset", Kind::ADOPTED_PLAIN, "abcde", 100, ""},
      {"a plain file too large", Kind::PLAIN, "abcde", 3, "too large (5 bytes; at most 3 can be read)"},
      {"a pipe too large", Kind::PIPE, LONG, 100000, "too large (more than 100000 bytes)"},
      {"a folder", Kind::FOLDER, "", 100, "Is a directory"},
      {"a plain file too large to code", Kind::CODABLE_HUGE, "", 100,
       "too large (4294967306 bytes; at most 4294967295 can be coded)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    std::thread writer;
    files::Input input;
    files::Reason why;
    int adopted = -1;
    const bool opened = open_kind(c.kind, folder / "input", c.bytes, input, adopted, writer, why);
    files::Contents contents;
    const bool read = opened && files::read_whole(input, c.size_max, contents, why);
    EXPECT_EQ(input.measured(), opened && (c.kind == Kind::PLAIN || c.kind == Kind::ADOPTED_PLAIN));
    input.close();
    if (adopted >= 0) {
      EXPECT_NE(fcntl(adopted, F_GETFD), -1) << "an adopted descriptor stays open";
      close(adopted);
    }
    if (writer.joinable()) writer.join();
    EXPECT_EQ(read, c.failure.empty());
    EXPECT_EQ(why.text(), c.failure);
    if (read) {
      EXPECT_EQ(std::string(contents.text()), c.bytes);
    }
  }
}

// A Room of the caller's gets the bytes where they are used: asked for a plain file's
// size at once, for a stream in growing steps that keep what it holds; a room that
// cannot grow is ENOMEM.
TEST(FilesInput, ReadWholeIntoTheCallersRoom) {
  signal(SIGPIPE, SIG_IGN);  // the writer of a pipe whose room ran out
  struct Vector final : files::Room {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> asked;
    std::size_t limit = SIZE_MAX;
    std::uint8_t* grow(std::size_t size, std::size_t kept) override {
      EXPECT_LE(kept, bytes.size());
      asked.push_back(size);
      if (size > limit) return nullptr;
      bytes.resize(std::max(size, bytes.size()));
      return bytes.data();
    }
  };
  Folder folder;
  const std::string LONG = pattern_bytes(700000);
  write_file(folder / "plain", LONG);
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "a plain file" : "a pipe");
    for (const std::size_t limit : {SIZE_MAX, std::size_t{300000}}) {
      files::Input input;
      files::Reason why;
      int ends[2] = {-1, -1};
      std::thread writer;
      if (plain) {
        ASSERT_TRUE(input.open_codable((folder / "plain").c_str(), why)) << why.text();
      } else {
        ASSERT_EQ(pipe(ends), 0);
        writer = pipe_writer(ends[1], LONG);
        ASSERT_TRUE(input.adopt(ends[0], why));
      }
      Vector room;
      room.limit = limit;
      std::size_t size = 0;
      const bool read = files::read_whole(input, files::INPUT_SIZE_MAX, room, size, why);
      if (!plain) {
        close(ends[0]);  // the writer, if still writing, gets EPIPE
        writer.join();
      }
      if (limit == SIZE_MAX) {
        ASSERT_TRUE(read) << why.text();
        EXPECT_EQ(std::string(room.bytes.begin(), room.bytes.begin() + static_cast<std::ptrdiff_t>(size)), LONG);
        if (plain) EXPECT_EQ(room.asked, std::vector<std::size_t>{LONG.size()});
        else EXPECT_GT(room.asked.size(), 1u);
      } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(why.error(), ENOMEM);
      }
    }
  }
}

// The run's rule for book1: a named pipe is refused at once, never waited on.
TEST(FilesInput, PlainRuleRefusesANamedPipeAtOnce) {
  Folder folder;
  ASSERT_EQ(mkfifo((folder / "book1").c_str(), 0600), 0);
  files::Input input;
  files::Reason why;
  EXPECT_FALSE(input.open((folder / "book1").c_str(), why));
  EXPECT_STREQ(why.text(), "not a regular file");
}

// ---- The guard

// Each case: inputs, then outputs admitted in order; the first refused one and the name
// of what it would land on, or none. Names are relative to the case's folder.
TEST(FilesGuard, EveryWayTwoNamesReachOneFile) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir);
    std::vector<std::string> outputs;
    int refused;  // index into outputs, or -1
    std::string other;
  } cases[] = {
      {"distinct names", [](const fs::path&) {}, {"a", "b"}, -1, ""},
      {"one missing file by two names", [](const fs::path&) {}, {"a", "./a"}, 1, "a"},
      {"a link to a missing file, and its name", [](const fs::path& dir) { fs::create_symlink("a", dir / "l"); },
       {"l", "a"}, 1, "l"},
      {"the input itself", [](const fs::path&) {}, {"in"}, 0, "in"},
      {"a hard link of the input", [](const fs::path& dir) { fs::create_hard_link(dir / "in", dir / "h"); }, {"h"}, 0,
       "in"},
      {"a link to the input", [](const fs::path& dir) { fs::create_symlink("in", dir / "l"); }, {"l"}, 0, "in"},
      {"a folder and a link to it",
       [](const fs::path& dir) {
         fs::create_directory(dir / "sub");
         fs::create_directory_symlink("sub", dir / "alias");
       },
       {"sub/a", "alias/a"}, 1, "sub/a"},
      {"a device twice", [](const fs::path&) {}, {"/dev/null", "/dev/null"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    write_file(folder / "in", "input");
    c.prepare(folder.path);
    auto path_of = [&](const std::string& name) { return name[0] == '/' ? name : (folder / name).string(); };
    files::Guard guard;
    files::Reason why;
    ASSERT_TRUE(guard.add_input(path_of("in").c_str(), files::identity_of_path(path_of("in").c_str()), why));
    std::vector<std::unique_ptr<files::Output>> outputs;
    int refused = -1;
    for (std::size_t k = 0; k < c.outputs.size() && refused < 0; ++k) {
      outputs.push_back(std::make_unique<files::Output>());
      if (!guard.admit(*outputs.back(), path_of(c.outputs[k]).c_str(), why)) refused = static_cast<int>(k);
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(why.text(), c.other.empty() ? "" : "is the same file as " + path_of(c.other) + "; refusing to overwrite it");
    EXPECT_EQ(read_file(folder / "in"), "input");
  }
}

// check_in takes a name in a folder as admit_in would (never followed), and remembers
// nothing: a second check of the same name passes or fails as the first did.
TEST(FilesGuard, ANameInAFolderCheckedWithoutBeingRemembered) {
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir);
    const char* admitted;  // an output admitted first, or null
    std::string base;
    const char* other;  // what the refusal names (an output by its path), or null: passes
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, nullptr, "x.tsv", nullptr},
      {"the input", [](const fs::path& dir) { fs::create_hard_link(dir / "in", dir / "pos" / "x.tsv"); }, nullptr,
       "x.tsv", "in"},
      {"a link to the input, replaced", [](const fs::path& dir) { fs::create_symlink("../in", dir / "pos" / "x.tsv"); },
       nullptr, "x.tsv", nullptr},
      {"an admitted output's name", [](const fs::path&) {}, "pos/x.tsv", "x.tsv", "pos/x.tsv"},
      {"an admitted output's file",
       [](const fs::path& dir) {
         write_file(dir / "out", "");
         fs::create_hard_link(dir / "out", dir / "pos" / "x.tsv");
       },
       "out", "x.tsv", "out"},
      {"a name too long: its own failure, later", [](const fs::path&) {}, nullptr, std::string(300, 'x'), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    write_file(folder / "in", "input");
    fs::create_directory(folder / "pos");
    c.prepare(folder.path);
    files::Guard guard;
    files::Reason why;
    ASSERT_TRUE(guard.add_input("in", files::identity_of_path((folder / "in").c_str()), why));
    files::Output output;
    if (c.admitted != nullptr) {
      ASSERT_TRUE(guard.admit(output, (folder / c.admitted).c_str(), why)) << why.text();
    }
    files::OutputFolder positions;
    ASSERT_TRUE(positions.open((folder / "pos").c_str(), why)) << why.text();
    const std::string other = c.other == nullptr ? "" : c.admitted != nullptr ? (folder / c.other).string() : c.other;
    for (int check = 0; check < 2; ++check) {
      why.clear();
      EXPECT_EQ(guard.check_in(positions, c.base.c_str(), why), c.other == nullptr);
      EXPECT_EQ(why.text(), other.empty() ? "" : "is the same file as " + other + "; refusing to overwrite it");
    }
  }
}

// Many inputs, of a few devices, through many growths of the table: runs of consecutive
// inodes on each device (as files made one after another have), then inodes at random.
// A file added among them, and again under another name, is found under its first name.
TEST(FilesGuard, ManyInputs) {
  Folder folder;
  write_file(folder / "in", "input");
  const files::Identity real = files::identity_of_path((folder / "in").c_str());
  files::Guard guard;
  files::Reason why;
  support::SplitMix64 random{7};  // a fixed seed
  constexpr int COUNT = 200000;
  for (int k = 0; k < COUNT; ++k) {
    files::Identity identity = real;
    // never the real file: another device, or an inode above any a test folder holds
    identity.device = static_cast<dev_t>(real.device + 1 + (k < COUNT / 2 ? k % 3 : random.next() % 3));
    identity.inode = static_cast<ino_t>(k < COUNT / 2 ? k / 3 : random.next() % 100000);
    const std::string name = "input " + std::to_string(k);
    ASSERT_TRUE(guard.add_input(name.c_str(), identity, why));
    if (k == COUNT / 2) {
      ASSERT_TRUE(guard.add_input("first", real, why));
    }
  }
  ASSERT_TRUE(guard.add_input("second", real, why));
  files::Output output;
  EXPECT_FALSE(guard.admit(output, (folder / "in").c_str(), why));
  EXPECT_STREQ(why.text(), "is the same file as first; refusing to overwrite it");
  files::Output other;
  why.clear();
  EXPECT_TRUE(guard.admit(other, (folder / "new").c_str(), why)) << why.text();
}

// Eight threads admit the same 200 names in one OutputFolder at once: each name is
// admitted exactly once, and each admitted output is written whole.
TEST(FilesGuard, OutputsFromManyThreads) {
  constexpr int THREADS = 8, NAMES = 200;
  Folder folder;
  files::OutputFolder outputs;
  files::Reason why;
  ASSERT_TRUE(outputs.open((folder / "positions").c_str(), why)) << why.text();
  files::Guard guard;
  std::vector<std::atomic<int>> admitted(NAMES);
  auto base_of = [](int k) {
    char text[32];
    std::snprintf(text, sizeof text, "n%d.tsv", k);
    return std::string(text);
  };
  auto text_of = [](int k) {
    char text[32];
    std::snprintf(text, sizeof text, "file %d\n", k);
    return std::string(text);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < NAMES; ++n) {
        const int k = (n + 25 * t) % NAMES;  // each thread in its own order
        const std::string base = base_of(k);
        files::Output output;
        files::Reason reason;
        if (!guard.admit_in(output, outputs, base.c_str(), base.c_str(), reason)) continue;
        ++admitted[k];
        const std::string text = text_of(k);
        EXPECT_TRUE(output.write_whole(text.data(), text.size(), reason)) << reason.text();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int k = 0; k < NAMES; ++k) {
    EXPECT_EQ(admitted[k], 1) << k;
    EXPECT_EQ(read_file(folder / "positions" / base_of(k)), text_of(k));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "positions"), fs::directory_iterator{}), NAMES);
}

// ---- Folders of outputs

// Whatever a name in the folder holds is replaced itself: a link to a file outside (which
// stays as it was), a named pipe; a plain file keeps its mode.
TEST(FilesOutputFolder, NamesAreReplacedNeverFollowed) {
  Folder folder;
  write_file(folder / "outside", "keep");
  files::OutputFolder outputs;
  files::Reason why;
  ASSERT_TRUE(outputs.open((folder / "pos").c_str(), why)) << why.text();  // made, as it is missing
  fs::create_symlink("../outside", folder / "pos" / "link");
  ASSERT_EQ(mkfifo((folder / "pos" / "pipe").c_str(), 0600), 0);
  write_file(folder / "pos" / "plain", "previous");
  fs::permissions(folder / "pos" / "plain", fs::perms(0640));
  for (const char* base : {"link", "pipe", "plain", "new"}) {
    SCOPED_TRACE(base);
    files::Output output;
    ASSERT_TRUE(output.resolve_in(outputs, base, why)) << why.text();
    EXPECT_FALSE(output.direct());
    ASSERT_TRUE(output.write_whole("new", 3, why)) << why.text();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "pos" / base)));
    EXPECT_EQ(read_file(folder / "pos" / base), "new");
  }
  EXPECT_EQ(read_file(folder / "outside"), "keep");
  EXPECT_EQ(fs::status(folder / "pos" / "plain").permissions(), fs::perms(0640));
  files::Output output;
  why.clear();
  EXPECT_FALSE(output.resolve_in(outputs, "../outside", why));  // a name, not a path
  EXPECT_STREQ(why.text(), "not a name in the folder (it holds a '/')");
}

// ---- The cleanup in the study's member threads

// A stack that runs out in one of the scheduler's member threads ends the process as the
// fault's signal does, with the layer's pending files removed first: the member's
// handler runs on a stack of its own. The pending file is the empty one made at the end
// of a dangling link. Member 0 (the calling thread) waits while another member overflows.
TEST(FilesCleanup, AStackOverflowInAMemberThread) {
  GTEST_FLAG_SET(death_test_style, "fast");  // fork where the test stands: one thread yet
  Folder folder;
  fs::create_symlink("target", folder / "link");
  const std::string link = (folder / "link").string();
  auto overflow_in_a_member = [&link] {
    files::prepare_process("members", 1);
    files::Output output;
    files::Reason why;
    if (!output.resolve(link.c_str(), why)) _exit(90);
    std::atomic<bool> started{false};
    reachback::study::Scheduler scheduler(2);
    scheduler.run(
        2, 2,
        [&](std::size_t, unsigned member, bool) {
          if (member != 0) faults::overflow_the_stack();
          for (int wait = 0; wait < 1000; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          return reachback::study::Scheduler::Studied::done;
        },
        [](std::size_t) {});
    _exit(91);  // no member overflowed
  };
#if defined(__SANITIZE_ADDRESS__)
  // the sanitizer's own handler, run after the cleanup, reports the overflow and exits
  EXPECT_EXIT(overflow_in_a_member(),
              [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) < 90); }, "");
#else
  EXPECT_EXIT(overflow_in_a_member(), ::testing::KilledBySignal(SIGSEGV), "");
#endif
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
  EXPECT_FALSE(fs::exists(folder / "target")) << "the empty file at the link's end is left";
}

}  // namespace
