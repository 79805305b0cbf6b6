// reachback-study on the files given, the flow from the names to the rows: the names,
// every input and output through the guard before anything is written, standard input
// read, where the rows go, then the engine through the corpus (corpus.h), which writes
// each file's rows as soon as it and every file before it are done.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files/files.h"
#include "study/engine/engine.h"
#include "study/program/corpus.h"
#include "study/program/names.h"
#include "study/program/positions.h"
#include "study/program/program.h"
#include "study/program/progress.h"
#include "study/program/sinks.h"
#include "study/tables/aligned.h"

namespace reachback::study::program {

namespace {

// ---- The outputs

struct Outputs {
  files::Output picture, lengths, histogram, histogram_bits, pooled_lengths, pooled_histogram, pooled_histogram_bits;
  files::OutputFolder positions;
};

// Each name's identity and the size of a plain file there (0 where unknown), one stat
// each, on up to `threads` threads: one after the other, a million names take seconds,
// more where they are not in the cache, and the first row would wait on them.
std::vector<files::Identity> identities_of(const NamedFiles& given, unsigned threads, std::vector<std::uint64_t>& sizes) {
  constexpr std::size_t STEP = 512;  // names a thread takes at a time
  const std::size_t count = given.names.size();
  std::vector<files::Identity> identities(count);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t start; (start = next.fetch_add(STEP)) < count;)
      for (std::size_t k = start; k < std::min(count, start + STEP); ++k)
        if (given.entry_failure(k) == nullptr && !given.reads_stdin(k))
          identities[k] = files::identity_of_path(given.names.c_str(k), sizes[k]);
  };
  std::vector<std::thread> team;
  const std::size_t helpers = std::min<std::size_t>(threads, count / STEP + 1) - 1;
  try {
    while (team.size() < helpers) team.emplace_back(work);
  } catch (const std::system_error&) {  // no more threads: those there, and this one, do it all
  }
  work();
  for (std::thread& thread : team) thread.join();
  return identities;
}

// Every input and output through the one guard, before anything is written: the inputs
// (with the sizes of the files given, that come back), standard output, the outputs
// named, then each positions file.
std::vector<std::uint64_t> guard(const Options& options, const NamedFiles& given, Outputs& outputs) {
  if (options.svg_path == "-") usage_error("-o -: standard output carries the table; draw to a file");
  files::Guard guard;
  files::Reason why;
  auto add_input = [&](const char* name, const files::Identity& identity) {
    if (!guard.add_input(name, identity, why)) fail_guard(name, why);
  };
  auto add_input_in = [&](const files::OutputFolder& folder, const char* name) {
    if (!guard.add_input_in(folder, name, why)) fail_guard(name, why);
  };
  std::vector<std::uint64_t> sizes(given.names.size(), 0);
  const std::vector<files::Identity> identities = identities_of(given, options.threads, sizes);
  if (!given.list.empty()) add_input(given.list.c_str(), given.list_identity);
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.entry_failure(k) != nullptr) continue;
    if (given.reads_stdin(k)) add_input("-", files::identity_of_descriptor(STDIN_FILENO));
    else add_input(given.names.c_str(k), identities[k]);
  }
  if (!guard.check_standard_output(why)) fail_guard(STANDARD_OUTPUT, why);
  const std::pair<files::Output*, const std::string*> all[] = {{&outputs.picture, &options.svg_path},
                                                               {&outputs.lengths, &options.lengths_path},
                                                               {&outputs.histogram, &options.histogram_path},
                                                               {&outputs.histogram_bits, &options.histogram_bits_path},
                                                               {&outputs.pooled_lengths, &options.pooled_lengths_path},
                                                               {&outputs.pooled_histogram, &options.pooled_histogram_path},
                                                               {&outputs.pooled_histogram_bits,
                                                                &options.pooled_histogram_bits_path}};
  for (const auto& [output, name] : all)
    if (!name->empty() && !guard.admit(*output, name->c_str(), why)) fail_guard(*name, why);
  const std::string& folder = options.positions_dir;
  if (folder.empty()) return sizes;
  if (!outputs.positions.open(folder.c_str(), why)) fail(exit_status::OUTPUT, folder, why);
  // a named output admitted where the folder was missing, which open() has just made
  const files::Identity& made = outputs.positions.identity();
  for (const auto& [output, name] : all) {
    const files::Identity there = name->empty() ? files::Identity{} : files::identity_of_path(name->c_str());
    if (there.exists && there.device == made.device && there.inode == made.inode)
      fail(exit_status::OUTPUT, *name, why.system(EISDIR));
  }
  // an input whose name is in the folder, even where nothing is there yet: its positions
  // file, or another input's, would be made there, and the study would read it
  if (!given.list.empty() && given.list != "-") add_input_in(outputs.positions, given.list.c_str());
  for (std::size_t k = 0; k < given.names.size(); ++k)
    if (given.entry_failure(k) == nullptr && !given.reads_stdin(k)) add_input_in(outputs.positions, given.names.c_str(k));
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.entry_failure(k) != nullptr) continue;  // never written
    if (!guard.check_in(outputs.positions, positions_base(given.names[k]).c_str(), why))
      fail_guard(positions_path(folder, given.names[k]), why);
  }
  return sizes;
}

