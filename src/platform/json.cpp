#include "platform/json.hpp"

#include <fmt/format.h>

namespace tolvan::platform {
namespace {

// Line and column (both from 1) of the byte at `offset`, counting columns in bytes.
std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// nlohmann's texts look like "[json.exception.parse_error.101] parse error at line 1, column 2:
// syntax error while parsing value - invalid literal; last read: 'x'"; keep the part after the
// position, which says what was wrong, and give the position in our own words.
std::string reason_of(const char* what) {
    std::string_view text(what);
    if (auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
    return std::string(text);
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // The byte offset points one past the character that failed.
        const auto [line, column] = line_column(text, e.byte == 0 ? 0 : e.byte - 1);
        return std::unexpected(fmt::format("{} at line {} column {}", reason_of(e.what()), line, column));
    } catch (const Json::exception& e) {
        return std::unexpected(reason_of(e.what()));
    }
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* member_text(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> member_u64(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    const auto signed_value = value->get<std::int64_t>();
    if (signed_value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(signed_value);
}

}  // namespace tolvan::platform
