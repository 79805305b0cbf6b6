// The study's picture against rows made by hand: the same bytes whatever order the tables
// come in, exact pooled quantiles, the files highlighted, and labels that cover nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "chart/chart.h"
#include "study/picture/picture.h"
#include "study/tables/columns.h"
#include "support/splitmix.h"

namespace chart = reachback::chart;
namespace study = reachback::study;

namespace {

struct Pair {
  unsigned order = 2, state_bits = 32;
};

std::string three(double value) { return chart::number(value, 3); }

// A row of any of the three tables, keyed by file and pair.
template <class Row>
Row keyed_row(const std::string& name, Pair pair) {
  Row row;
  row.file = name;
  row.order = pair.order;
  row.state_bits = pair.state_bits;
  return row;
}

// The row of a file that could not be studied: its key and its status, no figures.
study::FileRow failed_row(const std::string& name, const std::string& status, Pair pair = {}) {
  auto row = keyed_row<study::FileRow>(name, pair);
  row.cap = 8192;
  row.status = status;
  row.cells.assign(std::size(study::FILE_COLUMNS), "NA");
  row.cells[study::column(study::FILE_COLUMNS, "file")] = name;
  row.cells[study::column(study::FILE_COLUMNS, "status")] = status;
  return row;
}

// A studied file's row; cells hold the texts the picture shows (mean_window, mean_reach).
study::FileRow file_row(const std::string& name, std::uint64_t lines, double window, double reach,
                        std::uint64_t flagged = 0, Pair pair = {}, double bits = 0) {
  study::FileRow row = failed_row(name, "ok", pair);
  row.lines = lines;
  row.bytes = lines + pair.order;
  row.flagged = flagged;
  if (lines != 0) {
    row.mean_window = window;
    row.mean_reach = reach;
    row.mean_reach_bits = bits;
  }
  row.cells[study::column(study::FILE_COLUMNS, "lines")] = std::to_string(lines);
  row.cells[study::column(study::FILE_COLUMNS, "mean_window")] = lines != 0 ? three(window) : "NA";
  row.cells[study::column(study::FILE_COLUMNS, "mean_reach")] = lines != 0 ? three(reach) : "NA";
  return row;
}

study::LengthRow length_row(const std::string& name, unsigned length, std::uint64_t lines, double mean,
                            std::uint32_t p10, std::uint32_t median, std::uint32_t p90, std::uint64_t flagged = 0,
                            Pair pair = {}) {
  auto row = keyed_row<study::LengthRow>(name, pair);
  row.window_length = length;
  row.lines = lines;
  row.flagged = flagged;
  row.mean_reach = mean;
  row.p10 = p10;
  row.median = median;
  row.p90 = p90;
  row.max = p90;
  return row;
}

study::HistogramRow histogram_row(const std::string& name, unsigned length, std::uint32_t reach, std::uint64_t lines,
                                  Pair pair = {}) {
  auto row = keyed_row<study::HistogramRow>(name, pair);
  row.window_length = length;
  row.value = reach;
  row.lines = lines;
  return row;
}

// The three tables of a study, each in its own order.
struct Tables {
  std::vector<study::FileRow> files;
  std::vector<study::LengthRow> lengths;
  std::vector<study::HistogramRow> histogram;
};

// A corpus of `count` files for every pair given, its tables ordered by file, then pair:
// reach a little beyond the window, a few files far from it, a few lengths per file.
Tables corpus(std::size_t count, const std::vector<Pair>& pairs, std::uint64_t seed = 1) {
  Tables tables;
  support::SplitMix64 random{seed};
  for (std::size_t k = 0; k < count; ++k) {
    const std::string name = "corpus/" + std::to_string(k % 10) + "/" + std::to_string(k) + "-file.txt";
    const double window = 8 + 40 * random.unit();
    const double reach = window * (k % 97 == 5 ? 3 + random.unit() : 1.05 + 0.2 * random.unit());
    for (const Pair& pair : pairs) {
      std::uint64_t lines = 0, flagged = 0;
      for (unsigned length = 1; length <= 12; ++length) {
        const std::uint64_t at = 1 + (k * 7 + length * 13) % 40;
        const std::uint64_t bad = length > 2 ? at / 5 : 0;
        const auto median = static_cast<std::uint32_t>(length + k % 3);
        tables.lengths.push_back(length_row(name, length, at, median + 0.25, length > 1 ? length - 1 : 1, median,
                                            median + 2, bad, pair));
        tables.histogram.push_back(histogram_row(name, length, length, at - at / 2, pair));
        tables.histogram.push_back(histogram_row(name, length, median + 2, at / 2, pair));
        lines += at;
        flagged += bad;
      }
      tables.files.push_back(file_row(name, lines, window, reach, flagged, pair, reach * 2.5 + pair.state_bits));
    }
  }
  return tables;
}

using Feed = std::function<void(study::Picture&, const Tables&)>;

void table_after_table(study::Picture& picture, const Tables& tables) {
  for (const auto& row : tables.files) picture.add(row);
  for (const auto& row : tables.lengths) picture.add(row);
  for (const auto& row : tables.histogram) picture.add(row);
}

// As the study gives them: each file's (and pair's) length and histogram rows, then its row.
void interleaved(study::Picture& picture, const Tables& tables) {
  std::size_t length = 0, bin = 0;
  for (const auto& row : tables.files) {
    auto same = [&](const auto& other) {
      return other.file == row.file && other.order == row.order && other.state_bits == row.state_bits;
    };
    while (length < tables.lengths.size() && same(tables.lengths[length])) picture.add(tables.lengths[length++]);
    while (bin < tables.histogram.size() && same(tables.histogram[bin])) picture.add(tables.histogram[bin++]);
    picture.add(row);
  }
}

std::string render(const Tables& tables, const Feed& feed, std::vector<std::string> highlight = {}) {
  study::Picture picture({std::move(highlight)});
  feed(picture, tables);
  return picture.render();
}

// The tables of the files from `first` to `end`, as one shard's run writes them.
Tables shard(const Tables& tables, std::size_t first, std::size_t end, std::size_t pairs) {
  Tables part;
  std::vector<std::string> names;
  for (std::size_t k = first * pairs; k < end * pairs; ++k) part.files.push_back(tables.files[k]);
  auto inside = [&](const std::string& file) {
    for (const auto& row : part.files)
      if (row.file == file) return true;
    return false;
  };
  for (const auto& row : tables.lengths)
    if (inside(row.file)) part.lengths.push_back(row);
  for (const auto& row : tables.histogram)
    if (inside(row.file)) part.histogram.push_back(row);
  return part;
}

// ---- The same bytes, whatever the order

TEST(StudyPicture, SameBytesWhateverOrderTheTablesCome) {
  struct Case {
    const char* name;
    std::vector<Pair> pairs;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {"bars, one pair", {{2, 32}}, 6},
      {"dots, one pair", {{2, 32}}, 300},
      {"cells, one pair", {{2, 32}}, 2500},
      {"a sweep of two pairs", {{2, 32}, {2, 48}}, 300},
      {"a sweep without the run's pair", {{1, 40}, {3, 32}}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tables tables = corpus(c.files, c.pairs);
    const std::string one = render(tables, table_after_table);
    EXPECT_EQ(render(tables, interleaved), one);
    // the tables reversed in turn: histogram, lengths, files
    EXPECT_EQ(render(tables,
                     [](study::Picture& picture, const Tables& t) {
                       for (const auto& row : t.histogram) picture.add(row);
                       for (const auto& row : t.lengths) picture.add(row);
                       for (const auto& row : t.files) picture.add(row);
                     }),
              one);
    // shards of a third each, each interleaved as its own study gave it
    EXPECT_EQ(render(tables,
                     [&](study::Picture& picture, const Tables& t) {
                       const std::size_t third = c.files / 3;
                       interleaved(picture, shard(t, 0, third, c.pairs.size()));
                       interleaved(picture, shard(t, third, 2 * third, c.pairs.size()));
                       interleaved(picture, shard(t, 2 * third, c.files, c.pairs.size()));
                     }),
              one);
  }
}

// Panels (a) and (b) draw order 2 at 32 bits where it is, else the least pair.
TEST(StudyPicture, NamesThePairItDraws) {
  const std::string run = render(corpus(30, {{1, 32}, {2, 32}, {2, 64}}), table_after_table);
  EXPECT_NE(run.find("(a) True reach per window length, pooled over all lines of 30 files (order 2, 32-bit state)"),
            std::string::npos);
  EXPECT_NE(run.find("(c) Mean true reach in bits"), std::string::npos);
  const std::string least = render(corpus(30, {{1, 40}, {3, 32}}), interleaved);
  EXPECT_NE(least.find("(order 1, 40-bit state)"), std::string::npos);
  const std::string single = render(corpus(30, {{2, 32}}), table_after_table);
  EXPECT_EQ(single.find("(c) Mean true reach"), std::string::npos);
  EXPECT_NE(single.find("30 files; order-2 model, 32-bit state"), std::string::npos);
}

// ---- Exact figures

// The pooled median and band of a length are the summed histogram's own quantiles, by
// nearest rank (ceil(p * n / 100)), not anything made of the files' percentiles.
TEST(StudyPicture, PooledQuantilesAreExactFromTheHistogram) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> files;  // (reach, lines) per file
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"one line", {{{7, 1}}}, "pooled median reach 7, 10th to 90th percentile 7 to 7"},
      // 10 lines: ranks 1, 5, 9; the running count reaches 5 exactly at reach 4
      {"rank met exactly", {{{1, 3}, {4, 2}}, {{6, 5}}}, "pooled median reach 4, 10th to 90th percentile 1 to 6"},
      // 11 lines: ranks 2, 6, 10
      {"rank rounded up", {{{1, 1}, {2, 1}}, {{3, 4}, {9, 5}}}, "pooled median reach 3, 10th to 90th percentile 2 to 9"},
      // one file's many lines outweigh the other's few, as pooling by lines must
      {"pooled by lines", {{{2, 1}}, {{5, 99}}}, "pooled median reach 5, 10th to 90th percentile 5 to 5"},
      // a reach's lines split over files add up
      {"one reach, two files", {{{3, 2}, {8, 1}}, {{3, 2}, {8, 5}}}, "pooled median reach 8, 10th to 90th percentile 3 to 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    for (std::size_t f = 0; f < c.files.size(); ++f) {
      const std::string name = std::string(1, static_cast<char>('a' + f));
      std::uint64_t lines = 0;
      for (const auto& [reach, count] : c.files[f]) {
        tables.histogram.push_back(histogram_row(name, 9, reach, count));
        lines += count;
      }
      tables.lengths.push_back(length_row(name, 9, lines, 4, 1, 2, 3));
      tables.files.push_back(file_row(name, lines, 9, 4));
    }
    EXPECT_NE(render(tables, table_after_table).find(c.expected), std::string::npos);
  }
  // the pooled mean too: 2 / 7 = 0.286 from the histogram's sums, where the rows' rounded
  // means (0 over 1 line, 0.333 over 6) would give 1.998 / 7 = 0.285
  Tables tables;
  tables.files = {file_row("a", 1, 9, 0), file_row("b", 6, 9, 0.333)};
  tables.lengths = {length_row("a", 9, 1, 0, 0, 0, 0), length_row("b", 9, 6, 0.333, 0, 0, 1)};
  tables.histogram = {histogram_row("a", 9, 0, 1), histogram_row("b", 9, 0, 4), histogram_row("b", 9, 1, 2)};
  EXPECT_NE(render(tables, table_after_table).find("pooled mean reach 0.286\n"), std::string::npos);
}

