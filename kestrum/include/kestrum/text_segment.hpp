// Text segments and their styling: the style, stroke, background and shadow
// records, text bubbles and flower-text effects, and the text segment that
// builds its own text material (with the styled content as embedded JSON text).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kestrum/animation.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/metadata/effect_meta.hpp"
#include "kestrum/metadata/font_meta.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/time_util.hpp"

namespace kestrum {

// Red, green, blue, each 0 to 1.
using TextColor = std::array<double, 3>;

// Size, weight, colour, alignment, spacing and wrapping of a text. A plain
// value: nothing is checked.
struct TextStyle {
    double size = 8.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    TextColor color{1.0, 1.0, 1.0};
    double alpha = 1.0;  // opacity of the whole text
    int64_t align = 0;   // 0 left, 1 centred, 2 right
    bool vertical = false;
    int64_t letter_spacing = 0;  // editor's steps
    int64_t line_spacing = 0;    // editor's steps
    bool auto_wrapping = false;
    double max_line_width = 0.82;  // fraction of the screen width

    bool operator==(const TextStyle&) const = default;
};

// The stroke around the letters.
class TextBorder {
  public:
    struct Options {
        double alpha = 1.0;
        TextColor color{0.0, 0.0, 0.0};
        double width = 40.0;  // 0 to 100
    };
    TextBorder() : TextBorder(Options{}) {}
    explicit TextBorder(const Options& options);

    double alpha;
    TextColor color;
    double width;  // stored as given / 100 * 0.2, so 0 to 0.2

    // {"content": {"solid": {"alpha", "color"}}, "width"}
    nlohmann::ordered_json export_json() const;

    bool operator==(const TextBorder&) const = default;
};

// The box behind the text.
class TextBackground {
  public:
    struct Options {
        int64_t style = 1;  // the editor's background style, 1 or 2
        double alpha = 1.0;
        double round_radius = 0.0;
        double height = 0.14;
        double width = 0.14;
        double horizontal_offset = 0.5;  // 0 to 1
        double vertical_offset = 0.5;    // 0 to 1
    };
    // `color` is "#RRGGBB", stored unchanged.
    explicit TextBackground(std::string color) : TextBackground(std::move(color), Options{}) {}
    TextBackground(std::string color, const Options& options);

    std::string color;
    int64_t style;
    double alpha;
    double round_radius;
    double height;
    double width;
    double horizontal_offset;  // stored as given * 2 - 1, so -1 to 1
    double vertical_offset;    // stored as given * 2 - 1, so -1 to 1

    // The eight "background_*" keys that the text material appends.
    nlohmann::ordered_json export_json() const;

    bool operator==(const TextBackground&) const = default;
};

// The shadow of the text. Values are stored as given.
class TextShadow {
  public:
    struct Options {
        double alpha = 1.0;
        TextColor color{0.0, 0.0, 0.0};
        double diffuse = 15.0;  // 0 to 100
        double distance = 5.0;  // 0 to 100
        double angle = -45.0;   // degrees, -180 to 180
    };
    TextShadow() : TextShadow(Options{}) {}
    explicit TextShadow(const Options& options);

    double alpha;
    TextColor color;
    double diffuse;
    double distance;
    double angle;

    // {"diffuse" (diffuse / 100 / 6), "alpha", "distance",
    //  "content": {"solid": {"color"}}, "angle"}
    nlohmann::ordered_json export_json() const;

    bool operator==(const TextShadow&) const = default;
};

// A text bubble (a shape around the text) from the editor's resources.
class TextBubble {
  public:
    TextBubble(std::string effect_id, std::string resource_id);
    virtual ~TextBubble() = default;

    std::string global_id;  // fresh identifier
    std::string effect_id;
    std::string resource_id;

    // {"apply_target_type": 0, "effect_id", "id", "resource_id",
    //  "type": "text_shape", "value": 1.0}
    virtual nlohmann::ordered_json export_json() const;
};

// A flower-text effect (花字 in the editor).
class TextEffect : public TextBubble {
  public:
    using TextBubble::TextBubble;

