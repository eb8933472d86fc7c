// `kestrum fill`'s run: bad input gives a message with its row and column
// and writes nothing; re-runs skip or replace; leftovers of killed runs are
// cleared (only the tool's own); the report lists every row; the program's
// exit statuses; draft names follow the exporter's rules.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "draft_placement.hpp"
#include "fill_command.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "support/draft_name_cases.hpp"
#include "support/fill_fixture.hpp"
#include "support/run_program.hpp"

// KESTRUM_FIXTURES_DIR: see support/fill_fixture.hpp.

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using namespace kestrum::testing::fills;
using kestrum::testing::file_text;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

// ---- Bad input: a message with row and column, nothing written ------------

TEST_F(FillTest, BadInputIsReportedWithRowAndColumnAndWritesNothing) {
    write_xlsx(dir_ / "book.xlsx");
    std::string damaged = file_text(dir_ / "book.xlsx");
    damaged.resize(damaged.size() / 2);
    write_bytes(dir_ / "damaged.xlsx", damaged);
    fs::create_directory(drafts_ / "T 1");  // an existing draft, not ours
    write_bytes(drafts_ / "T 1" / "mine.txt", "user's");
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;  // empty: the file is there already
        std::string expected;
        std::string sheet = "";
    };
    const std::string deep =
        "[{\"a\": 1, \"b\": " + std::string(100000, '[') + std::string(100000, ']') + "}]";
    const std::vector<Case> cases = {
        {"missing file in a cell", "a.csv", "name,video_no_sound.mp4\nA,media/none.mp4\n",
         "row 1, column 'video_no_sound.mp4': no file at"},
        {"file that is no video", "b.csv", "name,video_no_sound.mp4\nA,media/tone.m4a\nB,a.csv\n",
         "row 2, column 'video_no_sound.mp4': "},
        {"unknown header", "c.csv", "name,vidoe_no_sound.mp4\nA,x\n",
         "column 'vidoe_no_sound.mp4': binds to nothing in the template: no material of that name, "
         "no "
         "{{vidoe_no_sound.mp4}} in its texts (did you mean 'video_no_sound.mp4'"},
        {"unknown placeholder", "d.csv", "name,woh\nA,x\n",
         "column 'woh': binds to nothing in the template"},
        {"segment beyond the track", "e.csv", "video:main#3\nx\n",
         "column 'video:main#3': the track has 3 segments"},
        {"names equal but for case", "f.csv", "name\nAlpha\nalpha\n",
         "row 2, column 'name': the draft name 'alpha' is also the name of row 1"},
        {"name Windows refuses", "g.csv", "name\nA:B\n",
         "row 1, column 'name': the draft name holds ':'"},
        {"device name", "h.csv", "name\ncon.txt\n",
         "row 1, column 'name': the draft name CON is a device name"},
        {"trailing dot", "i.csv", "name\nend.\n",
         "row 1, column 'name': the draft name ends with a dot"},
        {"existing draft", "j.csv", "id\n1\n", "row 1, column 'name': the draft 'T 1' exists"},
        {"placeholder and whole text on one segment", "q.csv", "who,text:caption#0\nx,y\n",
         "row 1, column 'text:caption#0': replaces a text whose placeholders column(s) 'who' fill"},
        {"a file where the draft would go", "p.csv", "name\nplain file\n",
         "row 1, column 'name': 'plain file' in "},
        {"empty data", "k.csv", "name,who\r\n", "the data is empty"},
        {"quote not closed", "l.csv", "name,who\nA,\"open\n",
         "row 1, column B: a quoted cell is not closed"},
        {"cell beyond the headers", "m.csv", "name\nA,extra\n",
         "row 1, column B: a cell beyond the last header"},
        {"missing sheet", "book.xlsx", "",
         "the workbook has no sheet 'Nope'; its sheets: '数据', 'Other'", "Nope"},
        {"damaged XLSX", "damaged.xlsx", "", "not a readable XLSX workbook"},
        {"deep JSON", "n.json", deep, "row 1, column 'b': a cell holds an array"},
        {"row that is no object", "o.json", "[{\"name\": \"A\"}, 3]", "row 2 is not a JSON object"},
    };
    write_bytes(drafts_ / "plain file", "not a draft");
    const std::set<std::string> before = folder_names(drafts_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) write_bytes(dir_ / c.file, c.bytes);
        FillOptions o;
        o.sheet = c.sheet;
        EXPECT_EQ(fill(c.file, o), 2);
        EXPECT_NE(err_.find(c.expected), std::string::npos) << err_;
        EXPECT_EQ(folder_names(drafts_), before);
    }
    EXPECT_EQ(file_text(drafts_ / "T 1" / "mine.txt"), "user's");
    EXPECT_EQ(file_text(drafts_ / "plain file"), "not a draft");
}

