// The draft document: fresh and loaded documents, the text form, saving, and
// the material registry's groups.
#include "kestrum/script_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/local_materials.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kestrum::ScriptFile;
using testing::ElementsAre;

namespace {

// Binary mode keeps the bytes as they are on disk, with no line-end translation, so equal strings
// mean equal files. A file that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ordered_json walks members in the order they were read, so the result shows the member order of
// the written text, which several tests below fix.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// A small draft as the editor writes one: a video track with one segment, a
// text track, an effect track and an audio track, and some materials.
json sample_draft() {
    // Each call parses a new value, so a test can edit its draft without touching another's. The
    // odd spots are bait for the tests: a fractional fps, ranges with "duration" first, a "junk"
    // member, a track without "name", a track without "segments" and a segment that has none of
    // the usual keys. In the raw literal the backslashes of "content" reach the JSON parser, which
    // turns them into plain quotes.
    return json::parse(R"({
        "canvas_config": {"height": 1080, "ratio": "16:9", "width": 1920, "background": null},
        "config": {"maintrack_adsorb": false, "video_mute": false},
        "duration": 5000000,
        "fps": 29.97,
        "id": "D1",
        "materials": {
            "texts": [{"id": "T1", "content": "{\"text\": \"你好\"}"}],
            "videos": [{"id": "V1", "material_name": "a.mp4", "path": "C:/a.mp4"}],
            "newer_group": [{"id": "N1", "x": 1.5}]
        },
        "platform": {"os": "windows"},
        "tracks": [
            {"attribute": 0, "id": "TV", "name": "", "type": "video", "segments": [
                {"id": "S1", "material_id": "V1", "render_index": 7, "extra": [1, 2],
                 "source_timerange": {"duration": 5000000, "start": 0},
                 "target_timerange": {"duration": 5000000, "start": 0, "junk": 1},
                 "track_render_index": 3, "visible": true}]},
            {"id": "TT", "type": "text", "segments": [
                {"id": "S2", "material_id": "T1",
                 "target_timerange": {"start": 1000000, "duration": 2000000}}]},
            {"id": "TE", "name": "fx", "type": "effect", "segments": [{"weird": true}]},
            {"id": "TA", "name": "bgm", "type": "audio"}
        ],
        "version": 360000
    })");
}

// Gives each test a directory of its own, named with a new identifier, so tests that reuse the
// name c.json cannot meet. The interrupted-save test also counts the directory's entries and needs
// it to start empty.
class ScriptFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_script_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // before the path is returned and can be loaded at once. Writing the same name again replaces
    // the old file.
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Goes through the library's draft writer rather than json::dump, so the loader is fed text in
    // the library's own form.
    fs::path write_json(const std::string& name, const json& value) {
        return write(name, kestrum::dump_draft_json(value));
    }

    fs::path dir_;
};

TEST_F(ScriptFileTest, FreshDocumentWritesTheManagedKeysAndAllGroups) {
    // Width comes first, then height, fps and the main track flag. The portrait size makes a swap
    // of the first two arguments visible in the canvas check below.
    ScriptFile doc(1080, 1920, 25, false);
    EXPECT_EQ(doc.duration, 0);
    EXPECT_FALSE(doc.save_path);
    EXPECT_EQ(doc.handle_owner().size(), 32u);
    std::string text = doc.dumps();
    json written = json::parse(text);
    EXPECT_EQ(written["fps"], 25);
    // A JSON 25 compares equal to 25.0, so the line above would also accept a float; the type
    // needs its own check.
    EXPECT_TRUE(written["fps"].is_number_integer());
    EXPECT_EQ(written["duration"], 0);
    EXPECT_EQ(written["config"]["maintrack_adsorb"], false);
    // Comparing dumped text fixes the member order and the form of the numbers as well as the
    // values.
    EXPECT_EQ(written["canvas_config"].dump(),
              R"({"width":1080,"height":1920,"ratio":"original"})");
    // The groups must come out in the registry's own order, each present even though the document
    // has no materials yet.
    EXPECT_EQ(keys(written["materials"]), kestrum::ScriptMaterial::group_names());
    EXPECT_EQ(kestrum::ScriptMaterial::group_names().size(), 45u);
    EXPECT_EQ(written["tracks"], json::array());
    EXPECT_EQ(text.back(), '}') << "no line end after the last line";
    EXPECT_EQ(doc.dumps(), text) << "dumps twice gives the same text";
}

TEST_F(ScriptFileTest, FreshDocumentWithoutConfigIsAKeyError) {
    ScriptFile doc(1920, 1080);
    // A fresh document writes its main track flag into the "config" object already in its content
    // and does not make a new one. A loaded draft without "config" behaves differently: there the
    // key is added, as MissingKeysAreAddedAtTheEnd shows.
    doc.content.erase("config");
    EXPECT_THROW(doc.dumps(), kestrum::KeyError);
}