    // The bubble's keys with "type": "text_effect", then "source_platform": 1.
    nlohmann::ordered_json export_json() const override;
};

// The number of Unicode code points of a UTF-8 text. Raises ValueError for
// text that is not valid UTF-8 (bad or truncated sequences, overlong forms,
// surrogates, values beyond U+10FFFF).
size_t utf8_code_points(std::string_view text);

// Named options of a text segment.
struct TextSegmentOptions {
    std::optional<FontType> font = std::nullopt;
    std::optional<TextStyle> style = std::nullopt;  // absent: all defaults
    std::optional<ClipSettings> clip_settings = std::nullopt;
    std::optional<TextBorder> border = std::nullopt;
    std::optional<TextBackground> background = std::nullopt;
    std::optional<TextShadow> shadow = std::nullopt;
};

// A text shown on a text track for a time range. Builds its own text material
// (`export_material`), named by its `material_id`.
class TextSegment : public VisualSegment {
  public:
    // Raises ValueError when `text` is not valid UTF-8.
    TextSegment(std::string text, Timerange timerange, const TextSegmentOptions& options = {});
    // A copy names a text material of its own (fresh material_id) and owns
    // copies of its animations, bubble and effect with fresh identifiers.
    TextSegment(const TextSegment& other);
    TextSegment& operator=(const TextSegment& other);
    TextSegment(TextSegment&&) = default;
    TextSegment& operator=(TextSegment&&) = default;

    std::string text;                        // may hold line breaks
    std::shared_ptr<const EffectMeta> font;  // the FontType row, or null: default font
    TextStyle style;
    std::optional<TextBorder> border;
    std::optional<TextBackground> background;
    std::optional<TextShadow> shadow;
    std::shared_ptr<TextBubble> bubble;  // null when absent
    std::shared_ptr<TextEffect> effect;  // null when absent

    // A new segment with `text` and `timerange`, styled like `template_segment`:
    // copies of its style, clip settings, stroke, background and shadow, its
    // font, a copy of its animations (same timings, fresh identifier) and a
    // fresh bubble and effect with the same resource identifiers.
    static TextSegment create_from_template(std::string text, Timerange timerange,
                                            const TextSegment& template_segment);

    // Adds an intro (start 0), an outro (ending with the segment) or a loop
    // animation (filling the time between the intro and the outro; `duration`
    // is read and checked but not used). An absent duration takes the row's;
    // a duration is limited to the segment's. Raises ValueError for a bad time
    // text, for a negative duration ("动画时长不能为负数, ..."), for a loop
    // that would have a negative duration (intro and outro together longer
    // than the segment) and for what the set of animations refuses.
    TextSegment& add_animation(const TextIntro& animation_type,
                               const std::optional<TimeArg>& duration = std::nullopt);
    TextSegment& add_animation(const TextOutro& animation_type,
                               const std::optional<TimeArg>& duration = std::nullopt);
    TextSegment& add_animation(const TextLoopAnim& animation_type,
                               const std::optional<TimeArg>& duration = std::nullopt);
    // Any other catalogue member: TypeError "Invalid animation type {table}".
    template <class Other>
    TextSegment& add_animation(const Other&, const std::optional<TimeArg>& = std::nullopt) {
        if constexpr (requires { Other::table_name(); })
            throw TypeError("Invalid animation type " + Other::table_name());
        else
            throw TypeError("Invalid animation type (not a text animation table)");
    }

    // Attaches a bubble with these identifiers. A second call replaces the
    // first bubble, whose identifier leaves `extra_material_refs`.
    TextSegment& add_bubble(std::string effect_id, std::string resource_id);
    // Attaches a flower-text effect whose effect and resource identifiers are
    // both `effect_id`. A second call replaces the first effect likewise.
    TextSegment& add_effect(std::string effect_id);

    // VisualSegment::add_keyframe, returning this segment so that calls chain.
    TextSegment& add_keyframe(KeyframeProperty property, const TimeArg& time_offset,
                              double value) {
        VisualSegment::add_keyframe(property, time_offset, value);
        return *this;
    }

    // The text material: {"id", "content" (embedded JSON text), "typesetting",
    // "alignment", "letter_spacing", "line_spacing", "line_feed",
    // "line_max_width", "force_apply_line_max_width", "check_flag", "type",
    // "global_alpha"} and, with a background, its eight keys. Raises
    // ValueError when `text` is not valid UTF-8.
    nlohmann::ordered_json export_material() const;

    // The content map embedded in the material: {"styles": [style], "text"}.
    nlohmann::ordered_json content_json() const;

    // 7, plus 8 with a stroke, 16 with a background, 32 with a shadow.
    int64_t check_flag() const;

  private:
    void add_text_animation(const Animation& animation);
    void replace_ref(const std::string& old_id, const std::string& new_id);
};

}  // namespace kestrum