// Without a histogram, the pooled mean: the rows' means weighted by their lines, which
// the tooltip says is near the exact one, not exact.
TEST(StudyPicture, PooledMeanWithoutAHistogram) {
  Tables tables;
  tables.files = {file_row("a", 3, 5, 2), file_row("b", 1, 5, 6)};
  tables.lengths = {length_row("a", 5, 3, 2.5, 1, 2, 4, 1), length_row("b", 5, 1, 6.001, 6, 6, 6, 0)};
  const std::string svg = render(tables, interleaved);
  EXPECT_NE(svg.find("pooled mean reach about 3.375 (from the files' means of three decimals)"), std::string::npos);  // (3 * 2.5 + 6.001) / 4, rounded
  EXPECT_NE(svg.find("pooled mean</text>"), std::string::npos);
  EXPECT_EQ(svg.find("pooled median"), std::string::npos);
  EXPECT_NE(svg.find("window length 5: 4 lines from 2 files"), std::string::npos);
  EXPECT_NE(svg.find("flagged 1 (25.0 %)"), std::string::npos);
}

// A sweep's panels pool every file's row of each pair: lines times mean_reach_bits, over
// lines, and the code lengths over the lines, each order's at its widest state named.
TEST(StudyPicture, SweepPoolsEachPairOverTheFiles) {
  Tables tables;
  tables.files = {file_row("a", 3, 5, 2, 1, {0, 12}, 30.001), file_row("a", 3, 5, 2, 0, {0, 48}, 40),
                  file_row("b", 1, 5, 2, 1, {0, 12}, 34.002), file_row("b", 1, 5, 2, 1, {0, 48}, 44),
                  file_row("c", 0, 0, 0, 0, {0, 12}), file_row("c", 0, 0, 0, 0, {0, 48})};
  const std::int64_t code_lengths[] = {14, 12, 5, 8, 0, 0};
  for (std::size_t k = 0; k < tables.files.size(); ++k) tables.files[k].cl_bits = code_lengths[k];
  const std::string svg = render(tables, table_after_table);
  EXPECT_NE(svg.find("order 0, 12-bit state: 2 files, 4 lines\nmean true reach about 31.001 bits (from the files' means "
                     "of three decimals)\nflagged 2 (50.0 %)\n"
                     "code length 19 bits, 4.750 bits per coded symbol"),
            std::string::npos);
  EXPECT_NE(svg.find("order 0, 48-bit state: 2 files, 4 lines\nmean true reach about 41.000 bits (from the files' means "
                     "of three decimals)\nflagged 1 (25.0 %)\n"
                     "code length 20 bits, 5.000 bits per coded symbol"),
            std::string::npos);
  EXPECT_NE(svg.find("order 0: 5.000 bits per symbol at its widest"), std::string::npos);
  // a sweep of orders at one width has no narrower state to price
  EXPECT_EQ(render(corpus(30, {{1, 32}, {2, 32}}), table_after_table).find("(e) Code length"), std::string::npos);
}

