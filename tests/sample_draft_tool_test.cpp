// The main-job command `kestrum sample`, run under its older name
// kestrum_sample_draft: the drafts it builds, and its refusal of bad command lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum/automation/platform.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/template_mode.hpp"
#include "kestrum/util.hpp"
#include "sample_drafts.hpp"
#include "support/line_ends.hpp"
#include "support/run_program.hpp"

#ifndef KESTRUM_SAMPLE_DRAFT_EXE
#error "KESTRUM_SAMPLE_DRAFT_EXE must name the kestrum_sample_draft program"
#endif

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SampleDraftToolTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_sample_tool_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program directly (no shell) through the platform layer, on
    // every system, and collects its exit status and both outputs.
    ProgramRun run(const std::vector<std::string>& args) {
        const kestrum::automation::CommandResult result =
            kestrum::automation::native_platform()->run_command(KESTRUM_SAMPLE_DRAFT_EXE, args,
                                                                std::chrono::seconds(300));
        return {result.exit_code, kestrum::testing::with_line_feeds(result.output),
                kestrum::testing::with_line_feeds(result.error_output)};
    }

    fs::path dir_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST_F(SampleDraftToolTest, BuildsCompleteDraftsAndPrintsTheirPaths) {
    const fs::path drafts = dir_ / kestrum::utf8_to_path("草稿 folder");  // made by the program
    // A previous draft of one of the names is replaced.
    fs::create_directories(drafts / "demo-2");
    std::ofstream(drafts / "demo-2" / "stale.txt") << "old";

    ProgramRun r = run({"--drafts", kestrum::path_to_utf8(drafts), "--count", "2", "--name", "demo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> printed = lines(r.out);
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(kestrum::utf8_to_path(printed[0]), drafts / "demo-1");
    EXPECT_EQ(kestrum::utf8_to_path(printed[1]), drafts / "demo-2");
    EXPECT_FALSE(fs::exists(drafts / "demo-2" / "stale.txt"));

    kestrum::DraftFolder folder(drafts);
    for (const std::string& path : printed) {
        SCOPED_TRACE(path);
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(kestrum::utf8_to_path(path))) {
            files.insert(entry.path().filename().string());
        }
        EXPECT_EQ(files, (std::set<std::string>{"draft_content.json", "draft_meta_info.json",
                                                "media"}));

        const std::string text = read(kestrum::utf8_to_path(path) / "draft_content.json");
        const json content = json::parse(text);
        // Every medium is the program's own copy inside the draft's folder
        // (nothing of the source tree or the build folder), byte for byte.
        const fs::path media = kestrum::utf8_to_path(path) / "media";
        std::set<std::string> used;
        for (const char* group : {"videos", "audios"}) {
            for (const auto& material : content["materials"][group]) {
                const fs::path file = kestrum::utf8_to_path(material["path"].get<std::string>());
                EXPECT_EQ(file.parent_path(), media) << file;
                used.insert(file.filename().string());
            }
        }
        std::set<std::string> written;
        for (const kestrum::cli::SampleMediaFile& f : kestrum::cli::sample_media_files()) {
            written.insert(std::string(f.name));
            EXPECT_EQ(read(media / std::string(f.name)), f.bytes) << f.name;
        }
        EXPECT_EQ(used, written);
        std::vector<std::string> kinds;
        for (const auto& track : content["tracks"]) kinds.push_back(track["type"]);
        EXPECT_EQ(kinds, (std::vector<std::string>{"video", "video", "audio", "text", "text",
                                                   "sticker", "effect", "filter"}));
        // The subtitle track stands just above the title track and holds the
        // three cues of the program's subtitle file.
        EXPECT_EQ(content["tracks"][4]["name"], "字幕");
        EXPECT_EQ(content["tracks"][4]["segments"].size(), 3u);
        EXPECT_EQ(content["duration"], 5000000);

        const json& m = content["materials"];
        EXPECT_EQ(m["videos"].size(), 5u);
        EXPECT_EQ(m["audios"].size(), 1u);
        EXPECT_EQ(m["texts"].size(), 4u);  // title + three subtitles
        EXPECT_EQ(m["transitions"].size(), 1u);
        EXPECT_EQ(m["masks"].size(), 1u);
        EXPECT_EQ(m["chromas"].size(), 1u);
        EXPECT_EQ(m["canvases"].size(), 1u);
        EXPECT_EQ(m["audio_fades"].size(), 2u);
        EXPECT_EQ(m["audio_effects"].size(), 2u);
        // scene effect on a clip, character effect on the picture, two on the effect track
        EXPECT_EQ(m["video_effects"].size(), 4u);
        // filter on a clip, the filter track's filter, one mix mode
        EXPECT_EQ(m["effects"].size(), 3u);
        // opening, middle, still (video) and the title (text)
        EXPECT_EQ(m["material_animations"].size(), 4u);
        bool has_loop = false;
        for (const auto& set : m["material_animations"]) {
            for (const auto& animation : set["animations"]) {
                if (animation["type"] == "loop") has_loop = true;
            }
        }
        EXPECT_TRUE(has_loop);

        // The draft opens as a template and writes back to the same text.
        kestrum::ScriptFile doc = folder.load_template(kestrum::utf8_to_path(path).filename().string());
        EXPECT_EQ(test_support::with_system_line_ends(doc.dumps()), text);
    }
}

// A draft that fails part way leaves nothing of itself: the earlier draft of
// its name comes back as it was, drafts finished before it stay, and a
// drafts folder made for the run goes again when nothing was finished in it.
TEST_F(SampleDraftToolTest, AFailedDraftLeavesNoHalfWrittenFolder) {
    struct Case {
        std::string what;
        fs::path folder;
        std::vector<std::string> names;
        std::string failing;
        std::vector<std::string> left;  // folder entries afterwards; empty: no folder
    };
    const fs::path existing = dir_ / "drafts";
    fs::create_directories(existing / "demo-2");
    std::ofstream(existing / "demo-2" / "stale.txt") << "old";
    const std::vector<Case> cases = {
        {"first draft in a new folder", dir_ / "new" / "drafts", {"one"}, "one", {}},
        {"second draft replacing an earlier one", existing, {"demo-1", "demo-2"}, "demo-2",
         {"demo-1", "demo-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kestrum::cli::SampleRequest request;
        request.folder = c.folder;
        request.names = c.names;
        fs::path seen_media;
        request.before_save = [&](const fs::path& draft) {
            if (draft.filename() != c.failing) return;
            seen_media = draft / "media";
            EXPECT_TRUE(fs::exists(draft / "draft_meta_info.json"));
            throw std::runtime_error("disk full");
        };
        EXPECT_THROW(kestrum::cli::make_sample_drafts(request), std::runtime_error);
        EXPECT_FALSE(seen_media.empty());
        EXPECT_FALSE(fs::exists(seen_media));
        if (c.left.empty()) {
            EXPECT_FALSE(fs::exists(dir_ / "new"));
            continue;
        }
        std::set<std::string> entries;
        for (const auto& entry : fs::directory_iterator(c.folder))
            entries.insert(entry.path().filename().string());
        EXPECT_EQ(entries, std::set<std::string>(c.left.begin(), c.left.end()));
        EXPECT_TRUE(fs::exists(c.folder / "demo-1" / "draft_content.json"));
        EXPECT_EQ(read(c.folder / "demo-2" / "stale.txt"), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(c.folder / "demo-2"),
                                fs::directory_iterator()),
                  1);
    }
}

TEST_F(SampleDraftToolTest, BadCommandLinesAreRefusedWithAMessage) {
    const fs::path file = dir_ / "plain-file";
    std::ofstream(file) << "x";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--count", "0"}, "--count needs a whole number from 1 to 1000, got '0'"},
        {{"--count", "two"}, "--count needs a whole number from 1 to 1000, got 'two'"},
        {{"--count", "1001"}, "got '1001'"},
        {{"--count"}, "--count: 1 required"},
        {{"--bogus"}, "not expected: --bogus"},
        {{"--name", ".."}, ".."},
        {{"--name", "a/b"}, "a/b"},
        {{"--name", ""}, "草稿"},
        {{"--drafts", kestrum::path_to_utf8(file)}, "is not a folder"},
        {{"--drafts="}, "--drafts: 1 required DIR missing"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (c.args[0] != "--drafts" && c.args[0].rfind("--drafts", 0) != 0) {
            args.insert(args.begin(), {"--drafts", kestrum::path_to_utf8(dir_ / "drafts")});
        }
        SCOPED_TRACE(args.back());
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Nothing was created for the refused arguments.
    EXPECT_FALSE(fs::exists(dir_ / "drafts"));
}

TEST_F(SampleDraftToolTest, HelpPrintsUsage) {
    ProgramRun r = run({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: kestrum_sample_draft [OPTIONS]"), std::string::npos) << r.out;
    for (const char* option : {"--drafts DIR", "--count N", "--name NAME"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
