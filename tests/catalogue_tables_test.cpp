// The shipped catalogue tables: counts, rows given in full, table order, lookup
// cases and the refusal of name-only members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>

#include "kestrum/ids.hpp"
#include "kestrum/metadata.hpp"
#include "kestrum/util.hpp"
#include "support/environment.hpp"

using namespace kestrum;
using ::testing::HasSubstr;

namespace {

// The tables must not pick up a user catalogue file of whoever runs the tests.
// An empty variable names no file at all. Windows keeps no empty variable, so
// there the default folder (the roaming application data) is one that does not exist.
const bool no_user_catalogue = [] {
#ifdef _WIN32
    // The folder is only named and not created. The fresh id makes it practically certain that no
    // catalogue file is waiting there.
    kestrum::testing::set_environment(
        "APPDATA", path_to_utf8(std::filesystem::temp_directory_path() /
                                ("kestrum_no_catalogue_" + new_uuid_hex())));
#endif
    // This has to happen before the first use of the global catalogue, which reads the user file
    // then. The initializer of a namespace-scope variable does that before any test body runs.
    kestrum::testing::set_environment(kCatalogueEnvironmentVariable, "");
    // The value itself has no use; it gives the variable something to hold so that the lambda runs
    // as its initializer.
    return true;
}();

// Gives the message of the ValueError that f throws, or a fixed text when f throws nothing, so
// that a missing error shows up as a mismatch. Exceptions of other types pass through to the test
// framework.
std::string value_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no ValueError)";
}

// Collects the names by position, so the result can be used to check the order of a table as well
// as its content.
std::vector<std::string> display_names(const CatalogueTableBase& t) {
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size(); ++i) out.push_back(t.display_name(i));
    return out;
}

}  // namespace

TEST(CatalogueTables, MemberCountsOfTheCompletelyListedTables) {
    // Counts include name-only members. Tables that are not listed completely, such as FilterType
    // and FontType, are left out because their size is not fixed by this test.
    std::map<std::string, size_t> expected = {
        {"IntroType", 155},
        {"OutroType", 124},
        {"GroupAnimationType", 123},
        {"TextIntro", 145},
        {"TextOutro", 97},
        {"TextLoopAnim", 93},
        {"AudioSceneEffectType", 85},
        {"ToneEffectType", 57},
        {"SpeechToSongType", 6},
        {"MaskType", 6},
        {"MixModeType", 10},
    };
    for (const auto& [name, count] : expected)
        EXPECT_EQ(Catalogue::global().table(name).size(), count) << name;
    // Through the table types as well.
    EXPECT_EQ(IntroType::size(), 155u);
    EXPECT_EQ(ToneEffectType::members().size(), 57u);
    EXPECT_EQ(MaskType::members().back().name(), "星形");
}

TEST(CatalogueTables, ShipsExactlyTheSixtyTwoRowsGivenInFullWithWellFormedIdentifiers) {
    size_t usable = 0;
    // regex_match has to match the whole text, so these patterns fix the length as well as the
    // characters. Resource identifiers have exactly 19 digits, while effect identifiers vary:
    // 34176967 has 8 and 7127828208690433311 has 19.
    const std::regex nineteen_digits("[0-9]{19}"), digits("[0-9]{6,19}"), md5("[0-9a-f]{32}");
    for (CatalogueTableBase* t : Catalogue::global().tables()) {
        usable += Catalogue::usable_count(*t);
        for (size_t i = 0; i < t->size(); ++i) {
            auto row = Catalogue::row_json(*t, i);
            if (!t->has_record(i)) {
                // A name-only row has no identifier columns, so the loop moves on before reading
                // them.
                EXPECT_EQ(row.size(), 2u) << row.dump();  // table and display name only
                continue;
            }
            EXPECT_TRUE(std::regex_match(row["resource_id"].get<std::string>(), nineteen_digits))
                << row.dump();
            EXPECT_TRUE(std::regex_match(row["effect_id"].get<std::string>(), digits))
                << row.dump();
            EXPECT_TRUE(std::regex_match(row["md5"].get<std::string>(), md5)) << row.dump();
        }
    }
    // Summed over every table. Shipping another full row means changing this number too.
    EXPECT_EQ(usable, 62u);
}

