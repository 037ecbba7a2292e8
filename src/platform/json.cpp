#include "platform/json.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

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

struct ParseFailure {
    std::size_t offset = 0;  // of the byte that failed
    std::string_view reason;
};

constexpr std::string_view after_value = "unexpected text after the value";

// Far deeper than any document the launcher reads (a few levels), and shallow enough that a text
// of nothing but brackets is refused before the tree it describes takes any memory to speak of.
constexpr std::size_t max_depth = 512;
constexpr std::string_view too_deep = "nesting deeper than 512 levels";

// The offset of the bracket that opens the level below `depth`, in a text that reads as JSON up
// to there.
std::size_t opening_below(std::string_view text, std::size_t depth) {
    std::size_t level = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++level > depth) return i;
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return text.size();
}

// Our own words for what the reader found wrong. Its exception texts quote the input ("last read:
// '...'", a number copied whole), so only the fixed part in front of the quote is looked at.
std::string_view reason_of(const nlohmann::detail::exception& e) {
    if (e.id == 406) return "a number out of range";
    std::string_view text(e.what());
    const std::size_t quote = text.find("; last read: ");
    if (quote != std::string_view::npos) {
        text = text.substr(0, quote);
        if (text.find("invalid string") != std::string_view::npos) return "a string that is not valid";
        if (text.find("invalid number") != std::string_view::npos) return "a number that is not valid";
        if (text.find("invalid literal") != std::string_view::npos) return "an unknown word";
        return "unexpected character";
    }
    if (text.find("unexpected end of input") != std::string_view::npos) return "unexpected end of the text";
    return "unexpected character";
}

// Builds the tree as the reader reports it. The library's own builder inserts every member
// through the ordered map's linear search, which makes a large object quadratic, and grows the
// map's vector, whose constant keys are copied at every growth. Here an object's members gather
// in a vector of their own and move into the map, at its final size, when the object closes;
// duplicate keys are found through a hash index once an object grows past a few members. A
// duplicate keeps the first one's place and takes the last one's value, as the library's own
// builder does.
class TreeBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) { return put(Json(value)); }
    bool string(string_t& value) { return put(Json(std::move(value))); }
    bool binary(binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() {
        Frame& frame = frames_[depth_ - 1];
        auto& members = frame.value->get_ref<Json::object_t&>();
        members.reserve(frame.members.size());
        // The map is a vector underneath; its own insertion would search it from the front.
        for (auto& [key, value] : frame.members) members.Container::emplace_back(std::move(key), std::move(value));
        return close();
    }
    bool end_array() { return close(); }

    bool key(string_t& name) {
        Frame& frame = frames_[depth_ - 1];
        const std::uint32_t name_hash = frame.members.size() + 1 < Frame::index_from ? 0 : Frame::hash(name);
        if (Json* existing = frame.find(name, name_hash)) {
            slot_ = existing;
            return true;
        }
        frame.members.emplace_back(std::move(name), nullptr);
        frame.added(name_hash);
        slot_ = &frame.members.back().second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        // The reader's position counts the bytes read, the one that failed included.
        failure_ = ParseFailure{position == 0 ? 0 : position - 1, complete_ ? after_value : reason_of(e)};
        return false;
    }

    TreeBuilder() = default;
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    // What a failed parse leaves behind: when an allocation failed, there is no memory to spare.
    ~TreeBuilder() {
        free_json(root_);
        for (Frame& frame : frames_)
            for (auto& member : frame.members) free_json(member.second);
    }

    const ParseFailure& failure() const { return failure_; }
    bool too_deep() const { return too_deep_; }
    Json take() { return std::move(root_); }

private:
    // One open array or object. An object's members wait here until it closes; the frame of each
    // depth is kept for the next container there, so small objects cost no allocation of their own.
    struct Frame {
        static constexpr std::size_t index_from = 16;

        Json* value = nullptr;
        std::vector<std::pair<std::string, Json>> members;
        // Open addressing over the members, once there are enough of them. A slot keeps the key's
        // hash, so a probe and a regrowth touch only the index, never the members themselves.
        struct Slot {
            std::uint32_t position = 0;  // member position + 1; 0 when free
            std::uint32_t hash = 0;
        };
        std::vector<Slot> index;

        static std::uint32_t hash(std::string_view key) {
            return static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
        }

        Json* find(std::string_view name, std::uint32_t name_hash) {
            if (index.empty()) {
                for (auto& [key, value] : members)
                    if (key == name) return &value;
                return nullptr;
            }
            const std::size_t mask = index.size() - 1;
            for (std::size_t at = name_hash & mask; index[at].position != 0; at = (at + 1) & mask) {
                if (index[at].hash != name_hash) continue;
                auto& [key, value] = members[index[at].position - 1];
                if (key == name) return &value;
            }
            return nullptr;
        }

        // The member just appended, whose key hashes to `key_hash`.
        void added(std::uint32_t key_hash) {
            if (members.size() < index_from) return;
            if (index.empty()) {
                index.assign(64, Slot{});
                for (std::size_t i = 0; i + 1 < members.size(); ++i)
                    insert(Slot{static_cast<std::uint32_t>(i + 1), hash(members[i].first)});
            } else if (members.size() * 2 > index.size()) {
                std::vector<Slot> old(index.size() * 2);
                old.swap(index);
                for (const Slot& slot : old)
                    if (slot.position != 0) insert(slot);
            }
            insert(Slot{static_cast<std::uint32_t>(members.size()), key_hash});
        }

        void insert(Slot slot) {
            const std::size_t mask = index.size() - 1;
            std::size_t at = slot.hash & mask;
            while (index[at].position != 0) at = (at + 1) & mask;
            index[at] = slot;
        }
    };

    // Where the next value goes: the root, the end of the open array, or the member just named.
    Json* place(Json&& value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *frames_[depth_ - 1].value;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    bool put(Json&& value) {
        place(std::move(value));
        if (depth_ == 0) complete_ = true;
        return true;
    }

    bool open(Json&& container) {
        if (depth_ == max_depth) {
            too_deep_ = true;
            return false;
        }
        // An open container is the last thing added to its parent, and nothing is added to the
        // parent until it closes, so the pointer stays good.
        Json* placed = place(std::move(container));
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.value = placed;
        frame.members.clear();
        frame.index.clear();
        return true;
    }

    bool close() {
        if (--depth_ == 0) complete_ = true;
        return true;
    }

    Json root_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;  // frames in use
    Json* slot_ = nullptr;
    bool complete_ = false;
    bool too_deep_ = false;
    ParseFailure failure_;
};

}  // namespace