// What bounds the cells of the per-file table before its first row: its widths.
CellBounds cell_bounds(const Options& options, const NamedFiles& given, const std::vector<std::uint64_t>& sizes) {
  CellBounds bounds;
  bounds.cap = options.cap;
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    bounds.name_width = std::max(bounds.name_width, name_width(given.names[k]));
    bounds.bytes_max = std::max(bounds.bytes_max, sizes[k]);
  }
  for (const Pair& pair : options.pairs) bounds.state_bits_max = std::max(bounds.state_bits_max, pair.state_bits);
  return bounds;
}

Request request_of(const Options& options) {
  Request request;
  request.memory = options.memory != 0 ? options.memory : memory_available();
  request.cap = options.cap;
  request.pairs = options.pairs;
  request.threads = options.threads;
  request.positions = !options.positions_dir.empty();
  request.lengths = !options.lengths_path.empty() || !options.pooled_lengths_path.empty() || !options.svg_path.empty();
  request.reach_histogram =
      !options.histogram_path.empty() || !options.pooled_histogram_path.empty() || !options.svg_path.empty();
  request.bits_histogram = !options.histogram_bits_path.empty() || !options.pooled_histogram_bits_path.empty();
  return request;
}

}  // namespace

int study_files(const Options& options) {
  const NamedFiles given = named_files(options);
  // an empty list is a study of nothing, as a shard of nothing is: its tables are their
  // header lines, its picture says so; the line says why
  if (given.names.size() == 0) print_failure(given.list, "names no files: the tables hold only their header lines");
  Outputs outputs;
  std::vector<std::uint64_t> sizes = guard(options, given, outputs);

  // standard input first: it can be read only once, and its size then is known
  // no input larger than the memory the study may use: refused as soon as it passes it
  const Request request = request_of(options);
  const std::uint64_t size_max = std::min(files::INPUT_SIZE_MAX, request.memory);
  StandardInput standard_input;
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < given.names.size(); ++k) {
    if (given.reads_stdin(k)) {
      read_standard_input(standard_input, size_max);
      sizes[k] = standard_input.contents.size();
    }
    total += sizes[k];
  }

  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  const std::optional<AlignedTable> aligned =
      options.as_tsv ? std::nullopt : std::optional<AlignedTable>(cell_bounds(options, given, sizes));
  std::optional<Picture> picture;
  if (!options.svg_path.empty()) picture.emplace(PictureOptions{options.highlight});
  Sinks::Setup setup;
  setup.aligned = aligned ? &*aligned : nullptr;
  setup.picture = picture ? &*picture : nullptr;
  setup.terminal = terminal;
  const struct {
    std::unique_ptr<TableFile>& table;
    files::Output& output;
    const std::string& path;
    Table kind;
  } tables[] = {
      {setup.lengths, outputs.lengths, options.lengths_path, Table::lengths},
      {setup.histogram, outputs.histogram, options.histogram_path, Table::histogram},
      {setup.histogram_bits, outputs.histogram_bits, options.histogram_bits_path, Table::histogram_bits},
      {setup.pooled_lengths, outputs.pooled_lengths, options.pooled_lengths_path, Table::pooled_lengths},
      {setup.pooled_histogram, outputs.pooled_histogram, options.pooled_histogram_path, Table::pooled_histogram},
      {setup.pooled_histogram_bits, outputs.pooled_histogram_bits, options.pooled_histogram_bits_path,
       Table::pooled_histogram_bits}};
  for (const auto& table : tables)
    if (!table.path.empty()) table.table = std::make_unique<TableFile>(table.output, table.path, table.kind);
  Sinks sinks(std::move(setup));
  sinks.start();

  std::unique_ptr<PositionsFiles> positions;
  if (!options.positions_dir.empty())
    positions = std::make_unique<PositionsFiles>(outputs.positions, options.positions_dir);
  Bar bar(given.names.size(), total, options.pairs.size());
  int status = exit_status::SUCCESS;
  {
    FilesCorpus corpus(given, standard_input, positions.get(), sinks, bar, size_max);
    std::optional<Ticker> ticker;
    try {
      ticker.emplace([&corpus] { corpus.tick(); }, Bar::Settings{}.interval);
    } catch (const std::system_error&) {  // no thread to spare: rows are written as files finish
    }
    if (given.names.size() != 0 && run(request, corpus) == Outcome::out_of_memory) out_of_memory();
    status = corpus.status();
  }
  bar.clear();
  sinks.finish();
  if (picture) {
    const std::string svg = picture->render();
    files::Reason why;
    if (!outputs.picture.write_whole(svg.data(), svg.size(), why))
      fail(exit_status::OUTPUT, options.svg_path, why);
  }
  close_stdout();
  // a study that failed leaves no positions folder it made and wrote nothing in
  if (status != exit_status::SUCCESS) outputs.positions.discard();
  return status;
}

}  // namespace reachback::study::program
