// `kestrum fill`: every data format reads to the same table; columns bind to
// materials by name, to {{placeholders}} and to explicit segments with their
// fitting modes, an empty cell keeps the template's content; filled drafts
// keep the template's unknown keys, lint clean and reload; bad input gives a
// message with its row and column and writes nothing; re-runs skip or replace;
// leftovers of killed runs are cleared (only the tool's own); the report
// lists every row; the program's exit statuses.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "draft_placement.hpp"
#include "fill_command.hpp"
#include "fill_data.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "lint.hpp"
#include "minizip/zip.h"
#include "number_format.hpp"
#include "support/draft_name_cases.hpp"
#include "support/line_ends.hpp"
#include "support/run_program.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using kestrum::testing::file_text;
using kestrum::testing::ProgramRun;
using kestrum::testing::run_program;

namespace {

// Made absolute once at program start, so a later change of the working directory cannot alter
// where the fixture media are looked for. KESTRUM_FIXTURES_DIR comes in as a macro from the build.
const fs::path kMedia = fs::absolute(fs::path(KESTRUM_FIXTURES_DIR) / "media");

// Binary mode keeps "\r\n", byte-order marks, GBK bytes and NULs exactly as given, on Windows too.
// An existing file is replaced. The stream is a temporary that closes at the end of the statement,
// so the next line of a test can already read the whole file.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A workbook as spreadsheet programs save one, written through minizip:
// shared strings (one of them in two runs), an inline string, numbers, an
// empty cell; two sheets.
void write_zip(const fs::path& path, const std::map<std::string, std::string>& parts);

// Cells with t="s" hold an index into the shared strings, counted from 0: in row 2, A2 holds 3,
// which is "Alpha", and B2 holds 4, which is 世界. Row 3 has no C3 at all, so its 0.5 belongs to the
// fourth column only by its reference D3; a reader that merely counted cells would put it under
// "city".
void write_xlsx(const fs::path& path) {
    // The relationships are listed in reverse order and the first sheet's target is an absolute
    // part name while the second's is relative. Sheet 1 is therefore found only by following rId1,
    // not by position. The seventh string is in two runs that join to "two\nlines"; its phonetic
    // part, "ignored", must not show up in the cell.
    const std::map<std::string, std::string> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="数据" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>
</Relationships>)"},
        {"xl/sharedStrings.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="7" uniqueCount="7">
<si><t>name</t></si><si><t>who</t></si><si><t>n</t></si><si><t>Alpha</t></si><si><t>世界</t></si><si><t>Beta</t></si>
<si><r><rPr><b/></rPr><t>two</t></r><r><t xml:space="preserve">
lines</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh></si></sst>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="inlineStr"><is><t>city</t></is></c><c r="D1" t="s"><v>2</v></c></row>
<row r="2"><c r="A2" t="s"><v>3</v></c><c r="B2" t="s"><v>4</v></c><c r="C2" t="inlineStr"><is><t>北京</t></is></c><c r="D2"><v>3</v></c></row>
<row r="3"><c r="A3" t="s"><v>5</v></c><c r="B3" t="s"><v>6</v></c><c r="D3" s="1"><v>0.5</v></c></row>
</sheetData></worksheet>)"},
        {"xl/worksheets/sheet2.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/></worksheet>)"},
    };
    write_zip(path, parts);
}

// A zip archive of these parts.
void write_zip(const fs::path& path, const std::map<std::string, std::string>& parts) {
    // APPEND_STATUS_CREATE starts a new archive instead of adding to one, so a test may write the
    // same path again.
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    // The ASSERT macros need a function that returns void, and a failure here leaves only this
    // helper: the calling test runs on and then fails at its own reading of the file.
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, text] : parts) {
        // A zeroed record carries no date and no attributes, so the archive does not depend on
        // when the test runs.
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        // minizip takes the length as an unsigned int, hence the cast; the largest parts written
        // here are about 1 MB, far below its limit.
        ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())),
                  ZIP_OK);
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the archive's central directory at the end of the file. Without this step the
    // parts would be there but no reader could list them.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Lists the direct entries, files and folders alike, names starting with a dot included. Comparing
// this set before and after a run shows at once whether a draft, a scratch folder or a stray file
// was left behind.
std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// googletest makes a new fixture object for each test, so every test starts from its own temporary
// folder with fresh media and a fresh template "T". Data files and reports go in dir_, drafts in
// drafts_, and fill() runs the command in this process so that its status and both outputs can be
// examined.
class FillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A new UUID in the name keeps tests that run at the same time, or a folder left by an
        // earlier crash, from getting in each other's way.
        dir_ = fs::absolute(fs::temp_directory_path() / ("kestrum_fill_" + new_uuid_hex()));
        drafts_ = dir_ / "drafts";
        fs::create_directories(drafts_);
        fs::create_directories(dir_ / "media");
        // The copies lie beside the data files, so a cell such as media/tone.wav names one of them
        // relative to the data. They must be there before make_template(), whose segments point at
        // them.
        for (const char* f :
             {"video_with_sound.mp4", "video_no_sound.mp4", "picture.png", "tone.m4a", "tone.wav"})
            fs::copy_file(kMedia / f, dir_ / "media" / f);
        make_template();
    }
    // googletest calls this after a failed assertion as well, so a failing test does not leave its
    // folder behind.
    void TearDown() override { fs::remove_all(dir_); }

    // The template, made by the toolkit: a video track "main" (2 s clip at
    // 0 s, 1 s clip at 2 s, a picture at 4 s), an audio track (0.5 s), two text
    // tracks with placeholders; then keys the toolkit does not know are put
    // in at three levels.
    void make_template() {
        // The order in which tracks and segments are added is the order the tests index by:
        // tracks[0] is "main", materials.videos[2] is picture.png, texts[0] is the title and
        // texts[1] the caption.
        DraftFolder folder(drafts_);
        ScriptFile doc = folder.create_draft("T", 1920, 1080);
        TrackRef main = doc.append_track({TrackType::video, "main"});
        TrackRef music = doc.append_track({TrackType::audio, "music"});
        TrackRef title = doc.append_track({TrackType::text, "title"});
        TrackRef caption = doc.append_track({TrackType::text, "caption"});
        const std::string m = path_to_utf8(dir_ / "media") + "/";
        doc.add_segment(
            std::make_shared<VideoSegment>(m + "video_no_sound.mp4", trange("0s", "2s")), main);
        // This is segment video:main#1, from 2 s to 3 s. The next segment starts at 4 s, which
        // leaves a gap of 1 s: a 2 s clip put here can grow at its tail to end at 4 s, but not at
        // its head, where segment #0 ends at 2 s.
        doc.add_segment(
            std::make_shared<VideoSegment>(m + "video_with_sound.mp4", trange("2s", "1s")), main);
        doc.add_segment(std::make_shared<VideoSegment>(m + "picture.png", trange("4s", "1s")),
                        main);
        doc.add_segment(std::make_shared<AudioSegment>(m + "tone.m4a", trange("0s", "0.5s")),
                        music);
        // {{who}} appears in both text tracks, once without and once with spaces inside the
        // braces, so one column must fill two texts and the key must be trimmed before it is
        // compared.
        doc.add_segment(std::make_shared<TextSegment>("Hello {{who}}!", trange("0s", "3s")), title);
        doc.add_segment(std::make_shared<TextSegment>("{{ who }} in {{city}}", trange("0s", "3s")),
                        caption);
        // Saving comes first, because the unknown keys are then put straight into the file that
        // save() has written.
        doc.save();
        json content = parse_json_text(file_text(drafts_ / "T" / "draft_content.json"));
        content["x_future"] = {{"kept", true}};
        // Index 2 is the entry of picture.png, the material a column replaces by name later on.
        // The key shows whether a replacement changes the entry in place or builds a new one that
        // loses it.
        content["materials"]["videos"][2]["x_video_key"] = 7;
        content["tracks"][0]["x_track_key"] = "t";
        write_json_file(drafts_ / "T" / "draft_content.json", content);
        // Not a real picture, just recognisable bytes in a file beside the content, to show that
        // filling copies the template's other files unchanged.
        write_bytes(drafts_ / "T" / "draft_cover.jpg", "cover");
    }

    // Runs the command on template T with a data file from dir_ and returns its exit status: 0
    // done, 1 when rows failed while being written, 2 when the input was refused. The options are
    // taken by value, and template_arg and data are overwritten here, so a test needing another
    // template calls run_fill() itself.
    int fill(const std::string& data, FillOptions o = {}) {
        o.template_arg = path_to_utf8(drafts_ / "T");
        o.data = path_to_utf8(dir_ / data);
        std::ostringstream out, err;
        int status = run_fill(o, out, err, false);
        // Both texts are replaced on each call, so a test must look at them before it calls fill()
        // again.
        out_ = out.str();
        err_ = err.str();
        return status;
    }

    // Parses the file on disk afresh on each call, so the result shows what was written and not
    // what some object still holds in memory.
    json content_of(const std::string& draft) {
        return parse_json_text(file_text(drafts_ / draft / "draft_content.json"));
    }

    fs::path dir_, drafts_;
    // Standard output and error text of the latest fill().
    std::string out_, err_;
};