TEST_F(FillTest, SmallerFaultsAreEachRefusedOrPutRight) {
    const std::string long_name(100000, 'x');
    const char nul_csv[] = "name,video_no_sound.mp4,who,city\nA,media/picture.png\0.mp4,x,y\n";
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        int status;
        std::string expected;  // in the problems, or in the report (status 0)
        std::string bind = "";
        std::string report = "";
    };
    const std::vector<Case> cases = {
        {"a material by name and a segment showing it", "a.csv",
         "name,video_no_sound.mp4,video:main#0,who,city\nA,media/picture.png,media/picture.png,x,"
         "y\n",
         2,
         "column 'video:main#0': changes the segment video:main#0, which shows the material "
         "'video_no_sound.mp4' that column 'video_no_sound.mp4' replaces"},
        {"a key twice in the binding file", "b.csv", "name,who,city\nA,x,y\n", 2,
         "the key 'who' appears twice in one object",
         R"({"columns": {"who": "who", "who": null}})"},
        {"a key twice in a JSON row", "c.json",
         R"([{"name": "A", "who": "x", "city": "y"}, {"name": "B", "who": "x", "who": "z"}])", 2,
         "row 2: the key 'who' appears twice"},
        {"a NUL in a media cell", "d.csv", std::string(nul_csv, sizeof nul_csv - 1), 2,
         "row 1, column 'video_no_sound.mp4': the file name 'media/picture.png\\x00.mp4' holds a "
         "control character"},
        {"control characters escaped", "e.csv", "name,who,city\n\"A\x1b[31m\",x,y\n", 2,
         "'A\\x1b[31m'"},
        {"a long cell cut", "f.csv", "name,who,city\n" + long_name + ",x,y\n", 2,
         "xxx'... (100000 bytes)"},
        {"the report's folder missing", "g.csv", "name,who,city\nA,x,y\n", 2, "there is no folder",
         "", "missing/report.json"},
        {"a folder as data", "folder.csv", "", 2, "is a folder, not a data file"},
#ifndef _WIN32
        {"a FIFO as data", "fifo.csv", "", 2, "is not a plain file (a FIFO"},
#endif
        {"report cells guarded against formulas", "h.csv", "name,who,city\n=1+1,x,y\n", 0,
         "\r\n1,1,'=1+1,made,", "", "report.csv"},
    };
    fs::create_directory(dir_ / "folder.csv");
#ifndef _WIN32
    ASSERT_EQ(mkfifo((dir_ / "fifo.csv").c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) write_bytes(dir_ / c.file, c.bytes);
        FillOptions o;
        if (!c.bind.empty()) {
            write_bytes(dir_ / "bind.json", c.bind);
            o.bind = path_to_utf8(dir_ / "bind.json");
        }
        if (!c.report.empty()) o.report = path_to_utf8(dir_ / c.report);
        EXPECT_EQ(fill(c.file, o), c.status) << err_;
        if (c.status == 0) {
            EXPECT_NE(file_text(dir_ / c.report).find(c.expected), std::string::npos)
                << file_text(dir_ / c.report);
            continue;
        }
        EXPECT_NE(err_.find(c.expected), std::string::npos) << err_.substr(0, 2000);
        EXPECT_EQ(err_.find('\x1b'), std::string::npos);
        EXPECT_LT(err_.size(), 4000u);
        EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
    }
}

TEST_F(FillTest, AReplacementKilledBetweenItsRenamesIsPutRightBeforeThePlan) {
    // A --replace killed after moving the old draft aside and before the new
    // one took its place: the next --skip-existing finds the draft standing.
    write_bytes(dir_ / "data.csv", "who,city\nx,y\n");
    const std::string aside = ".kestrum-old-999999999-542031";  // "T 1"
    fs::create_directory(drafts_ / aside);
    write_bytes(drafts_ / aside / "draft_content.json", "{}");
    FillOptions o;
    o.existing = ExistingDrafts::skip;
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("data.csv", o), 0) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "T 1"}));
    EXPECT_EQ(file_text(drafts_ / "T 1" / "draft_content.json"), "{}");
    EXPECT_EQ(parse_json_text(file_text(dir_ / "report.json"))["rows"][0]["status"], "skipped");
}

TEST_F(FillTest, ExtensionThatCannotFitIsFoundBeforeWriting) {
    // A 2 s clip for the 1 s segment at 2 s, with only extend_head: the
    // segment before ends at 2 s, so no mode fits; row 1 alone is fine.
    write_bytes(dir_ / "data.csv",
                "video:main#1\nmedia/video_with_sound.mp4\nmedia/video_no_sound.mp4\n");
    FillOptions o;
    o.extend = std::vector<ExtendMode>{ExtendMode::extend_head};
    EXPECT_EQ(fill("data.csv", o), 2);
    EXPECT_NE(err_.find("row 2, column 'video:main#1': 未能将片段延长至 2000000μs"),
              std::string::npos)
        << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
}

