// Command-line conventions of every program in tools/: --help prints the
// usage on standard output and exits 0, --version prints the project's
// version, bad arguments print a message and the usage on standard error and
// exit 2, and failures are messages with exit 1, never a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "commands.hpp"
#include "kestrum/util.hpp"
#include "kestrum/version.hpp"
#include "sample_drafts.hpp"
#include "support/run_program.hpp"

#ifndef KESTRUM_TOOLS_DIR
#error "KESTRUM_TOOLS_DIR must name the folder of the built programs"
#endif

namespace fs = std::filesystem;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

// Every program, with the arguments it needs before an unknown option is the
// only thing wrong.
struct Program {
    std::string name;
    std::vector<std::string> required;
};
const std::vector<Program> kPrograms = {{"kestrum", {"info", "draft"}},
                                        {"kestrum_catalogue", {"tables"}},
                                        {"kestrum_sample_draft", {}},
                                        {"kestrum_demo", {}},
                                        {"kestrum_sim_export", {"drafts", "output"}}};

std::string program_path(const std::string& name) {
    fs::path program = fs::path(KESTRUM_TOOLS_DIR) / name;
    program += fs::path(KESTRUM_EXE).extension();  // ".exe" on Windows
    return program.string();
}

class ToolCommandLines : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("kestrum_tool_cli_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(ToolCommandLines, HelpVersionAndUnknownOptionsOfEveryProgram) {
    for (const auto& [name, required] : kPrograms) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(program_path(name)));

        ProgramRun help = run_program(program_path(name), {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Usage: " + name), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        ProgramRun version = run_program(program_path(name), {"--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " " + KESTRUM_VERSION_STRING + "\n");
        EXPECT_EQ(version.err, "");

        std::vector<std::string> args = required;
        args.push_back("--no-such-option");
        ProgramRun bad = run_program(program_path(name), args);
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_NE(bad.err.find("--no-such-option"), std::string::npos) << bad.err;
        EXPECT_NE(bad.err.find("Usage: " + name), std::string::npos) << bad.err;
    }
}

