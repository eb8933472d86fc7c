// Catalogue records, the identifier rule, parameter parsing and lookup by name.
#include "kestrum/metadata/effect_meta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "support/errors.hpp"

using namespace kestrum;
using ::testing::HasSubstr;

namespace {

using kestrum::testing::message_of;

// A table type over a few rows that the editor's store gives in full, plus one
// name-only row, built the way the real tables are.
KESTRUM_EFFECT_ENUM(SampleTextIntro, AnimationMeta);

// Built once, on the first call, and kept through a pointer that is not freed, so no test can meet
// a destroyed table at exit. Row order matters: tests below expect these four rows as members 0 to
// 3.
const CatalogueTable<AnimationMeta>& SampleTextIntro::table() {
    static const auto* t = [] {
        auto* table = new CatalogueTable<AnimationMeta>("SampleTextIntro");
        table->add("冲屏位移",
                   std::make_shared<AnimationMeta>("冲屏位移", false, 0.5, "7078181271393800711",
                                                   "1643884", "fd73ffc26a3f02fa6d957a94b590623a"));
        table->add("打字机 I",
                   std::make_shared<AnimationMeta>("打字机 I", false, 0.5, "6724920249654710791",
                                                   "1644275", "7c7cfe92aa22a8e131c94d20f44e97df"));
        // Null record: the name can be looked up, but asking for the record fails. The third
        // argument names where the row came from, and the error for a duplicate identifier quotes
        // it.
        table->add("打字机 II", nullptr, "name list");
        table->add("报纸拼贴Ⅱ",
                   std::make_shared<AnimationMeta>("报纸拼贴Ⅱ", true, 1.5, "7449589619038884390",
                                                   "97255883", "f02f54523dc3088f4d86b2360009b795"));
        return table;
    }();
    return *t;
}

}  // namespace

