// Charts: numbers and text, exact decimals, axes and the document.
#include "chart/chart.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace reachback::chart {

// ---- Numbers and text

std::string number(double value, int decimals) {
  char text[64];
  // the programs never call setlocale, so "%f" keeps the C locale's full stop
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  // "-0.0" would read oddly on an axis
  if (text[0] == '-' && std::strspn(text + 1, "0.") == std::strlen(text + 1)) return text + 1;
  return text;
}

// A comma goes before a digit when the number of digits still to come is a multiple of three:
// 1234567 gets one at k = 1 (six left) and at k = 4 (three left), giving 1,234,567. The test k !=
// 0 keeps 123456 from starting with a comma.
std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t k = 0; k < digits.size(); ++k) {
    if (k != 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

namespace {

// The length of the valid UTF-8 character that starts text[at], or 0. Overlong forms,
// surrogates, code points above U+10FFFF and U+FFFE, U+FFFF (which XML forbids) are not.
std::size_t character_at(std::string_view text, std::size_t at) {
  // Reads relative to `at`, with no bounds check: the caller must pass at < text.size().
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t size = 0;
  std::uint32_t code = 0, least = 0;
  if ((lead & 0xE0) == 0xC0) {
    // `least` is the smallest code point that needs this many bytes. An overlong form such as C0
    // 80 decodes to 0, which is below 0x80, and is refused at the end.
    size = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // A character cut off by the end of the text is refused here, before the loop would read past
  // it.
  if (at + size > text.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    // Each further byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (byte(k) & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
    return 0;
  return size;
}

void hex_byte(std::string& out, unsigned char byte) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\x";
  out += HEX[byte >> 4];
  out += HEX[byte & 15];
}

}  // namespace

// The result is valid UTF-8 without bytes below 0x20 or 0x7F, which the character counting and
// cutting below rely on. A backslash in the input is left as it is, so a second pass changes
// nothing: text that has been through shortened() can go through escaped() again.
std::string shown(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t size = character_at(text, at);
    if (size == 0 || byte < 0x20 || byte == 0x7F) {
      hex_byte(out, byte);
      // Only one byte is skipped, so the bytes after a bad lead are examined afresh: E2 41 becomes
      // \xe2A.
      ++at;
      continue;
    }
    out.append(text, at, size);
    at += size;
  }
  return out;
}

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte offset where character k of valid UTF-8 starts; its size for k >= its characters.
std::size_t character_start(std::string_view utf8, std::size_t k) {
  std::size_t at = 0;
  // `seen` counts the characters begun before `at`; only a lead byte can end the search, so the
  // offset never falls inside a character. For a two-byte character followed by "a", k = 1 gives
  // 2.
  for (std::size_t seen = 0; at < utf8.size(); ++at) {
    if (continuation(utf8[at])) continue;
    if (seen == k) break;
    ++seen;
  }
  return at;
}

}  // namespace

// Counts code points, by their lead bytes; this is right only for valid UTF-8, such as shown()
// returns.
std::size_t characters(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8) count += continuation(c) ? 0 : 1;
  return count;
}

// The limit applies to the text after shown(), where a line end counts as the four characters
// \x0a. The dots are part of the limit: with 10, seven characters are kept.
std::string shortened(std::string_view text, std::size_t limit) {
  const std::string whole = shown(text);
  if (characters(whole) <= limit) return whole;
  // Both are unsigned, so without the test a limit below 3 would wrap to a huge number.
  const std::size_t keep = limit > 3 ? limit - 3 : 0;
  return whole.substr(0, character_start(whole, keep)) + "...";
}

std::string shortened_middle(std::string_view text, std::size_t limit) {
  const std::string whole = shown(text);
  const std::size_t count = characters(whole);
  if (count <= limit) return whole;
  if (limit <= 3) return std::string(limit, '.');
  // One third of the room goes to the head and the rest to the tail: limit 20 leaves 17, so 5
  // characters, the dots and 12 characters. The subtraction count - tail cannot wrap, as count >
  // limit > tail here.
  const std::size_t head = (limit - 3) / 3, tail = limit - 3 - head;
  return whole.substr(0, character_start(whole, head)) + "..." + whole.substr(character_start(whole, count - tail));
}

