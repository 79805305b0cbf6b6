// reachback-study on the files given: the names, the outputs checked before anything is
// written, the study itself through the Corpus the workers call, and the tables and the
// picture once every file is done.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "files/files.h"
#include "study/draw.h"
#include "study/inputs.h"
#include "study/picture.h"
#include "study/program.h"
#include "study/progress.h"
#include "study/study.h"
#include "study/tables.h"

namespace reachback::study::program {

namespace {

// each thread may write a file's positions at the same time as the others
static_assert(files::PENDING_OUTPUTS_MAX >= static_cast<int>(THREADS_MAX) + 2, "and the table and the picture");

// What became of one file.
struct FileOutcome {
  FileFigures figures;
  bool positions_written = true;  // or why not, with --positions
  std::string positions_path, positions_failure;
};

// The positions of one file, as numpy and pandas load them in one call: a header, then
// "window_length<TAB>reach" for each coded position in order. From any thread: an output
// that cannot be written is that file's failure (`what` and `why`), and the others go on.
bool write_positions(const std::string& name, const Positions& positions, const std::string& folder,
                     const Inputs& inputs, std::string& what, std::string& why) {
  what = folder + "/" + percent_encoded(name) + ".tsv";
  files::Output output;
  files::Reason reason;
  auto failed = [&] {
    why = reason.text();
    return false;
  };
  if (!output.resolve(what.c_str(), reason)) return failed();
  if (const char* other = overwritten(output, inputs)) {
    why = std::string("is the same file as ") + (other == STANDARD_OUTPUT ? other : "a file it studies") +
          "; refusing to overwrite it";
    return false;
  }
  if (!output.open(reason)) return failed();
  std::string text = "window_length\treach\n";
  for (std::uint32_t q = 0; q < positions.count; ++q) {
    text += std::to_string(positions.window_lengths[q]);
    text += '\t';
    text += std::to_string(positions.reach[q]);
    text += '\n';
    if (text.size() >= (1u << 20)) {
      if (!output.write(text.data(), text.size(), reason)) return failed();
      text.clear();
    }
  }
  if (!output.write(text.data(), text.size(), reason) || !output.commit(reason)) return failed();
  return true;
}

// The files given, as the workers see them.
class GivenFiles final : public Corpus {
 public:
  GivenFiles(const Options& options, const Inputs& inputs, const std::vector<std::string>& bad_names,
             const std::vector<std::uint64_t>& sizes, const std::vector<std::uint8_t>& standard_input, Bar& bar)
      : options_(options),
        inputs_(inputs),
        bad_names_(bad_names),
        sizes_(sizes),
        standard_input_(standard_input),
        bar_(bar),
        outcomes_(inputs.names.size()) {}

  std::size_t file_count() const override { return inputs_.names.size(); }
  std::uint64_t size_hint(std::size_t k) const override { return sizes_[k]; }

  bool load(std::size_t k, Bytes& bytes, LoadFailure& failure) override {
    if (!bad_names_[k].empty()) {
      failure = {EXIT_INPUT, bad_names_[k]};
      return false;
    }
    if (reads_stdin(k)) {
      std::uint8_t* const room = bytes.reserve(standard_input_.size());
      if (room == nullptr && !standard_input_.empty()) {
        failure = {EXIT_MEMORY, "cannot allocate memory to study it"};
        return false;
      }
      std::copy(standard_input_.begin(), standard_input_.end(), room);
      bytes.resize(standard_input_.size());
      return true;
    }
    files::Reason why;
    files::Input input;
    if (input.open(inputs_.names[k].c_str(), why)) {
      std::uint8_t* const room = bytes.reserve(static_cast<std::size_t>(input.size()));
      if (room == nullptr && input.size() != 0) {
        failure = {EXIT_MEMORY, "cannot allocate memory to study it"};
        return false;
      }
      bytes.resize(static_cast<std::size_t>(input.size()));
      if (input.read_all(room, why)) return true;
    }
    failure = {why.error() == ENOMEM ? EXIT_MEMORY : EXIT_INPUT, why.text()};
    return false;
  }

  void positions(std::size_t k, std::size_t, std::size_t, const Positions& those) override {
    FileOutcome& outcome = outcomes_[k];
    outcome.positions_written = write_positions(inputs_.names[k], those, options_.positions_dir, inputs_,
                                                outcome.positions_path, outcome.positions_failure);
  }

  void finished(std::size_t k, std::vector<FileFigures>& figures) override {
    outcomes_[k].figures = std::move(figures.front());
    bar_.file_done();
  }

  void progress(std::uint64_t bytes) override { bar_.add_bytes(bytes); }

  bool reads_stdin(std::size_t k) const { return inputs_.names[k] == "-" && options_.files0_from != "-"; }
  const std::vector<FileOutcome>& outcomes() const { return outcomes_; }

