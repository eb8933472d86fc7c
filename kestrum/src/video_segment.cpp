// Video segment attachments and the video and sticker segments.
#include "kestrum/video_segment.hpp"

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

using json = nlohmann::ordered_json;

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string _normalize_rgba_color(const std::string& color) {
    size_t first = 0;
    size_t last = color.size();
    while (first < last && is_blank(color[first])) ++first;
    while (last > first && is_blank(color[last - 1])) --last;
    std::string_view text(color.data() + first, last - first);
    // Byte-wise checks: any non-ASCII character makes a byte that is not a
    // hexadecimal digit, so such a text is refused as a whole.
    bool ok = text.size() == 9 && text[0] == '#';
    for (size_t i = 1; ok && i < text.size(); ++i) ok = hex_value(text[i]) >= 0;
    if (!ok) throw ValueError("颜色必须使用 '#RRGGBBAA' 格式");
    std::string out(text);
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return out;
}

// ---------------------------------------------------------------- Chroma

Chroma::Chroma(const std::string& color_, double intensity, double shadow, double edge_smooth,
               double spill)
    : color(_normalize_rgba_color(color_)),
      intensity_value(intensity),
      shadow_value(shadow),
      edge_smooth_value(edge_smooth),
      spill_value(spill) {
    global_id = new_uuid_upper_hyphenated();
}

json Chroma::export_json() const {
    json j;
    j["color"] = color;
    j["edge_smooth_value"] = edge_smooth_value;
    j["id"] = global_id;
    j["intensity_value"] = intensity_value;
    j["shadow_value"] = shadow_value;
    j["should_transfer_color"] = true;
    j["spill_value"] = spill_value;
    j["type"] = "chroma";
    j["version"] = "v2";
    return j;
}

// ----------------------------------------------------- BackgroundFilling

BackgroundFilling::BackgroundFilling(std::string fill_type_, double blur_,
                                     const std::string& color_)
    : fill_type(std::move(fill_type_)), blur(blur_), color(_normalize_rgba_color(color_)) {
    global_id = new_uuid_hex();
}

json BackgroundFilling::export_json() const {
    json j;
    j["id"] = global_id;
    j["type"] = fill_type;
    j["blur"] = blur;
    j["color"] = color;
    j["source_platform"] = 0;
    return j;
}

}  // namespace kestrum
