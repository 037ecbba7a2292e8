#include "ui/text_engine.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string_view>
#include <unordered_map>

#include "platform/system_fonts.hpp"

namespace tolvan::ui {
namespace embedded {
extern const std::string_view font_config;
}

namespace {

// One font map for the process: building it reads every installed font, which costs more than
// a whole frame, and fontconfig's configuration must be in place before it exists.
PangoFontMap* font_map() {
    static PangoFontMap* const map = [] {
        FcConfig* config = platform::load_system_fonts();
        const std::string xml(embedded::font_config);
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcTrue);
        // Current before the font map exists, so the map never starts from another.
        FcConfigSetCurrent(config);
        FcConfigDestroy(config);  // fontconfig holds the current configuration
        return pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    }();
    return map;
}

// Sizes measured the same at every scale factor: no hinted metrics, no rounded glyph positions.
PangoContext* new_context() {
    PangoContext* context = pango_font_map_create_context(font_map());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
    return context;
}

PangoFontDescription* describe(std::string_view family, float size, int weight) {
    PangoFontDescription* desc = pango_font_description_new();
    const std::string name(family);
    pango_font_description_set_family(desc, name.c_str());
    pango_font_description_set_absolute_size(desc, double(size) * PANGO_SCALE);
    pango_font_description_set_weight(desc, PangoWeight(weight));
    return desc;
}

float px(int pango_units) { return float(pango_units) / PANGO_SCALE; }

// The advance of one character in the monospaced font the log is drawn in; its stand-in here
// is narrower, and letter spacing makes up the difference so lines keep their length.
constexpr float consolas_advance_em = 0.5498f;

struct FontEntry {
    PangoFontDescription* desc = nullptr;
    PangoAttrList* attrs = nullptr;
    float underline_position = 1;
    float underline_thickness = 1;
};

struct FontId {
    std::string family;
    float size;
    int weight;
    bool operator==(const FontId&) const = default;
};

struct RunKeyView {
    std::string_view text;
    std::string_view family;
    float size;
    int weight;
    int wrap;  // Pango units, -1 for none
};

struct RunKey {
    std::string text;
    std::string family;
    float size;
    int weight;
    int wrap;
    RunKeyView view() const { return {text, family, size, weight, wrap}; }
};

std::size_t mix(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

struct RunHash {
    using is_transparent = void;
    std::size_t operator()(const RunKeyView& k) const {
        std::size_t h = std::hash<std::string_view>{}(k.text);
        h = mix(h, std::hash<std::string_view>{}(k.family));
        h = mix(h, std::hash<float>{}(k.size));
        h = mix(h, std::size_t(k.weight));
        return mix(h, std::size_t(k.wrap));
    }
    std::size_t operator()(const RunKey& k) const { return (*this)(k.view()); }
};

struct RunEqual {
    using is_transparent = void;
    static bool same(const RunKeyView& a, const RunKeyView& b) {
        return a.text == b.text && a.family == b.family && a.size == b.size && a.weight == b.weight &&
               a.wrap == b.wrap;
    }
    bool operator()(const RunKey& a, const RunKey& b) const { return same(a.view(), b.view()); }
    bool operator()(const RunKeyView& a, const RunKey& b) const { return same(a, b.view()); }
    bool operator()(const RunKey& a, const RunKeyView& b) const { return same(a.view(), b); }
};

struct FontIdHash {
    std::size_t operator()(const FontId& f) const {
        return mix(mix(std::hash<std::string>{}(f.family), std::hash<float>{}(f.size)), std::size_t(f.weight));
    }
};

constexpr std::size_t cache_limit = 8192;

struct CachedRun {
    std::shared_ptr<ShapedText> run;
    std::uint64_t last_used = 0;
};

}  // namespace

ShapedText::~ShapedText() {
    if (layout) g_object_unref(layout);
}

struct TextEngine::Impl {
    PangoContext* context = new_context();
    std::unordered_map<FontId, FontEntry, FontIdHash> fonts;
    std::unordered_map<RunKey, CachedRun, RunHash, RunEqual> runs;
    std::uint64_t frame = 1;

    ~Impl() {
        for (auto& [id, font] : fonts) {
            pango_font_description_free(font.desc);
            if (font.attrs) pango_attr_list_unref(font.attrs);
        }
        g_object_unref(context);
    }

    const FontEntry& font(const FontKey& key) {
        FontId id{std::string(key.family), key.size, key.weight};
        if (auto it = fonts.find(id); it != fonts.end()) return it->second;
        FontEntry entry;
        entry.desc = describe(key.family, key.size, key.weight);
        PangoFontMetrics* metrics = pango_context_get_metrics(context, entry.desc, nullptr);
        entry.underline_position = -px(pango_font_metrics_get_underline_position(metrics));
        entry.underline_thickness = px(pango_font_metrics_get_underline_thickness(metrics));
        pango_font_metrics_unref(metrics);
        if (key.family == "Consolas" && resolved_family(key.family, key.weight) != "Consolas") {
            PangoLayout* probe = pango_layout_new(context);
            pango_layout_set_font_description(probe, entry.desc);
            pango_layout_set_text(probe, "0000000000", -1);
            int width = 0;
            pango_layout_get_size(probe, &width, nullptr);
            g_object_unref(probe);
            const float spacing = consolas_advance_em * key.size - px(width) / 10;
            if (spacing > 0) {
                entry.attrs = pango_attr_list_new();
                pango_attr_list_insert(entry.attrs, pango_attr_letter_spacing_new(int(spacing * PANGO_SCALE)));
            }
        }
        return fonts.emplace(std::move(id), entry).first->second;
    }