// Fit for element content and for attributes in double quotes; the apostrophe is not escaped, so a
// value in single quotes would not be protected. Going byte by byte is enough, because every byte
// of a multi-byte UTF-8 character is 0x80 or more and matches no case.
std::string escaped(std::string_view raw) {
  const std::string text = shown(raw);
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Only a count of 1 takes the singular; 0 takes the plural.
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
  return grouped(count) + " " + std::string(count == 1 ? singular : plural);
}

// ---- Exact decimals

namespace {

// ratio_into for 10^places = SCALE, a constant, so that every division by it is a product.
template <std::int64_t SCALE>
std::size_t ratio_scaled(char* out, Wide numerator, Wide denominator) {
  // floor((2 * SCALE * n + d) / 2d): the value in units of 1 / SCALE, an exact half
  // rounded up. In 64 bits where it cannot overflow (2 * 1000 * 2^50 + 2^50 < 2^62: the
  // means of a file of any real size), else in 128.
  constexpr Wide NARROW = Wide{1} << 50;
  Wide scaled;
  // The denominator needs no lower bound here, as ratio_into requires it to be at least 1.
  if (numerator < NARROW && numerator > -NARROW && denominator < NARROW) {
    const auto n = static_cast<std::int64_t>(numerator), d = static_cast<std::int64_t>(denominator);
    // For 2/3 with SCALE 100 this is 403, and 403 / 6 = 67, printed as 0.67.
    const std::int64_t twice = 2 * SCALE * n + d;
    std::int64_t quotient = twice / (2 * d);
    // Division truncates towards zero, so a negative value with a remainder needs one less. With
    // SCALE 10, -27/100 gives -440 / 200 = -2 remainder -40, hence -3 and "-0.3"; -1/4 gives -16 /
    // 8 = -2 exactly, so the half goes up to "-0.2".
    if (twice % (2 * d) != 0 && twice < 0) --quotient;  // floor, not truncation
    scaled = quotient;
  } else {
    const Wide twice = 2 * SCALE * numerator + denominator;
    scaled = twice / (2 * denominator);
    if (twice % (2 * denominator) != 0 && twice < 0) --scaled;
  }
  __extension__ using Magnitude = unsigned __int128;
  // The sign is taken after rounding, so -4/100 to one place gives 0 and prints "0.0", with no
  // minus.
  const bool negative = scaled < 0;
  // Negating in the unsigned type is defined even for the lowest signed value.
  const Magnitude magnitude = negative ? -static_cast<Magnitude>(scaled) : static_cast<Magnitude>(scaled);
  char* cursor = out;
  if (negative) *cursor++ = '-';
  std::int64_t fraction = 0;
  if (magnitude <= UINT64_MAX) {  // in 64 bits, as nearly every figure is: the tables write millions
    const auto narrow = static_cast<std::uint64_t>(magnitude);
    // A 64-bit number has at most 20 digits, so to_chars cannot run out of room and its error code
    // need not be read.
    cursor = std::to_chars(cursor, cursor + 20, narrow / SCALE).ptr;
    fraction = static_cast<std::int64_t>(narrow % SCALE);
  } else {
    Magnitude whole = magnitude / SCALE;
    fraction = static_cast<std::int64_t>(magnitude % SCALE);
    // A 128-bit magnitude has at most 39 digits. They come out lowest first and are copied back in
    // reverse; the do loop writes one digit even for zero.
    char digits[40];
    std::size_t count = 0;
    do digits[count++] = static_cast<char>('0' + static_cast<int>(whole % 10));
    while ((whole /= 10) != 0);
    while (count != 0) *cursor++ = digits[--count];
  }
  if constexpr (SCALE > 1) {
    *cursor++ = '.';
    // Going down by units keeps the leading zeros of the fraction: 7 with SCALE 1000 is written
    // 007.
    for (std::int64_t unit = SCALE / 10; unit != 0; unit /= 10) {
      *cursor++ = static_cast<char>('0' + fraction / unit);
      fraction %= unit;
    }
  }
  return static_cast<std::size_t>(cursor - out);
}

}  // namespace

