// Study text: a file's name (or a failure's reason) as the tables hold it, as a terminal
// shows it, and as the name of its positions file.
//
// Read me first:
//  - A name may hold any byte but NUL. The tables must stay valid UTF-8, one line per row
//    and one field per name whatever reader loads them, so a field is the name with
//      tab, line end, carriage return and backslash as  \t \n \r and \\ (two backslashes)
//      every other control byte, the C1 controls (U+0080..U+009F), the line and
//      paragraph separators (U+2028, U+2029), both quotes (" and ') and every byte
//      that is not part of valid UTF-8                    as \xNN (two lowercase digits)
//    and nothing else changed. No field holds a quote, so no reader's quoting rules
//    (pandas, R's read.delim and read.table, a spreadsheet) ever join two fields or two
//    rows, and each escape stands for exactly one byte, so the name comes back exactly.
//  - A terminal gets the same escapes but the quotes, which it shows as they are.
//  - Display widths count columns as a terminal draws them: wide East Asian characters
//    take two, combining marks and format characters none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reachback::study {

// A name or a reason as a field of the tables: "a\tb" -> "a\\tb", "it's" -> "it\\x27s".
std::string escape_field(std::string_view raw);
void append_field(std::string& out, std::string_view raw);  // escape_field(raw), appended
// The bytes a field stands for, or false where the field is not one that escape_field
// writes (a stray backslash, a raw control byte or quote, bytes that are not UTF-8).
bool unescape_field(std::string_view field, std::string& raw);

// A name for a terminal: as escape_field, but quotes as they are.
std::string for_terminal(std::string_view raw);
// A name in single quotes for a message, as a terminal shows it: 'tab\there'.
std::string quoted(std::string_view raw);
// The columns a terminal draws valid UTF-8 in (for_terminal's texts are).
std::size_t display_width(std::string_view utf8);

// A name as Python's urllib.parse.quote(name, safe="") writes it: letters, digits and
// "_.-~" as they are, every other byte as %XX (uppercase). Two names never give the same
// text. percent_decoded reverses it, and is false for a text that quote would not write.
std::string percent_encoded(std::string_view raw);
bool percent_decoded(std::string_view text, std::string& raw);

}  // namespace reachback::study