TEST(CatalogueTables, TellingRowsCarryTheirRecordsExactly) {
    // Kira游动 exists in both tables with different identifiers, so a member name is unique only
    // within its table.
    const AnimationMeta& kira_in = IntroType::member("Kira游动").value();
    const AnimationMeta& kira_out = OutroType::member("Kira游动").value();
    EXPECT_EQ(kira_in, AnimationMeta("Kira游动", false, 2.267, "7311984593387655731", "34176967",
                                     "05daa2cb2b53e1830a0e657ede749daf"));
    // The record is built from 2.267 seconds and holds whole microseconds, here 2267000.
    EXPECT_EQ(kira_in.duration, 2267000);
    EXPECT_EQ(kira_out.resource_id, "7312343337199997450");
    EXPECT_EQ(IntroType::member("快速翻页").value().duration, 167000);
    // The member name uses the two letters "II", while the title keeps the single character "Ⅱ" of
    // the display name. The two must not be swapped in a lookup.
    EXPECT_EQ(IntroType::member("报纸拼贴II").value().title, "报纸拼贴Ⅱ");
    EXPECT_EQ(GroupAnimationType::member("动感摇晃II").value().duration, 100000000);
    EXPECT_EQ(TextLoopAnim::member("彩虹_情人节").value().effect_id, "1012617");

    // A name that starts with a digit takes a leading "_" as a member name, since an identifier
    // cannot begin with a digit; _1980 and _8bit below follow the same rule.
    const TransitionMeta& space = TransitionType::member("_3D空间").value();
    EXPECT_EQ(space.default_duration, 1500000);
    EXPECT_TRUE(space.is_overlap);
    EXPECT_FALSE(TransitionType::member("中心旋转").value().is_overlap);

    const MaskMeta& heart = MaskType::member("爱心").value();
    EXPECT_EQ(heart.resource_type, "geometric_shape");
    EXPECT_DOUBLE_EQ(heart.default_aspect_ratio, 1.115);
    EXPECT_DOUBLE_EQ(0.5 * heart.default_aspect_ratio, 0.5575);  // width of a heart of height 0.5
    EXPECT_EQ(MaskType::member("矩形").value().resource_type, "rectangle");

    const EffectMeta& tasty = VideoCharacterEffectType::member("好吃").value();
    // Has to hold before element 1 is read below.
    ASSERT_EQ(tasty.params.size(), 5u);
    // The arguments are name, default, minimum and maximum. Here the default is 0.6 in a range
    // from 0.3 to 2.6, so neither a minimum of 0 nor a maximum of 1 may be assumed; the next check
    // has a range up to 100.
    EXPECT_EQ(tasty.params[1], EffectParam("effects_adjust_horizontal_shift", 0.6, 0.3, 2.6));
    EXPECT_EQ(VideoSceneEffectType::member("动态侦测").value().params[0],
              EffectParam("effects_adjust_speed", 55.0, 0.0, 100.0));
    EXPECT_EQ(FilterType::member("电影柔光").value().params,
              std::vector<EffectParam>{EffectParam("intensity", 0.18, 0.0, 1.0)});
    EXPECT_EQ(FilterType::member("_1980").value().effect_id, "7127828208690433311");
    EXPECT_EQ(AudioSceneEffectType::member("_8bit").value().params[2].name,
              "change_voice_param_strength");
    EXPECT_EQ(ToneEffectType::member("大叔").value().params[0],
              EffectParam("音调", 0.834, 0.0, 1.0));
    EXPECT_EQ(FontType::member("Alice_Regular").value().name, "Alice-Regular");
    EXPECT_EQ(FontType::member("_3D_만화").value().resource_id, "6841117833447870990");
}

TEST(CatalogueTables, CompleteTablesKeepTheirListedOrder) {
    EXPECT_EQ(display_names(MaskType::table()),
              (std::vector<std::string>{"线性", "镜面", "圆形", "矩形", "爱心", "星形"}));
    EXPECT_EQ(display_names(MixModeType::table()),
              (std::vector<std::string>{"正片叠底", "颜色减淡", "颜色加深", "线性加深", "柔光",
                                        "强光", "滤色", "叠加", "变亮", "变暗"}));
    EXPECT_EQ(display_names(SpeechToSongType::table()),
              (std::vector<std::string>{"Lofi", "民谣", "嘻哈", "爵士", "节奏蓝调", "雷鬼"}));
    // The members of this table share one md5, so an md5 cannot serve to tell rows apart.
    for (const auto& m : SpeechToSongType::members())
        EXPECT_EQ(m.value().md5, "8dd8889045e6c065177df791ddb3dfb8");
    // The tone table keeps its own order, not code-point order.
    EXPECT_EQ(ToneEffectType::members()[0].name(), "台湾小哥");
    EXPECT_EQ(ToneEffectType::members()[7].name(), "大叔");
    EXPECT_EQ(ToneEffectType::members()[14].name(), "TVB女声");
}

