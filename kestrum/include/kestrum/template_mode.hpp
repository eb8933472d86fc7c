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

// A segment of an editable template track. Its identifier and everything but
// the material and target range stay inside `raw_data`; `segment_id` mirrors
// the "id" read (empty when there is none).
class ImportedSegment : public BaseSegment {
  public:
    // Reads "material_id" and "target_timerange" (KeyError when missing;
    // Timerange::import_json's errors for a bad range). Takes the object.
    explicit ImportedSegment(nlohmann::ordered_json json_data);

    nlohmann::ordered_json raw_data;  // the object as read

    // `raw_data` with "material_id" and "target_timerange" set to the current
    // values (members keep their place).
    nlohmann::ordered_json export_json() const override;

    virtual std::shared_ptr<ImportedSegment> clone() const;
};

// A segment of a video or audio template track.
class ImportedMediaSegment : public ImportedSegment {
  public:
    // Also reads "source_timerange" (KeyError when missing).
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
    // "name" (empty when missing) and "id" (KeyError when missing).
    ImportedTrack(nlohmann::ordered_json json_data, int64_t track_order);

    nlohmann::ordered_json raw_data;  // the object as read

    // `raw_data` with "name" and "id" set to the current values (in place
    // when present, at the end otherwise).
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
};

// The template track of a track object: a plain ImportedTrack for kinds that
// cannot be edited, ImportedTextTrack for text, ImportedMediaTrack for video
// and audio. The object is taken (moved from).
std::shared_ptr<ImportedTrack> import_track(nlohmann::ordered_json json_data, int64_t track_order);

}  // namespace kestrum
