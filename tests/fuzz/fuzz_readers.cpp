// libFuzzer target: the readers of what the tools take from outside, fed mutated saved
// runs and saved tables. The report's reader and the study's table readers must accept
// or refuse with their own error, never crash; what they accept must add up, and must
// draw. Built with the sanitizers.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "files/files.h"
#include "report/report.h"
#include "study/picture/picture.h"
#include "study/tables/tables.h"
#include "study/tables/text.h"

namespace {

namespace report = reachback::report;
namespace study = reachback::study;

void check(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

// The table read back: its summary, bytes, lines and flagged rows, and the sums of its
// rows per window length (one per length that occurs, in order), are the statistics it
// was made from.
void check_table(const report::RunStats& stats) {
  const std::string table = report::format_table(stats);
  std::istringstream in(table);
  std::string line;
  check(std::getline(in, line) && line == stats.summary, "the table opens with the summary line");
  unsigned long long bytes = 0, lines = 0, flagged = 0;
  check(std::getline(in, line) && std::sscanf(line.c_str(), "bytes %llu", &bytes) == 1 && bytes == stats.input_size,
        "the table's bytes");
  check(std::getline(in, line) && std::sscanf(line.c_str(), "lines %llu", &lines) == 1 && lines == stats.lines,
        "the table's lines");
  check(std::getline(in, line) && line.rfind("mean_capped_window", 0) == 0, "the table's mean");
  check(std::getline(in, line) && std::sscanf(line.c_str(), "flagged %llu", &flagged) == 1 && flagged == stats.flagged,
        "the table's flagged lines");
  unsigned rows = 0, lengths = 0, previous = 0;
  std::uint64_t row_lines = 0, row_flagged = 0;
  for (unsigned length = 1; length <= report::LENGTH_CAP; ++length) lengths += stats.lines_by_length[length] != 0;
  while (std::getline(in, line)) {
    unsigned length = 0;
    unsigned long long those = 0, flagged_there = 0;
    if (std::sscanf(line.c_str(), "%u %llu %llu", &length, &those, &flagged_there) != 3) continue;
    check(length > previous && length <= report::LENGTH_CAP && those == stats.lines_by_length[length] &&
              flagged_there == stats.flagged_by_length[length],
          "a row per window length, in order, with its lines and flagged lines");
    previous = length;
    ++rows;
    row_lines += those;
    row_flagged += flagged_there;
  }
  check(rows == lengths && row_lines == stats.lines && row_flagged == stats.flagged,
        "the rows add up to the run, one per length that occurs");
}

void read_as_run(const std::uint8_t* data, std::size_t size) {
  // the bytes as a file the report reads, through the file layer as it reads any
  const int fd = memfd_create("run", MFD_CLOEXEC);
  if (fd < 0) return;
  const bool written = write(fd, data, size) == static_cast<ssize_t>(size) && lseek(fd, 0, SEEK_SET) == 0;
  reachback::files::Input in;
  reachback::files::Reason why;
  if (!written || !in.adopt(fd, why)) {
    close(fd);
    return;
  }
  try {
    report::RunStats stats;
    check(report::read_run(in, stats, why), "a file in memory can be read");
    std::uint64_t lines = 0, flagged = 0;
    for (unsigned length = 1; length <= report::LENGTH_CAP; ++length) {
      lines += stats.lines_by_length[length];
      flagged += stats.flagged_by_length[length];
      check(stats.flagged_by_length[length] <= stats.lines_by_length[length], "flagged <= lines, per length");
    }
    check(stats.lines_by_length[0] == 0, "no line of window length 0");
    check(lines == stats.lines && flagged == stats.flagged, "the lengths add up to the run");
    check(stats.slice_count == (stats.lines < report::SLICE_COUNT ? stats.lines : report::SLICE_COUNT),
          "one slice per line, up to the slice count");
    std::uint64_t sliced = 0;
    for (unsigned k = 0; k < stats.slice_count; ++k) sliced += stats.slices[k].lines;
    check(sliced == stats.lines, "the slices add up to the run");
    check_table(stats);
    const std::string svg = report::render_svg(stats);
    check(svg.rfind("<?xml", 0) == 0 && svg.find("</svg>") != std::string::npos, "a whole picture");
  } catch (const reachback::files::ParseError&) {
  }
  in.close();
  close(fd);
}

// Each line as a row of every table of the study. An accepted row must be exactly the
// line the study would write for it (one spelling per row), and must draw.
void read_as_tables(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  study::Picture picture(study::PictureOptions{});
  const study::Limits limits{static_cast<std::uint32_t>(254 + size % 300)};
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const std::string with_end = std::string(line) + "\n";
    try {
      const study::FileRow row = study::read_file_row(line);
      check(study::tsv_line(row.cells) == with_end, "a files row reads back as its line");
      check(row.ok() || !row.bytes.has_value(), "no figures for a file not studied");
      picture.add(row);
    } catch (const reachback::files::ParseError&) {
    }
    try {
      const study::LengthRow row = study::read_length_row(line, limits);
      check(study::tsv_line(row.cells) == with_end, "a lengths row reads back as its line");
      check(row.p10 <= row.median && row.median <= row.p90 && row.p90 <= row.max && row.max <= limits.cap,
            "percentiles in order, within the cap");
      picture.add(row);
    } catch (const reachback::files::ParseError&) {
    }
    for (const bool in_bits : {false, true}) {
      try {
        const study::HistogramRow row = study::read_histogram_row(line, in_bits, limits);
        check(study::tsv_line(row.cells) == with_end, "a histogram row reads back as its line");
        picture.add(row);
      } catch (const reachback::files::ParseError&) {
      }
    }
    std::string raw;
    if (study::unescape_field(line, raw)) check(study::escape_field(raw) == line, "one spelling for each name");
  }
  const std::string svg = picture.render();
  check(svg.rfind("<?xml", 0) == 0 && svg.find("</svg>") != std::string::npos, "a whole picture of the rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return -1;
  read_as_run(data, size);
  read_as_tables(data, size);
  return 0;
}