// Writes no terminating zero; the caller must use the returned length. The buffer needs room for
// the longest result, for which ratio() uses RATIO_TEXT_MAX.
std::size_t ratio_into(char* out, Wide numerator, Wide denominator, unsigned places) {
  assert(denominator >= 1 && places <= RATIO_PLACES_MAX);
  switch (places) {
    case 0: return ratio_scaled<1>(out, numerator, denominator);
    case 1: return ratio_scaled<10>(out, numerator, denominator);
    case 2: return ratio_scaled<100>(out, numerator, denominator);
    default: return ratio_scaled<1000>(out, numerator, denominator);
  }
}

std::string ratio(Wide numerator, Wide denominator, unsigned places) {
  char text[RATIO_TEXT_MAX];
  return std::string(text, ratio_into(text, numerator, denominator, places));
}

std::string percent(std::uint64_t part, std::uint64_t whole) {
  // A zero whole is answered here because ratio_into needs a denominator of at least 1. The part
  // is widened before the product, which could overflow 64 bits.
  return whole == 0 ? std::string("0.0") : ratio(Wide{part} * 100, whole, 1);
}

// ---- Axes

double LogScale::fraction(double value) const {
  // The 0.3 lifts the value 1 off the foot of the axis: with 3 decades it stands at 0.3 / 3.3,
  // about 0.09, and 1000 stands at 1. Zero has a logarithm of minus infinity, which max() turns
  // into 0. log_axis repeats this formula, so the two must change together.
  return std::max(0.0, std::log10(value) + 0.3) / (decades + 0.3);
}

// Needs top > 0. 1000 gives 3 decades and 1001 gives 4; the small subtraction keeps a logarithm
// that lands a hair above a whole number from adding a decade. A top of 1 or less still gets one
// decade.
LogScale log_scale_for(double top) {
  return {std::max(1, static_cast<int>(std::ceil(std::log10(top) - 1e-12)))};
}

// Needs a positive value. For 23 the power is 10 and the first step that reaches it is 2.5, so the
// result is 25; the tolerance lets a value equal to a step up to rounding keep that step.
double nice_ceiling(double value) {
  const double power = std::pow(10.0, std::floor(std::log10(value)));
  for (double step : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
    if (step * power >= value * (1 - 1e-12)) return step * power;
  return 10 * power;
}

// `count` is the number of intervals aimed at, not a promise. From 0 to 97 with 5, raw is 19.4,
// the step becomes 20 and the ticks run 0, 20, ... 100: the last one may lie above `high`, and the
// axes leave out those beyond their top value.
Ticks ticks(double low, double high, int count, bool whole) {
  Ticks result;
  // Written as a negation so that a `high` that is not a number is replaced too, as well as an
  // empty range.
  if (!(high > low)) high = low + 1;
  const double raw = (high - low) / (count > 0 ? count : 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = 10 * power;
  for (double multiple : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (multiple * power >= raw * (1 - 1e-12)) {
      step = multiple * power;
      break;
    }
  }
  // Whole steps are at least 1, so that labels without decimals do not repeat; 2.5 rounds to 3.
  if (whole) step = std::max(1.0, std::round(step));
  // The first multiple of the step that is not below `low`: 7 with step 5 starts at 10.
  const double first = std::ceil(low / step - 1e-9) * step;
  for (int k = 0;; ++k) {
    // Multiplied out from `first` each time, so rounding errors do not add up along the axis.
    const double value = first + k * step;
    result.values.push_back(value);
    // The bound on k ends the loop even when the comparison never comes true.
    if (value >= high * (1 - 1e-12) || k > 1000) break;
  }
  // Finds the fewest decimals that write the step exactly, up to 6: 0.25 fails as 0.25 and as 2.5,
  // passes as 25, and so needs 2.
  while (result.decimals < 6 &&
         std::fabs(step * std::pow(10.0, result.decimals) - std::round(step * std::pow(10.0, result.decimals))) > 1e-6)
    ++result.decimals;
  return result;
}

// ---- The document

namespace {

std::string header(double width, double height, std::string_view title, std::string_view description) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width, 0) + "\" height=\"" +
         number(height, 0) + "\" viewBox=\"0 0 " + number(width, 0) + " " + number(height, 0) +
         "\" font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" fill=\"" + INK + "\">\n"
         "<title>" + escaped(title) + "</title>\n"
         "<desc>" + escaped(description) + "</desc>\n"
         "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
}

}  // namespace

