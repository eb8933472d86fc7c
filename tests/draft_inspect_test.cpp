// `kestrum lint`, `info` and `timeline`: lint finds each problem planted in a
// good draft, the three commands report on broken drafts without crashing,
// and their exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "draft_view.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "lint.hpp"
#include "recipe.hpp"
#include "support/run_program.hpp"
#include "timeline.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using kestrum::testing::file_text;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

// With its drive under Wine, where a path starting with "/" would read as an option.
const fs::path kExamples = fs::absolute(KESTRUM_EXAMPLES_DIR);

// The content of the full example draft (every kind of segment and attachment).
const json& full_example() {
    // The recipe is built once, on the first call, and later calls get a reference to the same
    // constant, so a test that changes the draft has to copy it first. Going through dumps() and a
    // parse gives the tests the JSON that the library writes, not its objects in memory.
    static const json content = [] {
        ScriptFile doc = build_recipe(read_recipe_file(kExamples / "full.recipe.json"), kExamples);
        return json::parse(doc.dumps());
    }();
    return content;
}

// An unknown name throws, so a renamed track in the example fails the test at once instead of
// planting the fault in some other track.
size_t track_index(const json& content, const std::string& name) {
    for (size_t i = 0; i < content["tracks"].size(); ++i)
        if (content["tracks"][i]["name"] == name) return i;
    throw std::runtime_error("no track " + name);
}

// Returns a reference into the caller's list, so assigning to a member of the result changes the
// draft itself. A material without the key reads as an empty string, and the first match wins when
// several share a value.
json& material_with(json& list, const std::string& key, const std::string& value) {
    for (json& m : list)
        if (m.value(key, "") == value) return m;
    throw std::runtime_error("no material with " + key + " " + value);
}

bool has_finding(const std::vector<Finding>& findings, Severity severity, const std::string& path,
                 const std::string& message) {
    for (const Finding& f : findings)
        if (f.severity == severity && f.path == path && f.message.find(message) != std::string::npos)
            return true;
    return false;
}

TEST(DraftLint, TheExampleDraftIsClean) {
    // The planted-problem test rests on this result: the untouched example has no errors or
    // warnings, so a problem found there comes from the planted change.
    std::vector<Finding> findings = lint_content(full_example());
    EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
}

