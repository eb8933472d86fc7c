// `kestrum fill`'s bindings: columns bind to materials by name, to
// {{placeholders}} and to explicit segments with their fitting modes, an
// empty cell keeps the template's content; placeholders are filled or
// refused; filled drafts keep the template's unknown keys, lint clean,
// reload and stand on their own when the template moves away.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fill_command.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "lint.hpp"
#include "support/fill_fixture.hpp"
#include "support/line_ends.hpp"
#include "support/run_program.hpp"

// KESTRUM_FIXTURES_DIR: see support/fill_fixture.hpp.

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using namespace kestrum::testing::fills;
using kestrum::testing::file_text;

namespace {

// ---- Bindings ------------------------------------------------------------

TEST_F(FillTest, ColumnsBindToMaterialsPlaceholdersAndSegments) {
    // Row 1 changes everything; row 2 leaves every cell but its name empty.
    write_bytes(
        dir_ / "data.csv",
        "name,picture.png,tone.m4a,who,city,clip0,video:main#1,text:caption#0,note\r\n"
        "First,media/video_with_sound.mp4,media/tone.wav,世界,北京,media/video_with_sound.mp4,"
        "media/video_no_sound.mp4,,\r\n"
        "Second,,,,,,,完全替换,x\r\n");
    write_bytes(dir_ / "bind.json",
                R"({"columns": {"clip0": {"to": "video:main#0", "shrink": "cut_head"},
                                                    "note": null}})");
    const json tmpl = content_of("T");
    FillOptions o;
    o.bind = path_to_utf8(dir_ / "bind.json");
    o.extend = std::vector<ExtendMode>{ExtendMode::extend_tail, ExtendMode::cut_material_tail};
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("data.csv", o), 0) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "First", "Second"}));

    const json first = content_of("First");
    // Material by name: the entry keeps its id and takes the new file.
    auto entry = [](const json& content, const char* group, const json& id) {
        for (const json& e : content["materials"][group])
            if (e["id"] == id) return e;
        return json::object();
    };
    const json& old_video = tmpl["materials"]["videos"][2];
    ASSERT_EQ(old_video["material_name"], "picture.png");
    const json video = entry(first, "videos", old_video["id"]);
    EXPECT_NE(video.value("path", "").find("video_with_sound.mp4"), std::string::npos) << video;
    EXPECT_EQ(video.value("duration", 0), 1000000);
    EXPECT_EQ(video.value("x_video_key", 0), 7);
    const json audio = entry(first, "audios", tmpl["materials"]["audios"][0]["id"]);
    EXPECT_NE(audio.value("path", "").find("tone.wav"), std::string::npos) << audio;
    // Segment #0 with cut_head: a 1 s clip in a 2 s segment keeps the end.
    const json& segs = first["tracks"][0]["segments"];
    EXPECT_EQ(segs[0]["target_timerange"], (json{{"start", 1000000}, {"duration", 1000000}}));
    // Segment #1 with extend_tail: a 2 s clip in the 1 s segment at 2 s grows to 4 s.
    EXPECT_EQ(segs[1]["target_timerange"], (json{{"start", 2000000}, {"duration", 2000000}}));
    EXPECT_EQ(segs[1]["source_timerange"], (json{{"start", 0}, {"duration", 2000000}}));
    // Placeholders, every occurrence, keys trimmed.
    auto texts_of = [](const json& content) {
        std::vector<std::string> texts;
        for (const json& t : content["materials"]["texts"])
            texts.push_back(
                parse_json_text(t["content"].get<std::string>())["text"].get<std::string>());
        return texts;
    };
    EXPECT_EQ(texts_of(first), (std::vector<std::string>{"Hello 世界!", "世界 in 北京"}));
    // Empty cells keep the template's content; the explicit text binding replaces its segment.
    const json second = content_of("Second");
    // (an empty cell fills its placeholder with nothing)
    EXPECT_EQ(texts_of(second), (std::vector<std::string>{"Hello !", "完全替换"}));
    EXPECT_EQ(second["materials"]["videos"], tmpl["materials"]["videos"]);
    EXPECT_EQ(second["tracks"][0]["segments"], tmpl["tracks"][0]["segments"]);

    // Keys the toolkit does not know stay; the drafts lint clean and reload;
    // the template's other files came along; the template is unchanged.
    for (const char* name : {"First", "Second"}) {
        SCOPED_TRACE(name);
        const json c = content_of(name);
        EXPECT_EQ(c["x_future"], (json{{"kept", true}}));
        EXPECT_EQ(c["tracks"][0]["x_track_key"], "t");
        std::vector<Finding> findings = lint_content(c);
        EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
        ScriptFile reloaded = DraftFolder(drafts_).load_template(name);
        EXPECT_EQ(test_support::with_system_line_ends(reloaded.dumps()),
                  file_text(drafts_ / name / "draft_content.json"));
        EXPECT_EQ(file_text(drafts_ / name / "draft_cover.jpg"), "cover");
    }
    EXPECT_EQ(content_of("T"), tmpl);

    const json report = parse_json_text(file_text(dir_ / "report.json"));
    EXPECT_EQ(report["made"], 2);
    EXPECT_EQ(
        report["rows"][1],
        (json{{"row", 2}, {"id", "2"}, {"name", "Second"}, {"status", "made"}, {"message", ""}}));
}