// header_size_ reads out_.size(), and members are initialised in the order of their declaration,
// so the class must declare out_ before header_size_. The title and description are kept for
// set_height to write the header again.
Svg::Svg(double width, double height, std::string_view title, std::string_view description)
    : out_(header(width, height, title, description)), width_(width), title_(title), description_(description),
      header_size_(out_.size()) {}

// Lets the height be settled after the content is drawn. The new header may differ in length (900
// to 1200 adds a digit in two places), so its size is stored again for the next call. It must come
// before finish(), which gives the text away.
void Svg::set_height(double height) {
  const std::string fresh = header(width_, height, title_, description_);
  out_.replace(0, header_size_, fresh);
  header_size_ = fresh.size();
}

// `content` is escaped, but `attributes` and `anchor` go in as they are, so they must already be
// well-formed SVG. The same holds for the attributes and colours of the other shapes.
void Svg::text(double x, double y, std::string_view content, const char* anchor, int size,
               std::string_view attributes) {
  out_ += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + std::to_string(size) +
          "\" text-anchor=\"" + anchor + "\"";
  if (!attributes.empty()) out_.append(" ").append(attributes);
  out_ += '>';
  out_ += escaped(content);
  out_ += "</text>\n";
}

void Svg::line(double x1, double y1, double x2, double y2, const char* colour, double width,
               std::string_view attributes) {
  out_ += "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
          number(y2) + "\" stroke=\"" + colour + "\" stroke-width=\"" + number(width) + "\"";
  if (!attributes.empty()) out_.append(" ").append(attributes);
  out_ += "/>\n";
}

void Svg::polyline(const Points& points, const char* colour, double width, std::string_view attributes) {
  if (points.empty()) return;
  out_ += "<polyline fill=\"none\" stroke=\"" + std::string(colour) + "\" stroke-width=\"" + number(width) +
          "\" stroke-linejoin=\"round\"";
  if (!attributes.empty()) out_.append(" ").append(attributes);
  out_ += " points=\"";
  for (const auto& [x, y] : points) out_ += number(x) + "," + number(y) + " ";
  out_ += "\"/>\n";
}

// SVG closes the polygon itself, so the first point need not be repeated at the end.
void Svg::polygon(const Points& points, const char* fill, double opacity) {
  if (points.empty()) return;
  out_ += "<polygon fill=\"" + std::string(fill) + "\" fill-opacity=\"" + number(opacity, 2) + "\" stroke=\"none\" points=\"";
  for (const auto& [x, y] : points) out_ += number(x) + "," + number(y) + " ";
  out_ += "\"/>\n";
}

// A title as the first child of a group is what viewers show as its tooltip, for the shapes drawn
// until group_end().
void Svg::group_begin(std::string_view tooltip) { out_ += "<g><title>" + escaped(tooltip) + "</title>\n"; }

void Svg::group_begin(const std::vector<std::string>& tooltip_lines) {
  out_ += "<g><title>";
  for (std::size_t k = 0; k < tooltip_lines.size(); ++k) {
    if (k != 0) out_ += '\n';  // a line end of the tooltip itself: each line's own are \x0a
    out_ += escaped(tooltip_lines[k]);
  }
  out_ += "</title>\n";
}

// Open groups are not counted: each group_begin() needs its own group_end() before finish(), or
// the XML is not well-formed.
void Svg::group_end() { out_ += "</g>\n"; }

