/*
 * Turns a draft view into a timeline picture in two stages that share nothing but the Picture.
 * layout_timeline places everything once as shapes in pixel units, and svg_text writes those
 * shapes out in list order, so a later shape covers an earlier one. Text is measured by estimate
 * instead of with a font, which lets the layout work without a graphics library. Painting a PNG is
 * left to a function that the program registers here.
 */
#include "timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace kestrum::cli {

namespace {

// Null until set_png_writer is called, so users of png_writer must expect null. There is no
// locking: set it before other threads read it.
PngWriter g_png_writer = nullptr;

// All sizes are picture pixels. The time axis runs from kGutter to kWidth - kMargin, which is 1200
// - 16 - 170 = 1014 pixels.
constexpr double kWidth = 1200;
constexpr double kGutter = 170;  // track names
constexpr double kMargin = 16;
constexpr double kRuler = 34;
constexpr double kLane = 46;
constexpr double kLaneGap = 4;

Rgb lane_color(const std::string& kind) {
    if (kind == "video") return 0x3a78c2;
    if (kind == "audio") return 0x2e9e5b;
    if (kind == "text") return 0xd9822b;
    if (kind == "sticker") return 0xc2457a;
    if (kind == "effect") return 0x7d4fc2;
    if (kind == "filter") return 0x1f9ea3;
    // A kind not listed above still gets a lane, in grey.
    return 0x777777;
}

Rgb darker(Rgb c) {
    // Each channel is scaled and cut to a whole number before it is shifted back, so no fraction
    // spills into its neighbour: 0x3a78c2 becomes 0x254e7e.
    auto part = [&](int shift) { return static_cast<Rgb>(((c >> shift) & 0xff) * 0.65) << shift; };
    return part(16) | part(8) | part(0);
}

// Length in code points of the UTF-8 sequence starting with byte `c`.
size_t sequence_length(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c >> 5) == 0x6) return 2;
    if ((c >> 4) == 0xe) return 3;
    if ((c >> 3) == 0x1e) return 4;
    // A stray continuation byte or invalid lead byte counts as 1, so loops stepping by this result
    // move forward on malformed text too.
    return 1;
}

// A tick step of 1, 2 or 5 times a power of ten seconds giving about `wanted` ticks.
int64_t tick_step(int64_t span, int wanted) {
    // For a span of 12 s and 10 wanted ticks, raw is 1200000 and power 1000000; 1 * power is too
    // small, so the step is 2000000, or 2 s.
    double raw = static_cast<double>(span) / wanted;
    // The lower bound of 1 keeps log10 away from zero and negative values.
    double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return std::max<int64_t>(1, static_cast<int64_t>(m * power));
    return static_cast<int64_t>(10 * power);
}

std::string tick_label(int64_t micros) {
    char buffer[32];
    double s = static_cast<double>(micros) / 1e6;
    // Whole seconds are printed as integers because %g would turn 1000000 into an exponent. Other
    // values keep up to six significant digits, so 2500000 gives "2.5s".
    if (micros % 1000000 == 0)
        std::snprintf(buffer, sizeof buffer, "%llds", static_cast<long long>(micros / 1000000));
    else
        std::snprintf(buffer, sizeof buffer, "%gs", s);
    return buffer;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\n':
            case '\r':
            case '\t': out += ' '; break;
            default:
                // The cast is needed where char is signed: UTF-8 bytes from 0x80 up would compare
                // as negative and be dropped as control characters.
                if (static_cast<unsigned char>(c) < 0x20) break;  // not allowed in XML
                out += c;
        }
    }
    return out;
}

std::string hex(Rgb c) {
    char buffer[8];
    // The mask limits the output to six digits, which with "#" and the terminator fills the buffer
    // exactly.
    std::snprintf(buffer, sizeof buffer, "#%06x", c & 0xffffff);
    return buffer;
}

}  // namespace

void set_png_writer(PngWriter writer) { g_png_writer = writer; }
PngWriter png_writer() { return g_png_writer; }

double text_width(const std::string& text, double size) {
    double w = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = sequence_length(static_cast<unsigned char>(text[i]));
        // Sequences of three or four bytes count as a full square, shorter ones as 0.58 of it. At
        // size 10, two Latin letters and one Chinese character give 5.8 + 5.8 + 10 = 21.6.
        // fitted_text must use the same rule, or its cut would disagree with this measure.
        w += n >= 3 ? size : size * 0.58;
        i += n;
    }
    return w;
}

