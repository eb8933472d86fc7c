// The draft content file in memory: canvas settings, duration, the material
// registry, the toolkit's own tracks and, for a draft opened as a template,
// the tracks and material groups read from it. Writes the file back as the
// editor's JSON text.
//
// Operations come in three groups, each in its own source file: track
// ordering and insertion (script_file_tracks.cpp), segment placement,
// effects, filters and subtitle import (script_file_segments.cpp), and
// template editing (script_file_template.cpp). They meet only through the
// fields below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/metadata/effect_meta.hpp"
#include "kestrum/script_material.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/template_mode.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/track.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

class AudioSegment;    // kestrum/audio_segment.hpp
class VideoSegment;    // kestrum/video_segment.hpp
class StickerSegment;  // kestrum/video_segment.hpp
class TextSegment;     // kestrum/text_segment.hpp
struct TextStyle;      // kestrum/text_segment.hpp
class EffectSegment;   // kestrum/effect_segment.hpp
class FilterSegment;   // kestrum/effect_segment.hpp
class VideoSceneEffectType;
class VideoCharacterEffectType;
class FilterType;

// The own tracks of a document by name, iterated in stack order.
class TrackMap {
  public:
    using value_type = std::shared_ptr<Track>;

    size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    auto begin() const { return order_.begin(); }
    auto end() const { return order_.end(); }

    // The track of that name, or null.
    std::shared_ptr<Track> find(const std::string& name) const;
    bool contains(const std::string& name) const { return by_name_.count(name) != 0; }
    // The track of that name; NameError when there is none.
    Track& at(const std::string& name) const;

    // Adds at the end. The name must be free.
    void add(std::shared_ptr<Track> track);
    // Puts the tracks in this order (the same tracks).
    void reorder(std::vector<std::shared_ptr<Track>> order);

  private:
    std::vector<std::shared_ptr<Track>> order_;
    std::unordered_map<std::string, std::shared_ptr<Track>> by_name_;
};

// Where a track operation points: a track name, a handle, or nothing.
using TrackArg = std::variant<std::monostate, std::string, TrackRef>;
// A template track or a handle of an own track (insertion reference).
using TrackAnchor = std::variant<TrackRef, std::shared_ptr<ImportedTrack>>;

// Placing arguments of insert_track(s): exactly one must be given.
struct InsertPosition {
    std::optional<TrackAnchor> under_track = std::nullopt;
    std::optional<TrackAnchor> over_track = std::nullopt;
    std::optional<int64_t> at_index = std::nullopt;
};

// Optional arguments of ScriptFile::import_track. At most one placing
// argument may be given; without one the track goes on top of the stack.
struct ImportTrackOptions {
    // Every segment of the copy starts this much later (a start that would
    // fall before 0 becomes 0).
    TimeArg offset = 0;
    std::optional<std::string> new_name = std::nullopt;
    std::optional<TrackAnchor> under_track = std::nullopt;
    std::optional<TrackAnchor> over_track = std::nullopt;
    std::optional<int64_t> at_index = std::nullopt;
};

// Optional arguments of ScriptFile::replace_material_by_seg.
struct ReplaceSegmentOptions {
    ShrinkMode handle_shrink = ShrinkMode::cut_tail;
    ExtendModes handle_extend = ExtendMode::cut_material_tail;
};

// One replacement text, or one per part of a text template.
using TextReplacement = std::variant<std::string, std::vector<std::string>>;

// The clip settings subtitles get by default: 80 % of half the canvas below
// the centre.
inline ClipSettings default_srt_clip_settings() {
    ClipSettings settings;
    settings.transform_y = -0.8;
    return settings;
}

