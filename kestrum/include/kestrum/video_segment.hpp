// Video and sticker segments, and the records a video segment carries:
// masks, chroma keys, video effects, filters, transitions, background
// fillings and mix modes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kestrum {

// Trims surrounding white space and checks the "#RRGGBBAA" form; returns "#"
// and the eight digits in lower case. Raises ValueError otherwise.
std::string _normalize_rgba_color(const std::string& color);

// A chroma key that keys out one colour. Values are in the editor's units
// (0 to 1). Its identifier is the upper-case hyphenated UUID form.
class Chroma {
  public:
    Chroma(const std::string& color, double intensity_value, double shadow_value,
           double edge_smooth_value, double spill_value);

    std::string global_id;
    std::string color;
    double intensity_value;
    double shadow_value;
    double edge_smooth_value;
    double spill_value;

    nlohmann::ordered_json export_json() const;
};

// A blurred ("canvas_blur") or coloured ("canvas_color") canvas behind the
// segment. Both blur and colour are kept and written whatever the fill type.
class BackgroundFilling {
  public:
    BackgroundFilling(std::string fill_type, double blur, const std::string& color);

    std::string global_id;
    std::string fill_type;
    double blur;
    std::string color;

    nlohmann::ordered_json export_json() const;
};

}  // namespace kestrum
