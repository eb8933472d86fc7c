// How the columns of a data table change a template draft (`kestrum fill`):
// a column named after a material of the template gives it a new file, a
// column `title` fills every `{{title}}` of the template's texts, a column
// `video:TRACK#N` / `audio:TRACK#N` / `text:TRACK#N` replaces one segment's
// material or text, and the columns `name` and `id` name the draft and the
// row. A binding file can map other headers and set the fitting modes.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fill_data.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/script_file.hpp"
#include "kestrum/template_mode.hpp"

namespace kestrum::cli {

// One problem of a fill, at a row (0: the headers or the whole table) and a
// column (empty: the whole row).
struct FillProblem {
    size_t row = 0;
    std::string column;
    std::string message;
    std::string text() const;  // "row 3, column 'intro.mp4': no file at ..."
};

enum class BindingKind { name, id, material, placeholder, segment, ignored };

struct Binding {
    std::string header;
    size_t column = 0;
    BindingKind kind = BindingKind::ignored;
    std::string target;  // material name, placeholder key, or the segment's text "video:main#2"
    bool audio = false;  // material: an "audios" entry (else "videos")
    // segment:
    TrackType track_type = TrackType::video;
    std::optional<std::string> track_name;
    int64_t segment_index = 0;
    ShrinkMode shrink = ShrinkMode::cut_tail;
    std::vector<ExtendMode> extend{ExtendMode::cut_material_tail};
    std::string describe() const;  // what the binding does, for --dry-run
};

// One text segment of the template whose text holds placeholders.
struct TextSlot {
    size_t track = 0;  // position among the template's text tracks
    int64_t segment = 0;
    bool text_template = false;
    std::vector<std::string> parts;  // the text, or the parts of a text template
};

// What of the template the bindings name.
struct TemplateFacts {
    std::vector<std::string> video_names;        // "material_name" of "videos"
    std::vector<std::string> audio_names;        // "name" of "audios"
    std::map<std::string, size_t> placeholders;  // key -> number of text segments using it
    std::vector<TextSlot> text_slots;
};
TemplateFacts template_facts(const ScriptFile& doc);

// The `{{key}}`s of a text, keys trimmed, in order (repeats kept).
std::vector<std::string> placeholders_in(const std::string& text);
// The text with every `{{key}}` whose key `values` holds replaced.
std::string fill_placeholders(const std::string& text,
                              const std::map<std::string, std::string>& values);

struct BindOptions {
    std::optional<ShrinkMode> shrink;
    std::optional<std::vector<ExtendMode>> extend;
    nlohmann::ordered_json bind_file;  // null, or the --bind file's object
};

// Reads a --bind file (a small JSON object); DataUnreadable when it cannot
// be read, with the key at fault.
nlohmann::ordered_json read_bind_file(const std::filesystem::path& path);

// One binding per header. Problems (unknown headers with a did-you-mean, a
// track or segment the template lacks, two columns on one target, bad
// modes) are added to `problems` with row 0.
std::vector<Binding> bind_headers(const std::vector<std::string>& headers, const ScriptFile& doc,
                                  const TemplateFacts& facts, const BindOptions& options,
                                  std::vector<FillProblem>& problems);

// Materials made from the files of the cells, by absolute path: each file is
// probed once however many rows use it.
class MediaCache {
  public:
    using Video = std::shared_ptr<const VideoMaterial>;
    using Audio = std::shared_ptr<const AudioMaterial>;
    // The material of the file, or the message of why it cannot be one.
    std::variant<Video, std::string> video(const std::filesystem::path& path);
    std::variant<Audio, std::string> audio(const std::filesystem::path& path);

  private:
    std::map<std::filesystem::path, std::variant<Video, std::string>> videos_;
    std::map<std::filesystem::path, std::variant<Audio, std::string>> audios_;
};

// The file a media cell names: relative paths from the data file's folder.
std::filesystem::path cell_path(const std::string& cell, const std::filesystem::path& data_folder);

// Makes the row's changes on `doc` (a fresh copy of the template). Empty
// cells keep the template's files and texts, and fill their placeholders
// with nothing. Problems go to `problems` (with the row's number and the
// column); the document is then not to be written. A `{{key}}` that a cell
// brought into a text is a problem unless `allow_placeholders`.
// `relocate`, when given, says where the draft's material for a cell's file
// should point (the file is put there when the draft is written).
using Relocate = std::function<std::string(const std::filesystem::path& source)>;
void apply_row(ScriptFile& doc, const std::vector<Binding>& bindings, const TemplateFacts& facts,
               const DataRow& row, const std::filesystem::path& data_folder, MediaCache& media,
               std::vector<FillProblem>& problems, bool allow_placeholders = false,
               const Relocate& relocate = nullptr);

}  // namespace kestrum::cli
