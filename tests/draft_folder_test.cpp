// Drafts folder: listing, creating, removing, opening and duplicating drafts,
// and refusing names that reach outside the folder.
#include "kestrum/draft_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrum/assets.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/util.hpp"
#include "support/errors.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kestrum::DraftFolder;
using ::testing::UnorderedElementsAre;

namespace {

using kestrum::testing::message_of;

// Exercises the drafts folder on a real temporary directory and judges it by what is on disk
// afterwards: read compares file contents byte for byte, and listing compares whole trees. Drafts
// are created, saved, replaced, removed, opened and duplicated through DraftFolder, and the
// returned script documents are saved back to show where they write. Refusals are checked by exact
// message or by type, several together with proof that nothing was touched. Each test has its own
// root with the drafts folder one level below it.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Paths are relative and use forward slashes on every platform, and they are sorted because
// directory iteration has no defined order. Two listings can then be compared directly, but they
// cover names only, not file contents.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        names.push_back(fs::relative(e.path(), dir).generic_string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DraftFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The drafts folder sits inside root_ and is not root_ itself, which leaves room for
        // neighbours that a draft name must not be able to reach.
        root_ = fs::temp_directory_path() / ("kestrum_drafts_" + kestrum::new_uuid_hex());
        fs::create_directories(root_ / "drafts");
        drafts_ = root_ / "drafts";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    fs::path drafts_;
};

TEST_F(DraftFolderTest, MissingRootIsRefused) {
    EXPECT_EQ(message_of<kestrum::FileNotFoundError>([&] { DraftFolder(root_ / "nope"); }),
              "根文件夹 " + (root_ / "nope").string() + " 不存在");
}

TEST_F(DraftFolderTest, RootThatIsAFileIsATypedErrorAtOnce) {
    // Accepted, it would have failed later in the middle of listing or
    // creating drafts, with an error of the file-system library.
    fs::path file = root_ / "plain.txt";
    std::ofstream(file) << "not a folder";
    // Braces are needed here: with parentheses the statement would declare a variable called file
    // instead of constructing a folder from the path.
    EXPECT_EQ(message_of<kestrum::FileNotFoundError>([&] { DraftFolder{file}; }),
              "根文件夹 " + file.string() + " 不是文件夹");
    EXPECT_EQ(read(file), "not a folder");
}

TEST_F(DraftFolderTest, ListsSubfoldersOnly) {
    fs::create_directories(drafts_ / kestrum::utf8_to_path("甲"));
    fs::create_directories(drafts_ / "b");
    std::ofstream(drafts_ / "file.txt") << "x";
    DraftFolder folder(drafts_);
    // The name comes back as UTF-8 text whatever the native path encoding is, and the order of
    // drafts is left open.
    EXPECT_THAT(folder.list_drafts(), UnorderedElementsAre("甲", "b"));
    EXPECT_TRUE(folder.has_draft("b"));
    // Names must match exactly, even where the file system itself ignores case.
    EXPECT_FALSE(folder.has_draft("B"));
    EXPECT_FALSE(folder.has_draft("file.txt"));
}

TEST_F(DraftFolderTest, CreateWritesOnlyTheMetaFileUntilSave) {
    DraftFolder folder(drafts_);
    kestrum::ScriptFile doc = folder.create_draft("demo", 1080, 1920, {.fps = 60});
    // The content file is absent until save, so a draft that was created but not saved has only
    // its meta file, a byte copy of the template.
    EXPECT_EQ(listing(drafts_), (std::vector<std::string>{"demo", "demo/draft_meta_info.json"}));
    EXPECT_EQ(read(drafts_ / "demo" / "draft_meta_info.json"),
              read(kestrum::get_asset_path("DRAFT_META_TEMPLATE")));
    EXPECT_EQ(doc.fps, 60);
    EXPECT_TRUE(doc.maintrack_adsorb);
    doc.save();
    json saved = json::parse(read(drafts_ / "demo" / "draft_content.json"));
    EXPECT_EQ(saved["canvas_config"]["width"], 1080);
    EXPECT_EQ(saved["fps"], 60);
}

TEST_F(DraftFolderTest, ExistingDraftIsKeptUnlessReplacingIsAllowed) {
    DraftFolder folder(drafts_);
    fs::create_directories(drafts_ / "demo");
    std::ofstream(drafts_ / "demo" / "keep.txt") << "precious";
    // Replacing is off unless asked for, and the refusal must come before anything in the old
    // folder is removed.
    EXPECT_EQ(message_of<kestrum::Error>([&] { folder.create_draft("demo", 1920, 1080); }),
              "草稿文件夹 demo 已存在且不允许覆盖");
    EXPECT_EQ(read(drafts_ / "demo" / "keep.txt"), "precious");
    folder.create_draft("demo", 1920, 1080, {.allow_replace = true});
    // Replacing starts over with an empty folder: keep.txt is gone and nothing of the old draft is
    // merged in.
    EXPECT_EQ(listing(drafts_), (std::vector<std::string>{"demo", "demo/draft_meta_info.json"}));
}