// ---- Data formats --------------------------------------------------------

TEST_F(FillTest, EveryDataFormatReadsToTheSameTable) {
    // The reference table, with the hard spots of CSV: line ends of CR LF, a quoted cell with a
    // bare LF inside, an empty cell and a decimal number.
    const std::string csv = "name,who,city,n\r\nAlpha,世界,北京,3\r\nBeta,\"two\nlines\",,0.5\r\n";
    const std::string gbk =
        "name,who,city,n\r\nAlpha,\xCA\xC0\xBD\xE7,\xB1\xB1\xBE\xA9,3\r\nBeta,\"two\nlines\",,0."
        "5\r\n";
    std::string tsv = csv;
    // Swapping every comma is enough to make a TSV file, since no cell of this table contains a
    // comma.
    for (char& c : tsv)
        if (c == ',') c = '\t';
    write_bytes(dir_ / "utf8.csv", csv);
    write_bytes(dir_ / "bom.csv", "\xEF\xBB\xBF" + csv);
    write_bytes(dir_ / "gbk.csv", gbk);
    write_bytes(dir_ / "tabs.tsv", tsv);
    write_xlsx(dir_ / "book.xlsx");
    // Here the empty city is a null, and in the JSON Lines below the key is absent from the second
    // object; both must read as an empty cell. The numbers 3 and 0.5 must come out as the same
    // text that CSV holds.
    write_bytes(dir_ / "rows.json",
                R"([{"name": "Alpha", "who": "世界", "city": "北京", "n": 3},
                    {"name": "Beta", "who": "two\nlines", "city": null, "n": 0.5}])");
    write_bytes(dir_ / "rows.jsonl",
                "{\"name\": \"Alpha\", \"who\": \"世界\", \"city\": \"北京\", \"n\": 3}\n\n"
                "{\"name\": \"Beta\", \"who\": \"two\\nlines\", \"n\": 0.5}\n");
    struct Case {
        std::string file;
        std::string description;
        // The number the second data row carries. It is 3 for JSON Lines, because the blank second
        // line is counted although it yields no row.
        size_t second_row;
    };
    for (const Case& c :
         {Case{"utf8.csv", "CSV, UTF-8", 2}, Case{"bom.csv", "CSV, UTF-8 with byte-order mark", 2},
          Case{"gbk.csv", "CSV, GB18030", 2}, Case{"tabs.tsv", "TSV, UTF-8", 2},
          Case{"book.xlsx", "XLSX, sheet '数据'", 2}, Case{"rows.json", "JSON", 2},
          Case{"rows.jsonl", "JSON Lines", 3}}) {
        SCOPED_TRACE(c.file);
        DataTable t = read_data_file(dir_ / c.file);
        // The description says how the file was read, so comparing it shows that the encoding or
        // format was really recognised and that the right cells are no accident.
        EXPECT_EQ(t.description, c.description);
        EXPECT_EQ(t.headers, (std::vector<std::string>{"name", "who", "city", "n"}));
        // Must stop the test on a wrong count, since the lines below index both rows.
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_EQ(t.rows[0].number, 1u);
        EXPECT_EQ(t.rows[0].cells, (std::vector<std::string>{"Alpha", "世界", "北京", "3"}));
        EXPECT_EQ(t.rows[1].number, c.second_row);  // a blank line of JSON Lines keeps its number
        EXPECT_EQ(t.rows[1].cells, (std::vector<std::string>{"Beta", "two\nlines", "", "0.5"}));
    }
    // A forced encoding wins over the guess.
    EXPECT_EQ(read_data_file(dir_ / "gbk.csv", {.sheet = "", .encoding = "gbk"}).rows[0].cells[1],
              "世界");
    // A forced encoding that does not fit throws; there is no silent return to guessing and no
    // replacement characters.
    EXPECT_THROW(read_data_file(dir_ / "gbk.csv", {.sheet = "", .encoding = "utf-8"}),
                 DataUnreadable);
}

// ---- Cells as the sheet shows them -----------------------------------------

TEST(NumberFormat, ShowsWhatTheSheetShows) {
    struct Case {
        double value;
        // The format code as the sheet stores it. An empty code behaves as General does:
        // 94.9000000000000100003 comes out as 94.9.
        std::string code;
        std::string shown;
        // True for workbooks that count days from 1 January 1904, where day 0 is 1904-01-01
        // instead of falling in the 1900 system.
        bool date1904 = false;
    };
    // Some cases traced: 2.675 is stored as a double slightly below that value, yet shows 2.68
    // because rounding works on its decimal digits. The trailing comma in "#,##0," divides 1500000
    // by a thousand. "##0.0E+0" allows only exponents that are multiples of three, so 12345
    // becomes 12.3E+3. In "mm:ss" the mm means minutes and gives 45:05, while in "yyyy-mm-dd" it
    // means the month. "[h]" does not wrap at a day, so 1.5 days are 36 hours.
    const std::vector<Case> cases = {
        // General: 15 significant digits, as a spreadsheet shows them.
        {88.90000000000001, "General", "88.9"},
        {94.9000000000000100003, "", "94.9"},
        {0.1 + 0.2, "General", "0.3"},
        {45293, "General", "45293"},
        {-2.5, "General", "-2.5"},
        {1e20, "General", "1E+20"},
        {123456789012345678.0, "General", "1.23456789012346E+17"},
        {1e-10, "General", "1E-10"},
        {5, "@", "5"},
        // Decimals, rounded half away from zero on what is shown.
        {2.675, "0.00", "2.68"},
        {-3.5, "0", "-4"},
        {7, "000", "007"},
        {0.5, "#.00", ".50"},
        {3, "0.0#", "3.0"},
        {3.14159, "0.0#", "3.14"},
        // Thousands, scaling, currency, sections.
        {1234567.891, "#,##0.00", "1,234,567.89"},
        {1500000, "#,##0,", "1,500"},
        {1234.5, "\"¥\"#,##0.00", "¥1,234.50"},
        {1234.5, "[$¥-804]#,##0.00", "¥1,234.50"},
        {-5, "0.00;(0.00)", "(5.00)"},
        {-5, "[Red]0.0", "-5.0"},
        {0, "0;-0;\"零\"", "零"},
        {12, "0\" 件\"", "12 件"},
        {12, "General\"元\"", "12元"},
        // Percent, scientific.
        {0.256, "0%", "26%"},
        {0.12345, "0.00%", "12.35%"},
        {12345.678, "0.00E+00", "1.23E+04"},
        {0.000123, "0.00E+00", "1.23E-04"},
        {12345, "##0.0E+0", "12.3E+3"},
        // Fractions are shown as General.
        {0.5, "# ?/?", "0.5"},
        // Dates and times (day numbers from 1900, its 29 February included).
        {45292, "yyyy\"年\"m\"月\"d\"日\"", "2024年1月1日"},
        {45292, builtin_number_format(31), "2024年1月1日"},
        {45292, builtin_number_format(14), "2024/1/1"},
        {45292.5, "yyyy/m/d h:mm", "2024/1/1 12:00"},
        {45292, "yyyy-mm-dd aaaa", "2024-01-01 星期一"},
        {45292, "ddd, mmm d, yy", "Mon, Jan 1, 24"},
        {1, "yyyy-mm-dd", "1900-01-01"},
        {60, "yyyy-mm-dd", "1900-02-29"},
        {61, "yyyy-mm-dd", "1900-03-01"},
        {0, "yyyy-mm-dd", "1904-01-01", true},
        {0.5625, "h:mm", "13:30"},
        {0.5625, "h:mm:ss AM/PM", "1:30:00 PM"},
        {0.5625, builtin_number_format(34), "下午1时30分"},
        {0.75 / 24 + 5.0 / 86400, "mm:ss", "45:05"},
        {1.5, "[h]:mm:ss", "36:00:00"},
        {0.99999999, "h:mm:ss", "0:00:00"},  // rounds to the next day's midnight
    };
    for (const Case& c : cases) {
        // The format code leads the trace because the value alone may not tell: std::to_string
        // prints six decimals, so 1e-10 reads as 0.000000.
        SCOPED_TRACE(c.code + " " + std::to_string(c.value));
        EXPECT_EQ(format_number(c.value, c.code, c.date1904), c.shown);
    }
}