std::string fitted_text(const std::string& text, double size, double width) {
    std::string flat = text;
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    if (text_width(flat, size) <= width) return flat;
    // The "…" is itself a three-byte character, so it takes a full square by the rule in
    // text_width.
    const double ellipsis = size;
    double w = 0;
    size_t cut = 0;
    for (size_t i = 0; i < flat.size();) {
        size_t n = sequence_length(static_cast<unsigned char>(flat[i]));
        double cw = n >= 3 ? size : size * 0.58;
        // Room for the mark is kept back from the start. At size 10 and width 30, "abcdef"
        // measures 34.8; three letters take 17.4 of the 20 left, a fourth would need 23.2, and the
        // result is "abc…".
        if (w + cw + ellipsis > width) break;
        w += cw;
        i += n;
        // A sequence broken off at the end of the text can carry i past the end, hence the limit.
        cut = std::min(i, flat.size());
    }
    // When not even one character fits beside the mark, nothing is returned instead of a lone "…".
    if (cut == 0) return {};
    return flat.substr(0, cut) + "…";
}

Picture layout_timeline(const DraftView& view) {
    Picture p;
    const size_t lanes = view.tracks.size();
    p.width = kWidth;
    // A draft without tracks gets the height of one lane: 16 + 34 + 50 + 32 + 14 = 146.
    p.height = kMargin + kRuler + std::max<size_t>(lanes, 1) * (kLane + kLaneGap) + 2 * kMargin + 14;
    auto& s = p.shapes;
    s.push_back(BoxShape{0, 0, p.width, p.height, 0xffffff, 0xffffff, 0});

    // The time axis starts at 0, or earlier when a segment does.
    int64_t earliest = 0;
    for (const TrackView& t : view.tracks)
        for (const SegmentView& seg : t.segments) earliest = std::min(earliest, seg.start);
    // The floor of one second keeps the span above zero, so the scale below never divides by zero,
    // even for an empty draft.
    const int64_t latest = std::max<int64_t>({view.timeline_end, view.duration, 1000000});
    const int64_t span = latest - earliest;
    const double left = kGutter;
    const double right = p.width - kMargin;
    // Pixels per microsecond; on a 10 s axis one second is 101.4 pixels wide.
    const double scale = (right - left) / static_cast<double>(span);
    auto x_of = [&](int64_t t) { return left + static_cast<double>(t - earliest) * scale; };

    // Title line.
    char title[160];
    std::snprintf(title, sizeof title, "%lldx%lld, %g fps, duration %s",
                  static_cast<long long>(view.width), static_cast<long long>(view.height), view.fps,
                  seconds_text(view.duration).c_str());
    s.push_back(TextShape{kMargin, kMargin + 10, title, 12, 0x333333, true});

    // Ruler.
    const double ruler_y = kMargin + kRuler - 6;
    const double lanes_top = kMargin + kRuler;
    const double lanes_bottom = lanes_top + lanes * (kLane + kLaneGap);
    s.push_back(LineShape{left, ruler_y, right, ruler_y, 0x555555, 1});
    const int64_t step = tick_step(span, 10);
    // Rounds away from zero to a multiple of the step, so that 0 gets a tick as well. With a start
    // of -2.5 s and a step of 2 s this gives -4 s, which the loop skips as lying before the axis;
    // the first tick drawn is -2 s.
    const int64_t first_tick = earliest < 0 ? -((-earliest + step - 1) / step) * step : 0;
    for (int64_t t = first_tick; t <= latest; t += step) {
        if (t < earliest) continue;
        double x = x_of(t);
        s.push_back(LineShape{x, ruler_y - 5, x, ruler_y, 0x555555, 1});
        s.push_back(LineShape{x, lanes_top, x, lanes_bottom, 0xe4e4e4, 1});
        s.push_back(TextShape{x + 2, ruler_y - 7, tick_label(t), 10, 0x555555});
    }

    // Lanes: the track drawn last (the top of the stack) at the top.
    for (size_t row = 0; row < lanes; ++row) {
        const TrackView& t = view.tracks[lanes - 1 - row];
        const double y = lanes_top + row * (kLane + kLaneGap);
        const Rgb color = lane_color(t.kind);
        s.push_back(BoxShape{kMargin, y, p.width - 2 * kMargin, kLane, row % 2 ? 0xf4f4f4u : 0xfafafau,
                             0xdddddd, 0});
        s.push_back(BoxShape{kMargin, y, 6, kLane, color, color, 0});
        s.push_back(TextShape{kMargin + 12, y + 19, fitted_text(t.kind, 12, kGutter - 30), 12, color, true});
        std::string name = t.name + (t.mute ? " (muted)" : "");
        s.push_back(TextShape{kMargin + 12, y + 36, fitted_text(name, 11, kGutter - 30), 11, 0x333333});
        std::vector<Shape> on_top;  // transition marks, over the next segment's box
        for (const SegmentView& seg : t.segments) {
            double x0 = x_of(seg.start), x1 = x_of(seg.end());
            // A very short segment stays visible at 2 pixels. Its true end remains x1, which the
            // transition mark uses.
            double w = std::max(2.0, x1 - x0);
            s.push_back(BoxShape{x0, y + 4, w, kLane - 8, color, darker(color)});
            // Narrow boxes carry no text. In wider ones, w - 8 leaves 4 pixels free on each side.
            if (w > 14) {
                s.push_back(TextShape{x0 + 4, y + 19, fitted_text(seg.label, 11, w - 8), 11, 0xffffff, true});
                std::string marks;
                for (const auto& a : seg.attachments) {
                    std::string mark = a.kind + (a.name.empty() ? "" : " " + a.name);
                    marks += (marks.empty() ? "" : " · ") + mark;
                }
                if (seg.transition)
                    marks += (marks.empty() ? "" : " · ") + std::string("transition ") +
                             seg.transition->name + " ▶";
                if (!marks.empty())
                    s.push_back(TextShape{x0 + 4, y + 34, fitted_text("fx " + marks, 9, w - 8), 9, 0xffffff});
            }
            // Drawn at every width, so a box too narrow for the "fx" line still shows that
            // something is attached.
            if (!seg.attachments.empty())
                s.push_back(DiamondShape{x0 + w - 5, y + 9, 3.5, 0xffe066});
            if (seg.transition) {
                // At the cut into the next segment.
                on_top.push_back(DiamondShape{x1, y + kLane - 9, 6, 0xe03131});
                // Its name beside it, whatever room the segment leaves.
                on_top.push_back(TextShape{x1 + 8, y + kLane - 5,
                                           fitted_text(seg.transition->name, 9, std::max(40.0, right - x1 - 8)),
                                           9, 0xa61e1e, true});
            }
        }
        s.insert(s.end(), on_top.begin(), on_top.end());
    }
    // The draft's duration when it differs from the end of the segments.
    if (view.duration != view.timeline_end && view.duration > 0) {
        // The duration took part in choosing the end of the axis, so this line cannot fall beyond
        // the right edge.
        double x = x_of(view.duration);
        s.push_back(LineShape{x, lanes_top - 4, x, lanes_bottom + 4, 0xe03131, 1.5, true});
        s.push_back(TextShape{x + 3, lanes_bottom + 14, "duration " + seconds_text(view.duration), 10, 0xe03131});
    }
    s.push_back(TextShape{kMargin, p.height - kMargin + 4,
                          "boxes: segments · red diamond: transition into the next segment · yellow mark: attached effects, "
                          "filters, masks, animations",
                          9, 0x777777});
    return p;
}