void free_json(Json& top) noexcept {
    if (!top.is_structured()) return;
    // The path down to the container being emptied. A parsed tree is never deeper than this; one
    // made otherwise is freed the library's way below that depth.
    std::array<Json*, max_depth + 1> path;
    std::size_t depth = 0;
    path[depth++] = &top;
    while (depth > 0) {
        Json& container = *path[depth - 1];
        Json* last = nullptr;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            if (!elements.empty()) last = &elements.back();
        } else {
            auto& members = container.get_ref<Json::object_t&>();
            if (!members.empty()) last = &members.back().second;
        }
        if (!last) {
            --depth;
        } else if (last->is_structured() && !last->empty() && depth < path.size()) {
            path[depth++] = last;
        } else if (container.is_array()) {
            container.get_ref<Json::array_t&>().pop_back();
        } else {
            container.get_ref<Json::object_t&>().pop_back();
        }
    }
}

namespace {

std::expected<Json, ParseFailure> parse_whole(std::string_view text) {
    TreeBuilder builder;
    if (Json::sax_parse(text.begin(), text.end(), &builder)) return builder.take();
    if (builder.too_deep()) return std::unexpected(ParseFailure{opening_below(text, max_depth), too_deep});
    return std::unexpected(builder.failure());
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    // The reader takes a NUL byte for the end of its input, and would accept a value followed by a
    // NUL and anything at all. No JSON text holds a NUL, so the text is read up to the first one
    // and the NUL itself is the error unless the reader found one earlier.
    const std::size_t nul = text.find('\0');
    auto parsed = parse_whole(text.substr(0, nul));
    if (nul == std::string_view::npos && parsed) return std::move(*parsed);
    ParseFailure failure;
    if (parsed) failure = ParseFailure{nul, after_value};
    else if (nul != std::string_view::npos && parsed.error().offset >= nul) failure = ParseFailure{nul, "unexpected character"};
    else failure = parsed.error();
    const auto [line, column] = line_column(text, failure.offset);
    return std::unexpected(fmt::format("{} at line {} column {}", failure.reason, line, column));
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