// Optional arguments of ScriptFile::import_srt.
struct ImportSrtOptions {
    TimeArg time_offset = 0;
    // The subtitles copy this segment's look.
    std::shared_ptr<const TextSegment> style_reference = nullptr;
    // Used without a reference; null means size 5, centred, wrapping on.
    std::shared_ptr<const TextStyle> text_style = nullptr;
    // Placement of every subtitle; std::nullopt means absent (then a style
    // reference is required and its placement is kept).
    std::optional<ClipSettings> clip_settings = default_srt_clip_settings();
};

class ScriptFile {
  public:
    // A fresh document read from the content template. ValueError-free;
    // raises asset_text's errors when an override folder lacks the template.
    ScriptFile(int64_t width, int64_t height, int64_t fps = 30, bool maintrack_adsorb = true);

    ScriptFile(ScriptFile&&) = default;
    ScriptFile& operator=(ScriptFile&&) = default;
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    // The document of an existing draft content file, in template mode.
    // Raises load_draft_content's errors, KeyError for a missing "duration",
    // "canvas_config" (or its "width"/"height") and for a track without "type"
    // or "id", ValueError for an unknown track kind, TypeError for managed
    // keys of the wrong kind.
    static ScriptFile _load_template(const std::filesystem::path& path,
                                     const FallbackLoader& fallback_loader = nullptr);
    // The same, from content already parsed; `save_path` may be absent.
    static ScriptFile from_content(nlohmann::ordered_json content,
                                   std::optional<std::filesystem::path> save_path = std::nullopt);

    std::optional<std::filesystem::path> save_path;
    // The document as JSON. Rewritten in place by dumps(). In template mode
    // its "materials" and "tracks" hold place holders between load and the
    // first dumps(): their content lives in imported_materials and
    // imported_tracks.
    nlohmann::ordered_json content;
    int64_t width;
    int64_t height;
    int64_t fps;
    int64_t duration = 0;
    bool maintrack_adsorb;
    ScriptMaterial materials;
    TrackMap tracks;
    // Group name -> list of material objects read from the template, in file order.
    nlohmann::ordered_json imported_materials = nlohmann::ordered_json::object();
    // Template tracks, sorted by track_order.
    std::vector<std::shared_ptr<ImportedTrack>> imported_tracks;

    // The identifier stamped into every TrackRef this document issues.
    const std::string& handle_owner() const { return handle_owner_; }

    // The writer used by dump/save (null: plain file writes). Tests set one
    // that fails part-way.
    ChunkWriter file_writer = nullptr;

    // The document as the editor's JSON text (see the .cpp for the rules).
    // KeyError when the content has no "config" object.
    std::string dumps();
    // Writes the text of dumps() to `path` as UTF-8, replacing the file
    // atomically (a temporary file beside it, renamed over it; through a
    // symbolic link, the file it leads to, keeping its mode), streamed in
    // blocks so that the whole text never exists at once. CR LF line ends on
    // Windows.
    void dump(const std::filesystem::path& path);
    // dump(save_path); ValueError "没有设置保存路径, 可能不在模板模式下" without one.
    void save();

    // ---- Track ordering and insertion (script_file_tracks.cpp) ----------
    TrackRef append_track(const TrackSpec& spec);
    std::vector<TrackRef> append_tracks(const std::vector<TrackSpec>& specs);
    TrackRef insert_track(const TrackSpec& spec, const InsertPosition& position);
    std::vector<TrackRef> insert_tracks(const std::vector<TrackSpec>& specs,
                                        const InsertPosition& position);

    int64_t _next_track_order() const;
    std::vector<BaseTrack*> _list_all_tracks_in_order() const;
    void _reindex_track_orders(const std::vector<BaseTrack*>& tracks);
    std::shared_ptr<Track> _create_internal_track(TrackType kind,
                                                  const std::optional<std::string>& name, bool mute,
                                                  int64_t track_order);
    TrackRef _track_to_ref(const Track& track) const;
    Track& _resolve_track_ref(const TrackRef& handle) const;
    int64_t _resolve_insert_index(const InsertPosition& position) const;
    std::shared_ptr<Track> _insert_internal_track(const TrackSpec& spec, int64_t position);