#ifndef _WIN32
TEST_F(FillTest, RowsThatFailWhileWrittenLeaveNothingAndExitOne) {
    // A template folder holding a file that cannot be copied (a FIFO): each
    // draft fails while its folder is written, and nothing of it stays.
    ASSERT_EQ(mkfifo((drafts_ / "T" / "pipe").c_str(), 0600), 0);
    write_bytes(dir_ / "data.csv", "who\none\ntwo\n");
    FillOptions o;
    o.allow_placeholders = true;
    o.report = path_to_utf8(dir_ / "report.json");
    EXPECT_EQ(fill("data.csv", o), 1);
    EXPECT_NE(err_.find("row 2: 'T 2' failed: "), std::string::npos) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
    const json report = parse_json_text(file_text(dir_ / "report.json"));
    EXPECT_EQ(report["failed"], 2);
    EXPECT_EQ(report["rows"][0]["status"], "failed");
}
#endif

// ---- Re-runs, leftovers, report ------------------------------------------

TEST_F(FillTest, ReRunsSkipOrReplaceAndLeftoversOfKilledRunsAreCleared) {
    write_bytes(dir_ / "data.csv", "id,who,city\nr1,one,\nr2,two,\nr3,three,\n");
    FillOptions first;
    first.rows = "2-2";
    ASSERT_EQ(fill("data.csv", first), 0) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "T r2"}));

    // What killed runs leave: a scratch folder of a process that is gone (with
    // its marker), a draft moved aside for a replacement that never came, a
    // scratch folder of this (running) process, and look-alikes that are not ours.
    const std::string dead = "999999999";
    const std::string scratch = ".kestrum-fill-" + dead + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / scratch);
    write_bytes(drafts_ / scratch / ".kestrum-scratch", scratch);
    const std::string aside = ".kestrum-old-" + dead + "-" + "476f6e65";  // "Gone"
    fs::create_directory(drafts_ / aside);
    write_bytes(drafts_ / aside / "draft_content.json", "{}");
    const std::string live =
        ".kestrum-build-" + std::to_string(current_process_id()) + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / live);
    write_bytes(drafts_ / live / ".kestrum-scratch", live);
    const std::string unmarked = ".kestrum-fill-" + dead + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / unmarked);
    write_bytes(drafts_ / unmarked / "user.txt", "x");
    fs::create_directory(drafts_ / ".kestrum-fill-mine");
    // A process id past 32 bits (no process has one): not ours, and no crash
    // where it does not fit an unsigned long (Windows).
    const std::string too_long = ".kestrum-fill-9999999999-" + new_uuid_hex();
    fs::create_directory(drafts_ / too_long);
    write_bytes(drafts_ / too_long / ".kestrum-scratch", too_long);

    FillOptions again;
    again.existing = ExistingDrafts::skip;
    again.report = path_to_utf8(dir_ / "report.csv");
    ASSERT_EQ(fill("data.csv", again), 0) << err_;
    EXPECT_EQ(folder_names(drafts_),
              (std::set<std::string>{"T", "T r1", "T r2", "T r3", "Gone", live, unmarked,
                                     ".kestrum-fill-mine", too_long}));
    EXPECT_EQ(file_text(drafts_ / "Gone" / "draft_content.json"), "{}");
    EXPECT_NE(out_.find("removed " + scratch), std::string::npos) << out_;
    EXPECT_EQ(file_text(dir_ / "report.csv"),
              "\xEF\xBB\xBFrow,id,name,status,message\r\n1,r1,T r1,made,\r\n2,r2,T r2,skipped,the "
              "draft exists\r\n"
              "3,r3,T r3,made,\r\n");
    // Progress, one plain line per row when the output is not a terminal.
    EXPECT_NE(out_.find("skipped 2/3 row 2 T r2: the draft exists\n"), std::string::npos) << out_;

    // --replace makes the draft anew; a stale file of the old one goes with it.
    write_bytes(drafts_ / "T r1" / "stale.txt", "old");
    FillOptions replace;
    replace.existing = ExistingDrafts::replace;
    replace.rows = "1";
    ASSERT_EQ(fill("data.csv", replace), 0) << err_;
    EXPECT_FALSE(fs::exists(drafts_ / "T r1" / "stale.txt"));
    EXPECT_TRUE(fs::exists(drafts_ / "T r1" / "draft_content.json"));

    // A dry run prints every row and writes nothing.
    fs::remove_all(drafts_ / "T r3");
    FillOptions dry;
    dry.dry_run = true;
    dry.existing = ExistingDrafts::skip;
    ASSERT_EQ(fill("data.csv", dry), 0) << err_;
    EXPECT_NE(out_.find("row 3  id r3  'T r3'  (new)\n    'who' = 'three'"), std::string::npos)
        << out_;
    EXPECT_NE(out_.find("row 1  id r1  'T r1'  (exists, skipped)"), std::string::npos) << out_;
    EXPECT_FALSE(fs::exists(drafts_ / "T r3"));
}