// A small workbook with number formats (custom and built-in), a boolean, a
// formula with its value and one without, and workbooks damaged in the ways
// a reader must name.
TEST_F(FillTest, WorkbookCellsShowAsTheSheetAndFaultsAreNamed) {
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";
    const std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // A cell's s attribute is an index into cellXfs, not a format id: s="1" leads to id 164, the
    // custom date, s="2" to 165, s="3" to 9 and s="4" to 14. The last two ids are not in numFmts,
    // so their codes must come from the reader's list of built-in formats.
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/><numFmt numFmtId="165" formatCode="#,##0.00"/></numFmts>
<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="9"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
    // Builds a sheet from a fixed header row a to g and the given second row. The headers are
    // inline strings, so these workbooks need no shared strings part.
    auto sheet = [](const std::string& row2) {
        return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c><c r="D1" t="inlineStr"><is><t>d</t></is></c><c r="E1" t="inlineStr"><is><t>e</t></is></c><c r="F1" t="inlineStr"><is><t>f</t></is></c><c r="G1" t="inlineStr"><is><t>g</t></is></c></row>
)" + row2 + "</sheetData></worksheet>";
    };
    // Traced through the styles: 45293 shows as 2024年1月2日, 1234.5 as 1,234.50 and 0.256 as 26%. D2
    // has no style and falls to General, which rounds 88.900000000000006 to 88.9. F2 is a formula,
    // shown by its saved value 45292 as 2024/1/1.
    const std::string good_row =
        R"(<row r="2"><c r="A2" s="1"><v>45293</v></c><c r="B2" s="2"><v>1234.5</v></c><c r="C2" s="3"><v>0.256</v></c><c r="D2"><v>88.900000000000006</v></c><c r="E2" t="b"><v>1</v></c><c r="F2" s="4"><f>TODAY()</f><v>45292</v></c><c r="G2"><v>3</v></c></row>)";
    // The parts are returned as a map so that a case can drop or alter one of them before the
    // archive is written.
    auto book = [&](const std::string& row2, bool with_rels = true) {
        std::map<std::string, std::string> parts = {{"xl/workbook.xml", workbook},
                                                    {"xl/styles.xml", styles},
                                                    {"xl/worksheets/sheet1.xml", sheet(row2)}};
        if (with_rels) parts["xl/_rels/workbook.xml.rels"] = rels;
        return parts;
    };
    write_zip(dir_ / "good.xlsx", book(good_row));
    DataTable shown = read_data_file(dir_ / "good.xlsx");
    EXPECT_EQ(shown.rows.at(0).cells, (std::vector<std::string>{"2024年1月2日", "1,234.50", "26%",
                                                                "88.9", "TRUE", "2024/1/1", "3"}));
    // F2 is a formula too, but it has a saved value, so it is no problem.
    EXPECT_TRUE(shown.problems.empty());
    // With raw_values the number formats are left aside and the digits come just as the file
    // stores them, with all 17 of D2's. The boolean still reads TRUE and not 1.
    DataTable raw =
        read_data_file(dir_ / "good.xlsx", {.sheet = "", .encoding = "", .raw_values = true});
    EXPECT_EQ(raw.rows.at(0).cells,
              (std::vector<std::string>{"45293", "1234.5", "0.256", "88.900000000000006", "TRUE",
                                        "45292", "3"}));

    // A formula without its value: a problem of the fill with row and column.
    std::string formula_row = good_row;
    // Cuts exactly the 12 characters of "<v>45292</v>", leaving F2 with a formula and nothing to
    // show for it.
    formula_row.replace(formula_row.find("<v>45292</v>"), 12, "");
    write_zip(dir_ / "formula.xlsx", book(formula_row));
    DataTable formula = read_data_file(dir_ / "formula.xlsx");
    ASSERT_EQ(formula.problems.size(), 1u);
    // The row is 1 although the cell is F2: rows are counted from the first one below the headers,
    // and the column is given by its header, "f".
    EXPECT_EQ(formula.problems[0].row, 1u);
    EXPECT_EQ(formula.problems[0].column, "f");
    EXPECT_NE(formula.problems[0].message.find("a formula without its saved value"),
              std::string::npos);

    // OpenDocument: repeated rows and columns, the text shown, a formula
    // without its value, sheets by name.
    write_zip(
        dir_ / "book.ods",
        {{"content.xml",
          R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="表1">
<table:table-row><table:table-cell office:value-type="string"><text:p>a</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>b</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>c</text:p></table:table-cell></table:table-row>
<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" office:value-type="percentage" office:value="0.5"><text:p>50%</text:p></table:table-cell><table:table-cell table:formula="of:=1+1"/></table:table-row>
<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="1024"/></table:table-row>
</table:table></office:spreadsheet></office:body></office:document-content>)"}});
    // The row repeated twice gives two rows of 50%, 50% and an empty cell. The closing row,
    // repeated 1048570 times and 1024 cells wide, is the padding spreadsheet programs write at the
    // end of a sheet; it must add no rows.
    DataTable ods = read_data_file(dir_ / "book.ods", {.sheet = "表1", .encoding = ""});
    EXPECT_EQ(ods.description, "ODS, sheet '表1'");
    ASSERT_EQ(ods.rows.size(), 2u);
    EXPECT_EQ(ods.rows[1].cells, (std::vector<std::string>{"50%", "50%", ""}));
    // One formula cell in the file, but its row is repeated twice, so the problem is told for row
    // 1 and for row 2.
    ASSERT_EQ(ods.problems.size(), 2u);
    EXPECT_EQ(ods.problems[1].row, 2u);
    EXPECT_EQ(ods.problems[1].column, "c");
    EXPECT_NE(ods.problems[1].message.find("a formula without its saved value"), std::string::npos);
    // An OpenDocument cell holds both the stored value, 0.5, and the text shown, 50%; raw_values
    // picks the first. No sheet is named here, so the workbook's one sheet is read.
    EXPECT_EQ(read_data_file(dir_ / "book.ods", {.sheet = "", .encoding = "", .raw_values = true})
                  .rows[0]
                  .cells[0],
              "0.5");
    EXPECT_THROW(read_data_file(dir_ / "book.ods", {.sheet = "Nope", .encoding = ""}),
                 DataUnreadable);

    struct Case {
        std::string name;
        std::string file;
        std::map<std::string, std::string> parts;  // empty: bytes
        std::string bytes;
        // Part of the message, enough to prove that the fault is named along with the place where
        // it lies.
        std::string expected;
    };
    // "<v>3</v>" occurs once in the row, in G2, because the longer numbers have other digits after
    // their "<v>". That is why the expected message can name cell G2.
    std::string bad_number = good_row;
    bad_number.replace(bad_number.find("<v>3</v>"), 8, "<v>3x</v>");
    std::string bad_row = good_row;
    // The first match is the row's own number; the cells hold references such as "A2", which do
    // not match. The row number becomes 2x.
    bad_row.replace(bad_row.find("r=\"2\""), 5, "r=\"2x\"");
    // The two legacy cases hold the same bytes under two extensions: the advice to save as .xlsx
    // must still appear when the file is already named .xlsx, so the name alone cannot decide.
    const std::vector<Case> cases = {
        {"no relationships", "norels.xlsx", book(good_row, false), "",
         "xl/_rels/workbook.xml.rels is missing"},
        {"a relationship missing", "norel.xlsx",
         [&] {
             // Keeps the relationships part but empties it, which must give a different message
             // from the part being absent.
             auto p = book(good_row);
             p["xl/_rels/workbook.xml.rels"] =
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)";
             return p;
         }(),
         "", "has no relationship 'rId1' for the sheet 'S'"},
        {"a damaged number", "number.xlsx", book(bad_number), "",
         "xl/worksheets/sheet1.xml, cell G2 holds '3x' where a number belongs"},
        {"a damaged row number", "row.xlsx", book(bad_row), "",
         "xl/worksheets/sheet1.xml, a row number, holds '2x' where a whole number belongs"},
        {"a legacy workbook",
         "old.xls",
         {},
         "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest",
         "save it as .xlsx"},
        {"... named .xlsx",
         "old.xlsx",
         {},
         "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 rest",
         "save it as .xlsx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.parts.empty())
            write_bytes(dir_ / c.file, c.bytes);
        else
            write_zip(dir_ / c.file, c.parts);
        // Written out instead of EXPECT_THROW because the message is examined as well. An
        // exception of another type is not caught here and fails the test.
        try {
            read_data_file(dir_ / c.file);
            ADD_FAILURE() << "read";
        } catch (const DataUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // The fill refuses the formula without value, naming row and column.
    FillOptions o;
    // The template's {{who}} and {{city}} stay unfilled here. Without this option that would be
    // refused too, and the status 2 below would not show that the formula was the cause.
    o.allow_placeholders = true;
    o.bind = path_to_utf8(dir_ / "bind.json");
    // The headers a to g match nothing in the template, so each is bound to null, which means the
    // column is ignored. The formula is refused even though nothing uses its column.
    write_bytes(dir_ / "bind.json", R"({"columns": {"a": null, "b": null, "c": null, "d": null,
        "e": null, "f": null, "g": null}})");
    EXPECT_EQ(fill("formula.xlsx", o), 2);
    EXPECT_NE(err_.find("row 1, column 'f': a formula without its saved value"), std::string::npos)
        << err_;
}

// The same 200 rows written by openpyxl, by LibreOffice (as XLSX, as ODS
// and as CSV, cells as shown) and in GBK: every form fills the drafts with
// the same texts, byte for byte. tests/fixtures/fill_tables/make_tables.py
// made them.
// A workbook far larger than one piece of unpacking (64 KiB) and than what
// the reader keeps of a part (1 MiB): rows and shared strings that straddle
// the pieces come whole and in order, one at a time. Damage further on is
// told before a fault of the table found earlier, as when it was read whole.
TEST_F(FillTest, LargeWorkbooksAreReadARowAtATime) {
    const std::string ns = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
    auto inline_text = [](const std::string& t) {
        return "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
    };
    // With this many rows the shared strings come to about 0.7 MB and the sheet to about 1 MB of
    // XML, so each part spans more than ten pieces of 64 KiB and many rows and strings are split
    // between two pieces.
    constexpr int kRows = 12000;
    std::string strings = "<sst" + ns + ">";
    // The header row and the cells carry no r attribute, which the format allows, so cells must be
    // placed by counting.
    std::string sheet = "<worksheet" + ns + "><sheetData><row>" + inline_text("name") +
                        inline_text("note") + "</row>";
    // Data row r sits in sheet row r + 1, below the headers, and points at shared string r - 1, as
    // those count from 0. The note is r % 7 letters long, so row lengths vary and the note is
    // empty in every seventh row.
    for (int r = 1; r <= kRows; ++r) {
        strings +=
            "<si><t>draft " + std::to_string(r) + ", a longer text to fill the part</t></si>";
        sheet += "<row r=\"" + std::to_string(r + 1) + "\"><c t=\"s\"><v>" + std::to_string(r - 1) +
                 "</v></c>" + inline_text(std::string(r % 7, 'x')) + "</row>";
        // A reader that looks for "<row" in the text without minding comments would find 120 rows
        // too many.
        if (r % 100 == 0) sheet += "<!-- <row> in a comment -->";
    }
    auto book = [&](const std::string& rows) {
        return std::map<std::string, std::string>{
            {"xl/workbook.xml",
             "<workbook" + ns +
                 R"( xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels",
             R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
            {"xl/sharedStrings.xml", strings + "</sst>"},
            {"xl/worksheets/sheet1.xml", rows + "</sheetData></worksheet>"}};
    };
    write_zip(dir_ / "big.xlsx", book(sheet));
    std::vector<std::string> headers;
    std::vector<size_t> numbers;
    std::vector<std::string> picked;
    // The streaming form hands over the headers once and then one row at a time. The row comes by
    // reference, so the callback copies the little it needs; the two handlers not needed here are
    // null.
    stream_data_file(dir_ / "big.xlsx", {},
                     {[&](const std::vector<std::string>& h, const std::string&) { headers = h; },
                      [&](DataRow& row) {
                          numbers.push_back(row.number);
                          // A row deep in the file, to show that the text still matches the row
                          // number after many pieces: 9876 % 7 is 6, so the note must be six
                          // letters.
                          if (row.number == 9876) picked = row.cells;
                      },
                      nullptr, nullptr});
    EXPECT_EQ(headers, (std::vector<std::string>{"name", "note"}));
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kRows));
    // Taken together with the count and the last number, this shows that no rows were lost at the
    // edge of a piece and none came out of turn.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.back(), static_cast<size_t>(kRows));
    EXPECT_EQ(picked, (std::vector<std::string>{"draft 9876, a longer text to fill the part",
                                                std::string(9876 % 7, 'x')}));
    // The form that returns the whole table must agree with the streaming one at the far end of
    // the same file.
    EXPECT_EQ(read_data_file(dir_ / "big.xlsx").rows.at(kRows - 1).cells.at(0),
              "draft 12000, a longer text to fill the part");

    // A cell beyond the last header in row 2, a damaged number in the last row.
    std::string faulty = sheet;
    // Sheet row 3 is data row 2. The search for "</row>" starts at that row's opening tag, so the
    // extra cell lands at its end, in column C, where there are only two headers.
    faulty.replace(faulty.find("</row>", faulty.find("<row r=\"3\">")), 6,
                   inline_text("beyond") + "</row>");
    write_zip(dir_ / "beyond.xlsx", book(faulty));
    // Searching from the end finds the text cell of the last row. A cell without a type holds a
    // number, so "1x" is damage. This file keeps the earlier fault in row 2 as well, and the
    // message expected below is that of the later one.
    faulty.replace(faulty.rfind("<c t=\"s\">"), 9, "<c><v>1x</v></c><c t=\"s\">");
    write_zip(dir_ / "damaged.xlsx", book(faulty));
    for (const auto& [file, expected] :
         {std::pair{"beyond.xlsx", "row 2, column C: a cell beyond the last header"},
          std::pair{"damaged.xlsx", "where a number belongs"}}) {
        try {
            read_data_file(dir_ / file);
            ADD_FAILURE() << file << " was read";
        } catch (const DataUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

// Builds a template "S" with a single text that holds all nine placeholders, fills it from each
// file and takes the texts of the first file as the measure for the others. Differences in dates,
// rounding or booleans between the writers would show up as unequal texts.
TEST_F(FillTest, EveryWriterAndFormGivesTheSameTexts) {
    const fs::path tables = fs::absolute(fs::path(KESTRUM_FIXTURES_DIR) / "fill_tables");
    const std::vector<std::string> keys = {"标题", "价格", "数量", "折扣", "日期",
                                           "时间", "精确", "现货", "科学"};
    std::string text;
    // Gives one text of the form {{标题}}|{{价格}}|..., so a single string per draft carries all the
    // columns.
    for (const std::string& key : keys) text += (text.empty() ? "" : "|") + ("{{" + key + "}}");
    {
        ScriptFile doc = DraftFolder(drafts_).create_draft("S", 1920, 1080);
        TrackRef track = doc.append_track({TrackType::text, "all"});
        doc.add_segment(std::make_shared<TextSegment>(text, trange("0s", "3s")), track);
        doc.save();
    }
    std::map<std::string, std::string> first;  // draft -> its text
    for (const char* file :
         {"openpyxl.xlsx", "libreoffice.xlsx", "libreoffice.ods", "utf8.csv", "gbk.csv"}) {
        SCOPED_TRACE(file);
        // A folder of its own for each data file: the five files give drafts of the same names,
        // which would otherwise already exist from the second file on.
        const fs::path out = dir_ / ("out-" + std::string(file));
        fs::create_directories(out);
        FillOptions o;
        // Calls run_fill() directly because fill() would set the template back to "T".
        o.template_arg = path_to_utf8(drafts_ / "S");
        o.data = path_to_utf8(tables / file);
        o.drafts = path_to_utf8(out);
        std::ostringstream sout, serr;
        ASSERT_EQ(run_fill(o, sout, serr, false), 0) << serr.str();
        std::map<std::string, std::string> texts;
        for (const auto& entry : fs::directory_iterator(out)) {
            const json content = parse_json_text(file_text(entry.path() / "draft_content.json"));
            // The content of a text material is itself JSON kept in a string, so it takes a second
            // parse to reach the words.
            texts[path_to_utf8(entry.path().filename())] = parse_json_text(
                content["materials"]["texts"][0]["content"].get<std::string>())["text"];
        }
        // Must hold before the comparison below, which looks names up with operator[] and would
        // quietly add an empty text for a missing draft.
        ASSERT_EQ(texts.size(), 200u);
        if (first.empty()) {
            first = texts;
            // Two drafts are checked against fixed texts, so the five files cannot agree on
            // something wrong. The numbers can be followed from row 1: the amount is 1234 times
            // the row, so 3702 and 61700, and the scientific column 12345.678 times the row, so
            // 37037.034 shows as 3.70E+04.
            EXPECT_EQ(texts["草稿003"],
                      "夏日3|80.90|3,702|7.5%|2024年1月4日|12:03|0.3|TRUE|3.70E+04");
            EXPECT_EQ(texts["草稿050"],
                      "夏日50\n第二行|95.00|61,700|25.0%|2024年2月20日|11:50|5|FALSE|6.17E+05");
            continue;
        }
        for (const auto& [name, t] : first) EXPECT_EQ(texts[name], t) << name;
    }
    // --raw-values: what each workbook stores (LibreOffice keeps a boolean as a
    // number under the formula FALSE()).
    const DataOptions raw{.sheet = "", .encoding = "", .raw_values = true};
    // The date is kept as a day number, 45293, and the time as a fraction of a day: 0.4173611
    // times 24 hours is 10:01.
    EXPECT_EQ(
        read_data_file(tables / "openpyxl.xlsx", raw).rows.at(0).cells,
        (std::vector<std::string>{"草稿001", "夏日1", "80.3000000000001", "1234", "0.025", "45293",
                                  "0.4173611111111111", "0.1", "FALSE", "12345.678"}));
    // OpenDocument stores the same two cells as an ISO date and an ISO duration, PT10H01M00S, so
    // the raw texts differ between the formats although the shown ones are equal.
    EXPECT_EQ(read_data_file(tables / "libreoffice.ods", raw).rows.at(0).cells,
              (std::vector<std::string>{"草稿001", "夏日1", "80.3000000000001", "1234", "0.025",
                                        "2024-01-02", "PT10H01M00S", "0.1", "0", "12345.678"}));
}

// ---- Encodings: read right or refused, never guessed wrong ---------------

TEST_F(FillTest, EncodingsAreReadRightOrRefusedWithRowAndColumn) {
    // 200 rows of 夏日N, in UTF-8 and in GBK; a copy of the UTF-8 with one cut
    // character in row 57 (the last byte of 夏 lost); GBK with a byte no
    // Chinese encoding has in row 3.
    auto table = [](const std::string& summer, int cut_row, const std::string& cut) {
        // Row r holds the id "R" plus r and the word followed by r. Rows start at 1, so a cut_row
        // of 0 replaces none; otherwise that one row gets the bytes of cut instead.
        std::string text = "name,who\r\n";
        for (int r = 1; r <= 200; ++r)
            text += "R" + std::to_string(r) + "," + (r == cut_row ? cut : summer) +
                    std::to_string(r) + "\r\n";
        return text;
    };
    const std::string utf8 = "\xE5\xA4\x8F\xE6\x97\xA5", gbk = "\xCF\xC4\xC8\xD5";
    write_bytes(dir_ / "utf8.csv", table(utf8, 0, ""));
    write_bytes(dir_ / "gbk.csv", table(gbk, 0, ""));
    // The third byte of the first character is left out, so E5 A4 is followed directly by the E6
    // that starts the next character. One such fault among 200 good rows must not turn the guess
    // to another encoding.
    write_bytes(dir_ / "cut.csv", table(utf8, 57, "\xE5\xA4\xE6\x97\xA5"));
    write_bytes(dir_ / "gbk-bad.csv", table(gbk, 3, "\xCF\xC4\xFF"));
    struct Case {
        std::string name;
        std::string file;
        // Empty lets the reader work the encoding out for itself.
        std::string encoding;
        int status;
        std::string expected;  // in the dry run's output (status 0) or in the problems
    };
    // In the row with FF the message shows the four bytes FF 33 0D 0A: the bad byte, the digit 3
    // that table() appends, and the line end. Where the file cannot be decoded the column is given
    // by letter, B; for the cut character it is given by its header, who.
    const std::vector<Case> cases = {
        {"UTF-8", "utf8.csv", "", 0, "(CSV, UTF-8), 200 rows"},
        {"UTF-8 cell", "utf8.csv", "", 0, "row 57  id 57  'R57'  (new)\n    'who' = '夏日57'"},
        {"GBK found by the detector", "gbk.csv", "", 0, "(CSV, GB18030), 200 rows"},
        {"GBK cell", "gbk.csv", "", 0, "'who' = '夏日200'"},
        {"one cut character is a problem, not GB18030", "cut.csv", "", 2,
         "row 57, column 'who': the bytes E5 A4 (byte "},
        {"a byte no encoding reads", "gbk-bad.csv", "", 2,
         "row 3, column B: the bytes FF 33 0D 0A at byte "},
        {"forced encoding that cannot read a byte", "gbk.csv", "utf-8", 2,
         "row 1, column B: the bytes CF C4 "},
        {"forced encoding", "gbk.csv", "gbk", 0, "(CSV, gbk), 200 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillOptions o;
        o.dry_run = true;
        o.encoding = c.encoding;
        // The files have no city column, so {{city}} stays open; that must not be the reason for a
        // status 2 in these cases.
        o.allow_placeholders = true;
        EXPECT_EQ(fill(c.file, o), c.status) << err_;
        // A dry run that succeeds prints its plan to the output, while problems go to the error
        // text.
        EXPECT_NE((c.status == 0 ? out_ : err_).find(c.expected), std::string::npos)
            << out_ << err_;
        // Holds for both outcomes: a dry run writes no drafts, and neither does a refused one.
        EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
    }
    // Only the damaged cell is named (not every row after it).
    EXPECT_EQ(err_.find("row 58"), std::string::npos) << err_;
    // The report says how the data was read.
    FillOptions o;
    // This run is a real one, so a single row is enough: the report is wanted, not 200 drafts.
    o.rows = "1";
    o.allow_placeholders = true;
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("gbk.csv", o), 0) << err_;
    EXPECT_EQ(parse_json_text(file_text(dir_ / "report.json"))["data_read_as"], "CSV, GB18030");
}

// ---- Bindings ------------------------------------------------------------

TEST_F(FillTest, ColumnsBindToMaterialsPlaceholdersAndSegments) {
    // Row 1 changes everything; row 2 leaves every cell but its name empty.
    write_bytes(
        dir_ / "data.csv",
        "name,picture.png,tone.m4a,who,city,clip0,video:main#1,text:caption#0,note\r\n"
        "First,media/video_with_sound.mp4,media/tone.wav,世界,北京,media/video_with_sound.mp4,"
        "media/video_no_sound.mp4,,\r\n"
        "Second,,,,,,,完全替换,x\r\n");
    // The object form of a binding sets the target and a shrink mode for this one column. A null
    // drops the column, so the "x" under "note" in row 2 causes no complaint about a header that
    // matches nothing.
    write_bytes(dir_ / "bind.json",
                R"({"columns": {"clip0": {"to": "video:main#0", "shrink": "cut_head"},
                                                    "note": null}})");
    // Taken before the run, to look up ids and to show at the end that the template did not
    // change.
    const json tmpl = content_of("T");
    FillOptions o;
    o.bind = path_to_utf8(dir_ / "bind.json");
    o.extend = std::vector<ExtendMode>{ExtendMode::extend_tail, ExtendMode::cut_material_tail};
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("data.csv", o), 0) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "First", "Second"}));

    const json first = content_of("First");
    // Material by name: the entry keeps its id and takes the new file.
    auto entry = [](const json& content, const char* group, const json& id) {
        // Looks an entry up by the id it had in the template. When the id is gone the result is an
        // empty object, so the value() calls below return their defaults and the checks fail with
        // a clear message instead of throwing.
        for (const json& e : content["materials"][group])
            if (e["id"] == id) return e;
        return json::object();
    };
    const json& old_video = tmpl["materials"]["videos"][2];
    ASSERT_EQ(old_video["material_name"], "picture.png");
    const json video = entry(first, "videos", old_video["id"]);
    EXPECT_NE(video.value("path", "").find("video_with_sound.mp4"), std::string::npos) << video;
    // In microseconds: the 1 s of the new clip, which replaces the picture's entry.
    EXPECT_EQ(video.value("duration", 0), 1000000);
    EXPECT_EQ(video.value("x_video_key", 0), 7);
    const json audio = entry(first, "audios", tmpl["materials"]["audios"][0]["id"]);
    EXPECT_NE(audio.value("path", "").find("tone.wav"), std::string::npos) << audio;
    // Segment #0 with cut_head: a 1 s clip in a 2 s segment keeps the end.
    const json& segs = first["tracks"][0]["segments"];
    // The segment ran from 0 to 2000000. The clip is 1000000 shorter, and cut_head takes that off
    // the start: 0 + 1000000 is the new start, and the end stays at 2000000.
    EXPECT_EQ(segs[0]["target_timerange"], (json{{"start", 1000000}, {"duration", 1000000}}));
    // Segment #1 with extend_tail: a 2 s clip in the 1 s segment at 2 s grows to 4 s.
    EXPECT_EQ(segs[1]["target_timerange"], (json{{"start", 2000000}, {"duration", 2000000}}));
    // The whole 2 s of the new clip are shown, from its beginning, and not just the 1 s that the
    // old segment had room for.
    EXPECT_EQ(segs[1]["source_timerange"], (json{{"start", 0}, {"duration", 2000000}}));
    // Placeholders, every occurrence, keys trimmed.
    auto texts_of = [](const json& content) {
        std::vector<std::string> texts;
        for (const json& t : content["materials"]["texts"])
            texts.push_back(
                parse_json_text(t["content"].get<std::string>())["text"].get<std::string>());
        return texts;
    };
    EXPECT_EQ(texts_of(first), (std::vector<std::string>{"Hello 世界!", "世界 in 北京"}));
    // Empty cells keep the template's content; the explicit text binding replaces its segment.
    const json second = content_of("Second");
    // (an empty cell fills its placeholder with nothing)
    EXPECT_EQ(texts_of(second), (std::vector<std::string>{"Hello !", "完全替换"}));
    // The media and their timing must equal the template's exactly, although row 2 has columns
    // bound to them: their cells are empty.
    EXPECT_EQ(second["materials"]["videos"], tmpl["materials"]["videos"]);
    EXPECT_EQ(second["tracks"][0]["segments"], tmpl["tracks"][0]["segments"]);

    // Keys the toolkit does not know stay; the drafts lint clean and reload;
    // the template's other files came along; the template is unchanged.
    for (const char* name : {"First", "Second"}) {
        SCOPED_TRACE(name);
        const json c = content_of(name);
        EXPECT_EQ(c["x_future"], (json{{"kept", true}}));
        EXPECT_EQ(c["tracks"][0]["x_track_key"], "t");
        std::vector<Finding> findings = lint_content(c);
        EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
        // The toolkit must be able to read the draft and write it back as the same text. The dump
        // gets the system's line ends first, so that it can be compared with the file byte by
        // byte.
        ScriptFile reloaded = DraftFolder(drafts_).load_template(name);
        EXPECT_EQ(test_support::with_system_line_ends(reloaded.dumps()),
                  file_text(drafts_ / name / "draft_content.json"));
        EXPECT_EQ(file_text(drafts_ / name / "draft_cover.jpg"), "cover");
    }
    EXPECT_EQ(content_of("T"), tmpl);

    const json report = parse_json_text(file_text(dir_ / "report.json"));
    EXPECT_EQ(report["made"], 2);
    // The data has no id column, so the row number serves as the id.
    EXPECT_EQ(
        report["rows"][1],
        (json{{"row", 2}, {"id", "2"}, {"name", "Second"}, {"status", "made"}, {"message", ""}}));
}

