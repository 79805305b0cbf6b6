// reachback-study's inputs and outputs: the bytes of a file or of standard input, the
// names of a --files0-from list, and the check that no output lands on an input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/files.h"

namespace reachback::study::program {

// All of a descriptor that is not a plain file (standard input), up to what a 32-bit
// input_size counts.
bool read_stream(int fd, std::vector<std::uint8_t>& bytes, files::Reason& why);
// A file's bytes as the run reads book1: a plain file of its measured size.
bool read_file(const std::string& name, std::vector<std::uint8_t>& bytes, files::Reason& why);
// A whole file, or standard input for "-", or a failure (EXIT_INPUT).
std::string read_whole(const std::string& name);

// The names of a NUL-separated list (the file `list_name`, "-" for standard input), and
// beside each the reason it cannot be studied, empty where it can.
std::vector<std::string> names_from(const std::string& list_name, std::vector<std::string>& bad_names);

// A name as Python's urllib.parse.quote(name, safe="") writes it.
std::string percent_encoded(const std::string& name);

struct Inputs {
  std::vector<std::string> names;           // the files studied (or the tables drawn)
  std::vector<files::Identity> identities;  // theirs, standard input's for "-"
  files::Identity table;                    // standard output
};

// What a resolved output would overwrite: STANDARD_OUTPUT, the name of an input, or null.
const char* overwritten(const files::Output& output, const Inputs& inputs);
// Resolves an output, refusing it where it would overwrite an input or standard output.
void check_output(files::Output& output, const std::string& name, const Inputs& inputs);
// Writes `text` whole to the output that check_output resolved.
void write_output(files::Output& output, const std::string& name, const std::string& text);

}  // namespace reachback::study::program
