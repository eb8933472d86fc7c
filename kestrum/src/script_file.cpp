// The draft document: construction, template loading and the text form.
#include "kestrum/script_file.hpp"

#include <algorithm>

#include "kestrum/assets.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"

namespace kestrum {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------
// TrackMap

std::shared_ptr<Track> TrackMap::find(const std::string& name) const {
    auto it = by_name_.find(name);
    // An unknown name gives a null pointer here, whereas at() throws NameError for it.
    return it == by_name_.end() ? nullptr : it->second;
}

Track& TrackMap::at(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) throw NameError("不存在名为 '" + name + "' 的轨道");
    return *it->second;
}

void TrackMap::add(std::shared_ptr<Track> track) {
    // The map takes a copy of the pointer and the list takes it by move afterwards, because the
    // move leaves `track` empty and its name is still needed here.
    by_name_.emplace(track->name, track);
    order_.push_back(std::move(track));
}

void TrackMap::reorder(std::vector<std::shared_ptr<Track>> order) {
    // The name map stays as it is, so `order` must hold the same tracks as before; otherwise
    // find() and a walk over the tracks would disagree.
    order_ = std::move(order);
}

// ---------------------------------------------------------------------------
// Construction and loading

namespace {

json read_content_template() {
    return parse_json_text(asset_text("DRAFT_CONTENT_TEMPLATE"));
}

json& require_object(json& object, const char* key) {
    // operator[] adds a null member for a missing key, which then fails the object test as "null",
    // so the caller has to put the key in first.
    json& value = object[key];
    if (!value.is_object()) {
        throw TypeError(std::string("\"") + key + "\" must be an object, got " + value.type_name());
    }
    return value;
}

}  // namespace

ScriptFile::ScriptFile(int64_t width, int64_t height, int64_t fps, bool maintrack_adsorb)
    : content(read_content_template()),
      width(width),
      height(height),
      fps(fps),
      maintrack_adsorb(maintrack_adsorb),
      handle_owner_(new_uuid_hex()) {}

// The unnamed bool does nothing but select this overload, which starts from an empty object
// because from_content() moves the loaded content in afterwards.
ScriptFile::ScriptFile(int64_t width, int64_t height, int64_t fps, bool maintrack_adsorb, bool)
    : content(json::object()),
      width(width),
      height(height),
      fps(fps),
      maintrack_adsorb(maintrack_adsorb),
      handle_owner_(new_uuid_hex()) {}

ScriptFile ScriptFile::_load_template(const fs::path& path, const FallbackLoader& fallback_loader) {
    // The content template must be there even though the loaded file replaces
    // it, as for a fresh document.
    (void)asset_text("DRAFT_CONTENT_TEMPLATE");
    // The path is also handed on as the save path, so save() writes back to the file that was
    // loaded.
    return from_content(load_draft_content(path, fallback_loader), path);
}

// Fills in missing keys, then splits the content: scalars go to typed fields, materials and tracks
// to the imported lists, and the rest stays in `content`, which refresh_content() completes again.
// A wrong shape throws before a document is returned.
ScriptFile ScriptFile::from_content(json content, std::optional<fs::path> save_path) {
    if (!content.is_object()) {
        throw TypeError(std::string("draft content must be a JSON object, got ") +
                        content.type_name());
    }
    auto [width, height, fps, maintrack_adsorb] =
        provide_ctor_defaults<int64_t, int64_t, int64_t, bool>();
    ScriptFile doc(width, height, fps, maintrack_adsorb, true);
    doc.save_path = std::move(save_path);

    // Missing keys, in this order; an added key goes to the end of its object.
    if (!content.contains("fps")) content["fps"] = 30.0;
    if (!content.contains("config")) content["config"] = json::object();
    {
        json& config = require_object(content, "config");
        if (!config.contains("maintrack_adsorb")) config["maintrack_adsorb"] = true;
    }
    if (!content.contains("tracks")) content["tracks"] = json::array();
    if (!content.contains("materials")) content["materials"] = json::object();
    // Members of an ordered object move when members are added: references
    // are taken only from here on.
    const json& config = content["config"];
    json& tracks = content["tracks"];
    if (!tracks.is_array()) {
        throw TypeError(std::string("\"tracks\" must be a list, got ") + tracks.type_name());
    }
    for (json& track : tracks) {
        if (!track.is_object()) {
            throw TypeError(std::string("a track must be an object, got ") + track.type_name());
        }
        if (!track.contains("segments")) track["segments"] = json::array();
    }

    assign_attr_with_json(doc, content, field("fps", &ScriptFile::fps),
                          field("duration", &ScriptFile::duration));
    assign_attr_with_json(doc, config, field("maintrack_adsorb", &ScriptFile::maintrack_adsorb));
    assign_attr_with_json(doc, json_member(content, "canvas_config"),
                          field("width", &ScriptFile::width), field("height", &ScriptFile::height));

    json& materials = content["materials"];
    if (!materials.is_object()) {
        throw TypeError(std::string("\"materials\" must be an object, got ") +
                        materials.type_name());
    }
    // refresh_content() walks the groups as lists, so their shape is checked before they move into
    // the document.
    for (auto& [group, entries] : materials.items()) {
        if (!entries.is_array()) {
            throw TypeError("material group \"" + group + "\" must be a list, got " +
                            entries.type_name());
        }
    }
    // The groups and tracks move into their own fields; dumps() writes them
    // back into `content`.
    doc.imported_materials = std::move(materials);
    // A moved-from json value is null; assigning an empty object keeps the key and its place among
    // the ordered members.
    materials = json::object();
    json track_list = std::move(tracks);
    tracks = json::array();
    doc.imported_tracks.reserve(track_list.size());
    // The position in the file's list (0, 1, 2 and so on) becomes the track order, by which
    // refresh_content() sorts.
    int64_t order = 0;
    for (json& track : track_list) {
        doc.imported_tracks.push_back(kestrum::import_track(std::move(track), order++));
    }
    // This move comes last because `config`, `materials` and `tracks` are references into the
    // parameter.
    doc.content = std::move(content);
    return doc;
}