TEST_F(ToolCommandLines, CommandsAndTheirMistakes) {
    const fs::path file = dir_ / "plain-file";
    std::ofstream(file) << "x";
    fs::create_directories(dir_ / "drafts");
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int status;
        std::string out;  // expected in standard output ("" : standard output is empty)
        std::string err;  // expected in standard error ("" : standard error is empty)
    };
    const std::vector<Case> cases = {
        // A command is required.
        {"kestrum", {}, 2, "", "A subcommand is required"},
        {"kestrum", {"biuld"}, 2, "", "unknown command 'biuld' (did you mean 'build'?)"},
        // Help of a subcommand, and of a subcommand's subcommand.
        {"kestrum", {"catalogue", "--help"}, 0, "Usage: kestrum catalogue", ""},
        {"kestrum", {"catalogue", "harvest", "--help"}, 0, "--dry-run", ""},
        {"kestrum", {"sample", "--help"}, 0, "--count", ""},
        // The usage of the subcommand at fault goes with the message.
        {"kestrum", {"catalogue", "list"}, 2, "", "Usage: kestrum catalogue list"},
        {"kestrum", {"sample", "--count", "0"}, 2, "", "--count needs a whole number"},
        // Failures of the work are messages with status 1.
        {"kestrum", {"catalogue", "list", "NoSuchTable"}, 1, "", "kestrum catalogue list: error:"},
        {"kestrum_catalogue", {"check", (dir_ / "missing.jsonl").string()}, 1, "", "error:"},
        // -o into a folder that does not exist: refused, nothing made.
        {"kestrum_catalogue",
         {"harvest", (dir_ / "drafts").string(), "-o", (dir_ / "no" / "such" / "c.jsonl").string()},
         2, "", "does not exist"},
        {"kestrum", {"catalogue", "harvest", (dir_ / "drafts").string(), "-o", dir_.string()}, 2,
         "", "is a folder"},
        // The demo reads --help as help, not as a time text; texts after --.
        {"kestrum_demo", {"--", "-1h30m", "2M"}, 0, "tim(\"-1h30m\") = -5400000000 us", ""},
        {"kestrum_demo", {"1.5s"}, 0, "tim(\"1.5s\") = 1500000 us", ""},
        // An output path that is a file is refused with a message.
        {"kestrum_sim_export", {(dir_ / "drafts").string(), file.string()}, 2, "", "is not a folder"},
        {"kestrum_sim_export", {file.string(), (dir_ / "out").string()}, 2, "", "is not a folder"},
        {"kestrum_sim_export", {(dir_ / "drafts").string()}, 2, "", "OUTPUT is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[0] + " ..."));
        ProgramRun r = run_program(program_path(c.program), c.args, "KESTRUM_CATALOGUE=");
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (c.err.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

// The simulated export against another editor version: the built-in profile
// fails naming its key, a profile file mends it, a bad one is refused.
TEST_F(ToolCommandLines, SimExportTakesAnEditorProfileForAnotherEditorVersion) {
    fs::create_directories(dir_ / "drafts" / "Demo");
    std::ofstream(dir_ / "drafts" / "Demo" / "draft_content.json") << "{}";
    std::ofstream(dir_ / "variant.json") << R"({"version": "9.9", "rename": {"1080P": "超清 1080"}})";
    std::ofstream(dir_ / "fits.json")
        << R"({"format": 1, "selectors": {"export.resolution_options": {"texts": {"1080P": "超清 1080"}}}})";
    std::ofstream(dir_ / "bad.json") << R"({"format": 1, "selectors": {"export.resolution_option": {}}})";
    const std::string drafts = (dir_ / "drafts").string(), variant = (dir_ / "variant.json").string();

    ProgramRun built_in = run_program(program_path("kestrum_sim_export"),
                                      {"--variant", variant, drafts, (dir_ / "a").string()});
    EXPECT_EQ(built_in.status, 1) << built_in.err;
    EXPECT_NE(built_in.out.find("未找到1080P分辨率选项 (editor profile key export.resolution_options, "
                                "profile: 内置)"),
              std::string::npos)
        << built_in.out;

    ProgramRun mended = run_program(
        program_path("kestrum_sim_export"),
        {"--variant", variant, "--editor-profile", (dir_ / "fits.json").string(), drafts,
         (dir_ / "b").string()});
    EXPECT_EQ(mended.status, 0) << mended.out << mended.err;
    EXPECT_TRUE(fs::exists(dir_ / "b" / "Demo"));

    ProgramRun bad = run_program(
        program_path("kestrum_sim_export"),
        {"--editor-profile", (dir_ / "bad.json").string(), drafts, (dir_ / "c").string()});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("\"export.resolution_option\" 不是已知的键（是不是 "
                           "\"export.resolution_options\"？）"),
              std::string::npos)
        << bad.err;
    EXPECT_FALSE(fs::exists(dir_ / "c"));
}

// A positional that starts with "/" is a path on every system, never an
// option: Windows-style options ("/name") of the parser are off. On Windows
// "/x/y" is the folder x on the current drive, so the files lie below the
// current folder (under Wine, whose drive Z: is "/", that also keeps "/x/y"
// the same file when Wine reads it as a path of its own system).
TEST_F(ToolCommandLines, PositionalsStartingWithASlashArePaths) {
    struct Folder {
        fs::path path = fs::current_path() / ("kestrum_slash_paths_" + kestrum::new_uuid_hex());
        Folder() { fs::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } here;
    const fs::path& dir = here.path;
    // "/..." for an absolute path: the path without its drive, in "/" form.
    const auto rooted = [](const fs::path& p) { return "/" + p.relative_path().generic_string(); };
    kestrum::cli::SampleRequest sample;
    sample.folder = dir / "drafts";
    sample.names = {"demo"};
    const fs::path draft = kestrum::cli::make_sample_drafts(sample).front();
    const fs::path recipe = dir / "r.recipe.json";
    std::ofstream(recipe) << R"({"tracks": [{"kind": "text", "segments": [{"text": "x", "target": {"duration": "1s"}}]}]})";

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // expected in standard error ("": nothing there)
    };
    const std::vector<Case> cases = {
        {{"info", rooted(draft)}, 0, ""},
        {{"lint", rooted(draft)}, 0, ""},
        {{"timeline", rooted(draft), "-o", rooted(dir / "t.svg")}, 0, ""},
        {{"build", rooted(recipe), "--drafts", rooted(dir / "built")}, 0, ""},
        // Missing inputs are named as the paths they are (could not start: 2).
        {{"build", rooted(dir / "no" / "r.json"), "--drafts", rooted(dir / "built")}, 2,
         "no recipe file at " + rooted(dir / "no" / "r.json")},
        {{"info", "/no-such-draft"}, 2, "cannot read the draft /no-such-draft"},
        {{"catalogue", "check", rooted(dir / "missing.jsonl")}, 1, "missing.jsonl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        kestrum::cli::Program program("kestrum", "");
        CLI::App& app = program.app;
        app.require_subcommand(1);
        kestrum::cli::add_info_command(*app.add_subcommand("info"), program.status);
        kestrum::cli::add_lint_command(*app.add_subcommand("lint"), program.status);
        kestrum::cli::add_timeline_command(*app.add_subcommand("timeline"), program.status);
        kestrum::cli::add_build_command(*app.add_subcommand("build"), program.status);
        kestrum::cli::add_catalogue_command(*app.add_subcommand("catalogue"), program.status);
        std::ostringstream out, err;
        std::streambuf* cout_was = std::cout.rdbuf(out.rdbuf());
        std::streambuf* cerr_was = std::cerr.rdbuf(err.rdbuf());
        const int status = kestrum::cli::run(program, c.args);
        std::cout.rdbuf(cout_was);
        std::cerr.rdbuf(cerr_was);
        EXPECT_EQ(status, c.status) << err.str();
        EXPECT_EQ(err.str().find("is required"), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("not expected"), std::string::npos) << err.str();
        if (c.err.empty())
            EXPECT_EQ(err.str(), "");
        else
            EXPECT_NE(err.str().find(c.err), std::string::npos) << err.str();
    }
    EXPECT_TRUE(fs::exists(dir / "t.svg"));
    EXPECT_TRUE(fs::exists(dir / "built" / "r" / "draft_content.json"));
}

}  // namespace