// ---- The program ---------------------------------------------------------

TEST_F(FillTest, ProgramExitStatuses) {
    std::string exe = KESTRUM_EXE;
    write_bytes(dir_ / "data.csv", "name,who,city\nA,1,x\nB,2,y\n");
    const std::string tmpl = path_to_utf8(drafts_ / "T");
    const std::string data = path_to_utf8(dir_ / "data.csv");
    ProgramRun made =
        run_program(exe, {"fill", tmpl, data, "--report", path_to_utf8(dir_ / "r.json")});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("made 2/2 row 2 B\n"), std::string::npos) << made.out;
    EXPECT_TRUE(fs::exists(drafts_ / "A" / "draft_content.json"));

    // Problems: 2, nothing written. Bad usage: 2 with the usage. By name in --drafts.
    ProgramRun exists = run_program(exe, {"fill", "T", data, "--drafts", path_to_utf8(drafts_)});
    EXPECT_EQ(exists.status, 2);
    EXPECT_NE(exists.err.find("row 1, column 'name': the draft 'A' exists"), std::string::npos)
        << exists.err;
    ProgramRun both = run_program(exe, {"fill", tmpl, data, "--skip-existing", "--replace"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("Usage: "), std::string::npos) << both.err;
    ProgramRun mode = run_program(exe, {"fill", tmpl, data, "--extend", "extend_tail,sideways"});
    EXPECT_EQ(mode.status, 2);
    EXPECT_NE(mode.err.find("Unsupported extend mode: sideways"), std::string::npos) << mode.err;
}

// ---- Draft names ---------------------------------------------------------

// Every name of the pipeline's table that a CSV cell can hold: the good ones
// (good by either way of counting: under Wine the Windows program writes to a
// file system that counts bytes) become drafts, each bad one is refused with
// the rule that refuses it, and a
// name that would export to the video of a draft already there is refused.
TEST_F(FillTest, DraftNamesFollowTheExportersRules) {
    std::string good = "name\n", bad = "name\n";
    std::vector<std::string> good_names;
    std::vector<std::string> bad_messages;
    for (const auto& c : test_support::draft_name_cases()) {
        if (c.name.find_first_of(std::string("\0\n\r,\"", 5)) != std::string::npos ||
            c.fault == DraftNameFault::invalid_utf8 || c.fault == DraftNameFault::empty)
            continue;
        const auto fault = kWindowsFileNames ? c.fault_windows : c.fault;
        // On Windows a good name whose full path passes 260 characters is
        // left to the toolkit's own test: the C runtime's removal of the test
        // folder cannot take such paths.
        const bool past_max_path =
            kWindowsFileNames &&
            file_name_length(path_to_utf8(drafts_ / utf8_to_path(c.name)), true) > 250;
        if (!c.fault && !c.fault_windows && !past_max_path) {
            good += c.name + "\n";
            good_names.push_back(c.name);
        } else if (fault) {
            bad += c.name + "\n";
            bad_messages.push_back("row " + std::to_string(bad_messages.size() + 1) +
                                   ", column 'name': " + *draft_name_problem(c.name));
        }
    }
    ASSERT_GE(good_names.size(), 5u);
    ASSERT_GE(bad_messages.size(), 10u);
    write_bytes(dir_ / "bad.csv", bad);
    EXPECT_EQ(fill("bad.csv"), 2);
    for (const std::string& m : bad_messages) EXPECT_NE(err_.find(m), std::string::npos) << m;
    EXPECT_EQ(folder_names(drafts_), std::set<std::string>{"T"});

    write_bytes(dir_ / "good.csv", good);
    FillOptions names_only;  // the template's {{who}} and {{city}} are left on purpose
    names_only.allow_placeholders = true;
    EXPECT_EQ(fill("good.csv", names_only), 0) << err_;
    for (const std::string& n : good_names)
        EXPECT_TRUE(fs::is_directory(drafts_ / utf8_to_path(n))) << n;

    // A draft made by hand whose video would take the new draft's place.
    fs::create_directory(drafts_ / utf8_to_path(" 旅行"));
    write_bytes(dir_ / "clash.csv", "name\n旅行\n");
    EXPECT_EQ(fill("clash.csv"), 2);
    EXPECT_NE(err_.find("row 1, column 'name': the draft ' 旅行' in "), std::string::npos) << err_;
    EXPECT_NE(err_.find("would be exported to the same video as '旅行'"), std::string::npos)
        << err_;
}

}  // namespace