// Orders whose lines coincide stay in sight: two orders alike at every width end in
// their numbers, one a label's height at least below the other, in each sweep panel.
TEST(StudyPicture, SweepLinesThatCoincideEndInTheirOrdersNumbers) {
  Tables tables;
  for (const unsigned order : {0u, 1u})
    for (const unsigned bits : {12u, 48u}) {
      tables.files.push_back(file_row("a", 10, 5, 2, 0, {order, bits}, 20));
      tables.files.back().cl_bits = 30;
    }
  const std::string svg = render(tables, table_after_table);
  const std::regex label("<text x=\"([0-9.]+)\" y=\"([0-9.]+)\" font-size=\"11\" text-anchor=\"start\" "
                         "font-weight=\"bold\" fill=\"[^\"]+\" stroke=\"#FFFFFF\"[^>]*>([01])</text>");
  std::vector<std::vector<double>> ys(2);
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), label); it != std::sregex_iterator(); ++it)
    ys[std::stoul((*it)[3])].push_back(std::stod((*it)[2]));
  ASSERT_EQ(ys[0].size(), 3u) << "panels (c), (d) and (e)";
  ASSERT_EQ(ys[1].size(), 3u);
  for (std::size_t panel = 0; panel < 3; ++panel) EXPECT_GE(std::fabs(ys[0][panel] - ys[1][panel]), 12) << panel;
}

