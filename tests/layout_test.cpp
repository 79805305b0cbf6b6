// The tree against its map, docs/developing.md: every file under src/, scripts/ and
// tests/ named there, each of the study's rooms including only the rooms below it, and
// every source file opening with a line that says what it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path SOURCE = REACHBACK_SOURCE_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file under `folder`, as its path from the source tree, but hidden ones and
// Python's caches.
std::vector<std::string> files_under(const std::string& folder) {
  std::vector<std::string> files;
  for (auto at = fs::recursive_directory_iterator(SOURCE / folder); at != fs::recursive_directory_iterator(); ++at) {
    const std::string name = at->path().filename().string();
    if (name[0] == '.' || name == "__pycache__") {
      if (at->is_directory()) at.disable_recursion_pending();
      continue;
    }
    if (at->is_regular_file()) files.push_back(fs::relative(at->path(), SOURCE).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// What the map names: under a heading that is a folder in backquotes (### `src/model/`),
// each backquoted name is a file of that folder (`*` for any part of a name without a /,
// a folder ending in / for all it holds); anywhere, the backquoted path of one file.
class Map {
 public:
  explicit Map(const std::string& markdown) {
    std::istringstream lines(markdown);
    const std::regex quoted("`([^`]+)`");
    std::string folder;
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> names;
      for (auto name = std::sregex_iterator(line.begin(), line.end(), quoted); name != std::sregex_iterator(); ++name)
        names.push_back((*name)[1]);
      if (line.rfind('#', 0) == 0) {  // a heading: a folder's, or none
        folder = names.size() == 1 && names[0].back() == '/' ? names[0] : "";
        continue;
      }
      for (const std::string& name : names) {
        if (name.back() != '/') anywhere_.push_back(pattern_of(name));
        if (!folder.empty()) in_folder_.push_back(pattern_of(folder + name));
      }
    }
  }
  bool names(const std::string& file) const {
    auto matches = [&](const std::regex& pattern) { return std::regex_match(file, pattern); };
    return std::any_of(in_folder_.begin(), in_folder_.end(), matches) ||
           std::any_of(anywhere_.begin(), anywhere_.end(), matches);
  }

 private:
  static std::regex pattern_of(const std::string& name) {
    std::string pattern;
    for (const char c : name) {
      if (c == '*')
        pattern += "[^/]*";
      else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos)
        pattern += std::string("\\") + c;
      else
        pattern += c;
    }
    if (!name.empty() && name.back() == '/') pattern += ".*";
    return std::regex(pattern);
  }
  std::vector<std::regex> in_folder_, anywhere_;
};

TEST(Layout, EveryFileIsOnTheMap) {
  const Map map(read_text(SOURCE / "docs/developing.md"));
  for (const char* folder : {"src", "scripts", "tests"})
    for (const std::string& file : files_under(folder)) {
      const std::string parent = fs::path(file).parent_path().generic_string() + "/";
      EXPECT_TRUE(map.names(file)) << "docs/developing.md does not name " << file
                                   << ": add it to its Layout, in the table under the heading of its folder, `"
                                   << parent << "` (or name it anywhere by its path)";
    }
}

// engine, tables, picture, program: each includes only its own room and those before it
TEST(Layout, RoomsIncludeOnlyTheRoomsBelow) {
  const std::vector<std::string> rooms = {"engine", "tables", "picture", "program"};
  const std::regex include(R"(^#include "study/([a-z_]+)/)");
  for (std::size_t room = 0; room < rooms.size(); ++room)
    for (const std::string& file : files_under("src/study/" + rooms[room])) {
      std::istringstream lines(read_text(SOURCE / file));
      for (std::string line; std::getline(lines, line);) {
        std::smatch included;
        if (!std::regex_search(line, included, include)) continue;
        const auto other = std::find(rooms.begin(), rooms.end(), included[1].str());
        EXPECT_TRUE(other != rooms.end() && static_cast<std::size_t>(other - rooms.begin()) <= room)
            << file << " (the " << rooms[room] << ") includes a room above it: " << line;
      }
    }
}

TEST(Layout, EverySourceFileSaysWhatItIs) {
  for (const char* folder : {"src", "tests"})
    for (const std::string& file : files_under(folder)) {
      const std::string extension = fs::path(file).extension().string();
      if (extension != ".h" && extension != ".cpp" && extension != ".inc" && extension != ".in") continue;
      EXPECT_EQ(read_text(SOURCE / file).rfind("// ", 0), 0u) << file << " opens with no line saying what it is";
    }
}

}  // namespace