    // ---- Segment placement (script_file_segments.cpp) --------------------
    ScriptFile& add_material(const VideoMaterial& material);
    ScriptFile& add_material(const AudioMaterial& material);
    ScriptFile& add_material(std::shared_ptr<const VideoMaterial> material);
    ScriptFile& add_material(std::shared_ptr<const AudioMaterial> material);
    // Any other class: the registry's TypeError for classes it does not know;
    // nothing for one it holds; otherwise TypeError "错误的素材类型: '{class}'".
    template <class T>
    ScriptFile& add_material(const T& material) {
        if (materials.contains(material)) return *this;
        throw_wrong_material(class_name_of(material));
    }

    ScriptFile& add_segment(std::shared_ptr<BaseSegment> segment, const TrackArg& track = {});

    ScriptFile& add_effect(const VideoSceneEffectType& effect, const Timerange& t_range,
                           const TrackArg& track_name = {},
                           const std::optional<ParamValues>& params = std::nullopt);
    ScriptFile& add_effect(const VideoCharacterEffectType& effect, const Timerange& t_range,
                           const TrackArg& track_name = {},
                           const std::optional<ParamValues>& params = std::nullopt);
    ScriptFile& add_filter(const FilterType& filter_meta, const Timerange& t_range,
                           const TrackArg& track_name = {}, double intensity = 100.0);

    // One text segment per cue of the SubRip file on the text track
    // `track_name` (made when missing, just above the highest video or text
    // track). Cues placed before a failure stay.
    ScriptFile& import_srt(const std::filesystem::path& srt_path, const std::string& track_name,
                           const ImportSrtOptions& options = {});

    Track& _get_track(const SegmentClass& segment_type, const TrackArg& track) const;

    // ---- Template editing (script_file_template.cpp) --------------------
    // These work on imported_tracks and imported_materials. A failed
    // replacement leaves the document as it was.

    // The template tracks in stack order, or those of one kind. The document's
    // own objects: changes made through them change the document.
    std::vector<std::shared_ptr<ImportedTrack>> list_imported_tracks(
        std::optional<TrackType> track_type = std::nullopt) const;

    // The one template track of the kind that bears `name` (when given) and
    // is the `index`-th of its kind from the bottom (when given).
    // TrackNotFound "没有找到满足条件的轨道: track_type=TrackType.video,
    // name=主轨, index=2" / AmbiguousTrack "找到多个满足条件的轨道: ..."
    // (an absent name or index shows as None); CheckError for a matching
    // track of a kind that cannot be edited.
    std::shared_ptr<EditableTrack> get_imported_track(
        TrackType track_type, const std::optional<std::string>& name = std::nullopt,
        std::optional<int64_t> index = std::nullopt) const;

    // Copies the template track `track` of `source_file` (identifiers kept)
    // with the material entries its segments use, and raises the duration to
    // the copy's end. The placing arguments are checked first (the errors of
    // insert_track). CheckError "未找到以下素材: {ids}" when the source holds
    // no entry for some of the ids; the copied track and the materials found
    // stay in the document then.
    ScriptFile& import_track(const ScriptFile& source_file, const EditableTrack& track,
                             const ImportTrackOptions& options = {});

    // Points the imported "videos" entry whose "material_name" is
    // `material_name` (or the "audios" entry whose "name" is) at the new file:
    // name, path, duration and, for videos, width, height, kind ("type") and,
    // with `replace_crop`, "crop". The entry keeps its "id".
    // AmbiguousMaterial "找到多个名为 '{name}', 类型为 '{class}' 的素材" /
    // MaterialNotFound "没有找到名为 '{name}', 类型为 '{class}' 的素材";
    // KeyError when an entry of the group lacks the name member.
    ScriptFile& replace_material_by_name(const std::string& material_name,
                                         const VideoMaterial& material, bool replace_crop = false);
    ScriptFile& replace_material_by_name(const std::string& material_name,
                                         const AudioMaterial& material, bool replace_crop = false);

