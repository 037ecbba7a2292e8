#include "services/news.hpp"

#include "services/paths_log.hpp"
#include "services/release.hpp"

namespace tolvan::services {
namespace {

std::string text_member(const platform::Json& post, std::string_view key) {
    const std::string* text = platform::member_text(post, key);
    return text ? *text : std::string();
}

}  // namespace

std::vector<Post> collect_news_posts(const platform::Json& document) {
    std::vector<Post> posts;
    const platform::Json* items = platform::member(document, "posts");
    if (!items || !items->is_array()) return posts;
    posts.reserve(items->size());
    for (const platform::Json& item : *items)
        posts.push_back({text_member(item, "date"), text_member(item, "title"), text_member(item, "body")});
    return posts;
}

std::expected<std::vector<Post>, std::string> verify_and_parse_news(std::string_view document,
                                                                    std::string_view signature) {
    auto parsed = verify_signed_json(document, signature, "news");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return collect_news_posts(*parsed);
}

std::expected<std::vector<Post>, std::string> fetch_news() {
    auto fetched = fetch_signed("news.json");
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (!*fetched) return std::vector<Post>{};
    auto posts = verify_and_parse_news((*fetched)->bytes, (*fetched)->signature);
    if (posts) write_signed_cache(news_cache_path(), **fetched);
    return posts;
}

std::vector<Post> read_cached_news() {
    auto cached = read_signed_cache(news_cache_path());
    if (!cached) return {};
    auto posts = verify_and_parse_news(cached->bytes, cached->signature);
    return posts ? std::move(*posts) : std::vector<Post>{};
}

}  // namespace tolvan::services
