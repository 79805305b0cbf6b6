// Deterministic benchmark inputs, the same bytes on every machine.
//   reachback_make_input heavy OUT              200,000 bytes of 'a', about 0.3 % 'b'
//   reachback_make_input markov BOOK1 SIZE OUT  SIZE bytes from an order-3 Markov chain
//                                               trained on BOOK1
//   reachback_make_input slices DIR COUNT FILE...
//                                               COUNT slices of 1 to 40 KB cut from the
//                                               FILEs in turn, as DIR/NNN-NAME
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// splitmix64: a fixed generator, so no library's distribution can change the bytes
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // uniform in [0, bound), bound >= 1 (the tiny modulo bias is fixed, hence harmless)
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
};

int usage() {
  std::fprintf(stderr,
               "usage: reachback_make_input heavy OUT\n"
               "       reachback_make_input markov BOOK1 SIZE OUT\n"
               "       reachback_make_input slices DIR COUNT FILE...\n");
  return 2;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_all(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "reachback_make_input: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

std::string heavy() {
  Random random{1};
  std::string bytes(200000, 'a');
  for (char& byte : bytes)
    if (random.below(1000) < 3) byte = 'b';
  return bytes;
}

// Every successor of a 3-byte context in the training text, with running counts.
struct Successors {
  std::vector<std::uint32_t> cumulative;
  std::vector<char> bytes;
};

std::string markov(const std::string& training, std::uint64_t size) {
  std::unordered_map<std::uint32_t, std::unordered_map<char, std::uint32_t>> counts;
  auto context_at = [&](std::size_t i) {
    return (std::uint32_t{static_cast<unsigned char>(training[i])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(training[i + 1])} << 8) |
           static_cast<unsigned char>(training[i + 2]);
  };
  for (std::size_t i = 0; i + 3 < training.size(); ++i) ++counts[context_at(i)][training[i + 3]];
  std::unordered_map<std::uint32_t, Successors> model;
  for (auto& [context, next] : counts) {
    std::vector<std::pair<char, std::uint32_t>> sorted(next.begin(), next.end());
    std::sort(sorted.begin(), sorted.end());  // fixed order, whatever the hash order
    Successors& successors = model[context];
    std::uint32_t total = 0;
    for (const auto& [byte, count] : sorted) {
      total += count;
      successors.cumulative.push_back(total);
      successors.bytes.push_back(byte);
    }
  }

  Random random{3};
  std::string out = training.substr(0, 3);
  out.reserve(size);
  std::uint32_t context = context_at(0);
  while (out.size() < size) {
    const auto found = model.find(context);
    if (found == model.end()) {  // the training text's last context: start over
      out.append(training, 0, 3);
      context = context_at(0);
      continue;
    }
    const Successors& successors = found->second;
    const std::uint32_t pick = random.below(successors.cumulative.back());
    const auto at = std::upper_bound(successors.cumulative.begin(), successors.cumulative.end(), pick);
    const char byte = successors.bytes[static_cast<std::size_t>(at - successors.cumulative.begin())];
    out.push_back(byte);
    context = ((context << 8) | static_cast<unsigned char>(byte)) & 0xFFFFFFu;
  }
  out.resize(size);
  return out;
}

// A corpus of small files: slice k comes from file k mod the number of files, with a size
// and an offset from a fixed generator, so that the same files give the same corpus.
int slices(const std::string& dir, unsigned long count, const std::vector<std::string>& paths) {
  std::vector<std::string> contents;
  for (const std::string& path : paths) {
    contents.push_back(read_all(path));
    if (contents.back().empty()) {
      std::fprintf(stderr, "reachback_make_input: cannot read %s\n", path.c_str());
      return 1;
    }
  }
  Random random{5};
  for (unsigned long k = 0; k < count; ++k) {
    const std::string& content = contents[k % contents.size()];
    const std::uint32_t wanted = 1024 + random.below(40 * 1024 - 1024 + 1);
    const std::size_t size = std::min<std::size_t>(wanted, content.size());
    const std::size_t offset = random.below(static_cast<std::uint32_t>(content.size() - size + 1));
    const std::string& path = paths[k % paths.size()];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%03lu-", k);
    if (!write_all(dir + "/" + prefix + name, content.substr(offset, size))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "heavy") return write_all(args[1], heavy()) ? 0 : 1;
  if (args.size() == 4 && args[0] == "markov") {
    const std::string training = read_all(args[1]);
    if (training.size() < 4) {
      std::fprintf(stderr, "reachback_make_input: cannot read %s\n", args[1].c_str());
      return 1;
    }
    char* end = nullptr;
    const unsigned long long size = std::strtoull(args[2].c_str(), &end, 10);
    if (end == args[2].c_str() || *end != '\0') return usage();
    return write_all(args[3], markov(training, size)) ? 0 : 1;
  }
  if (args.size() >= 4 && args[0] == "slices") {
    char* end = nullptr;
    const unsigned long count = std::strtoul(args[2].c_str(), &end, 10);
    if (end == args[2].c_str() || *end != '\0' || count == 0) return usage();
    return slices(args[1], count, {args.begin() + 3, args.end()});
  }
  return usage();
}
