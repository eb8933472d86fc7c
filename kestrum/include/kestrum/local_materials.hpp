// Local media materials: video files, animated GIFs, still pictures and audio
// files that segments play. Building a material probes the file once; after
// that the material is plain data that writes its record of the draft file.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrum {

// The four corners of the kept part of a picture, in picture-relative
// coordinates (0 to 1, origin at the top left). The defaults keep it whole.
// Values are neither validated nor clamped.
struct CropSettings {
    double upper_left_x = 0.0;
    double upper_left_y = 0.0;
    double upper_right_x = 1.0;
    double upper_right_y = 0.0;
    double lower_left_x = 0.0;
    double lower_left_y = 1.0;
    double lower_right_x = 1.0;
    double lower_right_y = 1.0;

    // The eight fields under their own names, in the order above.
    nlohmann::ordered_json export_json() const;

    bool operator==(const CropSettings&) const = default;
};

// ---------------------------------------------------------------------------
// Probing. The MediaInfo library reports streams by kind; a material reads the
// duration (milliseconds), width and height (pixels) of those streams. Each
// field is a JSON value: null when the library did not report it, otherwise
// the value as reported (MediaInfo itself reports texts).

struct MediaStreamInfo {
    nlohmann::json duration{};  // milliseconds
    nlohmann::json width{};     // pixels
    nlohmann::json height{};    // pixels
};

struct MediaInfoReport {
    std::vector<MediaStreamInfo> general{};
    std::vector<MediaStreamInfo> video{};
    std::vector<MediaStreamInfo> audio{};
    std::vector<MediaStreamInfo> image{};
};

// Frame timing of an animated GIF: the frame time of the file (the delay of
// its first frame) and the number of frames.
struct GifTiming {
    int64_t frame_time_ms = 0;
    int64_t frame_count = 0;
};

// What a material needs of the media libraries. The default implementation
// uses MediaInfo and giflib; tests may replace it.
class MediaProbe {
  public:
    virtual ~MediaProbe() = default;

    // Whether the MediaInfo library can be used.
    virtual bool available() const = 0;

    // Opens the file (an absolute UTF-8 path) with MediaInfo, with the given
    // options set first, and returns the streams it reports. Raises ValueError
    // when the library cannot open the file.
    virtual MediaInfoReport inspect(
        const std::string& path,
        const std::vector<std::pair<std::string, std::string>>& options) const = 0;

    // Reads the frame timing of a GIF file. Raises ValueError when the file
    // cannot be read as a GIF.
    virtual GifTiming gif_timing(const std::string& path) const = 0;
};

// The probe backed by the MediaInfo library and giflib (shared, stateless).
std::shared_ptr<const MediaProbe> default_media_probe();

// ---------------------------------------------------------------------------
// Materials.

struct VideoMaterialOptions {
    // Name of the material; absent or empty means the file name with its extension.
    std::optional<std::string> material_name{};
    CropSettings crop_settings{};
    // Probe to use; null means default_media_probe().
    std::shared_ptr<const MediaProbe> probe{};
};

// A video file, an animated GIF ("video") or a still picture ("photo").
class VideoMaterial {
  public:
    // Probes the file at `path` (UTF-8; relative paths are taken from the
    // current working folder). Raises FileNotFoundError when nothing is there,
    // ValueError or TypeError when the file cannot serve as a video material.
    explicit VideoMaterial(const std::string& path, VideoMaterialOptions options = {});

    std::string material_id;
    std::string local_material_id;  // always ""
    std::string material_name;
    std::string path;      // absolute and normalised
    int64_t duration = 0;  // microseconds
    int64_t width = 0;
    int64_t height = 0;
    CropSettings crop_settings;
    std::string material_type;  // "video" or "photo"

    // The record of the group "videos" of the draft content file.
    nlohmann::ordered_json export_json() const;
};

struct AudioMaterialOptions {
    // Name of the material; absent or empty means the file name with its extension.
    std::optional<std::string> material_name{};
    // Probe to use; null means default_media_probe().
    std::shared_ptr<const MediaProbe> probe{};
};

// An audio file.
class AudioMaterial {
  public:
    // Probes the file at `path`; raises as VideoMaterial does.
    explicit AudioMaterial(const std::string& path, AudioMaterialOptions options = {});

    std::string material_id;
    std::string material_name;
    std::string path;      // absolute and normalised
    int64_t duration = 0;  // microseconds

    // The record of the group "audios" of the draft content file.
    nlohmann::ordered_json export_json() const;
};

// Pictures last three hours on the timeline, in microseconds.
inline constexpr int64_t PHOTO_DURATION = 10800000000;

// ---------------------------------------------------------------------------
// Turning a reported field into a number (exposed for tests; used by the
// materials above). A field is a JSON value: null when absent.

// The field as a floating number. ValueError when absent, blank or not a
// decimal number; TypeError for a value of another kind (boolean, array, object).
double _coerce_numeric(const nlohmann::json& value, const std::string& field_name);

// _coerce_numeric's result rounded to the nearest integer, halves to even.
int64_t _coerce_int(const nlohmann::json& value, const std::string& field_name);

// The number of the first present candidate that _coerce_numeric accepts.
// When every present candidate is refused, the last refusal is raised again;
// when all are absent, ValueError "媒体字段 '{field_name}' 不存在".
double _pick_first_numeric(const std::vector<nlohmann::json>& candidates,
                           const std::string& field_name);

}  // namespace kestrum
