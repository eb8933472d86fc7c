// Checks of a draft's content for problems a user would otherwise meet only
// when the editor opens or renders the draft: missing media files, references
// to materials that are not there, overlapping segments, source ranges beyond
// the media, a duration shorter than the timeline, catalogue records without
// identifiers, style ranges beyond their text; and, as information, resource
// identifiers the catalogue does not know.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrum::cli {

enum class Severity { error, warning, info };

struct Finding {
    Severity severity;
    std::string path;  // JSON path in the content, e.g. "tracks[2].segments[5].material_id"
    std::string message;
};

const char* severity_name(Severity severity);

// Every finding, in the order of the content.
std::vector<Finding> lint_content(const nlohmann::ordered_json& content);

// The media files (videos and audios) the content names that are not there,
// as lint reports them.
std::vector<Finding> missing_media(const nlohmann::ordered_json& content);

// Whether the findings hold a problem (an error or a warning).
bool has_problems(const std::vector<Finding>& findings);

nlohmann::ordered_json findings_json(const std::string& draft, const std::vector<Finding>& findings);
std::string findings_text(const std::vector<Finding>& findings);

}  // namespace kestrum::cli
