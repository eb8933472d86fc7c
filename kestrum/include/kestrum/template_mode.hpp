// Template tracks: the tracks of an existing draft opened as a template. Each
// keeps the JSON object read from the file and lifts out only what template
// editing can change; exporting writes the object back with those values, and
// everything else exactly as it was read.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/local_materials.hpp"
#include "kestrum/segment.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/track.hpp"

namespace kestrum {

// What to do when a replacing material is shorter than its segment.
enum class ShrinkMode { cut_head, cut_tail, cut_tail_align, shrink };
// What to do when a replacing material is longer than its segment.
enum class ExtendMode { cut_material_tail, extend_head, extend_tail, push_tail };

std::string_view shrink_mode_name(ShrinkMode mode);
std::string_view extend_mode_name(ExtendMode mode);
// ValueError "Unsupported shrink mode: {name}" / "Unsupported extend mode: {name}".
ShrinkMode shrink_mode_from_name(std::string_view name);
ExtendMode extend_mode_from_name(std::string_view name);
std::ostream& operator<<(std::ostream& out, ShrinkMode mode);
std::ostream& operator<<(std::ostream& out, ExtendMode mode);

// One extend mode or a list of them, tried in order.
struct ExtendModes {
    std::vector<ExtendMode> modes;

    ExtendModes(ExtendMode mode) : modes{mode} {}
    ExtendModes(std::initializer_list<ExtendMode> list) : modes(list) {}
    ExtendModes(std::vector<ExtendMode> list) : modes(std::move(list)) {}
};
// "[ExtendMode.extend_tail, ExtendMode.push_tail]": the form shown in messages.
std::string extend_modes_repr(const std::vector<ExtendMode>& modes);

// A segment of an editable template track. Its identifier and everything but
// the material and target range stay inside `raw_data`; `segment_id` mirrors
// the "id" read (empty when there is none). It has no keyframes of its own:
// those stay in `raw_data` too.
class ImportedSegment : public BaseSegment {
  public:
    // Reads "material_id" (a text) and "target_timerange" (an object with a
    // whole "duration" and optional "start"). A missing key is a KeyError, a
    // value of the wrong kind a TypeError or ValueError; each names the key.
    // Takes the object.
    explicit ImportedSegment(nlohmann::ordered_json json_data);
    // Unlike the toolkit's own segments, a copy keeps its identifier: it is
    // the same record of the file (import_track copies tracks with every
    // identifier kept).
    ImportedSegment(const ImportedSegment& other);
    ImportedSegment& operator=(const ImportedSegment& other);
    ImportedSegment(ImportedSegment&&) = default;
    ImportedSegment& operator=(ImportedSegment&&) = default;

    nlohmann::ordered_json raw_data;  // the object as read

    // `raw_data` with "material_id" and "target_timerange" set to the current
    // values (members keep their place).
    nlohmann::ordered_json export_json() const override;

    virtual std::shared_ptr<ImportedSegment> clone() const;
};

// A segment of a video or audio template track.
class ImportedMediaSegment : public ImportedSegment {
  public:
    // Also reads "source_timerange", with the same errors.
    explicit ImportedMediaSegment(nlohmann::ordered_json json_data);

    Timerange source_timerange;

    // As ImportedSegment's, with "source_timerange" set too.
    nlohmann::ordered_json export_json() const override;

    std::shared_ptr<ImportedSegment> clone() const override;
};

// A template track of any kind, written back as read apart from its name and
// identifier.
class ImportedTrack : public BaseTrack {
  public:
    // Reads "type" (KeyError when missing, ValueError for an unknown kind),
    // "name" (empty when missing or null) and "id" (KeyError when missing).
    ImportedTrack(nlohmann::ordered_json json_data, int64_t track_order);

    nlohmann::ordered_json raw_data;  // the object as read

    // `raw_data` with "name" and "id" set to the current values (in place
    // when present, at the end otherwise). A "name" or "id" that the file held
    // as something other than a text (null, a number) is written back as it
    // was while the value read from it is unchanged.
    nlohmann::ordered_json export_json() const override;

    // A full copy: same identifiers, own segments and raw data.
    virtual std::shared_ptr<ImportedTrack> clone() const;

  protected:
    nlohmann::ordered_json export_base() const;
};

// A template track whose segments may be edited (video, audio, text).
class EditableTrack : public ImportedTrack {
  public:
    EditableTrack(nlohmann::ordered_json json_data, int64_t track_order, bool media);

    // One per object of "segments", in file order. The segment objects live
    // in the segments; `raw_data` keeps the "segments" member as a place
    // holder that export fills.
    std::vector<std::shared_ptr<ImportedSegment>> segments;

    size_t size() const { return segments.size(); }
    // Start of the first segment / end of the last one in the list; 0 without segments.
    int64_t start_time() const;
    int64_t end_time() const;

    // The ImportedTrack export with "segments" holding each segment's export.
    nlohmann::ordered_json export_json() const override;

    std::shared_ptr<ImportedTrack> clone() const override;
};

class ImportedTextTrack : public EditableTrack {
  public:
    ImportedTextTrack(nlohmann::ordered_json json_data, int64_t track_order);
    std::shared_ptr<ImportedTrack> clone() const override;
};

class ImportedMediaTrack : public EditableTrack {
  public:
    ImportedMediaTrack(nlohmann::ordered_json json_data, int64_t track_order);
    std::shared_ptr<ImportedTrack> clone() const override;

    // The segment at `index` (IndexError when out of range).
    ImportedMediaSegment& media_segment(size_t index) const;

    // Whether the material suits the track: a VideoMaterial on a video track,
    // an AudioMaterial on an audio track.
    bool check_material_type(const VideoMaterial& material) const;
    bool check_material_type(const AudioMaterial& material) const;
    template <class M>
    bool check_material_type(const M&) const {
        return false;
    }

    // Fits the segment at `seg_index` to the source range `src_timerange` of
    // a new material. A shorter source shrinks the segment by `shrink`; a
    // longer one tries the modes of `extend` in order until one succeeds.
    // Afterwards the segment's duration equals its source duration, and its
    // source_timerange is the new range (cut to the segment by
    // cut_material_tail). Later segments move only under cut_tail_align and
    // push_tail.
    //
    // IndexError for an index out of range; ValueError "Unsupported shrink
    // mode: {mode}" / "Unsupported extend mode: {mode}" for a value outside
    // the enumerations; ExtensionFailed "未能将片段延长至 {duration}μs,
    // 尝试过以下方法: {modes}" when no mode succeeds. Nothing changes on
    // failure.
    void process_timerange(int64_t seg_index, const Timerange& src_timerange, ShrinkMode shrink,
                           const std::vector<ExtendMode>& extend);
};

// The template track of a track object: a plain ImportedTrack for kinds that
// cannot be edited, ImportedTextTrack for text, ImportedMediaTrack for video
// and audio. The object is taken (moved from).
std::shared_ptr<ImportedTrack> import_track(nlohmann::ordered_json json_data, int64_t track_order);

}  // namespace kestrum