std::string svg_text(const Picture& picture) {
    std::ostringstream out;
    // Numbers go out with the stream's default six significant digits, which at this width is a
    // hundredth of a pixel.
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width << "\" height=\""
        << picture.height << "\" viewBox=\"0 0 " << picture.width << " " << picture.height
        << "\" font-family=\"Noto Sans CJK SC, Noto Sans, DejaVu Sans, sans-serif\">\n";
    for (const Shape& shape : picture.shapes) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, BoxShape>) {
                    out << "<rect x=\"" << v.x << "\" y=\"" << v.y << "\" width=\"" << v.w
                        << "\" height=\"" << v.h << "\" rx=\"" << v.radius << "\" fill=\""
                        << hex(v.fill) << "\" stroke=\"" << hex(v.stroke) << "\"/>\n";
                } else if constexpr (std::is_same_v<T, TextShape>) {
                    out << "<text x=\"" << v.x << "\" y=\"" << v.y << "\" font-size=\"" << v.size
                        << "\" fill=\"" << hex(v.color) << "\""
                        << (v.bold ? " font-weight=\"bold\"" : "") << ">" << xml_escaped(v.text)
                        << "</text>\n";
                } else if constexpr (std::is_same_v<T, LineShape>) {
                    out << "<line x1=\"" << v.x1 << "\" y1=\"" << v.y1 << "\" x2=\"" << v.x2
                        << "\" y2=\"" << v.y2 << "\" stroke=\"" << hex(v.color)
                        << "\" stroke-width=\"" << v.width << "\""
                        << (v.dashed ? " stroke-dasharray=\"4 3\"" : "") << "/>\n";
                } else {
                    // Diamonds are what remains of the variant, so a new shape type needs its own
                    // branch above. The points run clockwise from the top, since y grows downward.
                    out << "<polygon points=\"" << v.cx << "," << v.cy - v.r << " " << v.cx + v.r
                        << "," << v.cy << " " << v.cx << "," << v.cy + v.r << " " << v.cx - v.r
                        << "," << v.cy << "\" fill=\"" << hex(v.fill) << "\"/>\n";
                }
            },
            shape);
    }
    out << "</svg>\n";
    return out.str();
}

}  // namespace kestrum::cli
