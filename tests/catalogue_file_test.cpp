// User catalogue files: filling name-only members, adding members, conflicts,
// malformed files (all or nothing) and the default location.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "kestrum/ids.hpp"
#include "kestrum/metadata/catalogue.hpp"
#include "kestrum/util.hpp"
#include "support/environment.hpp"

using namespace kestrum;
using ::testing::AllOf;
using ::testing::HasSubstr;
using kestrum::testing::ScopedEnvironment;
using kestrum::testing::set_environment;

namespace fs = std::filesystem;

namespace {

// Runs f and turns the outcome into text that the matchers can search. Only ValueError is caught,
// so another exception type still fails the test. When f throws nothing, the fallback text comes
// back; it holds none of the expected message parts, so a missing refusal fails the match instead
// of passing unnoticed.
std::string value_error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.what();
    }
    return "(no ValueError)";
}

// A scratch folder removed at the end of the test.
struct ScratchDir {
    // The initializer runs before the constructor body, so the path is fixed when the folder is
    // created. The fresh id keeps test processes that run at the same time out of each other's
    // folders.
    fs::path path = fs::temp_directory_path() / ("kestrum_catalogue_" + new_uuid_hex());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before the path is handed back. Binary mode keeps "\n" as one byte on every platform.
    // The name may contain a subfolder, but that folder must exist already, because opening a
    // stream creates no folders.
    fs::path write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
        return path / name;
    }
};

// The state of every table, to show that a refused file changed nothing.
std::vector<std::pair<size_t, size_t>> snapshot(const Catalogue& c) {
    // One pair per table, in the order of tables(): the member count and the count of members with
    // a record. Adding a member changes the first number and filling a name-only one changes the
    // second, so either kind of partial load shows up in a comparison.
    std::vector<std::pair<size_t, size_t>> out;
    for (auto* t : c.tables()) out.emplace_back(t->size(), Catalogue::usable_count(*t));
    return out;
}

// A complete row for a member that the shipped IntroType table lists by name only, so loading it
// into a fresh catalogue counts as filled, not added. The two literals join into one line without
// a line end; callers append "\n" themselves.
const char* kShakeRow =
    R"({"table": "IntroType", "title": "上下抖动", "is_vip": false, "duration": 0.5, )"
    R"("resource_id": "1234567890123456789", "effect_id": "55555", "md5": "0123456789abcdef0123456789abcdef"})";

}  // namespace

TEST(CatalogueFile, FillsNameOnlyMembersAndAddsNewOnesAtTheEnd) {
    ScratchDir dir;
    // The file holds a filling row, an empty line and an adding row. The counts below show that
    // the empty line is neither a row nor an error.
    auto file = dir.write(
        "mine.jsonl",
        std::string(kShakeRow) + "\n\n" +
            R"({"table": "FilterType", "name": "新的滤镜", "resource_id": "7000000000000000001", "effect_id": "7000000000000000001", "params": [{"name": "effects_adjust_filter", "default_value": 1.0, "min_value": 0.0, "max_value": 1.0}]})"
            "\n");
    Catalogue c;
    // Both references are taken before the load and read after it, so the test also relies on the
    // load changing the tables in place.
    auto& intro = c.table<AnimationMeta>("IntroType");
    auto& filters = c.table<EffectMeta>("FilterType");
    // Members are numbered from 0, so the old size is also the position that the first appended
    // member must get.
    size_t filters_before = filters.size();

    CatalogueLoadResult result = c.load_file(file);
    EXPECT_EQ(result.filled, 1u);
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.confirmed, 0u);

    size_t shake = intro.from_name("上下抖动");
    EXPECT_EQ(shake, 1u);  // keeps its listed position
    // The constructor takes the duration in seconds while the field holds microseconds, so 0.5
    // here stands for a stored 500000.
    EXPECT_EQ(*intro.record(shake), AnimationMeta("上下抖动", false, 0.5, "1234567890123456789",
                                                  "55555", "0123456789abcdef0123456789abcdef"));
    // A source is the plain path followed by the line number. Error messages put the path of the
    // failing row in quotes instead, which later tests use to tell the two apart.
    EXPECT_EQ(intro.source(shake), file.string() + " line 1");

    ASSERT_EQ(filters.size(), filters_before + 1);
    size_t added = filters.from_name("新的滤镜");
    EXPECT_EQ(added, filters_before);
    EXPECT_FALSE(filters.record(added)->is_vip);  // absent is_vip reads as false
    EXPECT_EQ(filters.record(added)->md5, "");    // absent md5 stays empty
    // Parameter values are given on a scale of 0 to 100 and mapped onto the range of the row: 40
    // of 100 between 0.0 and 1.0 gives 0.4.
    EXPECT_EQ(filters.record(added)->parse_params(ParamValues{40.0})[0].value, 0.4);

    // Loading the same file again only confirms what is there.
    result = c.load_file(file);
    // Both rows now equal what the catalogue holds, including the member that the first load
    // added. The counts cannot be negative, so a sum of zero means that nothing was filled and
    // nothing was added.
    EXPECT_EQ(result.confirmed, 2u);
    EXPECT_EQ(result.filled + result.added, 0u);
}

