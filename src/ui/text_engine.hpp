#pragma once
// Text shaping with Pango. Shaped runs are kept by (text, font, wrap width), since every frame
// rebuilds the element tree with the same texts; only the first frame pays for shaping.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;

namespace tolvan::ui {

struct FontKey {
    std::string_view family;
    float size = 16;
    int weight = 400;
};

// A shaped run owns its Pango layout. Element trees hold their runs by shared reference, so a
// tree that is painted again without a new layout still draws what it was laid out with, even
// after the cache has let the run go.
struct ShapedText {
    ShapedText() = default;
    ~ShapedText();
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    struct Line {
        PangoLayoutLine* line = nullptr;
        float ascent = 0;
        float descent = 0;
        float baseline = 0;  // from the top of the run, at the font's own line spacing
    };
    PangoLayout* layout = nullptr;
    float width = 0;   // the widest line
    float height = 0;  // at the font's own line spacing
    std::vector<Line> lines;
    float underline_position = 1;   // below the baseline
    float underline_thickness = 1;
};

using SharedText = std::shared_ptr<const ShapedText>;

class TextEngine {
public:
    TextEngine();
    ~TextEngine();
    TextEngine(const TextEngine&) = delete;
    TextEngine& operator=(const TextEngine&) = delete;

    // The run shaped on one line per paragraph (wrap_width < 0) or wrapped at word boundaries to
    // wrap_width logical pixels.
    SharedText shape(std::string_view text, const FontKey& font, float wrap_width);

    // The width of the widest word: the narrowest a wrapping run can be.
    float min_content_width(std::string_view text, const FontKey& font);

    // Lets go of runs that the last frames did not use, once there are many; a tree still holding
    // one keeps it.
    void end_frame();

    std::size_t cached_runs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The start of `text` that holds its first `columns` characters that take up room (marks and
// zero-width characters ride along), for a run of one line whose end cannot be seen anyway. The
// whole text when its start alone could look different: text that runs from right to left, or
// that has more than one line, or that is not UTF-8.
std::string_view visible_prefix(std::string_view text, std::size_t columns);

// The family the font system actually uses for `family` (after the stand-ins for fonts this
// machine lacks), e.g. "Liberation Sans" for "Segoe UI" here.
std::string resolved_family(std::string_view family, int weight = 400);

}  // namespace tolvan::ui
