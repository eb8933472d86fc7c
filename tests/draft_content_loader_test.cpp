// Reading draft content files (plain JSON, the caller's fallback reader) and
// finding the draft templates.
#include "kestrum/draft_content_loader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kestrum/assets.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/util.hpp"
#include "support/environment.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using kestrum::DraftContentLoadFailed;
using kestrum::FallbackResult;
using testing::HasSubstr;

namespace {

// Feeds files with chosen bytes to the draft content loader and checks which of three ways each
// takes: plain JSON is returned directly, other content goes to the caller's fallback reader, and
// what neither can supply ends in a typed error. The fixture gives each test a folder of its own,
// where write places the input and returns its path for the loader. The asset tests at the end
// need no fixture; they look up the draft templates and pass them through the same loader.
class LoaderTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fresh id in the name keeps tests running at the same time out of each other's folders.
        dir_ = fs::temp_directory_path() / ("kestrum_loader_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the path is handed on. Binary mode stops line-end translation
        // from altering the bytes.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }

    fs::path dir_;
};

const std::string kBom = "\xEF\xBB\xBF";

TEST_F(LoaderTest, PlainJsonIsReadWithMemberOrderKeptAndFallbackNotCalled) {
    fs::path p = write("c.json", R"({"z": 1, "a": 2.5, "名": "值"})");
    int calls = 0;
    json content = kestrum::load_draft_content(p, [&](const std::string&) -> FallbackResult {
        ++calls;
        return json::object();
    });
    // "z" before "a" shows that file order survives, as sorted keys would swap them. The
    // comparison is on the compact dump, so the spaces of the input are gone.
    EXPECT_EQ(content.dump(), R"({"z":1,"a":2.5,"名":"值"})");
    EXPECT_TRUE(content["z"].is_number_integer());
    EXPECT_TRUE(content["a"].is_number_float());
    EXPECT_EQ(calls, 0);
}

TEST_F(LoaderTest, NonPlainContentWithoutFallbackFailsWithFirstMessageAndCause) {
    // A byte-order mark, bytes that are not UTF-8, truncated JSON, and
    // plain garbage all count as "not plain JSON".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"bom", kBom + R"({"a": 1})"},
        {"latin1", "{\"a\": \"caf\xE9\"}"},
        {"truncated", R"({"a": [1, 2)"},
        {"garbage", "\x01\x02\x03 binary"},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        fs::path p = write(name, bytes);
        try {
            kestrum::load_draft_content(p);
            // FAIL returns from the whole test, so the first input that is wrongly accepted also
            // ends the loop.
            FAIL() << "no error";
        } catch (const DraftContentLoadFailed& e) {
            EXPECT_EQ(std::string(e.what()),
                      "草稿内容 '" + p.string() +
                          "' 不是合法的明文 JSON；如需读取本机特殊格式草稿，请通过 "
                          "DraftFolder(..., fallback_loader=...) 提供后备读取器");
            // The message is the same for all five inputs; the cause is what carries the
            // underlying failure.
            EXPECT_TRUE(e.cause());
        }
    }
}

