// The draft-name rules: which names every program of the pipeline accepts,
// how lengths are counted, the exporter's safe-name mapping and the key under
// which two drafts would write one video.
#include "kestrum/draft_names.hpp"

#include <gtest/gtest.h>

#include "support/draft_name_cases.hpp"

using namespace kestrum;

namespace {

TEST(DraftNames, EveryCaseOfTheTableWithBothWaysOfCounting) {
    for (const auto& c : test_support::draft_name_cases()) {
        SCOPED_TRACE(c.label);
        for (bool windows : {false, true}) {
            const auto expected = windows ? c.fault_windows : c.fault;
            const auto problem = check_draft_name(c.name, windows);
            ASSERT_EQ(problem.has_value(), expected.has_value()) << "windows " << windows;
            if (!problem) continue;
            EXPECT_EQ(problem->fault, *expected) << "windows " << windows;
            // Both wordings say something of their own and never hold the raw
            // control character.
            for (const std::string& text : {problem->english(), problem->chinese()}) {
                EXPECT_FALSE(text.empty());
                for (char ch : text) EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << text;
            }
        }
    }
}

TEST(DraftNames, MessagesNameWhatIsWrong) {
    EXPECT_EQ(*draft_name_problem("A:B"),
              "the draft name holds ':', which Windows does not allow in a folder name");
    EXPECT_EQ(*draft_name_problem("con.txt"), "the draft name CON is a device name on Windows");
    EXPECT_EQ(check_draft_name("a\x01"
                               "b")
                  ->detail,
              "U+0001");
    const auto long_name = check_draft_name(std::string(86 * 3, 'x'), false);
    ASSERT_TRUE(long_name);
    EXPECT_EQ(long_name->length, 86u * 3 + 4);
    EXPECT_EQ(long_name->english(),
              "the draft name is too long: its video's file name would be 262 bytes long (the "
              "limit is 255)");
    EXPECT_EQ(check_draft_name(std::string(252, 'a'), true)->chinese(),
              "草稿名太长：导出视频的文件名长 256 个 UTF-16 单位，上限为 255");
}

TEST(DraftNames, FileNameLengthInBytesOrUtf16Units) {
    struct Case {
        std::string text;
        std::size_t bytes, units;
    } cases[] = {
        {"abc", 3, 3},
        {"旅行", 6, 2},
        {"\xF0\x9F\x8E\xAC", 4, 2},  // outside the basic plane: a surrogate pair
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(file_name_length(c.text, false), c.bytes) << c.text;
        EXPECT_EQ(file_name_length(c.text, true), c.units) << c.text;
    }
}

TEST(DraftNames, ExportStemAndCollisionKey) {
    EXPECT_EQ(export_file_stem("a/b:c*?"), "a_b_c__");
    EXPECT_EQ(export_file_stem(" \u3000旅行\u00A0 "), "旅行");
    EXPECT_EQ(export_file_stem("   "), "");
    EXPECT_EQ(export_file_stem(" a b "), "a b");
    // A stray byte at an end is kept, not taken for a blank.
    EXPECT_EQ(trim_unicode_blanks(" \xE3\x80"), "\xE3\x80");

    // Drafts that would write one video share a key.
    EXPECT_EQ(export_name_key(" 旅行", true), export_name_key("旅行", true));
    EXPECT_EQ(export_name_key("Travel", true), export_name_key("TRAVEL", true));
    EXPECT_EQ(export_name_key("Ωmega", true), export_name_key("ωMEGA", true));
    EXPECT_EQ(export_name_key("a:b", true), export_name_key("a_b", true));
    EXPECT_NE(export_name_key("Travel", false), export_name_key("TRAVEL", false));
    EXPECT_NE(export_name_key("旅行1", true), export_name_key("旅行2", true));
    // Folding is one code point for one, as the file system's table is: "ß"
    // does not become "SS".
    EXPECT_NE(export_name_key("straße", true), export_name_key("STRASSE", true));
}

}  // namespace