// Each run of characters that cannot stand in an identifier becomes one "_", and those at the ends
// are dropped: "  -x- " gives "x", and "!!!" gives nothing at all. A leading digit gets a "_" in
// front.
TEST(MakeIdentifier, FollowsTheDisplayNameRule) {
    struct Case {
        const char* display;
        const char* identifier;
    } cases[] = {
        {"打字机 I", "打字机_I"},
        {"报纸拼贴Ⅱ", "报纸拼贴II"},  // Roman numeral sign folded last
        {"叠叠乐 Ⅵ", "叠叠乐_VI"},
        {"炸开 Ⅲ", "炸开_III"},
        {"1980", "_1980"},  // leading digit
        {"3D 만화", "_3D_만화"},
        {"3D空间", "_3D空间"},
        {"BOOM！", "BOOM"},  // trailing punctuation dropped
        {"彩虹-情人节", "彩虹_情人节"},
        {"Alice-Regular", "Alice_Regular"},
        {"晴天灿烂 ", "晴天灿烂"},        // trailing space
        {"抖动缩小  II", "抖动缩小_II"},  // a run of two spaces becomes one "_"
        {"开幕  II", "开幕_II"},
        {"ｾﾘﾌ太字", "セリフ太字"},                  // half-width katakana folded
        {"ZEN丸コ\u3099シック", "ZEN丸コ_シック"},  // combining sound mark left a "_"
        {"ZEN丸ゴシック", "ZEN丸ゴシック"},         // precomposed: kept
        {"8bit", "_8bit"},
        {"Kira游动", "Kira游动"},
        {"a_b", "a_b"},
        {"  -x- ", "x"},
        {"", ""},
        {"!!!", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(make_identifier(c.display), c.identifier) << c.display;
}

TEST(MakeIdentifier, MalformedUtf8DoesNotCrash) {
    // The literal is split after \xfe because a hex escape takes every hex digit that follows, and
    // "c" and "d" are hex digits. The two bad bytes together become a single "_".
    EXPECT_EQ(make_identifier(std::string("ab\xff\xfe"
                                          "cd")),
              "ab_cd");
}

// The key keeps "Ⅱ" as one character, merely in lower case, whereas make_identifier turns it into
// "II". That difference decides what from_name can find.
TEST(LookupKey, LowerCasesAndDropsSpacesAndUnderscores) {
    EXPECT_EQ(lookup_key("Hello World_X"), "helloworldx");
    EXPECT_EQ(lookup_key("报纸拼贴Ⅱ"), "报纸拼贴ⅱ");  // U+2161 lower-cases to U+2171
    EXPECT_EQ(lookup_key("打字机_I"), "打字机i");
    EXPECT_EQ(lookup_key("a\tb"), "a\tb");  // only U+0020 counts as a space
}

// Both sides are compared through lookup_key: the identifier "打字机_I" and each spelling listed here
// come down to "打字机i".
TEST(FromName, FindsAMemberUnderEachSpellingOfItsIdentifier) {
    for (const char* name : {"打字机 I", "打字机_I", "打字机_i", "打字机I", " 打字机 _ i"}) {
        SampleTextIntro m = SampleTextIntro::from_name(name);
        EXPECT_EQ(m.name(), "打字机_I") << name;
        EXPECT_EQ(m.display_name(), "打字机 I");
        EXPECT_EQ(m.value().resource_id, "6724920249654710791");
    }
    EXPECT_EQ(SampleTextIntro::from_name("报纸拼贴II").value().effect_id, "97255883");
}

// The identifier is "报纸拼贴II", whose key ends in the two letters "ii"; the display name's key ends
// in the single sign "ⅱ". They differ, so this member cannot be found by its own display name.
TEST(FromName, FailureReportsTheNormalisedName) {
    // The display name keeps its numeral sign, which the identifier folded.
    EXPECT_EQ(message_of<ValueError>([] { SampleTextIntro::from_name("报纸拼贴Ⅱ"); }),
              "Effect named '报纸拼贴ⅱ' not found");
    EXPECT_EQ(message_of<ValueError>([] { SampleTextIntro::from_name("No Such_Thing"); }),
              "Effect named 'nosuchthing' not found");
}

// Rows 0 and 1 both have the key "高清4k电影", rows 2 and 3 both "倒计时ii", so the lower index is
// returned even when the name given is exactly that of the later row. find_identifier skips the
// normalising and tells them apart.
TEST(FromName, EarlierRowWinsWhenIdentifiersNormaliseAlike) {
    CatalogueTable<EffectMeta> filters("Filters");
    filters.add("高清4K电影", nullptr);
    filters.add("高清4k电影", nullptr);
    filters.add("倒计时 II", nullptr);
    filters.add("倒计时II", nullptr);
    EXPECT_EQ(filters.from_name("高清4k电影"), 0u);
    EXPECT_EQ(filters.from_name("高清4K电影"), 0u);
    EXPECT_EQ(filters.from_name("倒计时II"), 2u);
    EXPECT_EQ(filters.find_identifier("高清4k电影"), 1u);  // exact identifiers stay distinct
    EXPECT_EQ(filters.find_identifier("倒计时II"), 3u);
}

TEST(CatalogueTable, RefusesADuplicateOrEmptyIdentifier) {
    CatalogueTable<EffectMeta> t("T");
    t.add("打字机 I", nullptr, "first");
    // Two display names can clash: "打字机 I" and "打字机_I" share the identifier "打字机_I". The message
    // names both sources so the two rows can be traced.
    EXPECT_THAT(message_of<ValueError>([&] { t.add("打字机_I", nullptr, "second"); }),
                AllOf(HasSubstr("打字机_I"), HasSubstr("first"), HasSubstr("second")));
    EXPECT_THAT(message_of<ValueError>([&] { t.add("!!", nullptr); }),
                HasSubstr("empty identifier"));
    // A refused row leaves nothing behind: the size is still 1, so index 1 is the first one out of
    // range.
    EXPECT_EQ(t.size(), 1u);
    EXPECT_THROW(t.identifier(1), IndexError);
}

TEST(EffectEnum, MembersKeepOrderAndCompareOnlyToThemselves) {
    auto members = SampleTextIntro::members();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name(), "冲屏位移");
    EXPECT_EQ(members[3].name(), "报纸拼贴II");
    EXPECT_EQ(members[1], SampleTextIntro::from_name("打字机 I"));
    EXPECT_FALSE(members[1] == members[2]);
    // member() wants the exact identifier and throws KeyError, while from_name() accepts looser
    // spellings and throws ValueError.
    EXPECT_EQ(SampleTextIntro::member("打字机_II"), members[2]);
    EXPECT_THROW(SampleTextIntro::member("打字机 II"), KeyError);  // display name, not identifier
    EXPECT_EQ(SampleTextIntro::table_name(), "SampleTextIntro");
}

TEST(EffectEnum, NameOnlyMemberExistsButCannotBuildARecord) {
    SampleTextIntro m = SampleTextIntro::from_name("打字机 II");
    EXPECT_EQ(m.name(), "打字机_II");
    EXPECT_FALSE(m.has_value());
    EXPECT_TRUE(SampleTextIntro::from_name("打字机 I").has_value());
    std::string message = message_of<ValueError>([&] { m.value(); });
    EXPECT_THAT(message, AllOf(HasSubstr("SampleTextIntro.打字机_II"), HasSubstr("catalogue file"),
                               HasSubstr("harvest")));
    EXPECT_EQ(message_of<ValueError>([&] { m.record(); }), message);
}

TEST(CatalogueTable, FillGivesANameOnlyRowItsRecordOnce) {
    CatalogueTable<MaskMeta> t("Masks");
    size_t heart = t.add("爱心", nullptr, "names");
    EXPECT_EQ(t.record_or_null(heart), nullptr);
    auto record = std::make_shared<MaskMeta>("爱心", "geometric_shape", "6794051276482023949",
                                             "636079", "0bf09fa1e3a32464fed4f71e49a8ab01", 1.115);
    t.fill(heart, record, "mine.jsonl:1");
    EXPECT_EQ(t.record(heart), record);
    EXPECT_EQ(t.source(heart), "mine.jsonl:1");
    // Refused although it is the very same record: a row can be filled once, so a later source
    // cannot replace a record already there.
    EXPECT_THROW(t.fill(heart, record, "again"), ValueError);
    EXPECT_DOUBLE_EQ(t.record(heart)->default_aspect_ratio * 0.5, 0.5575);
}

// Halves of a microsecond go to the even neighbour: 0.0000005 s is 0.5 and becomes 0, 0.0000015 s
// is 1.5 and becomes 2.
TEST(Durations, SecondsBecomeWholeMicrosecondsHalfToEven) {
    struct Case {
        double seconds;
        int64_t micros;
    } cases[] = {{0.5, 500000},  {2.267, 2267000}, {0.167, 167000},
                 {1.5, 1500000}, {6.92, 6920000},  {100.0, 100000000},
                 {0.0000005, 0}, {0.0000015, 2},   {60.0, 60000000}};
    for (const auto& c : cases) {
        EXPECT_EQ(AnimationMeta("a", false, c.seconds, "1", "2", "m").duration, c.micros)
            << c.seconds;
        EXPECT_EQ(TransitionMeta("t", false, "1", "2", "m", c.seconds, true).default_duration,
                  c.micros);
    }
    // NaN and infinity have no whole number, and 1e300 is finite but far beyond what int64_t
    // holds; converting one of these would be undefined behaviour, so the constructors have to
    // throw first.
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_THROW(AnimationMeta("a", false, bad, "1", "2", "m"), ValueError);
        EXPECT_THROW(TransitionMeta("t", false, "1", "2", "m", bad, true), ValueError);
    }
}

