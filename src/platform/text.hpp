#pragma once
// Text helpers shared by every layer: UTF-8, hexadecimal, white space and case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// The text made fit to be written as one line of a log or a console, whoever wrote it: nothing in
// it can end the line, start another, move a terminal's cursor or change its colours, and what was
// there stays visible. Each ASCII control character but tab becomes its Unicode picture (U+2400
// to U+241F, U+2421 for DEL: "\r\n" shows as "␍␊", ESC as "␛"), which names it and is not text
// anyone writes by chance; a backslash escape would be ambiguous in a log full of Windows paths
// ("C:\new"). Tab stays: it ends no line and moves nothing back, and stack traces are indented
// with it. The C1 controls (some terminals act on them; NEL ends a line) and the line and paragraph
// separators have no pictures: they become U+FFFD, as do sequences that are not UTF-8.
// What comes out is unchanged by a second pass.
std::string one_line(std::string_view text);
// The same, appended to `out`.
void append_one_line(std::string& out, std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends of UTF-8 text.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trim_unicode_whitespace(std::string_view text);
// The length in bytes of the white-space character that begins at byte `pos`; 0 when none does.
std::size_t white_space_at(std::string_view text, std::size_t pos);
// The runs of text between white-space characters, empty ones left out.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// The first `count` characters of UTF-8 text, or all of it when it has no more: cut only before
// a byte that begins a character, so a character is never split. Reads no further than the cut.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);

// Unicode white space trimmed at both ends, then an even number of ASCII characters taken as
// pairs of hexadecimal digits (either case), the first digit the high half. None when any of
// that fails.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// One pair of hexadecimal digits as a byte; none when either is not a digit.
std::optional<std::uint8_t> hex_pair(char high, char low);

std::string ascii_lower(std::string_view text);

// Lower-cased by the full Unicode case rules; the input must be valid UTF-8.
std::string unicode_lower(std::string_view utf8);

}  // namespace tolvan::platform