TEST(CatalogueTables, FreeRowsComeFirstThenMembersOnlyEachInCodePointOrder) {
    // Rows per table that the editor marks members-only.
    std::map<std::string, size_t> vip = {
        {"IntroType", 117},
        {"OutroType", 103},
        {"GroupAnimationType", 16},
        {"TextIntro", 78},
        {"TextOutro", 46},
        {"TextLoopAnim", 52},
        {"AudioSceneEffectType", 73},
        {"SpeechToSongType", 4},
    };
    // Compares the raw UTF-8 bytes through char8_t, which is unsigned, so bytes of non-ASCII
    // characters sort after ASCII ones.
    auto by_code_point = [](const std::string& a, const std::string& b) {
        return std::u8string_view(reinterpret_cast<const char8_t*>(a.data()), a.size()) <
               std::u8string_view(reinterpret_cast<const char8_t*>(b.data()), b.size());
    };  // UTF-8 byte order is code-point order
    for (const auto& [name, vip_count] : vip) {
        const CatalogueTableBase& t = Catalogue::global().table(name);
        auto names = display_names(t);
        // The free rows fill the positions below this number. IntroType has 155 members with 117
        // members-only, so positions 0 to 37 are free and the second group starts at 38.
        size_t free_count = names.size() - vip_count;
        // The two groups are checked separately because the order starts afresh at free_count; one
        // check over the whole table would fail at that border.
        EXPECT_TRUE(std::is_sorted(names.begin(), names.begin() + free_count, by_code_point))
            << name;
        EXPECT_TRUE(std::is_sorted(names.begin() + free_count, names.end(), by_code_point)) << name;
        for (size_t i = 0; i < t.size(); ++i) {
            if (!t.has_record(i)) continue;
            // The flag is known only for rows with a record, and there it must agree with the
            // position. For name-only rows the position is the only sign of the group.
            EXPECT_EQ(Catalogue::row_json(t, i)["is_vip"].get<bool>(), i >= free_count)
                << name << " " << t.display_name(i);
        }
    }
}

TEST(CatalogueLookup, FromNameCasesOfTheShippedTables) {
    EXPECT_EQ(TextIntro::from_name("打字机 I").value().resource_id, "6724920249654710791");
    EXPECT_EQ(TextOutro::from_name("打字机 I").value().resource_id, "6763469696260903435");
    EXPECT_EQ(IntroType::from_name("报纸拼贴II").value().effect_id, "97255883");
    // from_name compares with member names, not display names, so the title spelled with "Ⅱ" is
    // not found. The message shows "ⅱ" because the name is lower-cased before the lookup and is
    // reported in that form.
    EXPECT_EQ(value_error_of([] { IntroType::from_name("报纸拼贴Ⅱ"); }),
              "Effect named '报纸拼贴ⅱ' not found");
    EXPECT_NE(IntroType::from_name("Kira游动").value().resource_id,
              OutroType::from_name("Kira游动").value().resource_id);

    // The member name is in full-width characters and the display name in half-width ones. Only
    // the first is accepted by from_name, as the next check shows.
    EXPECT_EQ(FontType::from_name("セリフ太字").display_name(), "ｾﾘﾌ太字");
    EXPECT_EQ(value_error_of([] { FontType::from_name("ｾﾘﾌ太字"); }),
              "Effect named 'ｾﾘﾌ太字' not found");
    EXPECT_EQ(FontType::from_name("ZEN丸コ_シック").display_name(), "ZEN丸コ\u3099シック");

    // Display names with odd spacing.
    EXPECT_EQ(FilterType::from_name("晴天灿烂").display_name(), "晴天灿烂 ");
    // A space in the given name matches "_" in the member name.
    EXPECT_EQ(TransitionType::from_name("抖动缩小 II").name(), "抖动缩小_II");
    EXPECT_EQ(VideoSceneEffectType::from_name("开幕_II").display_name(), "开幕  II");

    // Identifiers that normalise alike: the earlier row wins.
    EXPECT_EQ(FilterType::from_name("高清4k电影").name(), "高清4K电影");
    // "倒计时II" and "倒计时_II" become equal once "_" is ignored, so from_name gives the earlier row
    // even though the other one is spelled exactly as asked. member(), used in the next line,
    // takes the exact name and reaches the later row.
    EXPECT_EQ(VideoSceneEffectType::from_name("倒计时II").name(), "倒计时_II");
    EXPECT_EQ(VideoSceneEffectType::member("倒计时II").value().effect_id, "97150131");
}

