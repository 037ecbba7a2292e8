#pragma once
// The signed news feed of the release server, and its cached copy for a quick start.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace tolvan::services {

struct Post {
    std::string date;  // as the document gives it, conventionally year-month-day
    std::string title;
    std::string body;
    bool operator==(const Post&) const = default;
};

// The posts of the release server's signed news.json; the empty list when no server has any.
// A verified document replaces the cached copy.
std::expected<std::vector<Post>, std::string> fetch_news();

std::expected<std::vector<Post>, std::string> verify_and_parse_news(std::string_view document,
                                                                    std::string_view signature);
// One post per element of "posts"; members that are missing or not texts read as empty.
std::vector<Post> collect_news_posts(const platform::Json& document);

// The posts of the cached copy; none when it is missing, damaged or not signed by the release key.
std::vector<Post> read_cached_news();

}  // namespace tolvan::services