// ---------------------------------------------------------------------------
// Text form

std::string ScriptFile::dumps() {
    refresh_content();
    return dump_draft_json(content);
}

// Brings `content` up to date with the typed fields. Materials and tracks are built afresh and
// then assigned, not appended to what is there, so repeated calls do not pile up entries.
void ScriptFile::refresh_content() {
    content["fps"] = fps;
    content["duration"] = duration;
    auto config = content.find("config");
    if (config == content.end()) throw KeyError("'config'");
    if (!config->is_object()) {
        throw TypeError(std::string("\"config\" must be an object, got ") + config->type_name());
    }
    (*config)["maintrack_adsorb"] = maintrack_adsorb;
    // The canvas object is replaced as a whole, so it holds just these three members afterwards.
    json canvas = json::object();
    canvas["width"] = width;
    canvas["height"] = height;
    canvas["ratio"] = "original";
    content["canvas_config"] = std::move(canvas);

    json all_materials = materials.export_json();
    for (const auto& [group, entries] : imported_materials.items()) {
        // For a group that the document's own materials lack, operator[] creates a null, which
        // becomes a list before the imported entries are copied in behind the document's own.
        json& target = all_materials[group];
        if (target.is_null()) target = json::array();
        for (const json& entry : entries) target.push_back(entry);
    }
    content["materials"] = std::move(all_materials);

    std::vector<const BaseTrack*> all;
    all.reserve(imported_tracks.size() + tracks.size());
    for (const auto& track : imported_tracks) all.push_back(track.get());
    for (const auto& track : tracks) all.push_back(track.get());
    // Imported tracks were put in first and the sort is stable, so on equal orders they stay ahead
    // of the document's own. Imported orders 0 and 2 with own orders 1 and 2 give imported 0, own
    // 1, imported 2, own 2.
    std::stable_sort(all.begin(), all.end(), [](const BaseTrack* a, const BaseTrack* b) {
        return a->track_order < b->track_order;
    });
    json track_list = json::array();
    track_list.get_ref<json::array_t&>().reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        json exported = all[i]->export_json();
        auto segments = exported.find("segments");
        if (segments != exported.end() && segments->is_array()) {
            for (json& segment : *segments) {
                if (!segment.is_object()) continue;
                // The index is the place after sorting, not the track order: orders 0, 4 and 7
                // give render indexes 0, 1 and 2.
                segment["render_index"] = static_cast<int64_t>(i);
                segment["track_render_index"] = 0;
            }
        }
        track_list.push_back(std::move(exported));
    }
    content["tracks"] = std::move(track_list);
}

void ScriptFile::dump(const fs::path& path) {
    refresh_content();
#ifdef _WIN32
    constexpr bool crlf = true;
#else
    constexpr bool crlf = false;
#endif
    // The text is streamed from `content` into the writer instead of being built as one string as
    // in dumps(), so `content` must be refreshed before this call.
    write_file_atomically(
        path,
        [&](const ContentSink& sink) { stream_json_text(sink, content, kDraftJsonIndent); }, crlf,
        file_writer);
}

void ScriptFile::save() {
    if (!save_path) throw ValueError("没有设置保存路径, 可能不在模板模式下");
    dump(*save_path);
}

}  // namespace kestrum