TEST_F(ScriptFileTest, LoadedDraftReadsManagedKeysAndWritesThemBack) {
    ScriptFile doc = ScriptFile::_load_template(write_json("c.json", sample_draft()));
    // The fraction is cut off, not rounded: 29.97 becomes 29, where rounding would give 30. The
    // same 29 is what gets written back below.
    EXPECT_EQ(doc.fps, 29);
    EXPECT_EQ(doc.duration, 5000000);
    EXPECT_EQ(doc.width, 1920);
    EXPECT_EQ(doc.height, 1080);
    EXPECT_FALSE(doc.maintrack_adsorb);
    ASSERT_EQ(doc.imported_tracks.size(), 4u);
    // The track's type decides its class: video and audio become media tracks and text a text
    // track, while the effect track is not editable at all. That last case is why its segment can
    // lack "material_id" and both ranges without failing the load.
    EXPECT_NE(std::dynamic_pointer_cast<kestrum::ImportedMediaTrack>(doc.imported_tracks[0]),
              nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<kestrum::ImportedTextTrack>(doc.imported_tracks[1]),
              nullptr);
    EXPECT_EQ(std::dynamic_pointer_cast<kestrum::EditableTrack>(doc.imported_tracks[2]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<kestrum::ImportedMediaTrack>(doc.imported_tracks[3]),
              nullptr);
    // The order is simply the position in the draft's "tracks" list, from 0 to 3.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(doc.imported_tracks[static_cast<size_t>(i)]->track_order, i);

    json written = json::parse(doc.dumps());
    EXPECT_EQ(written["fps"], 29);
    // The canvas object is replaced whole: the "16:9" ratio and the "background" member of the
    // sample are gone, and width now comes before height.
    EXPECT_EQ(written["canvas_config"].dump(),
              R"({"width":1920,"height":1080,"ratio":"original"})");
    // Here just the managed member is set inside the existing object, so "video_mute" survives.
    EXPECT_EQ(written["config"].dump(), R"({"maintrack_adsorb":false,"video_mute":false})");
    // Top-level order kept; keys that are not managed travel unchanged.
    EXPECT_THAT(keys(written), ElementsAre("canvas_config", "config", "duration", "fps", "id",
                                           "materials", "platform", "tracks", "version"));
    // Known groups hold the imported entries after the registry's (none
    // here); an unknown group goes at the end unchanged.
    const json& materials = written["materials"];
    EXPECT_EQ(keys(materials).back(), "newer_group");
    EXPECT_EQ(materials["newer_group"].dump(), R"([{"id":"N1","x":1.5}])");
    EXPECT_EQ(materials["texts"][0]["content"], "{\"text\": \"你好\"}");
    // The 45 groups of the registry plus "newer_group".
    EXPECT_EQ(materials.size(), 46u);
}

TEST_F(ScriptFileTest, UntouchedTemplateTracksAreWrittenAsReadApartFromRangesAndIndices) {
    // Both render indices are computed again when writing: render_index is the track's position,
    // so the sample's 7 becomes 0, and track_render_index goes from 3 to 0. The source range is
    // put in start, duration order like the target range. "extra" on the segment is kept while
    // "junk" inside the target range is dropped, since ranges are rebuilt and segments are not.
    ScriptFile doc = ScriptFile::_load_template(write_json("c.json", sample_draft()));
    json tracks = json::parse(doc.dumps())["tracks"];
    ASSERT_EQ(tracks.size(), 4u);
    // Member order kept; target range rewritten with just start and duration;
    // render indices replaced in place.
    EXPECT_EQ(tracks[0].dump(),
              R"({"attribute":0,"id":"TV","name":"","type":"video","segments":[{"id":"S1",)"
              R"("material_id":"V1","render_index":0,"extra":[1,2],)"
              R"("source_timerange":{"start":0,"duration":5000000},)"
              R"("target_timerange":{"start":0,"duration":5000000},)"
              R"("track_render_index":0,"visible":true}]})");
    // A track without "name" gets "name": "" at its end, after "segments"
    // (which was there); render indices are added at the end of segments.
    EXPECT_EQ(tracks[1].dump(),
              R"({"id":"TT","type":"text","segments":[{"id":"S2","material_id":"T1",)"
              R"("target_timerange":{"start":1000000,"duration":2000000},)"
              R"("render_index":1,"track_render_index":0}],"name":""})");
    // A plain template track keeps its segments as read (plus indices).
    EXPECT_EQ(tracks[2]["segments"].dump(),
              R"([{"weird":true,"render_index":2,"track_render_index":0}])");
    // A track without "segments" gets an empty list.
    EXPECT_EQ(tracks[3].dump(), R"({"id":"TA","name":"bgm","type":"audio","segments":[]})");
}

TEST_F(ScriptFileTest, MissingKeysAreAddedAtTheEnd) {
    json draft = sample_draft();
    draft.erase("fps");
    draft.erase("config");
    draft.erase("materials");
    draft.erase("tracks");
    // Five keys remain and keep their places; the four erased ones follow in the order fps,
    // config, tracks, materials. Without a value to read, fps falls back to 30 and the main track
    // flag to true. "duration" and "canvas_config" have no such fallback: the next test expects a
    // key error for them.
    ScriptFile doc = ScriptFile::_load_template(write_json("c.json", draft));
    EXPECT_EQ(doc.fps, 30);
    EXPECT_TRUE(doc.maintrack_adsorb);
    json written = json::parse(doc.dumps());
    EXPECT_THAT(keys(written), ElementsAre("canvas_config", "duration", "id", "platform", "version",
                                           "fps", "config", "tracks", "materials"));
    EXPECT_EQ(written["config"].dump(), R"({"maintrack_adsorb":true})");
    EXPECT_EQ(written["fps"], 30);
}

TEST_F(ScriptFileTest, BrokenDraftsGiveTypedErrors) {
    // One broken draft: edit damages a fresh sample in a single place, and kind is the label of
    // the exception class the loader must throw.
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* kind;
    };
    // A missing required key is a key error and a value of the wrong JSON shape is a type error.
    // The track's "type" is the exception: both an unknown word and the number 3 count as value
    // errors. The indices follow the sample: track 0 is video, 1 is text and 3 is the audio track
    // without segments.
    const std::vector<Case> cases = {
        {"no duration", [](json& d) { d.erase("duration"); }, "key"},
        {"no canvas", [](json& d) { d.erase("canvas_config"); }, "key"},
        {"no width", [](json& d) { d["canvas_config"].erase("width"); }, "key"},
        {"track without type", [](json& d) { d["tracks"][0].erase("type"); }, "key"},
        {"track without id", [](json& d) { d["tracks"][3].erase("id"); }, "key"},
        {"segment without material",
         [](json& d) { d["tracks"][1]["segments"][0].erase("material_id"); }, "key"},
        {"segment without range",
         [](json& d) { d["tracks"][1]["segments"][0].erase("target_timerange"); }, "key"},
        {"media segment without source",
         [](json& d) { d["tracks"][0]["segments"][0].erase("source_timerange"); }, "key"},
        {"unknown track kind", [](json& d) { d["tracks"][0]["type"] = "hologram"; }, "value"},
        {"track kind not text", [](json& d) { d["tracks"][0]["type"] = 3; }, "value"},
        {"duration a list", [](json& d) { d["duration"] = json::array(); }, "type"},
        {"config a list", [](json& d) { d["config"] = json::array(); }, "type"},
        {"tracks an object", [](json& d) { d["tracks"] = json::object(); }, "type"},
        {"track a number", [](json& d) { d["tracks"][0] = 5; }, "type"},
        {"segments an object", [](json& d) { d["tracks"][0]["segments"] = json::object(); },
         "type"},
        {"materials a list", [](json& d) { d["materials"] = json::array(); }, "type"},
        {"group not a list", [](json& d) { d["materials"]["videos"] = 1; }, "type"},
        {"range not an object",
         [](json& d) { d["tracks"][1]["segments"][0]["target_timerange"] = 1; }, "type"},
        {"content a list", [](json& d) { d = json::array(); }, "type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one case's damage does not carry over to the next.
        json draft = sample_draft();
        c.edit(draft);
        fs::path p = write_json("c.json", draft);
        // Stays empty when the load throws nothing, so a draft that is wrongly accepted fails the
        // comparison below instead of passing unnoticed.
        std::string kind;
        try {
            ScriptFile::_load_template(p);
        } catch (const kestrum::KeyError&) {
            kind = "key";
        } catch (const kestrum::ValueError&) {
            kind = "value";
        } catch (const kestrum::TypeError&) {
            kind = "type";
        }
        EXPECT_EQ(kind, c.kind);
    }
}

TEST_F(ScriptFileTest, RenderIndicesFollowTheStackOfOwnAndTemplateTracks) {
    ScriptFile doc = ScriptFile::_load_template(write_json("c.json", sample_draft()));
    // Inserting at 0 pushes the four template tracks up by one, so the imported video segment must
    // now be written with render_index 1 instead of 0. This shows that own and template tracks are
    // numbered in one sequence.
    doc.insert_track({kestrum::TrackType::video, "own below"}, {.at_index = 0});
    doc.append_track({kestrum::TrackType::text, "own top"});
    json tracks = json::parse(doc.dumps())["tracks"];
    std::vector<std::string> ids;
    for (const json& t : tracks) ids.push_back(t["name"]);
    // The two empty names are the template's video and text tracks; the second had no "name" in
    // the sample and gets the empty one when written.
    EXPECT_THAT(ids, ElementsAre("own below", "", "", "fx", "bgm", "own top"));
    for (size_t i = 0; i < tracks.size(); ++i) {
        for (const json& s : tracks[i]["segments"]) {
            EXPECT_EQ(s["render_index"], i);
            EXPECT_EQ(s["track_render_index"], 0);
        }
    }
}

TEST_F(ScriptFileTest, RegistryEntriesComeBeforeImportedOnesAndTextStaysUnescaped) {
    ScriptFile doc = ScriptFile::_load_template(write_json("c.json", sample_draft()));
    doc.materials.texts.push_back(json{{"id", "OWN"}, {"content", "字幕"}});
    std::string text = doc.dumps();
    json texts = json::parse(text)["materials"]["texts"];
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]["id"], "OWN");
    EXPECT_EQ(texts[1]["id"], "T1");
    // Searched in the raw text because parsing would hide the difference: an escaped form of these
    // characters reads back to the same string.
    EXPECT_NE(text.find("\"content\": \"字幕\""), std::string::npos);
    // Writing joins registry and imported entries for the output alone. If the join were stored, a
    // second dump would list T1 twice.
    EXPECT_EQ(doc.dumps(), text);
    EXPECT_EQ(doc.imported_materials["texts"].size(), 1u) << "imported groups are not changed";
}