// --- parameters -------------------------------------------------------------

namespace {
EffectMeta three_params() {
    return EffectMeta("好吃", false, "7075218981442818596", "1626122",
                      "6a55240ce1f00f078b50fd5e34b5afd3",
                      {EffectParam("effects_adjust_vertical_shift", 0.5, 0.0, 1.0),
                       EffectParam("effects_adjust_horizontal_shift", 0.6, 0.3, 2.6),
                       EffectParam("effects_adjust_size", 0.05, 0.3, 2.0)});  // default below min
}
std::vector<double> values_of(const std::vector<EffectParamInstance>& v) {
    std::vector<double> out;
    for (const auto& p : v) out.push_back(p.value);
    return out;
}
}  // namespace

TEST(ParseParams, AbsentValuesKeepDefaultsWithIndicesInOrder) {
    EffectMeta meta = three_params();
    std::optional<ParamValues> inputs[] = {std::nullopt, ParamValues{},
                                           ParamValues{std::nullopt, std::nullopt}};
    for (const auto& input : inputs) {
        auto out = meta.parse_params(input);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(values_of(out), (std::vector<double>{0.5, 0.6, 0.05}));  // not clamped
        for (int64_t i = 0; i < 3; ++i) {
            EXPECT_EQ(out[i].index, i);
            // The cast compares the base part alone: it must equal the record's own parameter,
            // whatever index and value the instance adds.
            EXPECT_EQ(static_cast<const EffectParam&>(out[i]), meta.params[i]);
        }
    }
}

