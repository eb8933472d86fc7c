// A read-only view of a draft's content for people: canvas, duration, the
// tracks in render order with their segments (kind, time range, what they
// play, what is attached). Built from the content as it is, however broken:
// what cannot be read is left out or shown as unknown, never a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kestrum::cli {

struct AttachmentView {
    std::string group;  // material group, e.g. "transitions"
    std::string kind;   // its "type", e.g. "transition", "filter"
    std::string name;   // display name when the record has one
};

struct SegmentView {
    std::string id;
    int64_t start = 0;
    int64_t duration = 0;
    std::string material_id;
    std::string material_group;  // "videos", "texts"..., empty when not found
    std::string label;           // file name, text, effect name...
    std::vector<AttachmentView> attachments;
    std::optional<AttachmentView> transition;  // into the next segment
    int64_t end() const { return start + duration; }
};

struct TrackView {
    std::string kind;  // "video", "audio", "text"...
    std::string name;
    bool mute = false;
    std::vector<SegmentView> segments;  // in time order
};

struct DraftView {
    std::string source;  // the content file
    int64_t width = 0;
    int64_t height = 0;
    double fps = 0;
    int64_t duration = 0;           // the draft's "duration"
    int64_t timeline_end = 0;       // end of the last segment
    std::vector<TrackView> tracks;  // render order: the first is drawn first (bottom)
};

// Every material record of the content by identifier: its group and the record.
struct MaterialIndex {
    struct Entry {
        std::string group;
        const nlohmann::ordered_json* record;
    };
    std::unordered_map<std::string, Entry> by_id;
    explicit MaterialIndex(const nlohmann::ordered_json& content);
    const Entry* find(const std::string& id) const;
};

// The content file of a draft given as its folder or the file itself.
std::filesystem::path content_file_of(const std::filesystem::path& draft);

// The parsed content of a draft folder or content file (the toolkit's
// loader: strict UTF-8 JSON, bounded nesting). Throws on failure.
nlohmann::ordered_json load_content(const std::filesystem::path& draft);

DraftView make_draft_view(const nlohmann::ordered_json& content, const std::string& source);

// The view as JSON for scripts.
nlohmann::ordered_json draft_view_json(const DraftView& view);
// The view as text for people.
std::string draft_view_text(const DraftView& view);

// "1.500s"
std::string seconds_text(int64_t micros);

// Small readers that never throw: the value when it is of the kind asked for.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& object, const char* key);
std::optional<int64_t> integer_at(const nlohmann::ordered_json& object, const char* key);
std::optional<std::string> text_at(const nlohmann::ordered_json& object, const char* key);

}  // namespace kestrum::cli
