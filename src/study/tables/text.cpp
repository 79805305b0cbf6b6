// Study text: escapes for the tables and the terminal, display widths, percent-encoding.
#include "study/tables/text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace reachback::study {

namespace {

// ---- Characters

// The one table of hex digits: lowercase for \xNN, uppercase (+ 16) for %XX.
constexpr char HEX_DIGITS[] = "0123456789abcdef0123456789ABCDEF";

void append_hex(std::string& out, unsigned char byte, bool upper) {
  out += HEX_DIGITS[(byte >> 4) + (upper ? 16 : 0)];
  out += HEX_DIGITS[(byte & 15) + (upper ? 16 : 0)];
}

int hex_value(char digit, bool upper) {
  for (int k = 0; k < 16; ++k)
    if (HEX_DIGITS[k + (upper ? 16 : 0)] == digit) return k;
  return -1;
}

// The byte that the two hex digits after `text[at]` spell (\xNN, %XX); -1 where they
// are not two such digits.
int hex_byte_after(std::string_view text, std::size_t at, bool upper) {
  const int high = at + 2 < text.size() ? hex_value(text[at + 1], upper) : -1;
  const int low = high >= 0 ? hex_value(text[at + 2], upper) : -1;
  return low < 0 ? -1 : high * 16 + low;
}

// The size (1 to 4) of the valid UTF-8 character at `at`, with its code point; 0 where
// the byte there does not start one (a stray continuation, an overlong form, a surrogate,
// a code point past U+10FFFF, or a character cut off by the end).
std::size_t character_at(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t size = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    size = 2, code = lead & 0x1Fu, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    size = 3, code = lead & 0x0Fu, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    size = 4, code = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + size > text.size()) return 0;
  for (std::size_t k = 1; k < size; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3Fu);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return size;
}

// Characters no table or terminal shows as they are: they move the cursor, end a line
// for some readers, or start a terminal's control sequence.
bool is_control(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// `raw` with the escapes of the top of text.h; `quotes`: " and ' as \xNN too.
void append_escaped(std::string& out, std::string_view raw, bool quotes) {
  // most fields (every number, most names) hold nothing to escape
  const bool plain = std::all_of(raw.begin(), raw.end(), [quotes](char c) {
    return c >= 0x20 && c < 0x7F && c != '\\' && !(quotes && (c == '"' || c == '\''));
  });
  if (plain) {
    out.append(raw);
    return;
  }
  for (std::size_t at = 0; at < raw.size();) {
    char32_t code = 0;
    const std::size_t size = character_at(raw, at, code);
    const char c = raw[at];
    if (c == '\t' || c == '\n' || c == '\r' || c == '\\') {
      out += '\\';
      out += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
      ++at;
    } else if (size == 0 || is_control(code) || (quotes && (c == '"' || c == '\''))) {
      const std::size_t bytes = size == 0 ? 1 : size;  // each byte of a control character
      for (std::size_t k = 0; k < bytes; ++k) {
        out += "\\x";
        append_hex(out, static_cast<unsigned char>(raw[at + k]), false);
      }
      at += bytes;
    } else {
      out.append(raw, at, size);
      at += size;
    }
  }
}

std::string escaped(std::string_view raw, bool quotes) {
  std::string out;
  out.reserve(raw.size());
  append_escaped(out, raw, quotes);
  return out;
}

// ---- Widths

struct CodeRange {
  char32_t low, high;
};
#include "study/tables/widths.inc"

bool within(const CodeRange* begin, const CodeRange* end, char32_t code) {
  const CodeRange* at = std::upper_bound(begin, end, code, [](char32_t c, const CodeRange& r) { return c < r.low; });
  return at != begin && code <= (at - 1)->high;
}

}  // namespace

std::string escape_field(std::string_view raw) { return escaped(raw, true); }
void append_field(std::string& out, std::string_view raw) { append_escaped(out, raw, true); }
std::string for_terminal(std::string_view raw) { return escaped(raw, false); }

std::string quoted(std::string_view raw) {
  std::string out = "'";
  append_escaped(out, raw, false);
  out += '\'';
  return out;
}

bool unescape_field(std::string_view field, std::string& raw) {
  raw.clear();
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\') {
      raw += field[at];
      continue;
    }
    if (at + 1 == field.size()) return false;
    const char kind = field[++at];
    if (kind == 'x') {
      const int byte = hex_byte_after(field, at, false);
      if (byte < 0) return false;
      raw += static_cast<char>(byte);
      at += 2;
    } else if (kind == 't' || kind == 'n' || kind == 'r' || kind == '\\') {
      raw += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : '\\';
    } else {
      return false;
    }
  }
  // one spelling for each name: what escape_field writes, and nothing else
  return escape_field(raw) == field;
}

std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    const std::size_t size = character_at(utf8, at, code);
    at += size == 0 ? 1 : size;
    if (size == 0 || within(std::begin(DOUBLE_WIDTH), std::end(DOUBLE_WIDTH), code))
      width += size == 0 ? 1 : 2;
    else if (!within(std::begin(ZERO_WIDTH), std::end(ZERO_WIDTH), code))
      width += 1;
  }
  return width;
}

std::string percent_encoded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '.' || c == '-' || c == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      append_hex(out, static_cast<unsigned char>(c), true);
    }
  }
  return out;
}

bool percent_decoded(std::string_view text, std::string& raw) {
  raw.clear();
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      raw += text[at];
      continue;
    }
    const int byte = hex_byte_after(text, at, true);
    if (byte < 0) return false;
    raw += static_cast<char>(byte);
    at += 2;
  }
  return percent_encoded(raw) == text;
}

}  // namespace reachback::study