// ---- Placeholders: filled or refused ------------------------------------

TEST_F(FillTest, PlaceholdersAreFilledOrRefused) {
    struct Case {
        std::string name;
        std::string data;
        // Passed on as allow_placeholders: whether texts may still hold placeholders after
        // filling.
        bool allow;
        int status;
        std::vector<std::string> texts;  // of the draft "A" (status 0), or
        std::string problem;             // in the problems (status 2)
    };
    // Two kinds of refusal are told apart. A placeholder that no column fills is a fault of the
    // template and is told once, without a row; one that a cell brings in is told with its row and
    // column. {{ x }} is reported as {{x}}, since keys are trimmed. An empty cell does count as
    // filling its placeholder.
    const std::vector<Case> cases = {
        {"every placeholder filled",
         "name,who,city\nA,世界,北京\n",
         false,
         0,
         {"Hello 世界!", "世界 in 北京"},
         ""},
        {"an empty cell fills with nothing",
         "name,who,city\nA,,北京\n",
         false,
         0,
         {"Hello !", " in 北京"},
         ""},
        {"a placeholder no column fills",
         "name,who\nA,世界\n",
         false,
         2,
         {},
         "the template's texts hold {{city}}, which no column fills: every draft would show it"},
        {"... left on purpose",
         "name,who\nA,世界\n",
         true,
         0,
         {"Hello 世界!", "世界 in {{city}}"},
         ""},
        {"a cell brings a placeholder",
         "name,who,city\nA,{{ x }},北京\n",
         false,
         2,
         {},
         "row 1, column 'who': the text still holds {{x}} after filling"},
        {"a whole text brings one",
         "name,who,city,text:caption#0\nA,世界,,a {{b}}\n",
         false,
         2,
         {},
         "row 1, column 'text:caption#0': the text still holds {{b}}"},
        {"... on purpose",
         "name,who,city,text:caption#0\nA,,,a {{b}}\n",
         true,
         0,
         {"Hello !", "a {{b}}"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case names its draft "A". One left from the case before would be refused as already
        // existing and hide what this case is about.
        fs::remove_all(drafts_ / "A");
        write_bytes(dir_ / "data.csv", c.data);
        FillOptions o;
        o.allow_placeholders = c.allow;
        ASSERT_EQ(fill("data.csv", o), c.status) << err_;
        if (c.status != 0) {
            EXPECT_NE(err_.find(c.problem), std::string::npos) << err_;
            EXPECT_FALSE(fs::exists(drafts_ / "A"));
            continue;
        }
        std::vector<std::string> texts;
        const json content = content_of("A");
        for (const json& t : content["materials"]["texts"])
            texts.push_back(
                parse_json_text(t["content"].get<std::string>())["text"].get<std::string>());
        EXPECT_EQ(texts, c.texts);
    }
}

// ---- Drafts that stand on their own -----------------------------------------

TEST_F(FillTest, FilledDraftsStandOnTheirOwnWhenTheTemplateMovesAway) {
    // A template whose clip lives in its own folder (media/clip.mp4), a
    // cover beside it; rows keep the clip, or give one file shared by two rows.
    auto make = [&] {
        // The order matters: the draft's folder is made anew, the clip is put inside it, and only
        // then does a segment refer to the clip there. The path saved in the template thus points
        // into the template's own folder.
        fs::remove_all(drafts_ / "M");
        ScriptFile doc = DraftFolder(drafts_).create_draft("M", 1920, 1080);
        fs::create_directories(drafts_ / "M" / "media");
        fs::copy_file(kMedia / "video_no_sound.mp4", drafts_ / "M" / "media" / "clip.mp4");
        write_bytes(drafts_ / "M" / "draft_cover.jpg", "cover");
        TrackRef main = doc.append_track({TrackType::video, "main"});
        doc.add_segment(std::make_shared<VideoSegment>(
                            path_to_utf8(drafts_ / "M" / "media" / "clip.mp4"), trange("0s", "1s")),
                        main);
        doc.save();
    };
    // Row A keeps the template's clip, while B and C both use the same other file, so that sharing
    // one file between drafts is covered too.
    write_bytes(dir_ / "data.csv",
                "name,clip.mp4\nA,\nB,media/video_with_sound.mp4\nC,media/video_with_sound.mp4\n");
    struct Case {
        std::string name;
        // Empty means that media go into each draft's own folder.
        std::string media_folder;  // relative to the test's folder
    };
    for (const Case& c :
         {Case{"each draft's own folder", ""}, Case{"one media folder", "shared"}}) {
        SCOPED_TRACE(c.name);
        make();
        // The drafts of the first pass must go, or the second would be refused because they exist.
        for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
        FillOptions o;
        o.template_arg = path_to_utf8(drafts_ / "M");
        o.data = path_to_utf8(dir_ / "data.csv");
        if (!c.media_folder.empty()) o.media_folder = path_to_utf8(dir_ / c.media_folder);
        std::ostringstream out, err;
        ASSERT_EQ(run_fill(o, out, err, false), 0) << err.str();
        // The template goes away; every draft still lints clean.
        fs::rename(drafts_ / "M", dir_ / "M moved");
        for (const char* d : {"A", "B", "C"}) {
            SCOPED_TRACE(d);
            const json content = content_of(d);
            std::vector<Finding> findings = lint_content(content);
            EXPECT_FALSE(has_problems(findings)) << findings_text(findings);
            const std::string path = content["materials"]["videos"][0]["path"];
            const fs::path home = c.media_folder.empty() ? drafts_ / d : dir_ / c.media_folder;
            const fs::path inside = utf8_to_path(path).lexically_relative(home);
            // A path outside home gives a relative path that starts with "..", or an empty one
            // when the two have no common root; the empty case is tested first because it has no
            // first element. For draft A the result is media/clip.mp4.
            EXPECT_FALSE(inside.empty() || *inside.begin() == "..") << path;
            EXPECT_EQ(file_text(drafts_ / d / "draft_cover.jpg"), "cover");
        }
        if (c.media_folder.empty()) {
            // Shared media are hard links, not copies. (The C runtime on
            // Windows counts one link for every file: the summary says.)
            EXPECT_NE(out.str().find(" hard links, 0 copies"), std::string::npos) << out.str();
#ifndef _WIN32
            // At least two names for one file: the template's clip and the one in draft A.
            EXPECT_GE(fs::hard_link_count(drafts_ / "A" / "media" / "clip.mp4"), 2u);
            // At least three: the source in the test's media folder and the links in B and C.
            EXPECT_GE(fs::hard_link_count(drafts_ / "B" / "media" / "video_with_sound.mp4"), 3u);
#endif
            EXPECT_FALSE(fs::exists(drafts_ / "B" / "media" / "clip.mp4"));  // replaced: not needed
        } else {
            // One copy of each file, none in the drafts.
            EXPECT_EQ(folder_names(dir_ / c.media_folder),
                      (std::set<std::string>{"clip.mp4", "video_with_sound.mp4"}));
            EXPECT_FALSE(fs::exists(drafts_ / "A" / "media"));
        }
        // The template goes back to its place: the runs after the loop fill it again.
        fs::rename(dir_ / "M moved", drafts_ / "M");
    }
    // A file of another content in the media folder is never replaced.
    for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
    FillOptions o;
    o.template_arg = path_to_utf8(drafts_ / "M");
    o.data = path_to_utf8(dir_ / "data.csv");
    o.media_folder = path_to_utf8(dir_ / "shared2");
    std::ostringstream out, err;
    fs::create_directories(dir_ / "shared2");
    // The same name as the template's clip but other bytes, as if the user already had such a file
    // there.
    write_bytes(dir_ / "shared2" / "clip.mp4", "not a clip");
    ASSERT_EQ(run_fill(o, out, err, false), 0) << err.str();
    EXPECT_EQ(file_text(dir_ / "shared2" / "clip.mp4"), "not a clip");
    // The clip goes in under a numbered name beside the user's file, and the draft must point at
    // that copy.
    EXPECT_EQ(content_of("A")["materials"]["videos"][0]["path"],
              path_to_utf8(dir_ / "shared2" / "clip (2).mp4"));
    // A media folder inside the template's folder is refused.
    for (const char* d : {"A", "B", "C"}) fs::remove_all(drafts_ / d);
    o.media_folder = path_to_utf8(drafts_ / "M" / "shared");
    EXPECT_EQ(run_fill(o, out, err, false), 2);
    EXPECT_NE(err.str().find("is inside the template's folder"), std::string::npos) << err.str();
}

// ---- Bad input: a message with row and column, nothing written ------------

TEST_F(FillTest, BadInputIsReportedWithRowAndColumnAndWritesNothing) {
    write_xlsx(dir_ / "book.xlsx");
    std::string damaged = file_text(dir_ / "book.xlsx");
    // Half of the archive still starts like a zip file, but the directory at its end is gone.
    damaged.resize(damaged.size() / 2);
    write_bytes(dir_ / "damaged.xlsx", damaged);
    // "T 1" is the name that a row with id 1 gets from template T when there is no name column;
    // j.csv runs into it.
    fs::create_directory(drafts_ / "T 1");  // an existing draft, not ours
    write_bytes(drafts_ / "T 1" / "mine.txt", "user's");
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;  // empty: the file is there already
        std::string expected;
        // The sheet asked for; empty leaves the choice to the reader.
        std::string sheet = "";
    };
    // One cell with 100000 arrays inside one another. A reader that goes one call deeper for each
    // level could exhaust the stack; this must end as an ordinary message about the cell.
    const std::string deep =
        "[{\"a\": 1, \"b\": " + std::string(100000, '[') + std::string(100000, ']') + "}]";
    // Names that differ in case alone are refused because some file systems treat them as one
    // folder, and con.txt because Windows reserves device names even with an extension. The near
    // miss "vidoe_no_sound.mp4" also has to bring a suggestion.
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
    // Taken after everything the cases need is in place, so each case must leave the drafts folder
    // with exactly these names.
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
    // Kept as an array because making a std::string from a plain pointer would stop at the NUL.
    // The case below passes the array's size less one, which leaves out the closing zero but keeps
    // the NUL in the cell.
    const char nul_csv[] = "name,video_no_sound.mp4,who,city\nA,media/picture.png\0.mp4,x,y\n";
    struct Case {
        std::string name;
        std::string file;
        std::string bytes;
        int status;
        // Looked for in the report when the status is 0, otherwise in the error text.
        std::string expected;  // in the problems, or in the report (status 0)
        std::string bind = "";
        std::string report = "";
    };
    // The case with status 0 has to stay last: it makes a draft named "=1+1", and a refused case
    // after it would no longer find the drafts folder holding T alone. In its report the name gets
    // a leading apostrophe, so a spreadsheet shows it as text and does not compute it.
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
    // The case "a folder as data" has no bytes of its own, so the folder must be there before the
    // loop.
    fs::create_directory(dir_ / "folder.csv");
#ifndef _WIN32
    // Opening a FIFO to read waits for a writer, and none ever comes here. The command has to look
    // at the kind of file before opening it, or this test would hang.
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
        // No raw escape character may reach the user's terminal, where it could change colours or
        // move the cursor; the cell is shown with \x1b spelled out.
        EXPECT_EQ(err_.find('\x1b'), std::string::npos);
        // The 100000-byte cell would break this limit at once if it were printed in full.
        EXPECT_LT(err_.size(), 4000u);
        EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
    }
}

