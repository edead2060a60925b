#pragma once
// UTF-8 text helpers with Unicode rules: white space (the White_Space
// property), scalar-value counts and cuts, full lower-casing. Invalid bytes
// count as one character each and are never split further.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::text {

bool is_white_space(char32_t c);

// Decodes the character at byte `i` and moves `i` past it; an invalid byte
// gives U+FFFD and moves one byte.
char32_t decode_next(std::string_view s, std::size_t& i);
// The character that ends at byte `end` (exclusive) and its start.
char32_t decode_prev(std::string_view s, std::size_t end, std::size_t& start);
void append_utf8(std::string& out, char32_t c);
// Whether every byte belongs to a well-formed UTF-8 sequence (no surrogates,
// no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);

// Whether byte offset `i` starts a character (0 and the length count).
bool is_char_boundary(std::string_view s, std::size_t i);

// Unicode scalar values in the text.
std::size_t char_count(std::string_view s);
// The first / last `n` characters.
std::string_view first_chars(std::string_view s, std::size_t n);
std::string_view last_chars(std::string_view s, std::size_t n);

// Splits at runs of white space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view s);

// Lines at '\n', each without a '\r' end; nothing after a final '\n'.
std::vector<std::string_view> split_lines(std::string_view text);

// Full Unicode lower-case mapping (may change the byte length).
std::string to_lower(std::string_view s);
// Only A-Z change.
std::string to_ascii_lower(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// A process name as a display label: "gnome-calculator" -> "Gnome Calculator"
// (a trailing ".exe" goes, '-' and '_' become spaces, each word upper-cases
// its first character).
std::string capitalize_process_name(std::string_view name);

// The text quoted for a log line or a debug form: double quotes around it,
// quotes and backslashes escaped, \n \r \t as such, other control
// characters as \u{hex}. Bytes from 0x80 on stay as they are.
std::string debug_quoted(std::string_view s);

// The words from index `from` on, joined by single spaces.
std::string join_from(const std::vector<std::string>& words, std::size_t from);
// A view of the optional text (none stays none).
std::optional<std::string_view> optional_view(const std::optional<std::string>& s);

}  // namespace orvel::text