 private:
  const Options& options_;
  const Inputs& inputs_;
  const std::vector<std::string>& bad_names_;
  const std::vector<std::uint64_t>& sizes_;
  const std::vector<std::uint8_t>& standard_input_;
  Bar& bar_;
  std::vector<FileOutcome> outcomes_;
};

// The failure lines, in the order given, then the tables and the picture.
int report(const Options& options, const Inputs& inputs, const std::vector<FileOutcome>& outcomes,
           files::Output& lengths_table, files::Output& picture) {
  int status = 0;
  std::vector<FileRow> file_rows;
  std::vector<LengthRow> lengths;
  for (std::size_t k = 0; k < outcomes.size(); ++k) {
    const FileOutcome& outcome = outcomes[k];
    const std::string& name = inputs.names[k];
    if (!outcome.figures.studied()) {
      files::print_failure(PROGRAM, name.c_str(), outcome.figures.failure.c_str());
      status = std::max(status, outcome.figures.failure_status);
      continue;
    }
    if (!outcome.positions_written) {
      files::print_failure(PROGRAM, outcome.positions_path.c_str(), outcome.positions_failure.c_str());
      status = std::max(status, EXIT_OUTPUT);
    }
    file_rows.push_back(file_row(name, outcome.figures));
    for (LengthRow& row : length_rows(name, outcome.figures)) lengths.push_back(std::move(row));
  }
  write_stdout(options.as_tsv ? file_table_tsv(file_rows) : file_table_text(file_rows));
  if (!options.lengths_path.empty())
    write_output(lengths_table, options.lengths_path, length_table_tsv(lengths));
  if (!options.svg_path.empty())
    write_output(picture, options.svg_path, render_svg(file_rows, lengths, options.highlight));
  close_stdout();
  return status;
}

}  // namespace

int study_files(const Options& options) {
  std::vector<std::string> names = options.operands;
  std::vector<std::string> bad_names(names.size());
  if (!options.files0_from.empty()) {
    if (!names.empty()) usage_error("file operands cannot be combined with --files0-from");
    names = names_from(options.files0_from, bad_names);
  }
  if (names.empty()) usage_error("no file to study");

  // Before anything is written: no output may land on a file it is made from, on the
  // table or on another output.
  Inputs inputs;
  inputs.names = names;
  inputs.table = files::identity_of_descriptor(STDOUT_FILENO);
  bool reads_stdin = false;
  for (const std::string& name : names) {
    const bool is_stdin = name == "-" && options.files0_from != "-";
    reads_stdin = reads_stdin || is_stdin;
    inputs.identities.push_back(is_stdin ? files::identity_of_descriptor(STDIN_FILENO)
                                         : files::identity_of_path(name.c_str()));
    if (files::same_regular_file(inputs.identities.back(), inputs.table)) refuse(STANDARD_OUTPUT, name);
  }
  files::Output picture, lengths_table;
  if (!options.svg_path.empty()) check_output(picture, options.svg_path, inputs);
  if (!options.lengths_path.empty()) {
    check_output(lengths_table, options.lengths_path, inputs);
    if (!options.svg_path.empty() && lengths_table.same_destination(picture))
      refuse(options.lengths_path, options.svg_path);
  }
  if (!options.positions_dir.empty()) {
    struct stat status;
    if (::stat(options.positions_dir.c_str(), &status) != 0 &&
        (errno != ENOENT || ::mkdir(options.positions_dir.c_str(), 0777) != 0))
      fail(EXIT_OUTPUT, options.positions_dir, std::strerror(errno));
  }

  try {
    // standard input first: it can be read only once, and its size then is known
    std::vector<std::uint8_t> standard_input;
    if (reads_stdin) {
      files::Reason why;
      if (!read_stream(STDIN_FILENO, standard_input, why)) {
        for (std::size_t k = 0; k < names.size(); ++k)
          if (names[k] == "-" && bad_names[k].empty()) bad_names[k] = why.text();
      }
    }
    std::vector<std::uint64_t> sizes(names.size(), 0);
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
      struct stat status;
      if (names[k] == "-" && options.files0_from != "-")
        sizes[k] = standard_input.size();
      else if (!bad_names[k].empty())
        sizes[k] = 0;
      else if (::stat(names[k].c_str(), &status) == 0 && S_ISREG(status.st_mode))
        sizes[k] = static_cast<std::uint64_t>(status.st_size);
      total += sizes[k];
    }
    Bar bar(names.size(), total);
    GivenFiles corpus(options, inputs, bad_names, sizes, standard_input, bar);
    Request request;
    request.cap = options.cap;
    request.threads = options.threads;
    request.positions = !options.positions_dir.empty();
    request.lengths = !options.lengths_path.empty() || !options.svg_path.empty();
    if (run(request, corpus) == Outcome::out_of_memory)
      fail(EXIT_MEMORY, "out of memory", "cannot allocate memory for the study");
    bar.clear();
    return report(options, inputs, corpus.outcomes(), lengths_table, picture);
  } catch (const std::bad_alloc&) {
    fail(EXIT_MEMORY, "out of memory", "cannot allocate memory for the study");
  }
}

}  // namespace reachback::study::program
