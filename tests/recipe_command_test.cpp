// The `kestrum build` program on recipes: the draft written only when whole,
// --check running every check of a build, user catalogues, printed texts
// escaped, standard input and output, --json, failed writes, and a build
// interrupted by a signal leaving nothing behind. How recipes are read and
// built is tested in recipe_test.cpp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "cli_common.hpp"
#include "lint.hpp"
#include "recipe.hpp"
#include "support/recipe_fixture.hpp"
#include "support/run_program.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// KESTRUM_FIXTURES_DIR and KESTRUM_EXAMPLES_DIR: see support/recipe_fixture.hpp.

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using namespace kestrum::testing::recipes;
using kestrum::testing::file_text;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

TEST_F(RecipeTest, TheCommandWritesTheDraftOnlyWhenItIsWhole) {
    const fs::path drafts = dir_ / "drafts";
    const std::string recipe = (kExamples / "short.recipe.json").string();
    // A broken recipe: exit 1, every problem on standard error, nothing written.
    const fs::path broken = dir_ / "broken.json";
    std::ofstream(broken) << R"({"tracks": [{"kind": "video", "segments": [{"media": "nowhere.mp4", "target": {"duration": "1s"}}]}]})";
    ProgramRun r = run_program(KESTRUM_EXE, {"build", broken.string(), "--drafts", drafts.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tracks[0].segments[0].media: no file at"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(drafts));

    // What a killed build left (a scratch folder of a process that is gone,
    // with its marker) is cleared by the next one.
    const std::string leftover = ".kestrum-build-999999999-" + new_uuid_hex();
    fs::create_directories(drafts / leftover);
    std::ofstream(drafts / leftover / ".kestrum-scratch") << leftover;

    // A good one: the path of the draft on standard output.
    r = run_program(KESTRUM_EXE, {"build", recipe, "--drafts", drafts.string(), "--name", "d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, (drafts / "d").string() + "\n");
    const std::string first = file_text(drafts / "d" / "draft_content.json");

    // The same name again: refused without --replace, the draft untouched.
    std::ofstream(drafts / "d" / "mine.txt") << "kept";
    r = run_program(KESTRUM_EXE, {"build", recipe, "--drafts", drafts.string(), "--name", "d"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--replace"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(drafts / "d" / "mine.txt"));

    // With --replace: the new draft stands and nothing else is left over.
    r = run_program(KESTRUM_EXE, {"build", recipe, "--drafts", drafts.string(), "--name", "d", "--replace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(drafts / "d" / "mine.txt"));
    EXPECT_NE(file_text(drafts / "d" / "draft_content.json"), first);  // fresh identifiers
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(drafts)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, std::set<std::string>{"d"});

    // A drafts folder that is not there yet is made, as `sample` makes its
    // own; --check makes nothing. Bad usage: a missing recipe.
    r = run_program(KESTRUM_EXE, {"build", recipe, "--drafts", (dir_ / "new" / "drafts").string(),
                                  "--name", "d", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "new"));
    r = run_program(KESTRUM_EXE, {"build", recipe, "--drafts", (dir_ / "new" / "drafts").string(),
                                  "--name", "d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_ / "new" / "drafts" / "d" / "draft_content.json"));
    r = run_program(KESTRUM_EXE, {"build", (dir_ / "none.json").string(), "--drafts", drafts.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no recipe file at"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "none"));
}

TEST_F(RecipeTest, CheckRunsEveryCheckOfBuildAndBadDraftNamesAreRecipeProblems) {
    const fs::path drafts = dir_ / "drafts";
    const std::string good = R"({"tracks": [{"kind": "text", "segments": [{"text": "x", "target": {"duration": "1s"}}]}])";
    for (const std::string name : {"a/b", "a<b", "what?", "CON", "com1.txt", "x.", "x ", "a:b"}) {
        SCOPED_TRACE(name);
        const fs::path recipe = dir_ / "named.recipe.json";
        std::ofstream(recipe, std::ios::binary | std::ios::trunc) << good << R"(, "name": ")" << name << "\"}";
        for (bool check : {true, false}) {
            std::vector<std::string> args = {"build", recipe.string(), "--drafts", drafts.string()};
            if (check) args.push_back("--check");
            ProgramRun r = run_program(KESTRUM_EXE, args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(recipe.string() + ": name: "), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
        }
        // The same name given on the command line.
        std::ofstream(recipe, std::ios::binary | std::ios::trunc) << good << "}";
        ProgramRun r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--check", "--name", name});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(": name: "), std::string::npos) << r.err;
    }
    EXPECT_TRUE(fs::is_empty(drafts));
    // A recipe file x.recipe.json without a "name" makes the draft x.
    const fs::path recipe = dir_ / "intro.recipe.json";
    std::ofstream(recipe, std::ios::binary) << good << "}";
    ProgramRun r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--drafts", drafts.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(drafts / "intro" / "draft_content.json"));
    // --check refuses a draft name taken in the drafts folder, as build does,
    // unless --replace is given.
    for (bool check : {true, false}) {
        std::vector<std::string> args = {"build", recipe.string(), "--drafts", drafts.string()};
        if (check) args.push_back("--check");
        r = run_program(KESTRUM_EXE, args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the draft intro exists in "), std::string::npos) << r.err;
    }
    r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--drafts", drafts.string(), "--check", "--replace"});
    EXPECT_EQ(r.status, 0) << r.err;

    // Texts of the draft shown by info escape control characters.
    json content = json::parse(file_text(drafts / "intro" / "draft_content.json"));
    json styled = json::parse(content["materials"]["texts"][0]["content"].get<std::string>());
    styled["text"] = std::string("a\0b", 3);
    content["materials"]["texts"][0]["content"] = styled.dump();
    std::ofstream(drafts / "intro" / "draft_content.json", std::ios::binary | std::ios::trunc) << content.dump();
    r = run_program(KESTRUM_EXE, {"info", (drafts / "intro").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("a\\u0000b"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\0'), std::string::npos);
}

TEST_F(RecipeTest, UserCataloguesForBuildAndLintAndMembersShownInFull) {
    const fs::path drafts = dir_ / "drafts";
    const fs::path recipe = dir_ / "shake.recipe.json";
    std::ofstream(recipe, std::ios::binary)
        << one_segment("video", R"({"media": ")" + kMedia +
                                    R"(picture.png", "target": {"duration": "2s"}, "animations": [{"kind": "intro", "name": "上下抖动"}]})");
    // A row with synthetic identifiers (starting with 9, as in the test fixtures).
    const fs::path catalogue = dir_ / "mine.jsonl";
    std::ofstream(catalogue, std::ios::binary)
        << R"({"table": "IntroType", "title": "上下抖动", "is_vip": false, "duration": 0.5, "resource_id": "9999999999999999991", "effect_id": "99991", "md5": "99999999999999999999999999999999"})"
        << "\n";
    ProgramRun r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--drafts", drafts.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("`kestrum catalogue harvest "), std::string::npos) << r.err;
    r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--drafts", drafts.string(), "--catalogue", catalogue.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string draft = (drafts / "shake").string();
    r = run_program(KESTRUM_EXE, {"lint", draft});
    EXPECT_NE(r.out.find("resource 9999999999999999991 (\"上下抖动\") is not in the catalogue"), std::string::npos) << r.out;
    r = run_program(KESTRUM_EXE, {"lint", draft, "--catalogue", catalogue.string()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("is not in the catalogue"), std::string::npos) << r.out;
    for (const char* command : {"build", "lint"}) {
        r = run_program(KESTRUM_EXE, {command, command == std::string("build") ? recipe.string() : draft,
                                      "--catalogue", (dir_ / "none.jsonl").string()});
        EXPECT_EQ(r.status, 2) << command;
        EXPECT_NE(r.err.find("--catalogue "), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
    }

    // `catalogue show`: identifiers and parameters in order, as text or JSON.
    r = run_program(KESTRUM_EXE, {"catalogue", "show", "BOOM！"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("VideoCharacterEffectType.BOOM \"BOOM！\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  resource_id 6999560597230588429\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    0 effects_adjust_speed: default 0.33, min 0.0, max 1.0\n"
                         "    1 effects_adjust_vertical_shift: default 0.5, min 0.0, max 1.0\n"),
              std::string::npos)
        << r.out;
    r = run_program(KESTRUM_EXE, {"catalogue", "show", "倒计时 II", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json shown = json::parse(r.out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["identifier"], "倒计时II");
    EXPECT_EQ(shown[0]["row"]["resource_id"], "7449262940080837129");
    r = run_program(KESTRUM_EXE, {"catalogue", "show", "no such effect"});
    EXPECT_EQ(r.status, 1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"catalogue", "list", "MaskType", "--json"},
          std::vector<std::string>{"catalogue", "search", "打字机", "--table", "TextIntro", "--json"}}) {
        r = run_program(KESTRUM_EXE, args);
        ASSERT_EQ(r.status, 0) << r.err;
        json list = json::parse(r.out);
        ASSERT_TRUE(list.is_array());
        EXPECT_GT(list.size(), 3u);
        EXPECT_TRUE(list[0].contains("display_name"));
    }

    // Too many parameters: the message says how many the effect takes and which.
    const std::string all = lines(problems_of(parse_recipe_text(
        one_segment("effect", R"({"effect": "1998", "target": {"duration": "1s"}, "params": [1, 2, 3]})"), "r.json")));
    EXPECT_NE(all.find("tracks[0].segments[0].params: 3 parameters given, but \"1998\" takes 2: "
                       "effects_adjust_filter (default 1, 0 to 1), effects_adjust_texture (default 1, 0 to 1)"),
              std::string::npos)
        << all;
}

TEST_F(RecipeTest, PrintedTextsEscapeControlCharactersAndBytesThatAreNotUtf8) {
    struct Case {
        std::string text, printed;
    };
    const std::vector<Case> cases = {
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1b[31mred", "\\u001b[31mred"},
        {"caf\xe9", "caf\\xe9"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},           // an overlong "/"
        {"\xe4\xb8", "\\xe4\\xb8"},           // cut short
        {"叠叠乐 Ⅵ, ｾﾘﾌ太字 \\ 😀", "叠叠乐 Ⅵ, ｾﾘﾌ太字 \\ 😀"},
        {"two\nlines\tand a tab", "two\nlines\tand a tab"},
    };
    for (const Case& c : cases) EXPECT_EQ(printable(c.text), c.printed) << c.printed;

    // A key holding NUL comes back escaped, not as the raw byte.
    // ("nul.json" would be the NUL device on Windows.)
    const fs::path recipe = dir_ / "key-with-nul.json";
    std::ofstream(recipe, std::ios::binary) << R"({"na\u0000me": "x"})";
    ProgramRun r = run_program(KESTRUM_EXE, {"build", recipe.string(), "--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("na\\u0000me: unknown key"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\0'), std::string::npos);
    // A file where the drafts folder should be: a message, not the usage.
    std::ofstream(dir_ / "none") << "a file";
    r = run_program(KESTRUM_EXE, {"build", (kExamples / "short.recipe.json").string(), "--drafts", (dir_ / "none").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Usage"), std::string::npos) << r.err;
}

#ifdef __linux__
// Runs a shell command line; its exit status.
int shell(const std::string& line) {
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RecipeTest, StandardStreamsJsonAndFailedWrites) {
    const std::string exe = std::string("'") + KESTRUM_EXE + "'";
    const fs::path drafts = dir_ / "drafts";
    const std::string recipe = "'" + (kExamples / "short.recipe.json").string() + "'";
    const std::string out = "'" + (dir_ / "out.txt").string() + "'";
    // "-" reads the recipe from standard input (media relative to the current folder).
    EXPECT_EQ(shell("cd '" + kExamples.string() + "' && " + exe + " build - --check < " + recipe + " > " + out), 0);
    EXPECT_EQ(file_text(dir_ / "out.txt"), "standard input: valid\n");
    EXPECT_EQ(shell("cd '" + kExamples.string() + "' && " + exe + " build - --drafts '" + drafts.string() +
                    "' < " + recipe + " > " + out),
              0);
    EXPECT_TRUE(fs::exists(drafts / "short example" / "draft_content.json"));
    const std::string draft = "'" + (drafts / "short example").string() + "'";

    // --json: the problems as one JSON object on standard output.
    std::ofstream(dir_ / "bad.json") << one_segment("audio", R"({"media": "nowhere.m4a", "target": {"duration": "0s"}})");
    EXPECT_EQ(shell(exe + " build '" + (dir_ / "bad.json").string() + "' --check --json > " + out + " 2>/dev/null"), 1);
    json report = json::parse(file_text(dir_ / "out.txt"));
    ASSERT_EQ(report["problems"].size(), 2u) << report.dump();
    EXPECT_EQ(report["problems"][0]["path"], "tracks[0].segments[0].media");
    EXPECT_EQ(report["problems"][1]["path"], "tracks[0].segments[0].target.duration");
    EXPECT_TRUE(report["draft"].is_null());

    // The timeline as SVG on standard output.
    EXPECT_EQ(shell(exe + " timeline " + draft + " -o - > " + out), 0);
    EXPECT_NE(file_text(dir_ / "out.txt").find("<svg"), std::string::npos);

    // Output that cannot be written is a failure (exit 1), with a message.
    struct Case {
        const char* what;
        std::string command;
    };
    for (const Case& c : {Case{"info", exe + " info " + draft},
                          Case{"lint", exe + " lint " + draft + " --json"},
                          Case{"timeline", exe + " timeline " + draft + " -o -"},
                          Case{"catalogue list", exe + " catalogue list FilterType"},
                          Case{"build", exe + " build " + recipe + " --check"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shell(c.command + " > /dev/full 2> " + out), 1);
        EXPECT_NE(file_text(dir_ / "out.txt").find("cannot write to standard output"), std::string::npos);
    }

    // On a terminal (`script` gives one), long work shows a progress line on
    // standard error and clears it; without one, nothing of it is written.
    if (shell("command -v script > /dev/null") == 0) {
        for (const std::string& command : {exe + " build " + recipe + " --check", exe + " lint " + draft,
                                           exe + " timeline " + draft + " -o '" + (dir_ / "t.svg").string() + "'"}) {
            SCOPED_TRACE(command);
            const std::string quoted = std::regex_replace(command, std::regex("'"), "'\\''");
            EXPECT_EQ(shell("script -qec '" + quoted + "' /dev/null > " + out + " 2>&1"), 0);
            const std::string seen = file_text(dir_ / "out.txt");
            EXPECT_NE(seen.find("…\x1b[K"), std::string::npos) << seen;
            EXPECT_NE(seen.find("\r\x1b[K"), std::string::npos) << seen;
            EXPECT_EQ(shell(command + " > /dev/null 2> " + out), 0);
            EXPECT_EQ(file_text(dir_ / "out.txt"), "");
        }
    }

    // The lint summary and its JSON name the information level alike.
    const std::string content = (drafts / "short example" / "draft_content.json").string();
    json c = json::parse(file_text(content));
    c["materials"]["audio_effects"] = json::array({{{"id", std::string(32, 'a')}, {"name", "x"}, {"resource_id", "123"}}});
    std::ofstream(content, std::ios::binary | std::ios::trunc) << c.dump();
    EXPECT_EQ(shell(exe + " lint " + draft + " > " + out), 0);
    EXPECT_NE(file_text(dir_ / "out.txt").find("0 errors, 0 warnings, 1 info\n"), std::string::npos)
        << file_text(dir_ / "out.txt");
    EXPECT_EQ(shell(exe + " lint " + draft + " --json > " + out), 0);
    EXPECT_EQ(json::parse(file_text(dir_ / "out.txt"))["infos"], 1);
}
#endif

#ifndef _WIN32
// The entries of a folder, by name.
std::set<std::string> entries_of(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST_F(RecipeTest, AnInterruptedBuildLeavesNothingBehind) {
    // A recipe big enough that writing its draft takes a while.
    const fs::path big = dir_ / "big.recipe.json";
    {
        std::ofstream out(big, std::ios::binary);
        out << R"({"tracks": [{"kind": "text", "segments": [)";
        for (int64_t i = 0; i < 40000; ++i)
            out << (i ? "," : "") << R"({"text": "line )" << i << R"(", "target": {"start": )" << i * 1000000
                << R"(, "duration": "1s"}})";
        out << "]}]}";
    }
    const fs::path drafts = dir_ / "drafts";
    for (int sig : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(sig);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(KESTRUM_EXE, KESTRUM_EXE, "build", big.c_str(), "--drafts", drafts.c_str(), nullptr);
            _exit(127);
        }
        // Stopped while the draft is being written into its scratch folder.
        bool writing = false;
        for (int i = 0; i < 120000 && !writing; ++i) {
            for (const std::string& name : entries_of(drafts))
                writing = writing || (name.rfind(".kestrum-build-", 0) == 0 &&
                                      !file_text(drafts / name / ".kestrum-scratch").empty());
            if (!writing) usleep(500);
        }
        ASSERT_TRUE(writing);
        kill(child, sig);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        if (sig != SIGKILL) {
            // The stopped build removed its own scratch folder.
            EXPECT_EQ(entries_of(drafts), std::set<std::string>{});
        } else {
            // A killed one cannot: the next build in the folder does, and
            // leaves a folder that is not the tool's own alone.
            EXPECT_EQ(entries_of(drafts).size(), 1u);
            fs::create_directories(drafts / (".kestrum-build-999999999-" + std::string(32, 'a')));
            ProgramRun r = run_program(KESTRUM_EXE, {"build", (kExamples / "short.recipe.json").string(),
                                                     "--drafts", drafts.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("left by an interrupted build"), std::string::npos) << r.err;
            EXPECT_EQ(entries_of(drafts),
                      (std::set<std::string>{"short example", ".kestrum-build-999999999-" + std::string(32, 'a')}));
        }
    }
}
#endif

}  // namespace
