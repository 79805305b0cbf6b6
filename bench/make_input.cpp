// Deterministic benchmark inputs, the same bytes on every machine.
//   reachback_make_input heavy OUT              200,000 bytes of 'a', about 0.3 % 'b'
//   reachback_make_input markov BOOK1 SIZE OUT  SIZE bytes from an order-3 Markov chain
//                                               trained on BOOK1
//   reachback_make_input slices DIR COUNT FILE...
//                                               COUNT slices of 1 to 40 KB cut from the
//                                               FILEs in turn, as DIR/NNN-NAME
//   reachback_make_input spread DIR COUNT LOW HIGH FILE...
//                                               COUNT slices whose sizes are spread evenly
//                                               on a log scale from LOW to HIGH bytes,
//                                               cut from the FILEs in turn, in an order
//                                               that does not follow the size, as
//                                               DIR/NNNNN-NAME
//   reachback_make_input small-files DIR FILE...   spread DIR 10000 100 20000 FILE...
//   reachback_make_input tiny-files DIR FILE...    spread DIR 4000 10 1000 FILE...
// The two corpora of many small files take book1, its Markov text (`markov BOOK1 1000000`)
// and the heavy input, in that order:
//   reachback_make_input small-files corpus book1 markov heavy
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/splitmix.h"

namespace {

using Random = support::SplitMix64;

int usage() {
  std::fprintf(stderr,
               "usage: reachback_make_input heavy OUT\n"
               "       reachback_make_input markov BOOK1 SIZE OUT\n"
               "       reachback_make_input slices DIR COUNT FILE...\n"
               "       reachback_make_input spread DIR COUNT LOW HIGH FILE...\n"
               "       reachback_make_input small-files DIR FILE...\n"
               "       reachback_make_input tiny-files DIR FILE...\n");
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

// ---- Corpora spread on a log scale

// The ratio r > 1 with r^steps = high / low, by bisection. Only +, * and / of doubles,
// which IEEE 754 rounds the same on every machine (no library logarithm, whose last bit
// may differ between C libraries), so the sizes are the same everywhere.
double log_step(double low, double high, unsigned long steps) {
  double below = 1, above = high / low;
  for (int round = 0; round < 200; ++round) {
    const double middle = (below + above) / 2;
    double power = 1;
    for (unsigned long k = 0; k < steps && power <= high / low; ++k) power *= middle;
    (power < high / low ? below : above) = middle;
  }
  return below;
}

// COUNT sizes from LOW to HIGH bytes (both included), evenly spaced on a log scale:
// size k = round(low * r^k), r^(count - 1) = high / low; then shuffled (Fisher-Yates, the
// fixed generator) so that a file's place in the corpus says nothing of its size.
std::vector<std::uint32_t> spread_sizes(unsigned long count, std::uint32_t low, std::uint32_t high) {
  std::vector<std::uint32_t> sizes;
  const double step = count > 1 ? log_step(low, high, count - 1) : 1;
  double size = low;
  for (unsigned long k = 0; k < count; ++k, size *= step) {
    const double rounded = k + 1 == count && count > 1 ? high : std::floor(size + 0.5);
    sizes.push_back(std::clamp(static_cast<std::uint32_t>(rounded), low, high));
  }
  Random random{7};
  for (std::size_t k = sizes.size(); k > 1; --k) std::swap(sizes[k - 1], sizes[random.below(static_cast<std::uint32_t>(k))]);
  return sizes;
}

// Slice k comes from file k mod the number of files, of the k-th size, at an offset from
// the fixed generator; DIR/NNNNN-NAME, NAME the file's last component.
int spread(const std::string& dir, unsigned long count, std::uint32_t low, std::uint32_t high,
           const std::vector<std::string>& paths) {
  std::vector<std::string> contents;
  for (const std::string& path : paths) {
    contents.push_back(read_all(path));
    if (contents.back().size() < high) {
      std::fprintf(stderr, "reachback_make_input: %s holds fewer than %u bytes\n", path.c_str(), high);
      return 1;
    }
  }
  const std::vector<std::uint32_t> sizes = spread_sizes(count, low, high);
  Random random{11};
  for (unsigned long k = 0; k < count; ++k) {
    const std::string& content = contents[k % contents.size()];
    const std::size_t offset = random.below(static_cast<std::uint32_t>(content.size() - sizes[k] + 1));
    const std::string& path = paths[k % paths.size()];
    const std::string name = path.substr(path.find_last_of('/') + 1);
    char prefix[24];
    std::snprintf(prefix, sizeof prefix, "%05lu-", k);
    if (!write_all(dir + "/" + prefix + name, content.substr(offset, sizes[k]))) return 1;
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
  if (args.size() >= 6 && args[0] == "spread") {
    unsigned long numbers[3];
    for (int k = 0; k < 3; ++k) {
      char* end = nullptr;
      numbers[k] = std::strtoul(args[2 + k].c_str(), &end, 10);
      if (end == args[2 + k].c_str() || *end != '\0' || numbers[k] == 0 || numbers[k] > UINT32_MAX) return usage();
    }
    if (numbers[1] > numbers[2]) return usage();
    return spread(args[1], numbers[0], static_cast<std::uint32_t>(numbers[1]), static_cast<std::uint32_t>(numbers[2]),
                  {args.begin() + 5, args.end()});
  }
  // the two corpora of many small files that the benchmark and the docs' pictures use
  if (args.size() >= 3 && args[0] == "small-files") return spread(args[1], 10000, 100, 20000, {args.begin() + 2, args.end()});
  if (args.size() >= 3 && args[0] == "tiny-files") return spread(args[1], 4000, 10, 1000, {args.begin() + 2, args.end()});
  return usage();
}