TEST(CatalogueFile, RowsWrittenByRowJsonLoadBackAsConfirmations) {
    Catalogue c;
    std::string text;
    size_t full_rows = 0;
    for (auto* t : c.tables())
        for (size_t i = 0; i < t->size(); ++i)
            if (t->has_record(i)) {
                // Name-only members are left out, because their row has just the table and the
                // display name and a load would refuse it for its missing columns. The text is
                // finished before the load starts, so the loop does not walk tables that are
                // changing.
                text += Catalogue::row_json(*t, i).dump() + "\n";
                ++full_rows;
            }
    auto before = snapshot(c);
    // The second argument is only a label for messages and sources; load_text opens no file.
    CatalogueLoadResult result = c.load_text(text, "copy");
    // A column lost or altered on the way out would turn a confirmation into a conflict or a
    // refusal, so the full count shows that row_json and load_text agree on the format.
    EXPECT_EQ(result.confirmed, full_rows);
    EXPECT_EQ(snapshot(c), before);
}

TEST(CatalogueFile, ConflictsNameBothSourcesAndLoadNothing) {
    ScratchDir dir;
    // Kira游动 is shipped with other identifiers.
    std::string kira =
        R"({"table": "IntroType", "title": "Kira游动", "is_vip": false, "duration": 2.267, "resource_id": "1111111111111111111", "effect_id": "1"})";
    // Names the same member as kShakeRow with other identifiers. It fits a fresh catalogue on its
    // own and conflicts only once kShakeRow has been seen.
    std::string shake_other =
        R"({"table": "IntroType", "title": "上下抖动", "duration": 0.5, "resource_id": "2222222222222222222", "effect_id": "2"})";
    // One catalogue serves every step. That works because each refusal leaves it as it was; the
    // first successful load comes further down.
    Catalogue c;
    auto before = snapshot(c);

    auto shipped = dir.write("a.jsonl", std::string(kShakeRow) + "\n" + kira + "\n");
    EXPECT_THAT(value_error_of([&] { c.load_file(shipped); }),
                AllOf(HasSubstr(shipped.string() + "\" line 2"), HasSubstr("IntroType.Kira游动"),
                      HasSubstr("resource_id 1111111111111111111"),
                      HasSubstr("resource_id 7311984593387655731"),
                      HasSubstr("built-in table video_intro.jsonl line 1"),
                      HasSubstr("nothing was loaded from this file")));
    EXPECT_EQ(snapshot(c), before);  // line 1 was fine, but is not loaded either

    auto twice = dir.write("b.jsonl", std::string(kShakeRow) + "\n" + shake_other + "\n");
    EXPECT_THAT(value_error_of([&] { c.load_file(twice); }),
                AllOf(HasSubstr(twice.string() + "\" line 2"), HasSubstr("IntroType.上下抖动"),
                      HasSubstr(twice.string() + " line 1")));
    EXPECT_EQ(snapshot(c), before);

    // Between two files: the second names the first.
    auto first = dir.write("first.jsonl", std::string(kShakeRow) + "\n");
    auto second = dir.write("second.jsonl", shake_other + "\n");
    c.load_file(first);
    EXPECT_THAT(
        value_error_of([&] { c.load_file(second); }),
        AllOf(HasSubstr(second.string() + "\" line 1"), HasSubstr(first.string() + " line 1")));

    // A new display name whose identifier is taken by another member.
    EXPECT_THAT(
        value_error_of([&] {
            // The display name has "_" where the shipped one has a space, but both give the
            // identifier 打字机_II. The clash is therefore found by identifier, and the message shows
            // the existing display name.
            c.load_text(
                R"({"table": "TextIntro", "title": "打字机_II", "duration": 0.5, "resource_id": "3", "effect_id": "3"})",
                "c.jsonl");
        }),
        AllOf(HasSubstr("c.jsonl\" line 1"), HasSubstr("打字机 II")));
}

