// reachback-study's command line: the options, GNU style, into one Options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "study/engine/figures.h"

namespace reachback::study::program {

struct Options {
  bool as_tsv = false;
  bool drawing = false;  // --draw: draw saved tables, studying nothing
  std::uint32_t cap = CAP_DEFAULT;
  unsigned threads = 0;
  std::uint64_t memory = 0;  // --memory; 0: memory_available()
  // every (order, state bits) of --order and --state-bits, by order, then state bits
  std::vector<Pair> pairs;
  std::string svg_path;  // "-": standard output (--draw only)
  std::string lengths_path, histogram_path, histogram_bits_path, positions_dir, files0_from;
  std::string pooled_lengths_path, pooled_histogram_path, pooled_histogram_bits_path;
  std::vector<std::string> highlight;
  std::vector<std::string> operands;  // the files to study, or the tables to draw
};

// The options of argv. Answers --help and --version itself (and ends the process), and
// ends it with a usage error for anything it cannot take.
Options parse_options(int argc, char** argv);

}  // namespace reachback::study::program