// ---- Placeholders: filled or refused ------------------------------------

TEST_F(FillTest, PlaceholdersAreFilledOrRefused) {
    struct Case {
        std::string name;
        std::string data;
        bool allow;
        int status;
        std::vector<std::string> texts;  // of the draft "A" (status 0), or
        std::string problem;             // in the problems (status 2)
    };
    const std::vector<Case> cases = {
        {"every placeholder filled",
         "name,who,city\nA,世界,北京\n",
         false,
         0,
         {"Hello 世界!", "世界 in 北京"},
         ""},
        {"an empty cell fills with nothing",
         "name,who,city\nA,,北京\n",
         false,
         0,
         {"Hello !", " in 北京"},
         ""},
        {"a placeholder no column fills",
         "name,who\nA,世界\n",
         false,
         2,
         {},
         "the template's texts hold {{city}}, which no column fills: every draft would show it"},
        {"... left on purpose",
         "name,who\nA,世界\n",
         true,
         0,
         {"Hello 世界!", "世界 in {{city}}"},
         ""},
        {"a cell brings a placeholder",
         "name,who,city\nA,{{ x }},北京\n",
         false,
         2,
         {},
         "row 1, column 'who': the text still holds {{x}} after filling"},
        {"a whole text brings one",
         "name,who,city,text:caption#0\nA,世界,,a {{b}}\n",
         false,
         2,
         {},
         "row 1, column 'text:caption#0': the text still holds {{b}}"},
        {"... on purpose",
         "name,who,city,text:caption#0\nA,,,a {{b}}\n",
         true,
         0,
         {"Hello !", "a {{b}}"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(drafts_ / "A");
        write_bytes(dir_ / "data.csv", c.data);
        FillOptions o;
        o.allow_placeholders = c.allow;
        ASSERT_EQ(fill("data.csv", o), c.status) << err_;
        if (c.status != 0) {
            EXPECT_NE(err_.find(c.problem), std::string::npos) << err_;
            EXPECT_FALSE(fs::exists(drafts_ / "A"));
            continue;
        }
        std::vector<std::string> texts;
        const json content = content_of("A");
        for (const json& t : content["materials"]["texts"])
            texts.push_back(
                parse_json_text(t["content"].get<std::string>())["text"].get<std::string>());
        EXPECT_EQ(texts, c.texts);
    }
}

// ---- Drafts that stand on their own -----------------------------------------

TEST_F(FillTest, FilledDraftsStandOnTheirOwnWhenTheTemplateMovesAway) {
    // A template whose clip lives in its own folder (media/clip.mp4), a
    // cover beside it; rows keep the clip, or give one file shared by two rows.
    auto make = [&] {
        fs::remove_all(drafts_ / "M");
        ScriptFile doc = DraftFolder(drafts_).create_draft("M", 1920, 1080);
        fs::create_directories(drafts_ / "M" / "media");
        fs::copy_file(kMedia / "video_no_sound.mp4", drafts_ / "M" / "media" / "clip.mp4");
        write_bytes(drafts_ / "M" / "draft_cover.jpg", "cover");
        TrackRef main = doc.append_track({TrackType::video, "main"});
        doc.add_segment(std::make_shared<VideoSegment>(
                            path_to_utf8(drafts_ / "M" / "media" / "clip.mp4"), trange("0s", "1s")),
                        main);
        doc.save();
    };
    write_bytes(dir_ / "data.csv",
                "name,clip.mp4\nA,\nB,media/video_with_sound.mp4\nC,media/video_with_sound.mp4\n");
    struct Case {
        std::string name;
        std::string media_folder;  // relative to the test's folder
    };
    for (const Case& c :
         {Case{"each draft's own folder", ""}, Case{"one media folder", "shared"}}) {
        SCOPED_TRACE(c.name);
        make();
        for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
        FillOptions o;
        o.template_arg = path_to_utf8(drafts_ / "M");
        o.data = path_to_utf8(dir_ / "data.csv");
        if (!c.media_folder.empty()) o.media_folder = path_to_utf8(dir_ / c.media_folder);
        std::ostringstream out, err;
        ASSERT_EQ(run_fill(o, out, err, false), 0) << err.str();
        // The template goes away; every draft still lints clean.
        fs::rename(drafts_ / "M", dir_ / "M moved");
        for (const char* d : {"A", "B", "C"}) {
            SCOPED_TRACE(d);
            const json content = content_of(d);
            std::vector<Finding> findings = lint_content(content);
            EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
            const std::string path = content["materials"]["videos"][0]["path"];
            const fs::path home = c.media_folder.empty() ? drafts_ / d : dir_ / c.media_folder;
            const fs::path inside = utf8_to_path(path).lexically_relative(home);
            EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << path;
            EXPECT_EQ(file_text(drafts_ / d / "draft_cover.jpg"), "cover");
        }
        if (c.media_folder.empty()) {
            // Shared media are hard links, not copies. (The C runtime on
            // Windows counts one link for every file: the summary says.)
            EXPECT_NE(out.str().find(" hard links, 0 copies"), std::string::npos) << out.str();
#ifndef _WIN32
            EXPECT_GE(fs::hard_link_count(drafts_ / "A" / "media" / "clip.mp4"), 2u);
            EXPECT_GE(fs::hard_link_count(drafts_ / "B" / "media" / "video_with_sound.mp4"), 3u);
#endif
            EXPECT_FALSE(fs::exists(drafts_ / "B" / "media" / "clip.mp4"));  // replaced: not needed
        } else {
            // One copy of each file, none in the drafts.
            EXPECT_EQ(folder_names(dir_ / c.media_folder),
                      (std::set<std::string>{"clip.mp4", "video_with_sound.mp4"}));
            EXPECT_FALSE(fs::exists(drafts_ / "A" / "media"));
        }
        fs::rename(dir_ / "M moved", drafts_ / "M");
    }
    // A file of another content in the media folder is never replaced.
    for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
    FillOptions o;
    o.template_arg = path_to_utf8(drafts_ / "M");
    o.data = path_to_utf8(dir_ / "data.csv");
    o.media_folder = path_to_utf8(dir_ / "shared2");
    std::ostringstream out, err;
    fs::create_directories(dir_ / "shared2");
    write_bytes(dir_ / "shared2" / "clip.mp4", "not a clip");
    ASSERT_EQ(run_fill(o, out, err, false), 0) << err.str();
    EXPECT_EQ(file_text(dir_ / "shared2" / "clip.mp4"), "not a clip");
    EXPECT_EQ(content_of("A")["materials"]["videos"][0]["path"],
              path_to_utf8(dir_ / "shared2" / "clip (2).mp4"));
    // A media folder inside the template's folder is refused.
    for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
    o.media_folder = path_to_utf8(drafts_ / "M" / "shared");
    EXPECT_EQ(run_fill(o, out, err, false), 2);
    EXPECT_NE(err.str().find("is inside the template's folder"), std::string::npos) << err.str();
}

}  // namespace
