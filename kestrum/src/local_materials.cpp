// Video and audio materials: probing local files and writing their records.
#include "kestrum/local_materials.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace kestrum {

namespace fs = std::filesystem;

// Builds video and audio material records from local files and exports them as JSON. A constructor
// resolves and checks the path, asks a probe for the file's streams, then converts the reported
// fields to positive whole numbers through the coercion helpers. Durations arrive in milliseconds
// and are stored in microseconds. A missing file, a missing track or an unusable field ends
// construction with an exception, so export_json() works on fields that have passed these checks.
nlohmann::ordered_json CropSettings::export_json() const {
    // The braces yield an object because each element is a pair that begins with a string;
    // ordered_json then keeps the keys in the order written here.
    return nlohmann::ordered_json{
        {"upper_left_x", upper_left_x},   {"upper_left_y", upper_left_y},
        {"upper_right_x", upper_right_x}, {"upper_right_y", upper_right_y},
        {"lower_left_x", lower_left_x},   {"lower_left_y", lower_left_y},
        {"lower_right_x", lower_right_x}, {"lower_right_y", lower_right_y},
    };
}

// ---------------------------------------------------------------------------
// Field to number.

namespace {

std::string field_label(const std::string& field_name) {
    return "媒体字段 '" + field_name + "'";
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Text made up of blanks alone makes both ends meet and gives an empty string, which
// _coerce_numeric() refuses with its own message.
std::string trimmed(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && is_blank(text[b])) ++b;
    while (e > b && is_blank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// A decimal number: optional sign, digits with an optional fraction, an
// optional exponent. Nothing else (no hexadecimal, no "inf" or "nan").
std::optional<double> read_decimal(const std::string& text) {
    std::string_view s(text);
    bool negative = false;
    // from_chars does not accept a leading plus, so the sign is taken off here and applied at the
    // end.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Requiring a digit or a point after the sign keeps out "inf", "nan" and a second sign such as
    // "+-5", some of which from_chars would accept.
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    // The whole text must be consumed: "12px" stops at "p" and is refused, as is "0x10", which
    // stops at "x". "1e999" fails through the range error, while "-.5" passes and gives -0.5.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

// Accepts JSON numbers and decimal text, so " 1500 " and 1500 give the same result. Null, blank
// text, malformed text and non-finite numbers raise ValueError; other types, booleans included,
// raise TypeError.
double _coerce_numeric(const nlohmann::json& value, const std::string& field_name) {
    if (value.is_null()) throw ValueError(field_label(field_name) + " 为空");
    if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
    if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
    if (value.is_number_float()) {
        double v = value.get<double>();
        if (!std::isfinite(v))
            throw ValueError(field_label(field_name) + " 不是有限的数: " + value.dump());
        return v;
    }
    if (value.is_string()) {
        std::string text = trimmed(value.get<std::string>());
        if (text.empty()) throw ValueError(field_label(field_name) + " 为空字符串");
        auto number = read_decimal(text);
        if (!number) throw ValueError(field_label(field_name) + " 不是数字: '" + text + "'");
        return *number;
    }
    throw TypeError(field_label(field_name) + " 的类型不受支持: " + value.type_name());
}

int64_t _coerce_int(const nlohmann::json& value, const std::string& field_name) {
    return round_half_even(_coerce_numeric(value, field_name));
}

// Candidates are tried in order of preference. Nulls are skipped, and a refused value does not
// stop the search: for null, "abc", "1500" the result is 1500. If none is usable, the last refusal
// is rethrown because it says more than "missing", which is reported when all were null or the
// list was empty.
double _pick_first_numeric(const std::vector<nlohmann::json>& candidates,
                           const std::string& field_name) {
    std::exception_ptr last_refusal;
    for (const auto& candidate : candidates) {
        if (candidate.is_null()) continue;
        try {
            return _coerce_numeric(candidate, field_name);
        } catch (const Error&) {
            last_refusal = std::current_exception();
        }
    }
    if (last_refusal) std::rethrow_exception(last_refusal);
    throw ValueError(field_label(field_name) + " 不存在");
}

// ---------------------------------------------------------------------------
// Probing.

namespace {

fs::path path_from_utf8(const std::string& s) {
    // Going through u8string tells the path class that the bytes are UTF-8; a plain string would
    // be read in the platform's narrow encoding, which on Windows may differ.
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string utf8_of(const fs::path& p) {
    std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// The absolute, normalised form of a path, without a trailing separator.
fs::path absolute_normal(const std::string& path) {
    fs::path p = fs::absolute(path_from_utf8(path)).lexically_normal();
    // "/a/b/" normalises with an empty file name, so the parent, "/a/b", is taken. A bare root has
    // no relative part and stays as it is.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// What a material learns from the file before probing: where it is, what it
// is called and the extension (with its dot, empty when the name has none).
struct LocatedFile {
    std::string path;
    std::string file_name;
    std::string extension;
};

LocatedFile locate(const std::string& given) {
    if (given.empty()) throw ValueError("素材路径为空");
    fs::path p = absolute_normal(given);
    LocatedFile file{utf8_of(p), utf8_of(p.filename()), utf8_of(p.extension())};
    std::error_code ec;
    // With the error code, a failed lookup shows in the returned status instead of throwing a
    // filesystem_error, and the exists() test turns it into the error raised here. Symbolic links
    // are followed, so a link to a regular file is accepted.
    fs::file_status status = fs::status(p, ec);
    if (!fs::exists(status)) throw FileNotFoundError("找不到 " + file.path);
    if (!fs::is_regular_file(status)) throw ValueError("素材路径 " + file.path + " 不是文件");
    return file;
}

std::string name_or_file_name(const std::optional<std::string>& name, const LocatedFile& file) {
    return name && !name->empty() ? *name : file.file_name;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns a reference into the given vector, valid only while that vector lives and is unchanged.
// The static null gives the empty case something lasting to refer to.
const nlohmann::json& field_or_null(const std::vector<MediaStreamInfo>& streams,
                                    nlohmann::json MediaStreamInfo::*field) {
    static const nlohmann::json absent;
    return streams.empty() ? absent : streams.front().*field;
}

// Milliseconds from the first usable candidate, as whole microseconds.
int64_t duration_us(const std::vector<nlohmann::json>& candidates, const std::string& field_name) {
    int64_t us = round_half_even(_pick_first_numeric(candidates, field_name) * 1000.0);
    // The test comes after rounding, so a tiny positive length is refused too: 0.0004 ms is 0.4
    // microseconds and rounds to 0. By contrast, 1500 ms gives 1500000.
    if (us <= 0) {
        throw ValueError(field_label(field_name) + " 的值无效: " + std::to_string(us) + " 微秒");
    }
    return us;
}

int64_t size_px(const nlohmann::json& value, const std::string& field_name) {
    int64_t px = _coerce_int(value, field_name);
    if (px <= 0) throw ValueError(field_label(field_name) + " 的值无效: " + std::to_string(px));
    return px;
}

std::shared_ptr<const MediaProbe> probe_or_default(std::shared_ptr<const MediaProbe> probe) {
    return probe ? std::move(probe) : default_media_probe();
}

}  // namespace

// Each construction takes a new id, so two materials made from the same file stay distinct. The
// material's name falls back to the file name, extension included, when none or an empty one is
// given.
VideoMaterial::VideoMaterial(const std::string& given_path, VideoMaterialOptions options) {
    LocatedFile file = locate(given_path);
    material_name = name_or_file_name(options.material_name, file);
    material_id = new_uuid_hex();
    path = file.path;
    crop_settings = options.crop_settings;
    local_material_id = "";

    auto probe = probe_or_default(std::move(options.probe));
    if (!probe->available()) throw ValueError("不支持的视频素材类型 '" + file.extension + "'");
    // The option stops MediaInfo from joining consecutively numbered files, such as img001.png and
    // img002.png, into one sequence; the report must cover this file alone.
    MediaInfoReport report = probe->inspect(path, {{"File_TestContinuousFileNames", "0"}});

    // The order of the branches decides the type. A video track wins even when images are also
    // present, and its own duration is preferred to that of the general stream. The GIF case must
    // precede the photo case, or an animation would get the fixed photo duration.
    if (!report.video.empty()) {
        const MediaStreamInfo& video = report.video.front();
        material_type = "video";
        duration =
            duration_us({video.duration, field_or_null(report.general, &MediaStreamInfo::duration)},
                        "video duration");
        width = size_px(video.width, "video width");
        height = size_px(video.height, "video height");
    } else if (lower_ascii(file.extension) == ".gif" && !report.image.empty()) {
        // The stream report gives the size, while the timing comes from a separate pass over the
        // file. A frame delay of zero is refused, as it would make a clip of no length.
        GifTiming timing = probe->gif_timing(path);
        if (timing.frame_count <= 0) throw ValueError("GIF 文件 " + path + " 没有图像帧");
        if (timing.frame_time_ms <= 0) throw ValueError("GIF 文件 " + path + " 没有帧时长");
        material_type = "video";
        // One frame time is applied to all frames: 12 frames of 100 ms give 100 * 12 * 1000 =
        // 1200000 microseconds.
        duration = round_half_even(static_cast<double>(timing.frame_time_ms) *
                                   static_cast<double>(timing.frame_count) * 1000.0);
        width = size_px(report.image.front().width, "gif width");
        height = size_px(report.image.front().height, "gif height");
    } else if (!report.image.empty()) {
        material_type = "photo";
        duration = PHOTO_DURATION;
        width = size_px(report.image.front().width, "image width");
        height = size_px(report.image.front().height, "image height");
    } else {
        throw ValueError("输入的素材文件 " + path + " 没有视频轨道或图片轨道");
    }
}

nlohmann::ordered_json VideoMaterial::export_json() const {
    // The generated id is written under both "id" and "material_id", whereas "local_material_id"
    // has its own field, which the constructor leaves empty.
    return nlohmann::ordered_json{
        {"audio_fade", nullptr},
        {"category_id", ""},
        {"category_name", "local"},
        {"check_flag", 63487},
        {"crop", crop_settings.export_json()},
        {"crop_ratio", "free"},
        {"crop_scale", 1.0},
        {"duration", duration},
        {"height", height},
        {"id", material_id},
        {"local_material_id", local_material_id},
        {"material_id", material_id},
        {"material_name", material_name},
        {"media_path", ""},
        {"path", path},
        {"type", material_type},
        {"width", width},
    };
}

AudioMaterial::AudioMaterial(const std::string& given_path, AudioMaterialOptions options) {
    LocatedFile file = locate(given_path);
    material_name = name_or_file_name(options.material_name, file);
    material_id = new_uuid_hex();
    path = file.path;

    auto probe = probe_or_default(std::move(options.probe));
    if (!probe->available()) throw ValueError("不支持的音频素材类型 " + file.extension);
    MediaInfoReport report = probe->inspect(path, {});

    // A file with both sound and pictures is refused here, before its audio track is looked at.
    if (!report.video.empty()) throw ValueError("音频素材不应包含视频轨道");
    if (report.audio.empty()) throw ValueError("给定的素材文件 " + path + " 没有音频轨道");
    // The first audio track's duration is used, with the general stream's as the fallback when the
    // track reports none or an unreadable one.
    duration = duration_us(
        {report.audio.front().duration, field_or_null(report.general, &MediaStreamInfo::duration)},
        "audio duration");
}

nlohmann::ordered_json AudioMaterial::export_json() const {
    // Unlike the video record, this one repeats the generated id under "local_material_id" and
    // also under "music_id".
    return nlohmann::ordered_json{
        {"app_id", 0},
        {"category_id", ""},
        {"category_name", "local"},
        {"check_flag", 3},
        {"copyright_limit_type", "none"},
        {"duration", duration},
        {"effect_id", ""},
        {"formula_id", ""},
        {"id", material_id},
        {"local_material_id", material_id},
        {"music_id", material_id},
        {"name", material_name},
        {"path", path},
        {"source_platform", 0},
        {"type", "extract_music"},
        {"wave_points", nlohmann::ordered_json::array()},
    };
}

}  // namespace kestrum
