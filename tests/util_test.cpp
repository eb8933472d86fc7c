// Helpers of the draft document: field reading rules, class names and the
// atomic file write.
#include "kestrum/util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Sample {};

TEST(UtilTest, IntegerFieldsTakeTheIntegerPart) {
    struct Case {
        json value;
        int64_t expected;
    };
    const std::vector<Case> cases = {{29.97, 29}, {-29.97, -29}, {30, 30},  {30.0, 30},
                                     {true, 1},   {"42", 42},    {"-7", -7}};
    for (const auto& c : cases) {
        EXPECT_EQ(kestrum::json_to_int(c.value, "fps"), c.expected) << c.value.dump();
    }
    EXPECT_THROW(kestrum::json_to_int(json(nullptr), "fps"), kestrum::TypeError);
    EXPECT_THROW(kestrum::json_to_int(json::array(), "fps"), kestrum::TypeError);
    EXPECT_THROW(kestrum::json_to_int(json("29.97"), "fps"), kestrum::ValueError);
    EXPECT_THROW(kestrum::json_to_int(json(1e300), "fps"), kestrum::ValueError);
    EXPECT_THROW(kestrum::json_to_int(json("99999999999999999999"), "fps"), kestrum::ValueError);
}

TEST(UtilTest, TruthAndMembers) {
    for (const json& falsy : {json(nullptr), json(false), json(0), json(0.0), json(""),
                              json::array(), json::object()}) {
        EXPECT_FALSE(kestrum::json_truth(falsy)) << falsy.dump();
    }
    for (const json& truthy : {json(true), json(2), json("x"), json::array({0})}) {
        EXPECT_TRUE(kestrum::json_truth(truthy)) << truthy.dump();
    }
    json object = {{"a", 1}};
    EXPECT_EQ(kestrum::json_member(object, "a"), 1);
    try {
        kestrum::json_member(object, "duration");
        FAIL();
    } catch (const kestrum::KeyError& e) {
        EXPECT_STREQ(e.what(), "'duration'");
    }
    EXPECT_THROW(kestrum::json_member(json::array(), "a"), kestrum::TypeError);
}

TEST(UtilTest, ClassNamesAreShortForMessages) {
    EXPECT_EQ(kestrum::class_name_of<Sample>(), "Sample");
    EXPECT_EQ(kestrum::class_name_of(kestrum::ValueError("x")), "ValueError");
    EXPECT_EQ(kestrum::class_name_of<std::string>().substr(0, 12), "basic_string");
}

class AtomicWriteTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_write_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(AtomicWriteTest, ReplacesTheFileAndLeavesNothingElse) {
    fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "old");
    kestrum::write_file_atomically(target, "new\ntext");
    EXPECT_EQ(read(target), "new\ntext");
    kestrum::write_file_atomically(target, "a\nb", /*crlf=*/true);
    EXPECT_EQ(read(target), "a\r\nb");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, AWriteFailingHalfwayLeavesTheOldFileIntact) {
    fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "the old draft");
    std::string big(3 << 20, 'x');  // several blocks
    size_t written = 0;
    auto failing = [&](std::FILE* f, const char* data, size_t n) {
        if (written > 0) throw kestrum::Error("disk full");
        std::fwrite(data, 1, n, f);
        written += n;
    };
    EXPECT_THROW(kestrum::write_file_atomically(target, big, false, failing), kestrum::Error);
    EXPECT_GT(written, 0u) << "the writer failed part-way, not at once";
    EXPECT_EQ(read(target), "the old draft");
    EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(AtomicWriteTest, MissingFolderIsAnError) {
    EXPECT_THROW(kestrum::write_file_atomically(dir_ / "no" / "file.json", "x"), kestrum::Error);
}

}  // namespace