    // Gives one segment of a template video or audio track of this document a
    // new material, fitting its timing with process_timerange. Without
    // `source_timerange`: a picture keeps the segment's duration, anything
    // else uses its whole duration. TypeError "指定的轨道(类型为 {kind})不支持
    // 素材替换" / "指定的素材类型 {class} 不匹配轨道类型 {kind}"; IndexError
    // "片段下标 {i} 超出 [0, {n}) 的范围"; ValueError for a track of another
    // document; ExtensionFailed from the fitting. The material is registered.
    ScriptFile& replace_material_by_seg(
        const std::shared_ptr<ImportedTrack>& track, int64_t segment_index,
        const VideoMaterial& material,
        const std::optional<Timerange>& source_timerange = std::nullopt,
        const ReplaceSegmentOptions& options = {});
    ScriptFile& replace_material_by_seg(
        const std::shared_ptr<ImportedTrack>& track, int64_t segment_index,
        const AudioMaterial& material,
        const std::optional<Timerange>& source_timerange = std::nullopt,
        const ReplaceSegmentOptions& options = {});

    // Replaces the text of one segment of a template text track: a plain
    // text (exactly one text) or the parts of a text template, in order
    // (parts beyond the given texts keep theirs). With `recalc_style` the
    // style ranges are scaled to the new length. TypeError "指定的轨道(类型为
    // {kind})不支持文本内容替换"; IndexError as above; ValueError "正常文本片段
    // 只能有一个文字内容, 但替换内容是 {texts}" / "文字模板'{name}'只有{n}段文本,
    // 但提供了{m}段替换内容"; MaterialNotFound "未找到指定片段的文本素材 {id}";
    // KeyError/TypeError/ValueError naming the member for content that cannot
    // be read.
    ScriptFile& replace_text(const std::shared_ptr<ImportedTrack>& track, int64_t segment_index,
                             const TextReplacement& text, bool recalc_style = true);

    // Writes the template's sticker, text bubble and flower-text resources:
    // "贴纸素材:", "文字气泡效果:" and "花字效果:", each followed by one
    // tab-indented line per entry. KeyError for an entry lacking a member it
    // shows (the name may be missing). Nothing is written then.
    void inspect_material(std::ostream& out) const;
    void inspect_material() const;

    const nlohmann::ordered_json& _get_imported_material_list(const std::string& group) const;

  private:
    // Places an effect segment on `target` and registers its effect record once.
    ScriptFile& _place_effect(Track& target, std::shared_ptr<EffectSegment> segment);
    ScriptFile(int64_t width, int64_t height, int64_t fps, bool maintrack_adsorb, bool);
    [[noreturn]] static void throw_wrong_material(const std::string& class_name);
    void raise_duration(int64_t end) {
        if (end > duration) duration = end;
    }
    void register_segment(const std::shared_ptr<BaseSegment>& segment);
    // Brings `content` up to date for writing (the first steps of dumps()).
    void refresh_content();

    std::string handle_owner_;
};

// One cue of a SubRip file.
struct SrtCue {
    std::string text;  // trimmed; lines joined by "\n"
    Timerange range;   // offset applied
};

// Reads a SubRip text cue by cue, calling `on_cue` for each as soon as it is
// complete (so cues before a failure have been delivered). A leading
// byte-order mark is skipped; lines end in LF, CR LF or CR, and are trimmed of
// Unicode white space (U+3000 and U+00A0 too). ValueError
// "Expected a number at line {n}, got '{line}'" for a bad cue number, and
// ValueError for a bad time line or stamp, a cue that ends before it starts,
// and a cue whose start (with the offset) or end leaves the 64-bit range.
void read_srt(std::string_view text, int64_t time_offset,
              const std::function<void(SrtCue&&)>& on_cue);

}  // namespace kestrum
