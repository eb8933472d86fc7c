// Draft templates: the copies compiled into the library, the
// KESTRUM_ASSETS_DIR override, and the files on disk beside the programs.
#include "kestrum/assets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "kestrum/draft_folder.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/script_file.hpp"
#include "support/environment.hpp"
#include "support/errors.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kestrum::testing::message_of;

namespace {

// The stream state isn't checked, so a file that is missing or can't be opened reads as an empty
// string, not as an error. Binary mode keeps line endings as they are, which the byte-for-byte
// comparisons depend on.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is on disk before the
// next call looks for it. An existing file is replaced.
void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

using kestrum::testing::set_environment;

// The templates as they are in the source tree.
const fs::path kSourceAssets = fs::path(KESTRUM_FIXTURES_DIR) / ".." / ".." / "kestrum" / "assets";

// KESTRUM_ASSETS_DIR belongs to the whole process, so each test starts with it unset and hands
// back the caller's value afterwards. Files go into a folder of the test's own.
class AssetTemplatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Copied into a string at once, because the pointer from getenv may become invalid when
        // the variable is changed on the next line.
        if (const char* old = std::getenv("KESTRUM_ASSETS_DIR")) saved_ = old;
        set_environment("KESTRUM_ASSETS_DIR", std::nullopt);
        dir_ = fs::temp_directory_path() / ("kestrum_assets_test_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // An empty saved_ means the variable was not set before the test, and passing it on
        // removes the variable again.
        set_environment("KESTRUM_ASSETS_DIR", saved_);
        fs::remove_all(dir_);
    }
    // An override folder holding the given files.
    fs::path override_with(const std::string& content, const std::optional<std::string>& meta) {
        // Passing nullopt as meta leaves draft_meta_info.json out, which gives an incomplete
        // override. The variable is set last, and the folder is returned so that tests can build
        // the expected paths.
        fs::path folder = dir_ / "override";
        fs::create_directories(folder);
        write(folder / "draft_content_template.json", content);
        if (meta) write(folder / "draft_meta_info.json", *meta);
        set_environment("KESTRUM_ASSETS_DIR", folder.string());
        return folder;
    }

    std::optional<std::string> saved_;
    fs::path dir_;
};

TEST_F(AssetTemplatesTest, CompiledInCopiesAreTheSourceFilesByteForByte) {
    for (const auto& [key, file] : kestrum::ASSET_FILES) {
        std::string source = read(kSourceAssets / file);
        // Stops here if the source file could not be read; otherwise an empty string would be
        // compared with the compiled-in copy and the failure would point at the wrong side.
        ASSERT_FALSE(source.empty()) << file;
        EXPECT_EQ(kestrum::builtin_asset(key), source) << key;
        // Without an override the toolkit uses the compiled-in copy.
        EXPECT_EQ(kestrum::asset_text(key), source) << key;
    }
}

TEST_F(AssetTemplatesTest, UnknownNameIsAKeyErrorForEveryLookup) {
    // The name asked for is the beginning of a real key, so this also shows that a lookup needs
    // the whole name. All three functions must give the same text.
    const std::string expected =
        "Asset 'DRAFT_CONTENT' not found. Available assets: "
        "['DRAFT_CONTENT_TEMPLATE', 'DRAFT_META_TEMPLATE']";
    EXPECT_EQ(message_of<kestrum::KeyError>([] { kestrum::builtin_asset("DRAFT_CONTENT"); }),
              expected);
    EXPECT_EQ(message_of<kestrum::KeyError>([] { kestrum::asset_text("DRAFT_CONTENT"); }),
              expected);
    EXPECT_EQ(message_of<kestrum::KeyError>([] { kestrum::get_asset_path("DRAFT_CONTENT"); }),
              expected);
}

TEST_F(AssetTemplatesTest, OverrideFolderSuppliesTheTemplatesOfNewDrafts) {
    json content = json::parse(kestrum::builtin_asset("DRAFT_CONTENT_TEMPLATE"));
    // The extra key marks the template while leaving the rest of it usable, so its presence in the
    // new draft proves which copy was read.
    content["overridden"] = true;
    const std::string meta = "{\"draft_name\": \"from the override\"}";
    fs::path folder = override_with(content.dump(), meta);

    EXPECT_EQ(kestrum::get_asset_path("DRAFT_META_TEMPLATE"), folder / "draft_meta_info.json");
    kestrum::DraftFolder drafts(dir_);
    kestrum::ScriptFile doc = drafts.create_draft("demo", 1920, 1080);
    // The default of false turns a missing marker into a plain failed comparison.
    EXPECT_EQ(doc.content.value("overridden", false), true);
    EXPECT_EQ(read(dir_ / "demo" / "draft_meta_info.json"), meta);
}

TEST_F(AssetTemplatesTest, OverrideLackingATemplateFailsBeforeAReplacedDraftIsTouched) {
    // An existing draft that create_draft would replace.
    fs::create_directories(dir_ / "demo");
    write(dir_ / "demo" / "draft_content.json", "{\"mine\": 1}");
    // The content template is present and valid, so the missing meta file is the sole reason for
    // the failure.
    fs::path folder =
        override_with(std::string(kestrum::builtin_asset("DRAFT_CONTENT_TEMPLATE")), std::nullopt);
    const std::string missing = "Asset file '" + (folder / "draft_meta_info.json").string() +
                                "' does not exist";

    EXPECT_EQ(message_of<kestrum::FileNotFoundError>(
                  [] { kestrum::asset_text("DRAFT_META_TEMPLATE"); }),
              missing);
    kestrum::DraftFolder drafts(dir_);
    EXPECT_EQ(message_of<kestrum::FileNotFoundError>(
                  [&] { drafts.create_draft("demo", 1920, 1080, {.allow_replace = true}); }),
              missing);
    // The old content must survive even though replacing was allowed: both templates have to be
    // found before the existing folder is removed.
    EXPECT_EQ(read(dir_ / "demo" / "draft_content.json"), "{\"mine\": 1}");
}

TEST_F(AssetTemplatesTest, OverrideNamingNoFolderIsReportedNotIgnored) {
    fs::path nowhere = dir_ / "no such folder";
    set_environment("KESTRUM_ASSETS_DIR", nowhere.string());
    // Building a ScriptFile needs the content template. A set variable wins even when its folder
    // doesn't exist, with no quiet return to the compiled-in copy.
    EXPECT_EQ(message_of<kestrum::FileNotFoundError>(
                  [] { kestrum::ScriptFile doc(1920, 1080); }),
              "Asset file '" + (nowhere / "draft_content_template.json").string() +
                  "' does not exist");
}

TEST_F(AssetTemplatesTest, FilesOnDiskLieBesideTheProgramsNotInTheSourceTree) {
    // A build folder has the installed layout: <build>/tests/program and
    // <build>/share/kestrum/assets.
    fs::path path = kestrum::get_asset_path("DRAFT_CONTENT_TEMPLATE");
    EXPECT_EQ(path.parent_path(), kestrum::assets_dir());
    EXPECT_EQ(path.parent_path().filename(), "assets");
    // Three steps up from the file: assets, then kestrum, then share.
    EXPECT_EQ(path.parent_path().parent_path().parent_path().filename(), "share");
    // kSourceAssets contains \"..\" parts, so both paths are normalised first; compared as
    // written, they could differ while naming the same folder.
    EXPECT_NE(fs::weakly_canonical(path.parent_path()), fs::weakly_canonical(kSourceAssets));
    EXPECT_EQ(read(path), kestrum::builtin_asset("DRAFT_CONTENT_TEMPLATE"));
}

}  // namespace