    SharedText shape(std::string_view text, const FontKey& key, int wrap) {
        const RunKeyView view{text, key.family, key.size, key.weight, wrap};
        if (auto it = runs.find(view); it != runs.end()) {
            it->second.last_used = frame;
            return it->second.run;
        }
        const FontEntry& f = font(key);
        auto shaped = std::make_shared<ShapedText>();
        ShapedText& run = *shaped;
        run.layout = pango_layout_new(context);
        pango_layout_set_font_description(run.layout, f.desc);
        if (f.attrs) pango_layout_set_attributes(run.layout, f.attrs);
        if (wrap >= 0) {
            pango_layout_set_width(run.layout, wrap);
            pango_layout_set_wrap(run.layout, PANGO_WRAP_WORD);
        }
        pango_layout_set_text(run.layout, text.data(), int(text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(run.layout, nullptr, &logical);
        run.width = px(logical.width);
        run.height = px(logical.height);
        PangoLayoutIter* iter = pango_layout_get_iter(run.layout);
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle extents;
            pango_layout_line_get_extents(line, nullptr, &extents);
            run.lines.push_back({line, px(-extents.y), px(extents.height + extents.y),
                                 px(pango_layout_iter_get_baseline(iter))});
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
        run.underline_position = f.underline_position;
        run.underline_thickness = f.underline_thickness;
        runs.emplace(RunKey{std::string(text), std::string(key.family), key.size, key.weight, wrap},
                     CachedRun{shaped, frame});
        return shaped;
    }
};

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {}
TextEngine::~TextEngine() = default;

SharedText TextEngine::shape(std::string_view text, const FontKey& font, float wrap_width) {
    const int wrap = wrap_width < 0 ? -1 : std::max(1, int(std::lround(double(wrap_width) * PANGO_SCALE)));
    return impl_->shape(text, font, wrap);
}

float TextEngine::min_content_width(std::string_view text, const FontKey& font) {
    return impl_->shape(text, font, 1)->width;
}

void TextEngine::end_frame() {
    Impl& d = *impl_;
    if (d.runs.size() > cache_limit) {
        for (auto it = d.runs.begin(); it != d.runs.end();) {
            if (it->second.last_used + 1 < d.frame) {
                it = d.runs.erase(it);
            } else {
                ++it;
            }
        }
    }
    ++d.frame;
}

std::size_t TextEngine::cached_runs() const { return impl_->runs.size(); }

namespace {

// Characters that give a paragraph its direction from right to left (Hebrew, Arabic and the
// scripts near them) or change it (the explicit marks): where one appears, what shows at the
// start of a line depends on all of the line.
bool turns_direction(gunichar c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x202B ||
           c == 0x202E || c == 0x2067;
}

// Characters that start another line of a run, however it wraps.
bool breaks_line(gunichar c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string_view visible_prefix(std::string_view text, std::size_t columns) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* cut = nullptr;
    std::size_t taken = 0;
    for (const char* p = begin; p < end;) {
        if (static_cast<unsigned char>(*p) < 0x80) {  // most of a log: one byte, one column
            if (*p == '\n' || *p == '\r') return text;
            if (!cut && ++taken > columns) cut = p;
            ++p;
            continue;
        }
        const gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == gunichar(-1) || c == gunichar(-2)) return text;  // not UTF-8: left as it is
        if (turns_direction(c) || breaks_line(c)) return text;
        if (!cut && !g_unichar_iszerowidth(c) && !g_unichar_ismark(c) && ++taken > columns) cut = p;
        p = g_utf8_next_char(p);
    }
    return cut ? text.substr(0, std::size_t(cut - begin)) : text;
}

std::string resolved_family(std::string_view family, int weight) {
    PangoContext* context = new_context();
    PangoFontDescription* desc = describe(family, 12, weight);
    std::string name;
    if (PangoFont* font = pango_font_map_load_font(font_map(), context, desc)) {
        PangoFontDescription* actual = pango_font_describe(font);
        if (const char* f = pango_font_description_get_family(actual)) name = f;
        pango_font_description_free(actual);
        g_object_unref(font);
    }
    pango_font_description_free(desc);
    g_object_unref(context);
    return name;
}

}  // namespace tolvan::ui

#if defined(__SANITIZE_ADDRESS__)
// fontconfig keeps font patterns where a leak checker cannot see them (pango's font set caches
// hold them through pointers it hides); they belong to the library and live as long as the
// process. Anything of ours still shows. The SVG loader's parser loses a small record of a
// document that parses to nothing; the application asks that once per document. SDL's X11 video
// opens the session bus, whose library keeps its own process-wide state until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:svg_draws\nleak:libdbus-1.so\n";
}
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