TEST(DraftLint, FindsEachPlantedProblem) {
    // An empty path means the place of the finding is not compared. The message has to occur
    // somewhere in the finding's text, not equal it.
    struct Case {
        const char* what;
        std::function<void(json&)> plant;
        Severity severity;
        std::string path;
        std::string message;
    };
    // Times are in microseconds. In the overlap case the second segment keeps its length of
    // 2000000, so a start of 1500000 gives an end of 3500000, and it covers the last 500000 of the
    // first segment, which ends at 2000000.
    const std::vector<Case> cases = {
        {"missing media file",
         [](json& c) { c["materials"]["videos"][0]["path"] = "/nowhere/clip.mp4"; },
         Severity::error, "materials.videos[0].path", "media file not found: /nowhere/clip.mp4"},
        {"segment naming a material that is not there",
         [](json& c) { c["tracks"][0]["segments"][1]["material_id"] = std::string(32, 'f'); },
         Severity::error, "tracks[0].segments[1].material_id", "no material with identifier ffff"},
        {"attachment that is not there",
         [](json& c) { c["tracks"][0]["segments"][0]["extra_material_refs"][1] = std::string(32, 'e'); },
         Severity::error, "tracks[0].segments[0].extra_material_refs[1]", "no material with identifier eeee"},
        {"overlapping segments",
         [](json& c) { c["tracks"][0]["segments"][1]["target_timerange"]["start"] = 1500000; },
         Severity::error, "tracks[0].segments[1].target_timerange",
         "overlaps tracks[0].segments[0] ([start=1500000, end=3500000] against [start=0, end=2000000])"},
        {"source beyond the media",
         [](json& c) {
             // An hour of source, 3600000000 microseconds, outlasts the music file. LL gives the
             // number a 64-bit type whatever the size of long.
             size_t music = track_index(c, "music");
             c["tracks"][music]["segments"][1]["source_timerange"]["duration"] = 3600000000LL;
         },
         Severity::error, "", "of a media file that lasts"},
        {"duration shorter than the timeline", [](json& c) { c["duration"] = 1000000; },
         Severity::warning, "duration", "the draft lasts 1.000s but"},
        {"catalogue record without its identifier",
         [](json& c) { material_with(c["materials"]["effects"], "type", "filter")["resource_id"] = ""; },
         Severity::error, "", "catalogue record without its resource_id (\"1980\")"},
        {"animation without its identifier",
         [](json& c) { c["materials"]["material_animations"][0]["animations"][0]["resource_id"] = ""; },
         Severity::error, "materials.material_animations[0].animations[0].resource_id",
         "catalogue record without its resource_id"},
        {"resource the catalogue does not know",
         [](json& c) { c["materials"]["transitions"][0]["resource_id"] = "123456789"; },
         Severity::info, "materials.transitions[0].resource_id",
         "resource 123456789 (\"中心旋转\") is not in the catalogue"},
        {"style range beyond its text",
         [](json& c) {
             // A text material holds its styled content as a string of JSON inside the JSON. It
             // has to be parsed, changed and dumped back, since a change to the parsed copy alone
             // leaves the draft as it was.
             json& text = c["materials"]["texts"][0];
             json styled = json::parse(text["content"].get<std::string>());
             styled["styles"][0]["range"] = json::array({0, 99});
             text["content"] = styled.dump();
         },
         Severity::error, "materials.texts[0].content.styles[0].range",
         "style range [0, 99] lies beyond the text of 10 characters"},
        // What a segment carries must fit into it.
        {"keyframe after the segment's end",
         [](json& c) {
             c["tracks"][track_index(c, "main")]["segments"][0]["common_keyframes"][0]["keyframe_list"][1]
              ["time_offset"] = 9000000;
         },
         Severity::warning, "", "keyframe at 9.000s lies outside the segment of 2.000s"},
        {"fades longer than the segment",
         [](json& c) { c["materials"]["audio_fades"][0]["fade_in_duration"] = 5000000; },
         Severity::warning, "", "do not fit into the segment of"},
        {"outro longer than its clip",
         [](json& c) {
             // The animation is sought by type and panel, so the case does not depend on the order
             // of the example's animations. A start of -1000000 with a duration of 3000000 ends at
             // 2000000, as the message must show.
             for (json& set : c["materials"]["material_animations"])
                 for (json& a : set["animations"])
                     if (a["type"] == "out" && a["panel"] == "video") {
                         a["start"] = -1000000;
                         a["duration"] = 3000000;
                     }
         },
         Severity::warning, "", "animation \"向上滑动\" plays [start=-1000000, end=2000000]"},
        {"transition longer than the segments it joins",
         [](json& c) { c["materials"]["transitions"][0]["duration"] = 3000000; },
         Severity::warning, "", "the transition \"中心旋转\" lasts 3.000s"},
        {"transition into a gap",
         [](json& c) {
             json& main = c["tracks"][track_index(c, "main")]["segments"];
             // The two values change together: 2100000 plus 1900000 ends at 4000000. The hole
             // therefore opens in front of the second clip, where the first clip's transition
             // leads, and the shorter duration makes up for the later start.
             main[1]["target_timerange"]["start"] = 2100000;
             main[1]["target_timerange"]["duration"] = 1900000;
         },
         Severity::warning, "", "leads into a gap"},
        {"transition after the last clip",
         [](json& c) {
             json& main = c["tracks"][track_index(c, "main")]["segments"];
             // Reusing the identifier of a transition the draft already holds keeps the reference
             // valid. What is wrong is then its place: main[2] is the last of the track's three
             // clips, with no segment to lead into.
             main[2]["extra_material_refs"].push_back(c["materials"]["transitions"][0]["id"]);
         },
         Severity::warning, "", "follows the last segment of its track"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new copy for each case keeps the changes apart; in a shared draft an earlier fault
        // could satisfy or upset a later case.
        json content = full_example();
        c.plant(content);
        std::vector<Finding> findings = lint_content(content);
        // One matching finding is enough, since a single change may lead to several. Severity,
        // path and message have to agree within the same finding, not spread over different ones.
        bool found = false;
        for (const Finding& f : findings)
            found |= f.severity == c.severity && (c.path.empty() || f.path == c.path) &&
                     f.message.find(c.message) != std::string::npos;
        EXPECT_TRUE(found) << findings_text(findings);
        // For the info case this demands that no error or warning turns up at all, so a resource
        // unknown to the catalogue does not by itself fail a draft.
        EXPECT_EQ(has_problems(findings), c.severity != Severity::info) << findings_text(findings);
    }
}

// Drafts that are not what the editor writes: the commands report what they
// can and never fail on them.
std::vector<json> broken_drafts() {
    // These have the wrong shape from the top down: missing keys, an array or null as the whole
    // draft, a number for the track list, and segments that are a number, null or an object whose
    // start is a string.
    std::vector<json> out = {json::object(), json::array(), json(nullptr),
                             json::parse(R"({"tracks": 5, "materials": []})"),
                             json::parse(R"({"tracks": [{"segments": [1, null, {"target_timerange": {"start": "x"}}]}]})")};
    // The rest of this draft stays good, so the commands get past the outer levels and meet the
    // wrong types deep inside. The faults sit in different tracks and sections to keep one from
    // hiding another.
    json c = full_example();
    c["tracks"][0]["segments"][0]["target_timerange"] = json::array();
    c["tracks"][1]["segments"] = "none";
    c["materials"]["texts"][0]["content"] = "{not json";
    c["materials"]["videos"] = 7;
    c["canvas_config"] = "wide";
    c["tracks"][2]["segments"][0]["extra_material_refs"] = json::array({1, nullptr});
    // 1e300 is a valid JSON number but far beyond a 64-bit integer, whose largest value is about
    // 9.2e18. Converting it without a range check is undefined behaviour in C++.
    c["tracks"][3]["segments"][0]["target_timerange"]["duration"] = 1e300;
    out.push_back(c);
    return out;
}

TEST(DraftInspect, TimelineNamesEveryTransitionAndDrawsSegmentsBeforeZero) {
    // Short clips on a long timeline: no room for names inside their boxes.
    ScriptFile doc(1920, 1080, 30);
    TrackRef clips = doc.append_track({TrackType::video, "clips"});
    TrackRef title = doc.append_track({TrackType::text, "title"});
    const std::string picture = std::string(KESTRUM_FIXTURES_DIR) + "/media/picture.png";
    const char* transitions[] = {"中心旋转", "中心旋转", nullptr};
    for (int i = 0; i < 3; ++i) {
        // The clips touch: 0 to 0.2 s, 0.2 to 0.4 s and 0.4 to 0.6 s. A transition of 0.1 s lasts
        // half a clip.
        auto seg = std::make_shared<VideoSegment>(picture, Timerange(i * 200000, 200000));
        if (transitions[i]) seg->add_transition(TransitionType::from_name(transitions[i]), 100000);
        doc.add_segment(seg, clips);
    }
    // Ending at 60 s, the title makes the draft so long that a clip of 0.2 s takes up one
    // three-hundredth of it.
    doc.add_segment(std::make_shared<TextSegment>("end", trange("59s", "1s")), title);
    json content = json::parse(doc.dumps());
    // The start is changed in the written JSON, so the layout gets a segment from -5 s to -4 s,
    // wholly before zero, while the other values stay as dumps() left them.
    content["tracks"][track_index(content, "title")]["segments"][0]["target_timerange"]["start"] = -5000000;

    Picture p = layout_timeline(make_draft_view(content, "draft"));
    // A negative value stands for not yet found. The first line among the shapes sets it and later
    // ones are ignored, so the layout has to emit the ruler's line before its other lines.
    double left = -1;  // where the time axis starts: the ruler's line
    std::vector<const DiamondShape*> diamonds;
    std::vector<const TextShape*> texts;
    std::vector<const BoxShape*> segments;
    for (const Shape& shape : p.shapes) {
        if (auto* l = std::get_if<LineShape>(&shape); l && left < 0) left = l->x1;
        // The fill colour picks out the transitions' diamonds, and the corner radius of 3 below
        // picks out the segments' boxes. Both have to match the layout's style; if that changes,
        // the asserted counts fail instead of the loops passing over empty lists.
        if (auto* d = std::get_if<DiamondShape>(&shape); d && d->fill == 0xe03131) diamonds.push_back(d);
        if (auto* t = std::get_if<TextShape>(&shape)) texts.push_back(t);
        if (auto* b = std::get_if<BoxShape>(&shape); b && b->radius == 3) segments.push_back(b);
    }
    ASSERT_EQ(diamonds.size(), 2u);
    for (const DiamondShape* d : diamonds) {
        bool named = false;
        // Both transitions carry the same name, so finding it somewhere is not enough: a diamond
        // needs a label less than 20 units from its centre, across as well as down.
        for (const TextShape* t : texts)
            named |= t->text.find("中心旋转") != std::string::npos && std::abs(t->x - d->cx) < 20 &&
                     std::abs(t->y - d->cy) < 20;
        EXPECT_TRUE(named) << "diamond at " << d->cx;
    }
    // Every segment box lies on the time axis, the one starting at -5 s too.
    ASSERT_EQ(segments.size(), 4u);
    for (const BoxShape* b : segments) EXPECT_GE(b->x, left - 0.5);
    EXPECT_TRUE(std::any_of(segments.begin(), segments.end(),
                            [&](const BoxShape* b) { return std::abs(b->x - left) < 0.5; }));
}

TEST(DraftInspect, BrokenDraftsAreReportedNotCrashedOn) {
    for (const json& content : broken_drafts()) {
        SCOPED_TRACE(content.dump().substr(0, 80));
        std::vector<Finding> findings = lint_content(content);
        // Even the empty object has to count as a problem, so that a file which is JSON but no
        // draft does not pass lint.
        EXPECT_TRUE(has_problems(findings));
        DraftView view = make_draft_view(content, "broken");
        EXPECT_FALSE(draft_view_text(view).empty());
        EXPECT_TRUE(draft_view_json(view).is_object());
        EXPECT_EQ(svg_text(layout_timeline(view)).rfind("<svg", 0), 0u);
    }
    // The fixtures of the content loader's tests, as they are.
    for (const auto& entry : fs::recursive_directory_iterator(KESTRUM_FIXTURES_DIR)) {
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().string());
        json content;
        try {
            content = load_content(entry.path());
        } catch (const std::exception&) {
            continue;  // the commands report these as unreadable
        }
        // The results are not looked at, as the fixtures may be good or bad. The test is that
        // neither call throws or crashes on what load_content accepted.
        lint_content(content);
        layout_timeline(make_draft_view(content, entry.path().string()));
    }
}

