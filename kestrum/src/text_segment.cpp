// Text segments, their styling records and the text material they build.
#include "kestrum/text_segment.hpp"

#include <algorithm>

#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"

namespace kestrum {

using nlohmann::ordered_json;

namespace {

// Builds text segments and turns them into a text material whose styling is itself stored as JSON
// text. Border, background and shadow are optional records written into that material, while
// animations, bubble and effect are separate records linked through extra_material_refs. The add
// methods keep those links in step with the pointers. On export, check_flag and content_json are
// worked out from the current state, and export_material joins them. A text segment has its own
// material id, so copying one gives the copy a new id.
ordered_json color_json(const TextColor& color) {
    return ordered_json::array({color[0], color[1], color[2]});
}

}  // namespace

// Counts characters as code points and validates on the way: each sequence is decoded in full,
// since some invalid forms show only in the decoded value. "aé" has three bytes and gives 2; an
// empty text gives 0.
size_t utf8_code_points(std::string_view text) {
    size_t count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char lead = *p;
        size_t length;
        uint32_t code;
        if (lead < 0x80) {
            ++p;
            ++count;
            // Two-byte sequences start at 0xC2, because 0xC0 and 0xC1 could only encode values
            // that fit in one byte. They fall to the last branch, as do stray continuation bytes
            // and leads above 0xF4.
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
        } else {
            throw ValueError(
                "text is not valid UTF-8: bad lead byte at offset " +
                std::to_string(p - reinterpret_cast<const unsigned char*>(text.data())));
        }
        // Must come before the loop below, which would otherwise read past the end of a text cut
        // off inside a character.
        if (static_cast<size_t>(end - p) < length)
            throw ValueError("text is not valid UTF-8: truncated sequence at the end");
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                throw ValueError(
                    "text is not valid UTF-8: bad continuation byte at offset " +
                    std::to_string(p + i - reinterpret_cast<const unsigned char*>(text.data())));
            // Each continuation byte adds six bits: for "é", the bytes C3 A9 give 3, then 3 * 64 +
            // 41 = 233, which is U+00E9.
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Two-byte forms need no lower bound here, as the lead byte test has already ruled out
        // their overlong cases.
        if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            throw ValueError(
                "text is not valid UTF-8: overlong form, surrogate or value beyond "
                "U+10FFFF at offset " +
                std::to_string(p - reinterpret_cast<const unsigned char*>(text.data())));
        p += length;
        ++count;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Style records

TextBorder::TextBorder(const Options& o)
    : alpha(o.alpha), color(o.color), width(o.width / 100.0 * 0.2) {}

// The width is written as it is because the constructor has already scaled it: an option of 40 is
// held as 40 / 100 * 0.2 = 0.08.
ordered_json TextBorder::export_json() const {
    return ordered_json{
        {"content",
         ordered_json{{"solid", ordered_json{{"alpha", alpha}, {"color", color_json(color)}}}}},
        {"width", width},
    };
}

// The offsets are mapped from a 0 to 1 scale onto -1 to 1, so 0.5 becomes 0 and 0 becomes -1. The
// fields hold the mapped values and must not be converted again on export.
TextBackground::TextBackground(std::string color_, const Options& o)
    : color(std::move(color_)),
      style(o.style),
      alpha(o.alpha),
      round_radius(o.round_radius),
      height(o.height),
      width(o.width),
      horizontal_offset(o.horizontal_offset * 2 - 1),
      vertical_offset(o.vertical_offset * 2 - 1) {}

ordered_json TextBackground::export_json() const {
    return ordered_json{
        {"background_style", style},
        {"background_color", color},
        {"background_alpha", alpha},
        {"background_round_radius", round_radius},
        {"background_height", height},
        {"background_width", width},
        {"background_horizontal_offset", horizontal_offset},
        {"background_vertical_offset", vertical_offset},
    };
}

TextShadow::TextShadow(const Options& o)
    : alpha(o.alpha), color(o.color), diffuse(o.diffuse), distance(o.distance), angle(o.angle) {}

// Unlike the border width, diffuse keeps the value given and is scaled only here: 15 becomes 15 /
// 100 / 6 = 0.025.
ordered_json TextShadow::export_json() const {
    return ordered_json{
        {"diffuse", diffuse / 100.0 / 6},
        {"alpha", alpha},
        {"distance", distance},
        {"content", ordered_json{{"solid", ordered_json{{"color", color_json(color)}}}}},
        {"angle", angle},
    };
}

TextBubble::TextBubble(std::string effect_id_, std::string resource_id_)
    : global_id(new_uuid_hex()),
      effect_id(std::move(effect_id_)),
      resource_id(std::move(resource_id_)) {}

ordered_json TextBubble::export_json() const {
    return ordered_json{
        {"apply_target_type", 0},     {"effect_id", effect_id}, {"id", global_id},
        {"resource_id", resource_id}, {"type", "text_shape"},   {"value", 1.0},
    };
}

// Reuses the bubble record: "type" is overwritten in its place and "source_platform" is added at
// the end.
ordered_json TextEffect::export_json() const {
    ordered_json out = TextBubble::export_json();
    out["type"] = "text_effect";
    out["source_platform"] = 1;
    return out;
}

// ---------------------------------------------------------------------------
// Text segment

TextSegment::TextSegment(std::string text_, Timerange timerange, const TextSegmentOptions& o)
    : VisualSegment(new_uuid_hex(), std::nullopt, timerange, 1.0, 1.0, false, o.clip_settings),
      text(std::move(text_)),
      style(o.style.value_or(TextStyle{})),
      border(o.border),
      background(o.background),
      shadow(o.shadow) {
    utf8_code_points(text);  // refuses invalid UTF-8 now rather than at export
    if (o.font) font = o.font->record();
}

// The refs in the base part are copied before bubble and effect are initialized, so fresh_copy can
// work on the list of the new segment.
TextSegment::TextSegment(const TextSegment& other)
    : VisualSegment(other),
      text(other.text),
      font(other.font),
      style(other.style),
      border(other.border),
      background(other.background),
      shadow(other.shadow),
      bubble(fresh_copy(other.bubble, &TextBubble::global_id, &extra_material_refs)),
      effect(fresh_copy(other.effect, &TextEffect::global_id, &extra_material_refs)) {
    // The base copy keeps the material id of the original, but each text has its own material;
    // with a shared id, two different texts would be exported under the same one.
    material_id = new_uuid_hex();
}

TextSegment& TextSegment::operator=(const TextSegment& other) {
    if (this != &other) *this = TextSegment(other);
    return *this;
}

// Takes the look of tpl but not its text, time range or keyframes. It starts from a newly
// constructed segment, so ids and refs are new, and then adds what the constructor options don't
// cover.
TextSegment TextSegment::create_from_template(std::string text, Timerange timerange,
                                              const TextSegment& tpl) {
    TextSegment out(std::move(text), timerange,
                    TextSegmentOptions{.style = tpl.style,
                                       .clip_settings = tpl.clip_settings,
                                       .border = tpl.border,
                                       .background = tpl.background,
                                       .shadow = tpl.shadow});
    out.font = tpl.font;
    if (tpl.animations_instance) {
        auto animations = std::make_shared<SegmentAnimations>(*tpl.animations_instance);
        // The copy still carries the id of the template's record; it is renamed before the id goes
        // into the refs, so that both agree.
        animations->animation_id = new_uuid_hex();
        out.extra_material_refs.push_back(animations->animation_id);
        out.animations_instance = std::move(animations);
    }
    // Going through the add methods creates new records with ids of their own and enters them in
    // the refs.
    if (tpl.bubble) out.add_bubble(tpl.bubble->effect_id, tpl.bubble->resource_id);
    if (tpl.effect) out.add_effect(tpl.effect->effect_id);
    return out;
}

namespace {

// A given duration read with `tim`; a negative one is refused.
std::optional<int64_t> given_duration(const std::optional<TimeArg>& duration) {
    if (!duration) return std::nullopt;
    int64_t d = tim(*duration);
    if (d < 0) throw ValueError("动画时长不能为负数, 而不是 " + std::to_string(d) + " 微秒");
    return d;
}

int64_t limited_duration(const std::optional<TimeArg>& duration, const AnimationMeta& row,
                         int64_t segment_duration) {
    // Without a given duration the animation's own default applies. Either way the result is cut
    // to the segment: 3 s on a segment of 2 s gives 2 s.
    int64_t d = given_duration(duration).value_or(row.duration);
    return std::min(d, segment_duration);
}

}  // namespace

TextSegment& TextSegment::add_animation(const TextIntro& animation_type,
                                        const std::optional<TimeArg>& duration) {
    int64_t d = limited_duration(duration, animation_type.value(), this->duration());
    add_text_animation(Text_animation(animation_type, 0, d));
    return *this;
}

TextSegment& TextSegment::add_animation(const TextOutro& animation_type,
                                        const std::optional<TimeArg>& duration) {
    int64_t d = limited_duration(duration, animation_type.value(), this->duration());
    // An outro is placed so that it stops with the segment: 500000 in a segment of 3000000 starts
    // at 2500000. The start can't be negative, as d is at most the segment's duration.
    add_text_animation(Text_animation(animation_type, this->duration() - d, d));
    return *this;
}

TextSegment& TextSegment::add_animation(const TextLoopAnim& animation_type,
                                        const std::optional<TimeArg>& duration) {
    // The loop fills the time between intro and outro, so a given duration
    // is not used; it is still read, so that a bad one is refused as
    // everywhere else.
    given_duration(duration);
    int64_t start = 0;
    int64_t outro = 0;
    // Only animations already present are taken into account, so intro and outro have to be added
    // before the loop.
    if (animations_instance) {
        if (auto intro = animations_instance->get_animation_trange("in")) start = intro->end();
        if (auto out = animations_instance->get_animation_trange("out")) outro = out->duration;
    }
    // For a segment of 3000000 with an intro of 500000 and an outro of 700000, the loop starts at
    // 500000 and lasts 1800000. A result of 0 passes the check below.
    int64_t d = this->duration() - start - outro;
    // A negative loop would be written as it is and the editor would play
    // nonsense; refuse it instead.
    if (d < 0)
        throw ValueError("循环动画的时长为负: 入场动画与出场动画共长于片段 (" +
                         std::to_string(start + outro) + " > " + std::to_string(this->duration()) +
                         " 微秒)");
    add_text_animation(Text_animation(animation_type, start, d));
    return *this;
}

void TextSegment::add_text_animation(const Animation& animation) {
    // The record is created with the first animation and its id entered once; later animations
    // join the same record and need no further ref.
    if (!animations_instance) {
        animations_instance = std::make_shared<SegmentAnimations>();
        extra_material_refs.push_back(animations_instance->animation_id);
    }
    animations_instance->add_animation(animation);
}

void TextSegment::replace_ref(const std::string& old_id, const std::string& new_id) {
    // Removes the link to the replaced record, which would otherwise point to something no longer
    // exported. An empty old id means there was none. The new id goes to the end of the list.
    if (!old_id.empty()) std::erase(extra_material_refs, old_id);
    extra_material_refs.push_back(new_id);
}

TextSegment& TextSegment::add_bubble(std::string effect_id, std::string resource_id) {
    auto fresh = std::make_shared<TextBubble>(std::move(effect_id), std::move(resource_id));
    // The old id has to be read before bubble is overwritten. A segment has at most one bubble, so
    // a second call replaces the first.
    replace_ref(bubble ? bubble->global_id : std::string(), fresh->global_id);
    bubble = std::move(fresh);
    return *this;
}

TextSegment& TextSegment::add_effect(std::string effect_id) {
    // One id serves as both effect and resource id, which is why create_from_template passes on
    // only the effect id.
    auto fresh = std::make_shared<TextEffect>(effect_id, effect_id);
    replace_ref(effect ? effect->global_id : std::string(), fresh->global_id);
    effect = std::move(fresh);
    return *this;
}

int64_t TextSegment::check_flag() const {
    // Each optional part sets one bit on top of the base value: with border and shadow the result
    // is 7 + 8 + 32 = 47, with all three parts 63.
    int64_t flag = 7;
    if (border) flag |= 8;
    if (background) flag |= 16;
    if (shadow) flag |= 32;
    return flag;
}

ordered_json TextSegment::content_json() const {
    // Counted at export so that it matches the current text. The range is in code points, not
    // bytes, so "aé" gets 0 to 2, and a single style covers the whole text.
    const auto length = static_cast<int64_t>(utf8_code_points(text));
    ordered_json fill{
        {"alpha", 1.0},
        {"content",
         ordered_json{{"render_type", "solid"},
                      {"solid", ordered_json{{"alpha", 1.0}, {"color", color_json(style.color)}}}}},
    };
    ordered_json style_map{
        {"fill", std::move(fill)},
        {"range", ordered_json::array({int64_t{0}, length})},
        {"size", style.size},
        {"bold", style.bold},
        {"italic", style.italic},
        {"underline", style.underline},
        {"strokes", border ? ordered_json::array({border->export_json()}) : ordered_json::array()},
    };
    // Font, effect and shadow keys are left out when not set, whereas "strokes" is present even
    // without a border, as an empty list.
    if (font) style_map["font"] = ordered_json{{"id", font->resource_id}, {"path", "D:"}};
    if (effect) style_map["effectStyle"] = ordered_json{{"id", effect->effect_id}, {"path", "C:"}};
    if (shadow) style_map["shadows"] = ordered_json::array({shadow->export_json()});
    return ordered_json{
        {"styles", ordered_json::array({std::move(style_map)})},
        {"text", text},
    };
}

ordered_json TextSegment::export_material() const {
    // The content is a JSON document stored as a string inside this one, so it is turned into text
    // first. Spacing is converted from the style's units: a letter spacing of 2 gives 0.1, and a
    // line spacing of 2 gives 0.02 + 0.1 = 0.12.
    ordered_json material{
        {"id", material_id},
        {"content", dump_compact_json(content_json())},
        {"typesetting", style.vertical ? 1 : 0},
        {"alignment", style.align},
        {"letter_spacing", static_cast<double>(style.letter_spacing) * 0.05},
        {"line_spacing", 0.02 + static_cast<double>(style.line_spacing) * 0.05},
        {"line_feed", 1},
        {"line_max_width", style.max_line_width},
        {"force_apply_line_max_width", false},
        {"check_flag", check_flag()},
        {"type", style.auto_wrapping ? "subtitle" : "text"},
        {"global_alpha", style.alpha},
    };
    if (background) {
        ordered_json keys = background->export_json();
        // Background fields go directly into the material, not into an object of their own. The
        // values can be moved out because keys is a temporary record.
        for (auto& [key, value] : keys.items()) material[key] = std::move(value);
    }
    return material;
}

}  // namespace kestrum