TEST(CatalogueFile, MalformedFilesAreRefusedWithTheLineAndFieldAtFault) {
    struct Case {
        std::string line;
        std::string expected;  // part of the message after the line number
    } cases[] = {
        {R"({"table": "IntroType", "title": )", "not a JSON object"},
        {R"(["IntroType"])", "not a JSON object"},
        {R"({"title": "x", "duration": 1, "resource_id": "1", "effect_id": "1"})",
         "field \"table\": missing"},
        {R"({"table": "NoSuchType", "name": "x"})", "field \"table\": no catalogue table named"},
        {R"({"table": "IntroType", "title": "上下抖动"})", "field \"duration\": missing"},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "effect_id": "1"})",
         "field \"resource_id\": missing"},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "resource_id": "12a", "effect_id": "1"})",
         "field \"resource_id\": expected a text of decimal digits"},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "resource_id": 123, "effect_id": "1"})",
         "field \"resource_id\": expected a text"},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "resource_id": "1"})",
         "field \"effect_id\": missing"},
        {R"({"table": "IntroType", "title": "x", "duration": -1, "resource_id": "1", "effect_id": "1"})",
         "field \"duration\": must not be negative"},
        {R"({"table": "IntroType", "title": "x", "duration": "1s", "resource_id": "1", "effect_id": "1"})",
         "field \"duration\": expected a number"},
        {R"({"table": "IntroType", "name": "x", "duration": 1, "resource_id": "1", "effect_id": "1"})",
         "field \"title\": missing (IntroType rows give the display name in \"title\""},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "resource_id": "1", "effect_id": "1", "md5": "ABC"})",
         "field \"md5\": expected 32 lower-case hexadecimal digits"},
        {R"({"table": "IntroType", "title": "x", "duration": 1, "resource_id": "1", "effect_id": "1", "colour": 1})",
         "field \"colour\": not a column of IntroType rows"},
        {R"({"table": "IntroType", "title": "!!", "duration": 1, "resource_id": "1", "effect_id": "1"})",
         "gives an empty identifier"},
        {R"({"table": "FilterType", "name": "x", "resource_id": "1", "effect_id": "1", "params": [{"name": "a", "default_value": 1, "min_value": 0}]})",
         "field \"params[0].max_value\": missing"},
        {R"({"table": "FilterType", "name": "x", "resource_id": "1", "effect_id": "1", "params": [{"name": "a", "default_value": 1, "min_value": 0, "max_value": 1}, {"name": "a", "default_value": 1, "min_value": 0, "max_value": 1}]})",
         "field \"params[1].name\": \"a\" repeats"},
        {R"({"table": "MaskType", "name": "x", "resource_type": "circle", "resource_id": "1", "default_aspect_ratio": 0})",
         "field \"default_aspect_ratio\": must be greater than 0"},
        {R"({"table": "TransitionType", "name": "x", "resource_id": "1", "effect_id": "1", "default_duration": 1})",
         "field \"is_overlap\": missing"},
        {R"({"table": "TransitionType", "name": "x", "resource_id": "1", "effect_id": "1", "default_duration": 1, "is_overlap": "yes"})",
         "field \"is_overlap\": expected true or false"},
        {R"({"table": "VideoSceneEffectType", "name": "x", "resource_id": "1"})",
         "field \"effect_id\": missing"},
        // Nested far too deep to be a row (copying it would overflow the stack).
        {R"({"table": "IntroType", "title": "x", "colour": )" + std::string(60000, '[') +
             std::string(60000, ']') + "}",
         "nests deeper than 1000 levels"},
    };
    // The catalogue is shared by the cases and compared after each one, so a row that slips in is
    // reported at the case that let it in.
    Catalogue c;
    auto before = snapshot(c);
    for (const auto& k : cases) {
        // A good row first: it must not be loaded when a later line is bad.
        std::string text = std::string(kShakeRow) + "\n" + k.line + "\n";
        std::string message = value_error_of([&] { c.load_text(text, "/tmp/user.jsonl"); });
        EXPECT_THAT(message,
                    AllOf(HasSubstr("catalogue file \"/tmp/user.jsonl\" line 2: "),
                          HasSubstr(k.expected), HasSubstr("nothing was loaded from this file")))
            << k.line;
        EXPECT_EQ(snapshot(c), before) << k.line;
    }
    EXPECT_EQ(value_error_of([&] { c.load_text("{\"table\": 5}", "f"); }),
              "catalogue file \"f\" line 1: field \"table\": expected a text, got 5; nothing was "
              "loaded from this file");
}

