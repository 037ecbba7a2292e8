#include "platform/text.hpp"

#include <glib.h>

namespace tolvan::platform {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is not valid
// (overlong forms, surrogates and values past U+10FFFF are not valid).
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, out = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, out = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, out = b0 & 0x07;
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0;
        out = (out << 6) | (b & 0x3F);
    }
    if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return 0;
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Bytes that stand for themselves on a line: printable ASCII and tab.
bool plain_byte(char b) { return (b >= 0x20 && b < 0x7F) || b == '\t'; }

// The picture of a C0 control or DEL: U+2400 + the control, or U+2421, all three bytes E2 90 xx.
void append_control_picture(std::string& out, char32_t control) {
    const char32_t picture = control == 0x7F ? 0x2421 : 0x2400 + control;
    out += '\xE2';
    out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (picture & 0x3F));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t begun = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const bool continues = (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80;
        if (!continues && begun++ == count) return text.substr(0, pos);
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    char32_t c;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t len = decode_one(bytes, pos, c);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

std::string make_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    char32_t c;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t len = decode_one(bytes, pos, c);
        if (len == 0) {
            out += replacement_character;
            ++pos;
        } else {
            out.append(bytes.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

void append_one_line(std::string& out, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        // Most of any log is plain ASCII: runs of it are copied whole.
        std::size_t run = pos;
        while (run < text.size() && plain_byte(text[run])) ++run;
        out.append(text.substr(pos, run - pos));
        if ((pos = run) == text.size()) break;
        char32_t c;
        const std::size_t len = decode_one(text, pos, c);
        if (len == 0) {
            out += replacement_character;
            ++pos;
            continue;
        }
        if (c < 0x20 || c == 0x7F) append_control_picture(out, c);
        else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) out += replacement_character;
        else out.append(text.substr(pos, len));
        pos += len;
    }
}

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_one_line(out, text);
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    char32_t c;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t len = decode_one(text, begin, c);
        if (len == 0 || !is_white_space(c)) break;
        begin += len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t len = decode_one(text, start, c);
        if (len != end - start || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::size_t white_space_at(std::string_view text, std::size_t pos) {
    char32_t c;
    if (pos >= text.size()) return 0;
    const std::size_t len = decode_one(text, pos, c);
    return len != 0 && is_white_space(c) ? len : 0;
}

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0, pos = 0;
    while (pos < text.size()) {
        if (const std::size_t len = white_space_at(text, pos)) {
            if (pos > start) words.push_back(text.substr(start, pos - start));
            pos += len;
            start = pos;
        } else {
            ++pos;
        }
    }
    if (pos > start) words.push_back(text.substr(start, pos - start));
    return words;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

std::optional<std::uint8_t> hex_pair(char high, char low) {
    const int h = hex_value(high), l = hex_value(low);
    if (h < 0 || l < 0) return std::nullopt;
    return static_cast<std::uint8_t>(h << 4 | l);
}

std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
    const std::string_view digits = trim_unicode_whitespace(text);
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        auto byte = hex_pair(digits[i], digits[i + 1]);
        if (!byte) return std::nullopt;
        out.push_back(*byte);
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string unicode_lower(std::string_view utf8) {
    gchar* lowered = g_utf8_strdown(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string out(lowered);
    g_free(lowered);
    return out;
}

}  // namespace tolvan::platform
