#pragma once
// JSON values keep their members in the order they were read or inserted: several of the
// launcher's formats depend on that order.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvan::platform {

using Json = nlohmann::ordered_json;

// Exactly one value, white space allowed around it. The error text names the line and column.
std::expected<Json, std::string> parse_json(std::string_view text);

// Empties the tree leaf by leaf, which needs no memory. The library frees a container by first
// moving its elements into a new vector of their number, so dropping a large tree needs memory of
// its own, and failing to get it there ends the program: a tree that may be large (a document
// from outside) is freed this way before it goes, also while an exception unwinds.
void free_json(Json& value) noexcept;

// Compact (indent < 0) or indented output; text that is not valid UTF-8 is repaired, never thrown.
std::string dump_json(const Json& value, int indent = -1);

// Typed member reads that treat a missing member, a non-object and a wrong type alike.
const Json* member(const Json& object, std::string_view key);
const std::string* member_text(const Json& object, std::string_view key);
// A non-negative integer that fits in 64 bits; floats, negatives and other types give none.
std::optional<std::uint64_t> member_u64(const Json& object, std::string_view key);

}  // namespace tolvan::platform
