// A picture of a draft's timeline: one lane per track (the track drawn last
// at the top), segments as boxes with their names, a time ruler, transitions
// and attached effects marked. Laid out once as shapes, then written as SVG
// text here or painted into a PNG by the Qt writer (timeline_png.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "draft_view.hpp"

namespace kestrum::cli {

using Rgb = uint32_t;  // 0xRRGGBB

struct BoxShape {
    double x, y, w, h;
    Rgb fill;
    Rgb stroke;
    double radius = 3;
};
struct TextShape {
    double x, y;  // left end of the baseline
    std::string text;
    double size;
    Rgb color;
    bool bold = false;
};
struct LineShape {
    double x1, y1, x2, y2;
    Rgb color;
    double width = 1;
    bool dashed = false;
};
struct DiamondShape {
    double cx, cy, r;
    Rgb fill;
};

using Shape = std::variant<BoxShape, TextShape, LineShape, DiamondShape>;

struct Picture {
    double width = 0;
    double height = 0;
    std::vector<Shape> shapes;  // in drawing order
};

Picture layout_timeline(const DraftView& view);

std::string svg_text(const Picture& picture);

// Writes a PNG of the picture; set by a program that can paint (Qt).
using PngWriter = void (*)(const Picture& picture, const std::filesystem::path& path);
void set_png_writer(PngWriter writer);
PngWriter png_writer();

// Rough width of a text in pixels at `size` (wide characters count double),
// and the text cut with "…" to fit `width`.
double text_width(const std::string& text, double size);
std::string fitted_text(const std::string& text, double size, double width);

}  // namespace kestrum::cli