TEST(CatalogueLookup, NamesAsTheCatalogueShowsThemFindTheirRows) {
    // Every display name and every identifier of every table finds its own
    // row, or a twin of the same folded name that has identifiers where its
    // own row is name-only.
    size_t names = 0;
    for (const CatalogueTableBase* t : Catalogue::global().tables()) {
        for (size_t i = 0; i < t->size(); ++i) {
            for (const std::string& name : {t->display_name(i), t->identifier(i)}) {
                SCOPED_TRACE(t->name() + " " + name);
                auto found = t->find_name(name);
                ASSERT_TRUE(found.has_value());
                // Another position is acceptable only for a twin: the row itself has no record,
                // the found one has, and the lookup keys of both names are equal.
                if (*found != i) {
                    EXPECT_FALSE(t->has_record(i));
                    EXPECT_TRUE(t->has_record(*found));
                    EXPECT_EQ(lookup_key(t->identifier(*found)), lookup_key(t->identifier(i)));
                }
                ++names;
            }
        }
    }
    // Guards against passing without having checked anything, for example if the tables came up
    // empty.
    EXPECT_GT(names, 1000u);

    // Holds a reference to the table, so the cases work on the live tables of the global catalogue
    // and not on copies.
    struct Case {
        const CatalogueTableBase& table;
        const char* name;
        const char* identifier;  // of the row found
    };
    const Case cases[] = {
        {GroupAnimationType::table(), "叠叠乐 Ⅵ", "叠叠乐_VI"},
        {FontType::table(), "ｾﾘﾌ太字", "セリフ太字"},
        {FontType::table(), "Alice-Regular", "Alice_Regular"},
        {FontType::table(), "alice-regular", "Alice_Regular"},
        {VideoCharacterEffectType::table(), "BOOM！", "BOOM"},
        {IntroType::table(), "报纸拼贴Ⅱ", "报纸拼贴II"},
        {OutroType::table(), "报纸拼贴Ⅱ", "报纸拼贴II"},
        // The twin with identifiers wins over the earlier name-only row,
        // whichever of the two names is given.
        {VideoSceneEffectType::table(), "倒计时II", "倒计时II"},
        {VideoSceneEffectType::table(), "倒计时 II", "倒计时II"},
        {VideoSceneEffectType::table(), "倒计时_II", "倒计时II"},
        // Name-only rows without a twin are still found (their use fails).
        {IntroType::table(), "上下抖动", "上下抖动"},
        {TextIntro::table(), "打字机 I", "打字机_I"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = c.table.find_name(c.name);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(c.table.identifier(*found), c.identifier);
    }
    // An unknown name gives an empty optional from find_name, where from_name throws a ValueError.
    EXPECT_FALSE(FontType::table().find_name("no such font").has_value());
    // `from_name` keeps its own rule.
    EXPECT_THROW(IntroType::from_name("报纸拼贴Ⅱ"), ValueError);
    // The same text finds 倒计时II through find_name above and 倒计时_II here: find_name prefers the
    // twin with a record, from_name the earlier row.
    EXPECT_EQ(VideoSceneEffectType::from_name("倒计时II").name(), "倒计时_II");
}

TEST(CatalogueLookup, NameOnlyMembersExistButRefuseToBuildRecords) {
    // Finding a name-only member succeeds and gives its position; the refusal comes only when its
    // record is asked for. has_value() lets callers check first without an exception.
    IntroType shake = IntroType::from_name("上下抖动");
    EXPECT_EQ(shake.position(), 1u);
    EXPECT_FALSE(shake.has_value());
    // The message has to name the member and both ways to supply its identifiers, a user catalogue
    // file and a harvest.
    EXPECT_THAT(value_error_of([&] { shake.value(); }),
                AllOf(HasSubstr("IntroType.上下抖动"), HasSubstr("user catalogue file"),
                      HasSubstr("harvest")));
    EXPECT_THAT(value_error_of([] { GroupAnimationType::from_name("叠叠乐 V").record(); }),
                HasSubstr("GroupAnimationType.叠叠乐_V"));
    // The display name ends in a space and so differs from the member name. The message then gives
    // it in quotes after the member, which makes the space visible.
    EXPECT_THAT(value_error_of([] { FilterType::from_name("晴天灿烂").value(); }),
                HasSubstr("FilterType.晴天灿烂 (\"晴天灿烂 \")"));
}

TEST(CatalogueLookup, SearchFindsMembersByPartOfTheirName) {
    std::vector<std::string> found;
    // The second argument limits the search to one table. The hits are compared as a list, so
    // their order is checked too, and the text may stand anywhere in the name.
    for (const auto& hit : Catalogue::global().search("打字机", "TextIntro"))
        found.push_back(hit.table->identifier(hit.position));
    EXPECT_EQ(found,
              (std::vector<std::string>{"复古打字机", "打字机_I", "打字机_II", "打字机_III",
                                        "打字机IV", "故障打字机", "新年打字机", "随机打字机"}));
    // Across tables, ignoring case, spaces and "_".
    std::set<std::string> tables;
    // A set is used because only the tables matter here, so several hits in one table count once
    // and the order of the hits plays no part.
    for (const auto& hit : Catalogue::global().search("kira 游动"))
        tables.insert(hit.table->name());
    EXPECT_EQ(tables, (std::set<std::string>{"IntroType", "OutroType"}));
    // An unknown table name is an error and not an empty result, so a misspelled table cannot pass
    // for a search without hits.
    EXPECT_THROW(Catalogue::global().search("x", "NoSuchTable"), KeyError);
}