// ---- The files highlighted, and every file named

TEST(StudyPicture, HighlightsTheFilesNamed) {
  const Tables tables = corpus(12, {{2, 32}});
  struct Case {
    const char* name;
    std::vector<std::string> highlight;
    std::vector<std::string> missing;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {"none: the first four", {}, {}, {"corpus/0/0-file.txt", "corpus/1/1-file.txt", "corpus/2/2-file.txt", "corpus/3/3-file.txt"}},
      {"two found", {"corpus/5/5-file.txt", "corpus/7/7-file.txt"}, {}, {"corpus/5/5-file.txt", "corpus/7/7-file.txt"}},
      {"one missing", {"corpus/5/5-file.txt", "nowhere", "corpus/8/8-file.txt"}, {"nowhere"},
       {"corpus/5/5-file.txt", "corpus/8/8-file.txt"}},
      {"a length's name is not a file's", {"corpus/5"}, {"corpus/5"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    study::Picture picture({c.highlight});
    interleaved(picture, tables);
    EXPECT_EQ(picture.missing_highlights(), c.missing);
    const std::string svg = picture.render();
    for (const std::string& name : c.shown)
      EXPECT_NE(svg.find(name + ": median and 10th to 90th percentile"), std::string::npos) << name;
  }
  // with none named, the fifth file is not highlighted
  EXPECT_EQ(render(tables, table_after_table).find("corpus/4/4-file.txt: median"), std::string::npos);
}

// A name the kernel takes may hold any byte: the SVG shows it as text any XML reader
// takes, and names every file in full (a tooltip at least), in every form of panel (b).
// Every file the picture names it names in full: each bar and dot while they are few, and
// beyond, the files furthest from the diagonal (these odd ones, here), the files drawn on
// their own and the files without a point.
TEST(StudyPicture, NamesEveryFileInFullWhateverItHolds) {
  const std::vector<std::string> odd = {"tab\there", "line\nend", "<&>\"'", "not utf-8 \xff\xfe", "cut \xc3",
                                        std::string(300, 'x') + "/changelog"};
  for (const std::size_t count : {std::size_t{6}, std::size_t{200}, std::size_t{2100}}) {
    SCOPED_TRACE(count);
    Tables tables = corpus(count, {{2, 32}});
    for (std::size_t k = 0; k < odd.size(); ++k) {
      const std::string old = tables.files[k].file;
      for (auto& row : tables.lengths)
        if (row.file == old) row.file = odd[k];
      for (auto& row : tables.histogram)
        if (row.file == old) row.file = odd[k];
      tables.files[k] = file_row(odd[k], tables.files[k].lines.value(), 20, 400);
    }
    tables.files.push_back(file_row("empty \x01", 0, 0, 0));
    tables.files.push_back(failed_row("gone & lost", "No such file or directory"));
    const std::string svg = render(tables, interleaved);
    for (const auto& row : tables.files) {
      if (count <= 2000 || std::find(odd.begin(), odd.end(), row.file) != odd.end() || !row.coded()) {
        EXPECT_NE(svg.find(chart::escaped(row.file)), std::string::npos) << row.file;
      }
    }
    for (const char c : svg) ASSERT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << "a control byte";
    EXPECT_EQ(svg.find("\xff"), std::string::npos);
  }
}

// ---- Where the evidence is thin

// A length whose lines come mostly from one file is drawn hollow and apart, and the note
// under the chart names that file; where none is, neither the key nor the note is drawn.
TEST(StudyPicture, SaysWhereOneFileHoldsALengthsLines) {
  Tables tables = corpus(50, {{2, 32}});
  const std::string plain = render(tables, table_after_table);
  EXPECT_EQ(plain.find("mostly one file"), std::string::npos);
  EXPECT_EQ(plain.find("Hollow, not joined"), std::string::npos);
  // a file of equal bytes: 200,000 lines at 255 or more, each reaching the cap
  tables.files.push_back(file_row("zeros", 200000, 200, 8192));
  tables.lengths.push_back(length_row("zeros", 255, 200000, 8192, 8192, 8192, 8192));
  tables.histogram.push_back(histogram_row("zeros", 255, 8192, 200000));
  const std::string lifted = render(tables, table_after_table);
  EXPECT_NE(lifted.find("mostly one file"), std::string::npos);
  EXPECT_NE(lifted.find("zeros at L = 255+"), std::string::npos);
  EXPECT_NE(lifted.find("most from one file: 200,000 lines (100.0 %), zeros"), std::string::npos);
  // where every file has a line of its own, none hides behind the pooled one
  Tables few;
  few.files = {file_row("zeros", 200000, 200, 8192), file_row("text", 10, 5, 6)};
  few.lengths = {length_row("text", 5, 10, 6, 5, 6, 7), length_row("zeros", 255, 200000, 8192, 8192, 8192, 8192)};
  EXPECT_EQ(render(few, table_after_table).find("mostly one file"), std::string::npos);
}

// ---- Labels that cover nothing

struct Box {
  double left, top, right, bottom;
  bool overlaps(const Box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

double attribute(const std::string& element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  return std::stod(element.substr(at + name.size() + 3));
}

// The numbers beside the outliers of panel (b): bold 11 px digits.
std::vector<std::pair<Box, std::string>> outlier_numbers(const std::string& svg) {
  std::vector<std::pair<Box, std::string>> numbers;
  static const std::regex NUMBER(R"(<text [^>]*font-size="11" text-anchor="middle" font-weight="bold">(\d+)</text>)");
  for (std::sregex_iterator at(svg.begin(), svg.end(), NUMBER), end; at != end; ++at) {
    const std::string element = at->str();
    const double x = attribute(element, "x"), y = attribute(element, "y");
    const double half = (chart::text_width((*at)[1].str(), 11) + 4) / 2;
    numbers.push_back({{x - half, y + 3.5 - 14, x + half, y + 3.5}, (*at)[1].str()});
  }
  return numbers;
}

std::vector<Box> shapes(const std::string& svg, const std::string& fill) {
  std::vector<Box> boxes;
  static const std::regex CIRCLE(R"(<circle [^>]*/>)"), RECT(R"(<rect x=[^>]*/>)");
  for (std::sregex_iterator at(svg.begin(), svg.end(), CIRCLE), end; at != end; ++at) {
    const std::string element = at->str();
    if (element.find("fill=\"" + fill + "\"") == std::string::npos) continue;
    const double x = attribute(element, "cx"), y = attribute(element, "cy"), r = attribute(element, "r");
    boxes.push_back({x - r, y - r, x + r, y + r});
  }
  for (std::sregex_iterator at(svg.begin(), svg.end(), RECT), end; at != end; ++at) {
    const std::string element = at->str();
    const double x = attribute(element, "x"), y = attribute(element, "y");
    const double width = attribute(element, "width"), height = attribute(element, "height");
    if (width > 8 || height > 8) continue;  // the cells of panel (b) are a few px, the legend's swatches 11
    boxes.push_back({x, y, x + width, y + height});
  }
  return boxes;
}

TEST(StudyPicture, OutlierNumbersCoverNoDotNorEachOther) {
  for (const std::size_t count : {std::size_t{60}, std::size_t{1900}, std::size_t{6000}}) {
    SCOPED_TRACE(count);
    // files crowded on the diagonal, and every outlier inside the crowd
    Tables tables = corpus(count, {{2, 32}}, count);
    const std::string svg = render(tables, table_after_table);
    const auto numbers = outlier_numbers(svg);
    ASSERT_EQ(numbers.size(), 8u);
    const std::vector<Box> marks = shapes(svg, chart::BLUE);
    ASSERT_GE(marks.size(), count < 2000 ? count : 50u);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      for (const Box& mark : marks) EXPECT_FALSE(numbers[k].first.overlaps(mark)) << "number " << numbers[k].second;
      for (std::size_t j = 0; j < k; ++j) EXPECT_FALSE(numbers[k].first.overlaps(numbers[j].first));
    }
  }
}

// The files numbered are the ones furthest from reach = window, by |log(reach / window)|,
// whichever side of it they lie, each listed with its path as given.
TEST(StudyPicture, NumbersTheFilesFurthestFromTheDiagonal) {
  Tables tables;
  const std::vector<std::pair<double, double>> means = {
      {10, 11}, {10, 40}, {30, 31}, {40, 11}, {20, 22}, {10, 10}, {50, 54}, {12, 36},
      {25, 26}, {60, 12}, {15, 16}, {8, 8.5}, {9, 30}, {33, 35}, {44, 45}, {70, 71},
      {18, 19}, {22, 9}, {27, 28}, {35, 36}, {16, 60}, {11, 12}, {13, 14}, {14, 15}, {17, 6}};
  for (std::size_t k = 0; k < means.size(); ++k)
    tables.files.push_back(file_row("changelog/" + std::to_string(k) + "/changelog", 100, means[k].first, means[k].second));
  const std::string svg = render(tables, table_after_table);
  // by distance: 60/12 (ratio 5), 10/40 (4), 16/60 (3.75), 40/11 (3.64), 9/30, 12/36 (3), 17/6, 22/9
  const std::vector<int> furthest = {9, 1, 20, 3, 12, 7, 24, 17};
  static const std::regex ENTRY(
      R"(font-size="12" text-anchor="start" font-weight="bold">(\d+)</text>\n<text [^>]*font-size="12" text-anchor="start">([^<]*)</text>)");
  std::vector<std::string> listed;
  for (std::sregex_iterator at(svg.begin(), svg.end(), ENTRY), end; at != end; ++at) {
    EXPECT_EQ((*at)[1].str(), std::to_string(listed.size() + 1));
    listed.push_back((*at)[2].str());
  }
  ASSERT_EQ(listed.size(), furthest.size());
  for (std::size_t k = 0; k < furthest.size(); ++k)
    EXPECT_EQ(listed[k], "changelog/" + std::to_string(furthest[k]) + "/changelog");
}

// However many files, the picture names no more of them than it shows on their own (the
// files furthest from the diagonal, those highlighted, the first few without a point, the
// file with the most lines of a length), and its size holds: ten times the files, a few
// counts longer.
TEST(StudyPicture, HoldsItsSizeAtAnyNumberOfFiles) {
  for (const bool coded : {true, false}) {
    SCOPED_TRACE(coded ? "files drawn as cells" : "files without a point");
    std::vector<std::size_t> sizes;
    for (const std::size_t count : {std::size_t{5000}, std::size_t{50000}}) {
      Tables tables = corpus(count, {{2, 32}});
      if (!coded)
        for (auto& row : tables.files) row = failed_row(row.file, "Permission denied");
      const std::string svg = render(tables, table_after_table);
      std::size_t named = 0;
      for (std::size_t at = 0; (at = svg.find("-file.txt", at)) != std::string::npos; ++at) ++named;
      EXPECT_LT(named, 100u) << count;
      sizes.push_back(svg.size());
    }
    EXPECT_LT(sizes[1], sizes[0] + 20000);
  }
}

// ---- What the panels draw

// Panel (b)'s bars: each labelled by what tells its name apart (the prefix that all share
// dropped, whole words kept, both ends of the rest), no two alike; and a log axis where one
// file's long windows would squash the others.
TEST(StudyPicture, BarsLabelledByWhatDiffers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, double>> files;  // name, mean reach
    std::vector<std::string> labels;                     // in the files' order
    const char* axis_title;
    const char* file_title;
  };
  const std::string deep = "corpus/libgcc-s1-very-long-package-";
  const std::vector<Case> cases = {
      {"alike once cut: grown until they differ",
       {{deep + "one/changelog.Debian.gz", 20}, {deep + "two/changelog.Debian.gz", 30}, {"corpus/short.txt", 25}},
       {"libgcc-s1-...e/changelog.Debian.gz", "libgcc-s1-...o/changelog.Debian.gz", "short.txt"},
       "symbols", "file (each name after corpus/)"},
      {"no word cut in two", {{"corpus/13-a.txt", 20}, {"corpus/17-b.txt", 720}, {"corpus/19-c.txt", 24}},
       {"13-a.txt", "17-b.txt", "19-c.txt"}, "symbols (log scale)", "file (each name after corpus/)"},
      {"a name that is another's prefix keeps a word", {{"a/b", 20}, {"a/b/c", 22}}, {"b", "b/c"}, "symbols",
       "file (each name after a/)"},
      {"nothing shared", {{"x.txt", 20}, {"y.txt", 22}}, {"x.txt", "y.txt"}, "symbols", "file"},
  };
  const std::regex label(R"re(<text [^>]*font-size="12" text-anchor="(?:middle|end)"[^>]*>([^<]*)</text>)re");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tables tables;
    for (const auto& [name, reach] : c.files) tables.files.push_back(file_row(name, 100, 20, reach));
    const std::string svg = render(tables, table_after_table);
    const std::size_t panel = svg.find("(b) Mean window length");
    ASSERT_NE(panel, std::string::npos);
    std::vector<std::string> labels;
    for (auto at = std::sregex_iterator(svg.begin() + static_cast<std::ptrdiff_t>(panel), svg.end(), label);
         at != std::sregex_iterator(); ++at)
      labels.push_back((*at)[1]);
    EXPECT_EQ(labels, c.labels);
    EXPECT_NE(svg.find(std::string(">") + c.axis_title + "</text>"), std::string::npos);
    EXPECT_NE(svg.find(std::string(">") + c.file_title + "</text>"), std::string::npos);
  }
}

// Panel (a): 255+ pools every longer window, so nothing joins it to the lengths before it;
// the highlighted files come above the pooled line, each line ending in its number.
TEST(StudyPicture, PooledLineStopsBefore255AndFilesComeOnTop) {
  Tables tables;
  for (const char* name : {"a", "b", "c"}) {
    for (const unsigned length : {9u, 10u, 255u}) {
      tables.lengths.push_back(length_row(name, length, 40, length, length, length, length));
      tables.histogram.push_back(histogram_row(name, length, length, 40));
    }
    tables.files.push_back(file_row(name, 120, 90, 90));
  }
  tables.files.push_back(file_row("d", 0, 0, 0));  // so that not every file has a line of its own
  const std::string svg = render(tables, table_after_table, {"a", "b"});
  const std::regex pooled(R"re(<polyline [^>]*stroke="#222222" stroke-width="2.5"[^>]*points="([^"]*)")re");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(svg, line, pooled));
  EXPECT_EQ(std::count(line[1].first, line[1].second, ' '), 2) << "lengths 9 and 10 only: " << line[1];
  const std::size_t file = svg.find("a: median and 10th to 90th percentile");
  ASSERT_NE(file, std::string::npos);
  EXPECT_GT(file, static_cast<std::size_t>(line.position(0)));
  for (const char* end : {">1</text>", ">2</text>"}) EXPECT_NE(svg.find(end, file), std::string::npos) << end;
  EXPECT_NE(svg.find(">1: a</text>"), std::string::npos);
}

TEST(StudyPicture, NothingToDraw) {
  struct Case {
    const char* name;
    Tables tables;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"no rows", {}, "0 files; order-2 model"},
      {"only files that code nothing", {{file_row("e", 0, 0, 0), failed_row("g", "Permission denied")}, {}, {}},
       "g (Permission denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = render(c.tables, table_after_table);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("no coded positions"), std::string::npos);
    EXPECT_NE(svg.find(c.expected), std::string::npos);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  }
}

// The one exact decimal formatter of both tools' tables and pictures: every number of
// places, an exact half rounded up (towards +infinity), and past 64 bits.
TEST(Chart, ExactDecimals) {
  __extension__ using Wide = chart::Wide;
  const Wide big = Wide{1} << 100;
  const struct {
    Wide numerator, denominator;
    unsigned places;
    const char* text;
  } cases[] = {
      {7, 2, 1, "3.5"},
      {-3, 2000, 3, "-0.001"},
      {1, 2, 0, "1"},
      {-1, 2, 0, "0"},  // -0.5 rounds up to 0, never "-0"
      {5, 8, 2, "0.63"},
      {-5, 8, 2, "-0.62"},
      {Wide{1} << 70, 1, 0, "1180591620717411303424"},
      {big, 3, 3, "422550200076076467165567735125.333"},
      {-big, 7, 2, "-181092942889747057356671886482.29"},
  };
  for (const auto& c : cases) EXPECT_EQ(chart::ratio(c.numerator, c.denominator, c.places), c.text) << c.text;
  EXPECT_EQ(chart::percent(1, 8), "12.5");
  EXPECT_EQ(chart::percent(0, 0), "0.0");
}

}  // namespace