TEST_F(DraftFolderTest, NamesReachingOutsideAreRefusedBeforeAnythingChanges) {
    DraftFolder folder(drafts_);
    fs::create_directories(root_ / "outside");
    // With a content file in place, "../outside" would open as a template if the name were let
    // through, so a refusal cannot be mistaken for a missing file.
    std::ofstream(root_ / "outside" / "draft_content.json") << "{}";
    // An existing source draft, so that duplicating from "real" can fail only because of the
    // target name.
    fs::create_directories(drafts_ / "real");
    const auto before_root = listing(root_);
    // The list covers the empty name, the folder itself and its parent, an absolute path, both
    // kinds of separator and a drive prefix. Backslash and drive forms are refused on every
    // platform, also where they would be legal file names.
    for (const std::string& name :
         {std::string(""), std::string("."), std::string(".."), std::string("../outside"),
          (root_ / "outside").string(), std::string("a/b"), std::string("a\\b"), std::string("C:x"),
          std::string("/")}) {
        SCOPED_TRACE(name);
        // Replacing is allowed in these calls so that the "already exists" refusal cannot hide a
        // name that was accepted.
        EXPECT_THROW(folder.create_draft(name, 1920, 1080, {.allow_replace = true}),
                     kestrum::ValueError);
        EXPECT_THROW(folder.remove(name), kestrum::ValueError);
        EXPECT_THROW(folder.load_template(name), kestrum::ValueError);
        EXPECT_THROW(folder.duplicate_as_template("real", name, true), kestrum::ValueError);
        EXPECT_THROW(folder.duplicate_as_template(name, "copy", true), kestrum::ValueError);
    }
    EXPECT_EQ(listing(root_), before_root);
}

TEST_F(DraftFolderTest, RemoveAndMissingDrafts) {
    DraftFolder folder(drafts_);
    folder.create_draft("gone", 1920, 1080);
    folder.remove("gone");
    EXPECT_FALSE(fs::exists(drafts_ / "gone"));
    EXPECT_EQ(message_of<kestrum::Error>([&] { folder.remove("gone"); }), "草稿文件夹 gone 不存在");
    EXPECT_EQ(message_of<kestrum::Error>([&] { folder.load_template("gone"); }),
              "草稿文件夹 gone 不存在");
    // Duplicating words the missing source differently from remove and load_template, which share
    // one message.
    EXPECT_EQ(message_of<kestrum::Error>([&] { folder.duplicate_as_template("gone", "x"); }),
              "模板草稿 gone 不存在");
    // A draft folder without a content file fails with the file system's error.
    fs::create_directories(drafts_ / "empty");
    EXPECT_THROW(folder.load_template("empty"), kestrum::FileNotFoundError);
}

TEST_F(DraftFolderTest, TemplatesOpenInPlaceAndThroughTheFallbackReader) {
    DraftFolder plain(drafts_);
    kestrum::ScriptFile doc = plain.create_draft("tpl", 1920, 1080);
    // A value set by the test, so that finding it after loading proves the stored content was
    // decoded and not replaced by a new draft.
    doc.duration = 7;
    doc.save();
    const std::string content = read(drafts_ / "tpl" / "draft_content.json");
    // Stored in a form that is not plain JSON: reversed bytes.
    std::string reversed(content.rbegin(), content.rend());
    std::ofstream(drafts_ / "tpl" / "draft_content.json", std::ios::binary) << reversed;
    EXPECT_THROW(plain.load_template("tpl"), kestrum::DraftContentLoadFailed);
    // Returning a string leaves the parsing to the loader. The reader belongs to the folder
    // object, which is why the plain folder fails on the same file.
    DraftFolder reading(drafts_, [](const std::string& bytes) -> kestrum::FallbackResult {
        return std::string(bytes.rbegin(), bytes.rend());
    });
    kestrum::ScriptFile loaded = reading.load_template("tpl");
    EXPECT_EQ(loaded.duration, 7);
    // A template opens in place: its save path is the file it was read from, so saving overwrites
    // the encoded form.
    EXPECT_EQ(loaded.save_path, drafts_ / "tpl" / "draft_content.json");
    loaded.save();
    EXPECT_EQ(read(drafts_ / "tpl" / "draft_content.json"), content) << "saved back as plain JSON";
}

TEST_F(DraftFolderTest, DuplicateCopiesOrMergesAndOpensTheCopy) {
    DraftFolder folder(drafts_);
    kestrum::ScriptFile doc = folder.create_draft("tpl", 1920, 1080);
    doc.save();
    std::ofstream(drafts_ / "tpl" / "extra.txt") << "from template";
    kestrum::ScriptFile copy = folder.duplicate_as_template("tpl", "copy");
    EXPECT_EQ(copy.save_path, drafts_ / "copy" / "draft_content.json");
    EXPECT_EQ(read(drafts_ / "copy" / "draft_meta_info.json"),
              read(drafts_ / "tpl" / "draft_meta_info.json"));
    // Here too an existing target is refused by default, this time under the new draft's name.
    EXPECT_EQ(message_of<kestrum::Error>([&] { folder.duplicate_as_template("tpl", "copy"); }),
              "新草稿 copy 已存在且不允许覆盖");
    std::ofstream(drafts_ / "copy" / "mine.txt") << "only in target";
    std::ofstream(drafts_ / "copy" / "extra.txt") << "changed";
    // Duplicating over a draft merges, unlike create_draft, which clears the folder. Files the
    // template also has are overwritten, so extra.txt goes from "changed" back to "from template",
    // while mine.txt exists only in the target and stays.
    folder.duplicate_as_template("tpl", "copy", true);
    EXPECT_EQ(read(drafts_ / "copy" / "extra.txt"), "from template");
    EXPECT_EQ(read(drafts_ / "copy" / "mine.txt"), "only in target");
}

}  // namespace