TEST_F(ScriptFileTest, WrittenTemplateReadsBackToTheSameText) {
    ScriptFile first = ScriptFile::_load_template(write_json("c.json", sample_draft()));
    // The first write already changes the draft, for instance fps to 29 and new render indices, so
    // the two written files are compared with each other and not with c.json. From then on the
    // text must be stable.
    first.dump(dir_ / "once.json");
    ScriptFile second = ScriptFile::_load_template(dir_ / "once.json");
    second.dump(dir_ / "twice.json");
    EXPECT_EQ(read(dir_ / "once.json"), read(dir_ / "twice.json"));
}

TEST_F(ScriptFileTest, SaveNeedsAPathAndAnInterruptedSaveKeepsTheOldFile) {
    // A document made from a size has no save_path, so save() has no target and must refuse.
    ScriptFile fresh(1920, 1080);
    try {
        fresh.save();
        FAIL();
    } catch (const kestrum::ValueError& e) {
        EXPECT_STREQ(e.what(), "没有设置保存路径, 可能不在模板模式下");
    }

    fs::path p = write_json("draft_content.json", sample_draft());
    ScriptFile doc = ScriptFile::_load_template(p);
    // Needs no path: loading from a file made that file the target of save().
    doc.save();
    // Taken after a complete save, since the saved text already differs from the sample that was
    // loaded.
    const std::string saved = read(p);
    doc.duration = 99;
    size_t written = 0;
    // Stands in for a process stopped in the middle of writing: half of the block reaches the
    // file, then the writer throws.
    doc.file_writer = [&](std::FILE* f, const char* data, size_t n) {
        size_t half = n / 2;
        std::fwrite(data, 1, half, f);
        written += half;
        throw kestrum::Error("killed");
    };
    EXPECT_THROW(doc.save(), kestrum::Error);
    // Proves that the failure came after some bytes had gone out; without it the next check could
    // pass because nothing was written at all.
    EXPECT_GT(written, 0u);
    EXPECT_EQ(read(p), saved);
    // The target is the one entry left, so the partial output was neither put in its place nor
    // left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
    // A null writer brings back the normal way of writing. The save that follows must succeed and
    // carry the changed duration, so the failed attempt did not harm the document.
    doc.file_writer = nullptr;
    doc.save();
    EXPECT_EQ(json::parse(read(p))["duration"], 99);
}

TEST_F(ScriptFileTest, MembershipTestRefusesOtherClasses) {
    kestrum::ScriptMaterial registry;
    // An unrelated local class, though it has the name of a library class. The call compiles for
    // it and is refused at run time, with the bare class name in the message.
    struct TextBubble {};
    try {
        registry.contains(TextBubble{});
        FAIL();
    } catch (const kestrum::TypeError& e) {
        EXPECT_STREQ(e.what(), "Invalid argument type 'TextBubble'");
    }
}

}  // namespace