TEST_F(LoaderTest, FallbackResultsAreUsedParsedOrRefusedByType) {
    fs::path p = write("c.bin", kBom + R"({"a": 1})");
    const std::string path = p.string();
    std::string seen;
    // A JSON object is used as it came.
    json got = kestrum::load_draft_content(p, [&](const std::string& bytes) -> FallbackResult {
        seen = bytes;
        // The inner pair starts with a string, so this builds the object {"from": "object"} and
        // not a list.
        return json{{"from", "object"}};
    });
    EXPECT_EQ(got, (json{{"from", "object"}}));
    EXPECT_EQ(seen, kBom + R"({"a": 1})") << "the fallback gets the raw bytes";
    // A text is parsed.
    got = kestrum::load_draft_content(
        p, [](const std::string&) -> FallbackResult { return std::string(R"({"b": [1]})"); });
    EXPECT_EQ(got, (json{{"b", {1}}}));

    struct Refusal {
        const char* name;
        FallbackResult result;
        std::string message;
    };
    // The bytes entry holds "{}", which would parse if it were taken as text, so its refusal can
    // only come from its type. The list is valid JSON too, but not an object. Only the last entry
    // has an accepted type and fails on its content.
    const std::vector<Refusal> refusals = {
        {"bytes", kestrum::FallbackBytes{"{}"},
         "fallback_loader 为草稿内容 '" + path + "' 返回了错误类型 'bytes'；仅支持 str 或 dict"},
        {"list", json::array({1}),
         "fallback_loader 为草稿内容 '" + path + "' 返回了错误类型 'list'；仅支持 str 或 dict"},
        {"bad text", std::string("{nope"),
         "fallback_loader 为草稿内容 '" + path + "' 返回的字符串不是合法 JSON"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        try {
            kestrum::load_draft_content(p, [&](const std::string&) { return r.result; });
            FAIL() << "no error";
        } catch (const DraftContentLoadFailed& e) {
            EXPECT_EQ(std::string(e.what()), r.message);
        }
    }
}

TEST_F(LoaderTest, FailingFallbackGivesSecondMessageWithItsFailureAsCause) {
    fs::path p = write("c.bin", "not json");
    int calls = 0;
    try {
        kestrum::load_draft_content(p, [&](const std::string&) -> FallbackResult {
            ++calls;
            throw std::runtime_error("decoder broke");
        });
        FAIL() << "no error";
    } catch (const DraftContentLoadFailed& e) {
        EXPECT_EQ(std::string(e.what()),
                  "fallback_loader 处理草稿内容 '" + p.string() + "' 时失败");
        ASSERT_TRUE(e.cause());
        try {
            // Rethrowing brings the stored exception back with its own type, so the handler below
            // sees the very error the fallback threw. Any other type would escape the test and
            // fail it.
            e.rethrow_cause();
        } catch (const std::runtime_error& cause) {
            EXPECT_STREQ(cause.what(), "decoder broke");
        }
    }
    EXPECT_EQ(calls, 1);
}

TEST_F(LoaderTest, MissingFileAndDeepNestingAreTypedErrors) {
    // A missing file has its own error type, apart from content that was read but could not be
    // used.
    EXPECT_THROW(kestrum::load_draft_content(dir_ / "missing.json"), kestrum::FileNotFoundError);
    // Nesting far beyond the limit is refused before parsing (no recursion).
    std::string deep(100000, '[');
    // The brackets balance, so this is well-formed JSON and depth is the only ground for refusing
    // it.
    fs::path p = write("deep.json", deep + std::string(100000, ']'));
    EXPECT_THROW(kestrum::load_draft_content(p), DraftContentLoadFailed);
    // At the limit it is read.
    std::string ok =
        std::string(kestrum::kMaxContentDepth, '[') + std::string(kestrum::kMaxContentDepth, ']');
    EXPECT_NO_THROW(kestrum::load_draft_content(write("ok.json", ok)));
    // Brackets inside strings do not count.
    EXPECT_NO_THROW(kestrum::load_draft_content(
        write("s.json", "{\"a\": \"" + std::string(5000, '[') + "\\\"\"}")));
}

TEST(AssetsTest, TemplatesAreFoundAndHoldWhatDraftsNeed) {
    fs::path content_path = kestrum::get_asset_path("DRAFT_CONTENT_TEMPLATE");
    fs::path meta_path = kestrum::get_asset_path("DRAFT_META_TEMPLATE");
    EXPECT_EQ(content_path.filename(), "draft_content_template.json");
    EXPECT_EQ(meta_path.filename(), "draft_meta_info.json");
    json content = kestrum::load_draft_content(content_path);
    // A fatal check, because the member lookups below would throw on anything but an object.
    ASSERT_TRUE(content.is_object());
    EXPECT_TRUE(content.at("config").is_object());
    for (const char* key : {"fps", "duration", "canvas_config", "materials", "tracks"}) {
        EXPECT_TRUE(content.contains(key)) << key;
    }
    EXPECT_TRUE(kestrum::load_draft_content(meta_path).is_object());
}

TEST(AssetsTest, UnknownKeyIsAKeyErrorListingBothKeys) {
    try {
        // The lookup name is the upper-case key, not the file's base name, so this near miss must
        // be refused.
        kestrum::get_asset_path("draft_content_template");
        FAIL() << "no error";
    } catch (const kestrum::KeyError& e) {
        EXPECT_STREQ(e.what(),
                     "Asset 'draft_content_template' not found. Available assets: "
                     "['DRAFT_CONTENT_TEMPLATE', 'DRAFT_META_TEMPLATE']");
    }
}

TEST(AssetsTest, FolderIsNotTakenFromTheWorkingFolderAndMissingFileIsReported) {
    fs::path before = kestrum::get_asset_path("DRAFT_META_TEMPLATE");
    fs::path cwd = fs::current_path();
    fs::current_path(fs::temp_directory_path());
    // The path must equal the one obtained before the move, which it would not if the folder were
    // resolved against the current one.
    EXPECT_EQ(kestrum::get_asset_path("DRAFT_META_TEMPLATE"), before);
    fs::current_path(cwd);

    fs::path empty = fs::temp_directory_path() / ("kestrum_assets_" + kestrum::new_uuid_hex());
    fs::create_directories(empty);
    // Lookups have already succeeded in this process, so this also shows that the folder is worked
    // out again on a later call and not fixed by the first.
    kestrum::testing::set_environment("KESTRUM_ASSETS_DIR", kestrum::path_to_utf8(empty));
    try {
        kestrum::get_asset_path("DRAFT_META_TEMPLATE");
        // Unlike FAIL, this does not return, so the variable and the folder are still cleaned up
        // below.
        ADD_FAILURE() << "no error";
    } catch (const kestrum::FileNotFoundError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Asset file '" + (empty / "draft_meta_info.json").string() + "' does not exist");
    }
    kestrum::testing::set_environment("KESTRUM_ASSETS_DIR", std::nullopt);
    fs::remove_all(empty);
}

}  // namespace
