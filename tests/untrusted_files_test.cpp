// Files from outside that every reader of the toolkit must survive: JSON
// nested far deeper than any draft (refused before it can overflow the
// stack), and paths that are not regular files (a FIFO would block a read
// for ever, /dev/zero would fill the memory): each is a typed error, or a
// skipped file for the harvest, never a hang or a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/metadata/harvest.hpp"
#include "kestrum/script_file.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using namespace kestrum;

namespace {

class UntrustedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_untrusted_" + new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    fs::path dir_;
};

std::string nested(size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

TEST_F(UntrustedFilesTest, DeeplyNestedJsonIsRefusedByEveryReader) {
    const std::string deep_value = nested(60000);
    // Damaged drafts of the shapes that have been met: nesting at the top,
    // inside a material group and inside a track.
    const std::vector<std::pair<std::string, std::string>> drafts = {
        {"top", nested(20000)},
        {"group", R"({"materials": {"effects": [)" + nested(100000) + "]}}"},
        {"track", R"({"materials": {}, "tracks": [{"segments": )" + nested(50000) + "}]}"},
    };
    CatalogueHarvester harvester;
    for (const auto& [name, text] : drafts) {
        harvester.add_path(write(name + "/draft_content.json", text));
    }
    harvester.add_path(write("fine/draft_content.json", R"({"materials": {}, "tracks": []})"));
    HarvestReport report = harvester.report();
    ASSERT_EQ(report.skipped.size(), drafts.size());
    for (const std::string& skipped : report.skipped) {
        EXPECT_THAT(skipped, HasSubstr("nested deeper than 1000 levels"));
    }

    // The draft loader and the guarded parse the others share.
    EXPECT_THROW(load_draft_content(write("deep.json", R"({"a": )" + deep_value + "}")),
                 DraftContentLoadFailed);
    EXPECT_THROW(parse_json_text(R"({"a": )" + deep_value + "}"), JsonTooDeep);
    EXPECT_EQ(parse_json_text(nested(kMaxJsonDepth)).dump().size(), 2u * kMaxJsonDepth);

    // A harvested catalogue file, and a user catalogue file.
    const std::string row = R"({"table": "IntroType", "title": "x", "colour": )" + deep_value + "}";
    fs::path catalogue = write("user.jsonl", row + "\n");
    EXPECT_THROW(CatalogueHarvester().add_catalogue_file(catalogue), ValueError);
    EXPECT_THROW(Catalogue().load_file(catalogue), ValueError);

    // The content of a text in a template.
    json draft = json::parse(R"({
        "canvas_config": {"width": 1920, "height": 1080}, "duration": 1000000,
        "materials": {"texts": [{"id": "T", "content": ""}]},
        "tracks": [{"id": "TT", "type": "text", "segments": [
            {"id": "S", "material_id": "T", "target_timerange": {"start": 0, "duration": 1000000}}]}]
    })");
    draft["materials"]["texts"][0]["content"] = R"({"text": "a", "styles": )" + deep_value + "}";
    ScriptFile doc = ScriptFile::from_content(draft);
    EXPECT_THROW(doc.replace_text(doc.get_imported_track(TrackType::text), 0, "b"), ValueError);
}

#ifndef _WIN32

TEST_F(UntrustedFilesTest, OnlyRegularFilesAreRead) {
    fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path zero = dir_ / "zero";
    fs::create_symlink("/dev/zero", zero);
    // A draft folder whose content file is a FIFO.
    fs::create_directories(dir_ / "drafts" / "piped");
    ASSERT_EQ(::mkfifo((dir_ / "drafts" / "piped" / "draft_content.json").c_str(), 0600), 0);

    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> readers = {
        {"read_file_bytes", [](const fs::path& p) { read_file_bytes(p); }},
        {"load_draft_content", [](const fs::path& p) { load_draft_content(p); }},
        {"ScriptFile::_load_template", [](const fs::path& p) { ScriptFile::_load_template(p); }},
        {"import_srt",
         [](const fs::path& p) { ScriptFile(1920, 1080).import_srt(p, "subtitles"); }},
        {"Catalogue::load_file", [](const fs::path& p) { Catalogue().load_file(p); }},
        {"CatalogueHarvester::add_catalogue_file",
         [](const fs::path& p) { CatalogueHarvester().add_catalogue_file(p); }},
    };
    for (const fs::path& path : {fifo, zero}) {
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(name + " of " + path.filename().string());
            EXPECT_THROW(read(path), Error);
        }
        CatalogueHarvester harvester;
        harvester.add_path(path);
        EXPECT_THAT(harvester.report().skipped,
                    ::testing::ElementsAre(HasSubstr("Not a regular file")));
    }
    EXPECT_THROW(DraftFolder(dir_ / "drafts").load_template("piped"), Error);
    // Nothing was put in place of the FIFO.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

#endif

}  // namespace