TEST_F(FillTest, AReplacementKilledBetweenItsRenamesIsPutRightBeforeThePlan) {
    // A --replace killed after moving the old draft aside and before the new
    // one took its place: the next --skip-existing finds the draft standing.
    write_bytes(dir_ / "data.csv", "who,city\nx,y\n");
    // The name carries the process id of the run that was killed and then the draft's name as
    // hexadecimal bytes: 54 20 31 is "T 1". This is how the folder can be given back its proper
    // name.
    const std::string aside = ".kestrum-old-999999999-542031";  // "T 1"
    fs::create_directory(drafts_ / aside);
    write_bytes(drafts_ / aside / "draft_content.json", "{}");
    FillOptions o;
    o.existing = ExistingDrafts::skip;
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("data.csv", o), 0) << err_;
    // The old draft has to be put back before existing drafts are looked up. Otherwise row 1 would
    // find no "T 1", make a new one, and leave the old one without its place.
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "T 1"}));
    // These are the bytes of the draft that was set aside, so it was restored and not made anew.
    EXPECT_EQ(file_text(drafts_ / "T 1" / "draft_content.json"), "{}");
    EXPECT_EQ(parse_json_text(file_text(dir_ / "report.json"))["rows"][0]["status"], "skipped");
}

TEST_F(FillTest, ExtensionThatCannotFitIsFoundBeforeWriting) {
    // A 2 s clip for the 1 s segment at 2 s, with only extend_head: the
    // segment before ends at 2 s, so no mode fits; row 1 alone is fine.
    write_bytes(dir_ / "data.csv",
                "video:main#1\nmedia/video_with_sound.mp4\nmedia/video_no_sound.mp4\n");
    FillOptions o;
    // The one mode allowed grows a segment to the left, where there is no room.
    o.extend = std::vector<ExtendMode>{ExtendMode::extend_head};
    // Row 1 would fit, as its clip is 1 s long like the segment, but it is not written either: the
    // timing of all rows is worked out before the first draft is made.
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
    // With neither a name nor an id column, the drafts are called "T 1" and "T 2".
    write_bytes(dir_ / "data.csv", "who\none\ntwo\n");
    FillOptions o;
    o.allow_placeholders = true;
    o.report = path_to_utf8(dir_ / "report.json");
    // Status 1 and not 2: the data passed the checks and the fault appeared during writing. The
    // run goes on after the first failure, which is why the report counts two.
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
    // With an id column and no name column, a draft is named after the template and the id, such
    // as "T r1".
    write_bytes(dir_ / "data.csv", "id,who,city\nr1,one,\nr2,two,\nr3,three,\n");
    FillOptions first;
    // A range of one row, so that r2 exists and r1 and r3 are still to be made when the next run
    // starts.
    first.rows = "2-2";
    ASSERT_EQ(fill("data.csv", first), 0) << err_;
    EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T", "T r2"}));

    // What killed runs leave: a scratch folder of a process that is gone (with
    // its marker), a draft moved aside for a replacement that never came, a
    // scratch folder of this (running) process, and look-alikes that are not ours.
    const std::string dead = "999999999";
    const std::string scratch = ".kestrum-fill-" + dead + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / scratch);
    // The marker holds the folder's own name. A scratch folder is removed only with this proof
    // that the tool made it; the folder named unmarked below, of the same pattern but without a
    // marker, must stay.
    write_bytes(drafts_ / scratch / ".kestrum-scratch", scratch);
    const std::string aside = ".kestrum-old-" + dead + "-" + "476f6e65";  // "Gone"
    fs::create_directory(drafts_ / aside);
    write_bytes(drafts_ / aside / "draft_content.json", "{}");
    // Its marker is right, but the process in its name is running, namely this test, so the folder
    // may still be in use and must stay.
    const std::string live =
        ".kestrum-build-" + std::to_string(current_process_id()) + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / live);
    write_bytes(drafts_ / live / ".kestrum-scratch", live);
    const std::string unmarked = ".kestrum-fill-" + dead + "-" + new_uuid_hex();
    fs::create_directory(drafts_ / unmarked);
    write_bytes(drafts_ / unmarked / "user.txt", "x");
    // Starts like a scratch folder but has neither a process id nor a UUID after the prefix.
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
    // One folder has gone, the dead process's marked scratch folder, and the draft set aside is
    // back as "Gone". The four look-alikes remain, and r1 and r3 have been made.
    EXPECT_EQ(folder_names(drafts_),
              (std::set<std::string>{"T", "T r1", "T r2", "T r3", "Gone", live, unmarked,
                                     ".kestrum-fill-mine", too_long}));
    EXPECT_EQ(file_text(drafts_ / "Gone" / "draft_content.json"), "{}");
    EXPECT_NE(out_.find("removed " + scratch), std::string::npos) << out_;
    // Compared as a whole: a CSV report starts with a byte-order mark, which lets spreadsheet
    // programs recognise UTF-8, and its lines end in CR LF.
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
    // Restricts the replacement to row 1, so r2 and r3 are left as they are.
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
    // Runs the built program itself, which covers what fill() passes by: reading the arguments and
    // turning the result into an exit status.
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
    // The two options contradict each other, so this is wrong usage and is refused before the data
    // matter.
    ProgramRun both = run_program(exe, {"fill", tmpl, data, "--skip-existing", "--replace"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("Usage: "), std::string::npos) << both.err;
    // The first mode in the list is a valid one, so the message must pick out the second.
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
    // Both lists become data files with a single column, one name per line. Names accepted on one
    // system and refused on the other are left out of the good list.
    std::string good = "name\n", bad = "name\n";
    std::vector<std::string> good_names;
    std::vector<std::string> bad_messages;
    for (const auto& c : test_support::draft_name_cases()) {
        // Each name is written as a bare CSV line, so names that would need quoting are skipped,
        // and so is the empty one, which would be a blank line. The length 5 is given because the
        // set of characters begins with a NUL, where a plain literal would end.
        if (c.name.find_first_of(std::string("\0\n\r,\"", 5)) != std::string::npos ||
            c.fault == DraftNameFault::invalid_utf8 || c.fault == DraftNameFault::empty)
            continue;
        // The fault expected is that of the system the test runs on.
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
            // Rows and messages grow together, so the number of messages so far plus one is the
            // row of this name: the first bad name is in row 1.
            bad_messages.push_back("row " + std::to_string(bad_messages.size() + 1) +
                                   ", column 'name': " + *draft_name_problem(c.name));
        }
    }
    // Guards against an empty test: if the table shrank or the filter above took too much, the
    // loops below would pass without checking anything.
    ASSERT_GE(good_names.size(), 5u);
    ASSERT_GE(bad_messages.size(), 10u);
    write_bytes(dir_ / "bad.csv", bad);
    EXPECT_EQ(fill("bad.csv"), 2);
    // One run has to report all the bad rows; it may not stop at the first.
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