TEST(CatalogueFile, RowsWithoutWhatADraftCannotShowAreAccepted) {
    // Audio effect and mask records in drafts carry no catalogue effect_id.
    Catalogue c;
    // The first row lacks effect_id and is accepted, while the same gap in a VideoSceneEffectType
    // row is refused above: which columns are required depends on the table. 回音 is listed by name
    // and gets filled; 新形状 is new and gets added.
    auto result = c.load_text(
        R"({"table": "AudioSceneEffectType", "name": "回音", "resource_id": "7000000000000000002", "params": [{"name": "强度", "default_value": 1.0, "min_value": 0.0, "max_value": 1.0}]})"
        "\n"
        R"({"table": "MaskType", "name": "新形状", "resource_type": "geometric_shape", "resource_id": "7000000000000000003", "default_aspect_ratio": 1.2})",
        "audio.jsonl");
    EXPECT_EQ(result.filled, 1u);
    EXPECT_EQ(result.added, 1u);
    auto& audio = c.table<EffectMeta>("AudioSceneEffectType");
    EXPECT_EQ(audio.record(audio.from_name("回音"))->effect_id, "");
}

TEST(CatalogueFile, MissingFileIsAFileNotFoundError) {
    Catalogue c;
    // A missing file has its own exception type, so callers can tell it from a file whose content
    // is refused with a ValueError.
    EXPECT_THROW(c.load_file("/nonexistent/kestrum/catalogue.jsonl"), FileNotFoundError);
}