TEST(ParseParams, ConvertsTheSliderScaleToTheParameterRange) {
    EffectMeta meta = three_params();
    // The result is min + (max - min) * entry / 100: 50 in 0 to 1 gives 0.5, 0 in 0.3 to 2.6 gives
    // 0.3, and 100 in 0.3 to 2.0 gives 2.0. The comparison is exact, so different rounding in a
    // rewritten formula can fail it.
    EXPECT_EQ(values_of(meta.parse_params(ParamValues{50.0, 0.0, 100.0})),
              (std::vector<double>{0.5, 0.3, 2.0}));
    EXPECT_EQ(values_of(meta.parse_params(ParamValues{std::nullopt, 100.0})),
              (std::vector<double>{0.5, 2.6, 0.05}));
    // Entries beyond the parameter list are dropped without error.
    EXPECT_EQ(meta.parse_params(ParamValues{1, 2, 3, 4, 500}).size(), 3u);
    // A record without parameters yields nothing, whatever it is given.
    EffectMeta none("Lofi", false, "7252917861948068410", "17345060",
                    "8dd8889045e6c065177df791ddb3dfb8");
    EXPECT_TRUE(none.parse_params(ParamValues{150.0, -3.0}).empty());
}

TEST(ParseParams, RefusesEntriesOutsideZeroToHundred) {
    EffectMeta meta = three_params();
    EXPECT_EQ(message_of<ValueError>([&] { meta.parse_params(ParamValues{150.0}); }),
              "Invalid parameter value 150.000000 within effects_adjust_vertical_shift "
              "(default 0.5, range 0 to 1)");
    EXPECT_THAT(message_of<ValueError>([&] {
                    meta.parse_params(ParamValues{1.0, 100.5});
                }),
                HasSubstr("Invalid parameter value 100.500000 within "
                          "effects_adjust_horizontal_shift"));
    EXPECT_THAT(message_of<ValueError>([&] {
                    meta.parse_params(ParamValues{std::nullopt, std::nullopt, -1.0});
                }),
                HasSubstr("Invalid parameter value -1.000000 within effects_adjust_size"));
    // NaN compares false with both limits, so a test for "below 0 or above 100" alone would let it
    // through.
    EXPECT_THAT(message_of<ValueError>([&] { meta.parse_params(ParamValues{std::nan("")}); }),
                HasSubstr("Invalid parameter value"));
}

TEST(EffectParamInstance, ExportsItsKeysInOrderWithIntegerIndices) {
    // Only the third entry is set, so the default 0.05 and the value 2.0 differ in the output and
    // cannot be swapped unnoticed.
    auto out = three_params().parse_params(ParamValues{std::nullopt, std::nullopt, 100.0});
    EXPECT_EQ(
        out[2].export_json().dump(),
        R"({"default_value":0.05,"max_value":2.0,"min_value":0.3,"name":"effects_adjust_size",)"
        R"("parameterIndex":2,"portIndex":0,"value":2.0})");
    EXPECT_TRUE(out[0].export_json()["default_value"].is_number_float());
    EXPECT_TRUE(out[0].export_json()["parameterIndex"].is_number_integer());
}