void Svg::rect(double x, double y, double width, double height, const char* fill, std::string_view attributes) {
  // x and width carry two decimals, so very narrow bars keep their place and width: 0.04 would be
  // 0.0 with one.
  out_ += "<rect x=\"" + number(x, 2) + "\" y=\"" + number(y) + "\" width=\"" + number(width, 2) + "\" height=\"" +
          number(height) + "\" fill=\"" + fill + "\"";
  if (!attributes.empty()) out_.append(" ").append(attributes);
  out_ += "/>\n";
}

void Svg::circle(double x, double y, double radius, const char* fill, const char* stroke, std::string_view attributes) {
  out_ += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(radius) + "\" fill=\"" + fill + "\"";
  if (stroke != nullptr) out_ += " stroke=\"" + std::string(stroke) + "\" stroke-width=\"1.5\"";
  if (!attributes.empty()) out_.append(" ").append(attributes);
  out_ += "/>\n";
}

void Svg::marker(Shape shape, double x, double y, double radius, const char* colour, bool hollow) {
  // A hollow marker is filled with white, not left open, so it covers a line drawn before it.
  const char* fill = hollow ? "#FFFFFF" : colour;
  const char* stroke = hollow ? colour : nullptr;
  if (shape == Shape::circle) {
    circle(x, y, radius, fill, stroke);
    return;
  }
  // a square, a triangle or a diamond of about the circle's area
  Points corners;
  if (shape == Shape::square) {
    // Side 1.8 r, area 3.24 r², against about 3.14 r² for the circle.
    const double half = radius * 0.9;
    corners = {{x - half, y - half}, {x + half, y - half}, {x + half, y + half}, {x - half, y + half}};
  } else if (shape == Shape::triangle) {
    // Base 2.6 r and height 2.275 r give about 2.96 r². y grows downwards, so y - size is the tip.
    const double size = radius * 1.3;
    corners = {{x, y - size}, {x + size, y + size * 0.75}, {x - size, y + size * 0.75}};
  } else {
    // Diagonals of 2.6 r give 3.38 r².
    const double size = radius * 1.3;
    corners = {{x, y - size}, {x + size, y}, {x, y + size}, {x - size, y}};
  }
  out_ += "<polygon fill=\"" + std::string(fill) + "\"";
  if (stroke != nullptr) out_ += " stroke=\"" + std::string(stroke) + "\" stroke-width=\"1.5\"";
  out_ += " points=\"";
  for (const auto& [px, py] : corners) out_ += number(px) + "," + number(py) + " ";
  out_ += "\"/>\n";
}

namespace {

constexpr double KEY_WIDTH = 14, KEY_GAP = 6, ENTRY_GAP = 24;
constexpr double LETTER_WIDTH = 8;  // about the width of a letter at 13 px

// An estimate, as no font is measured: a label of four ASCII letters takes 14 + 6 + 32 = 52.
// legend() and legend_width() both use it, so that a width computed beforehand matches what is
// drawn.
double entry_width(const LegendEntry& entry) {
  return KEY_WIDTH + KEY_GAP + LETTER_WIDTH * static_cast<double>(entry.label.size());
}

}  // namespace

// y is the baseline of the labels; the keys are drawn above it. x is a copy that moves right entry
// by entry.
void Svg::legend(double x, double y, const std::vector<LegendEntry>& entries) {
  for (const LegendEntry& entry : entries) {
    switch (entry.key) {
      case Key::bar: rect(x, y - 10, KEY_WIDTH, 10, entry.colour); break;
      case Key::line: line(x, y - 5, x + KEY_WIDTH, y - 5, entry.colour, 2.5); break;
      case Key::dashed_line: line(x, y - 5, x + KEY_WIDTH, y - 5, entry.colour, 1.5, "stroke-dasharray=\"6 4\""); break;
      case Key::band: rect(x, y - 12, KEY_WIDTH, 12, entry.colour, "fill-opacity=\"0.35\""); break;
      case Key::marker: marker(entry.shape, x + KEY_WIDTH / 2, y - 5, 3.5, entry.colour); break;
      case Key::hollow_marker: marker(entry.shape, x + KEY_WIDTH / 2, y - 5, 3.5, entry.colour, true); break;
      case Key::line_marker:
        // The line reaches 4 beyond the key on both sides so that it shows beside the marker,
        // which is drawn afterwards to lie on top.
        line(x - 4, y - 5, x + KEY_WIDTH + 4, y - 5, entry.colour, 2,
             entry.dash == nullptr ? "" : "stroke-dasharray=\"" + std::string(entry.dash) + "\"");
        marker(entry.shape, x + KEY_WIDTH / 2, y - 5, 3.5, entry.colour);
        break;
    }
    text(x + KEY_WIDTH + KEY_GAP, y, entry.label, "start", 13);
    x += entry_width(entry) + ENTRY_GAP;
  }
}