TEST(CatalogueFile, DefaultLocationFollowsTheEnvironment) {
    {
        // The inner block ends this setting before another one for the same variable is made. A
        // path in the variable is used as it stands, with no folder or file name appended.
        ScopedEnvironment named(kCatalogueEnvironmentVariable, "/data/cat.jsonl");
        EXPECT_EQ(Catalogue::default_file_path(), fs::path("/data/cat.jsonl"));
    }
#ifdef _WIN32
    // Windows keeps no empty variable: the file is in the roaming application data.
    ScopedEnvironment unnamed(kCatalogueEnvironmentVariable, std::nullopt);
    ScopedEnvironment appdata("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    EXPECT_EQ(Catalogue::default_file_path(),
              fs::path("C:\\Users\\u\\AppData\\Roaming") / "kestrum" / "catalogue.jsonl");
    // With neither the variable nor APPDATA there is no default location, and the result is an
    // empty optional, not an exception.
    set_environment("APPDATA", std::nullopt);
    EXPECT_EQ(Catalogue::default_file_path(), std::nullopt);
#else
    ScopedEnvironment empty(kCatalogueEnvironmentVariable, "");  // empty: no user file at all
    EXPECT_EQ(Catalogue::default_file_path(), std::nullopt);
    // Unset is not the same as empty. Empty switches the user file off, while unset lets the
    // search go on to XDG_CONFIG_HOME and then to HOME.
    set_environment(kCatalogueEnvironmentVariable, std::nullopt);
    ScopedEnvironment xdg("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(Catalogue::default_file_path(), fs::path("/cfg/kestrum/catalogue.jsonl"));
    // Has to be unset before HOME is tried, because XDG_CONFIG_HOME is looked at first. Under HOME
    // the path gains a ".config" step, which XDG_CONFIG_HOME already stands for.
    set_environment("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnvironment home("HOME", "/home/u");
    EXPECT_EQ(Catalogue::default_file_path(), fs::path("/home/u/.config/kestrum/catalogue.jsonl"));
#endif
}

// The global catalogue reads the default file once, on first use. Each case
// runs in a child process so that it sees a fresh global catalogue; the child
// exits with 7 when the global catalogue behaved as expected.
namespace {

// The variable must be set before the first call of global(), since that call reads the file. This
// changes the environment and ends the process, so it may run only inside EXPECT_EXIT.
[[noreturn]] void child_loads_good_file(const fs::path& file) {
    set_environment(kCatalogueEnvironmentVariable, path_to_utf8(file));
    auto& intro = Catalogue::global().table<AnimationMeta>("IntroType");
    bool ok = intro.record(intro.from_name("上下抖动"))->effect_id == "55555";
    // std::exit does not destroy local objects of the calling functions, so the child leaves the
    // parent's ScratchDir and its files in place for the later cases. A crash or an uncaught
    // exception does not give 7 either.
    std::exit(ok ? 7 : 1);
}

[[noreturn]] void child_refuses_bad_file(const fs::path& file) {
    set_environment(kCatalogueEnvironmentVariable, path_to_utf8(file));
    std::string first, second;
    try {
        // If this call does not throw, the message stays empty, the search for the line number
        // fails and the child exits with 1.
        Catalogue::global();
    } catch (const ValueError& e) {
        first = e.what();
    }
    try {
        Catalogue::global();  // tried again, refused again
    } catch (const ValueError& e) {
        second = e.what();
    }
    // Both calls must fail with the same message, so a failed first use leaves no half-loaded
    // catalogue for the second to return. The file has to be named bad.jsonl for the search to
    // succeed.
    bool ok = first.find("bad.jsonl\" line 2") != std::string::npos && first == second;
    std::exit(ok ? 7 : 1);
}

// A file named by the variable has to exist; a catalogue that came up without it would end in exit
// code 1. An exception of another type is not caught and ends the child without the 7.
[[noreturn]] void child_misses_named_file(const fs::path& file) {
    set_environment(kCatalogueEnvironmentVariable, path_to_utf8(file));
    try {
        Catalogue::global();
    } catch (const FileNotFoundError&) {
        std::exit(7);
    }
    std::exit(1);
}

}  // namespace

TEST(CatalogueFileDeathTest, GlobalCatalogueLoadsTheDefaultFile) {
    ScratchDir dir;
    auto good = dir.write("good.jsonl", std::string(kShakeRow) + "\n");
    // EXPECT_EXIT runs the call in a child process, so the changed variable and the loaded global
    // catalogue do not reach the parent or the next case. The empty pattern accepts any error
    // output.
    EXPECT_EXIT(child_loads_good_file(good), ::testing::ExitedWithCode(7), "");
    auto bad = dir.write("bad.jsonl", std::string(kShakeRow) + "\n{oops\n");
    EXPECT_EXIT(child_refuses_bad_file(bad), ::testing::ExitedWithCode(7), "");
    // A line nested 60,000 deep is refused like any bad line, not a crash of
    // every program that touches a catalogue table.
    fs::create_directories(dir.path / "deep");
    auto deep = dir.write("deep/bad.jsonl",
                          std::string(kShakeRow) + "\n" +
                              R"({"table": "IntroType", "title": "x", "colour": )" +
                              std::string(60000, '[') + std::string(60000, ']') + "}\n");
    EXPECT_EXIT(child_refuses_bad_file(deep), ::testing::ExitedWithCode(7), "");
    // Only the path is built and nothing is written there, so the file is missing although its
    // folder exists.
    EXPECT_EXIT(child_misses_named_file(dir.path / "missing.jsonl"), ::testing::ExitedWithCode(7),
                "");
}