TEST(DraftInspect, InfoShowsTracksInRenderOrderWithTheirSegments) {
    DraftView view = make_draft_view(full_example(), "full");
    EXPECT_EQ(view.width, 1920);
    EXPECT_EQ(view.duration, 5000000);
    ASSERT_EQ(view.tracks.size(), 7u);
    std::vector<std::string> names;
    for (const auto& t : view.tracks) names.push_back(t.name);
    EXPECT_EQ(names, (std::vector<std::string>{"main", "overlay", "music", "title", "subtitles",
                                               "effect", "filter"}));
    const SegmentView& opening = view.tracks[0].segments[0];
    EXPECT_EQ(opening.label, "video_with_sound.mp4");
    ASSERT_TRUE(opening.transition.has_value());
    EXPECT_EQ(opening.transition->name, "中心旋转");
    std::vector<std::string> kinds;
    for (const auto& a : opening.attachments) kinds.push_back(a.kind);
    // The transition has a field of its own and is not repeated here. The comparison also fixes
    // the order of the attachments.
    EXPECT_EQ(kinds, (std::vector<std::string>{"in", "filter", "mask", "audio_fade"}));
    EXPECT_EQ(view.tracks[3].segments[0].label, "kestrum 示例");
    EXPECT_EQ(view.tracks[5].segments[0].label, "好吃");

    const std::string text = draft_view_text(view);
    EXPECT_NE(text.find("canvas:   1920x1080, 30 fps"), std::string::npos) << text;
    EXPECT_NE(text.find("0 video \"main\", 3 segments"), std::string::npos) << text;
    EXPECT_NE(text.find("-> transition \"中心旋转\""), std::string::npos) << text;
}

class InspectCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_inspect_" + new_uuid_hex());
        // Creating the inner folder creates dir_ as well, which the writes below need. The good
        // draft lies in a folder and the others are single files, so the commands are tried with
        // both ways of naming a draft.
        fs::create_directories(dir_ / "good");
        write_file_atomically(dir_ / "good" / "draft_content.json", full_example().dump());
        json bad = full_example();
        bad["materials"]["videos"][0]["path"] = "/nowhere/clip.mp4";
        write_file_atomically(dir_ / "bad.json", bad.dump());
        write_file_atomically(dir_ / "garbage.json", "{\"tracks\": [");
        // Nesting far past the readers' 1,000-level limit: a draft, a text's
        // styled content inside a good draft, and a recipe.
        const size_t deep = 100000;
        // The brackets balance, 100000 opening and as many closing, so this is well-formed JSON
        // and its depth is the one reason to refuse it. It is put together as text because dumping
        // a value nested so deep would itself recurse once per level.
        write_file_atomically(dir_ / "deep.json",
                              "{\"tracks\": " + std::string(deep, '[') + std::string(deep, ']') + "}");
        json deep_text = full_example();
        // To the reader of the draft this is one plain string, so the file itself loads. The depth
        // shows when the string is parsed as styled text, which is why lint ends with status 1 and
        // a finding while info still succeeds.
        deep_text["materials"]["texts"][0]["content"] =
            "{\"text\": \"a\", \"styles\": " + std::string(deep, '[') + std::string(deep, ']') + "}";
        write_file_atomically(dir_ / "deep_text.json", deep_text.dump());
        write_file_atomically(dir_ / "deep.recipe.json",
                              "{\"tracks\": " + std::string(deep, '[') + std::string(deep, ']') + "}");
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(InspectCommands, ExitStatusesAndOutputs) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // expected in standard output
        std::string err;  // expected in standard error ("" : empty)
    };
    const std::string good = (dir_ / "good").string();
    // Status 0 means the command did its work and, for lint, found no problem; 1 means lint read
    // the draft and found some; 2 means the command could not do what was asked, be it for an
    // unreadable draft, a missing option or an unusable output path. The seven tracks count from
    // 0, so render_order 6 is the topmost.
    const std::vector<Case> cases = {
        {{"lint", good}, 0, "0 errors, 0 warnings", ""},
        {{"lint", (dir_ / "bad.json").string()}, 1,
         "error: materials.videos[0].path: media file not found: /nowhere/clip.mp4", ""},
        {{"lint", (dir_ / "bad.json").string(), "--json"}, 1, "\"severity\": \"error\"", ""},
        {{"lint", (dir_ / "garbage.json").string()}, 2, "", "cannot read the draft"},
        {{"lint", (dir_ / "missing").string()}, 2, "", "cannot read the draft"},
        {{"info", good}, 0, "tracks (7, in render order, bottom first)", ""},
        {{"info", good, "--json"}, 0, "\"render_order\": 6", ""},
        {{"info", (dir_ / "garbage.json").string()}, 2, "", "cannot read the draft"},
        {{"timeline", good, "-o", (dir_ / "t.svg").string()}, 0, "t.svg", ""},
        {{"timeline", good, "-o", (dir_ / "t.gif").string()}, 2, "", ".svg or .png"},
        {{"timeline", good, "-o", (dir_ / "no" / "t.svg").string()}, 2, "", "does not exist"},
        {{"timeline", good}, 2, "", "--output is required"},
        {{"lint", (dir_ / "deep.json").string()}, 2, "", "嵌套超过 1000 层"},
        {{"info", (dir_ / "deep.json").string()}, 2, "", "嵌套超过 1000 层"},
        {{"timeline", (dir_ / "deep.json").string(), "-o", (dir_ / "d.svg").string()}, 2, "",
         "嵌套超过 1000 层"},
        {{"lint", (dir_ / "deep_text.json").string()}, 1,
         "materials.texts[0].content: the styled text nests deeper than 1000 levels", ""},
        {{"info", (dir_ / "deep_text.json").string()}, 0, "tracks (7, in render order", ""},
        {{"build", (dir_ / "deep.recipe.json").string(), "--drafts", dir_.string()}, 2, "",
         "nested more than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ProgramRun r = run_program(KESTRUM_EXE, c.args, "KESTRUM_CATALOGUE=");
        EXPECT_EQ(r.status, c.status) << r.err;
        // The two texts are not treated alike: an empty out means that standard output is not
        // looked at, while an empty err demands that standard error is empty.
        if (!c.out.empty()) EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // The lint findings as JSON for scripts.
    json findings = json::parse(run_program(KESTRUM_EXE, {"lint", (dir_ / "bad.json").string(), "--json"}).out);
    EXPECT_EQ(findings["errors"], 1);
    EXPECT_EQ(findings["findings"][0]["path"], "materials.videos[0].path");
    // The picture: lanes, names and the transition.
    const std::string svg = file_text(dir_ / "t.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    for (const char* expected : {"video_with_sound.mp4", "kestrum 示例", "中心旋转", "subtitles"})
        EXPECT_NE(svg.find(expected), std::string::npos) << expected;
}

TEST_F(InspectCommands, TimelineAsPng) {
    ProgramRun r = run_program(KESTRUM_EXE, {"timeline", (dir_ / "good").string(), "-o", (dir_ / "t.png").string()},
                               "QT_QPA_PLATFORM=offscreen");
#ifdef KESTRUM_TIMELINE_PNG
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = file_text(dir_ / "t.png");
    // The size is asserted first, so an empty or cut-off file ends the test here. The eight bytes
    // compared next are the signature that starts a PNG file.
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
#ifndef _WIN32
    // Qt's notes about its surroundings (here: no runtime folder) stay off
    // standard error.
    r = run_program(KESTRUM_EXE, {"timeline", (dir_ / "good").string(), "-o", (dir_ / "t2.png").string()},
                    "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
#endif
#else
    // A build without Qt still knows the command, but refuses PNG output with status 2 and the
    // reason.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("built without Qt 6"), std::string::npos) << r.err;
#endif
}

}  // namespace