double Svg::legend_width(const std::vector<LegendEntry>& entries) {
  double width = 0;
  for (const LegendEntry& entry : entries) width += entry_width(entry) + ENTRY_GAP;
  // The loop adds a gap after every entry, so the last is taken off; without the test an empty
  // legend would have a negative width.
  return entries.empty() ? 0 : width - ENTRY_GAP;
}

void Svg::left_axis(const Frame& frame, const Ticks& ticks, double top_value, std::string_view title) {
  for (double value : ticks.values) {
    // Stopping at the first tick beyond the top relies on ascending values; the tolerance keeps a
    // tick that equals the top up to rounding.
    if (value > top_value * (1 + 1e-9)) break;
    const double y = frame.y(value / top_value);
    line(frame.left, y, frame.right, y, GRID);
    // Text is placed by its baseline, so 5 down centres a 13 px label on its grid line.
    text(frame.left - 8, y + 5, number(value, ticks.decimals), "end", 13);
  }
  left_title(frame, title);
}

void Svg::log_axis(const Frame& frame, const LogScale& scale, std::string_view title) {
  static const char* const UNITS[] = {"", "k", "M", "G", "T"};
  // The second test keeps k / 3 inside UNITS, so labels end at 100T.
  for (int k = 0; k <= scale.decades && k / 3 < 5; ++k) {
    // LogScale::fraction for the value 10^k, whose logarithm is k.
    const double y = frame.y((k + 0.3) / (scale.decades + 0.3));
    line(frame.left, y, frame.right, y, GRID);
    std::string label = "1";  // 1, 10, 100, 1k, 10k, 100k, 1M, ...
    // For k = 4 this gives "10", and UNITS[1] makes it "10k".
    label.append(static_cast<std::size_t>(k % 3), '0');
    label += UNITS[k / 3];
    text(frame.left - 8, y + 5, label, "end", 13);
  }
  left_title(frame, title);
}

void Svg::left_title(const Frame& frame, std::string_view title) {
  const double middle = (frame.top + frame.bottom) / 2;
  // Turned about its own anchor point, so the title stays centred on the axis and reads upwards.
  text(28, middle, title, "middle", 14, "transform=\"rotate(-90 28 " + number(middle) + ")\"");
}

void Svg::right_axis(const Frame& frame, const Ticks& ticks, double top_value, std::string_view title,
                     const char* colour, const char* label_colour) {
  line(frame.right, frame.top, frame.right, frame.bottom, colour);
  const std::string fill = std::string("fill=\"") + label_colour + "\"";
  for (double value : ticks.values) {
    if (value > top_value * (1 + 1e-9)) break;
    const double y = frame.y(value / top_value);
    // Short marks only: grid lines from this axis would mix with those of left_axis.
    line(frame.right, y, frame.right + 5, y, colour);
    text(frame.right + 8, y + 5, number(value, ticks.decimals), "start", 13, fill);
  }
  const double middle = (frame.top + frame.bottom) / 2;
  const double x = frame.right + 62;
  text(x, middle, title, "middle", 14, fill + " transform=\"rotate(90 " + number(x) + " " + number(middle) + ")\"");
}

// Call once, last: the text is moved out, and the object no longer holds a document to add to. The
// explicit move is needed because returning a member would otherwise copy it.
std::string Svg::finish() {
  out_ += "</svg>\n";
  return std::move(out_);
}

}  // namespace reachback::chart
