// `kestrum fill`'s data: every data format reads to the same table, cells
// as the sheet shows them (number formats, workbooks of every writer, damaged
// workbooks named), large workbooks read a row at a time, encodings read
// right or refused with their row and column. Bindings and the drafts they
// make are tested in fill_bind_test.cpp, the command's run in
// fill_run_test.cpp.
#include "fill_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fill_command.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "number_format.hpp"
#include "support/fill_fixture.hpp"
#include "support/run_program.hpp"

// KESTRUM_FIXTURES_DIR: see support/fill_fixture.hpp.

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;
using namespace kestrum::testing::fills;
using kestrum::testing::file_text;

namespace {

// ---- Data formats --------------------------------------------------------

TEST_F(FillTest, EveryDataFormatReadsToTheSameTable) {
    // The cells cover what the formats could disagree on: Chinese text, a quoted cell with a bare
    // LF inside a CRLF file, an empty city, and numbers that must come back as the texts 3 and
    // 0.5.
    const std::string csv = "name,who,city,n\r\nAlpha,世界,北京,3\r\nBeta,\"two\nlines\",,0.5\r\n";
    // The same table with 世界 and 北京 in their GBK bytes. The ASCII parts are identical, so only the
    // encoding differs from the UTF-8 file.
    const std::string gbk =
        "name,who,city,n\r\nAlpha,\xCA\xC0\xBD\xE7,\xB1\xB1\xBE\xA9,3\r\nBeta,\"two\nlines\",,0."
        "5\r\n";
    // Swapping every comma for a tab is enough because no cell holds a comma; the quotes around
    // the two-line cell stay and still protect its line break.
    std::string tsv = csv;
    for (char& c : tsv)
        if (c == ',') c = '\t';
    write_bytes(dir_ / "utf8.csv", csv);
    write_bytes(dir_ / "bom.csv", "\xEF\xBB\xBF" + csv);
    write_bytes(dir_ / "gbk.csv", gbk);
    write_bytes(dir_ / "tabs.tsv", tsv);
    write_xlsx(dir_ / "book.xlsx");
    // A null city and a bare number 0.5 must read as an empty cell and the text 0.5, as in the
    // CSV.
    write_bytes(dir_ / "rows.json",
                R"([{"name": "Alpha", "who": "世界", "city": "北京", "n": 3},
                    {"name": "Beta", "who": "two\nlines", "city": null, "n": 0.5}])");
    write_bytes(dir_ / "rows.jsonl",
                "{\"name\": \"Alpha\", \"who\": \"世界\", \"city\": \"北京\", \"n\": 3}\n\n"
                "{\"name\": \"Beta\", \"who\": \"two\\nlines\", \"n\": 0.5}\n");
    struct Case {
        std::string file;
        std::string description;
        // The number expected for Beta's row: 2 where rows are counted, 3 in JSON Lines, where the
        // line in the file counts, blank ones included.
        size_t second_row;
    };
    for (const Case& c :
         {Case{"utf8.csv", "CSV, UTF-8", 2}, Case{"bom.csv", "CSV, UTF-8 with byte-order mark", 2},
          Case{"gbk.csv", "CSV, GB18030", 2}, Case{"tabs.tsv", "TSV, UTF-8", 2},
          Case{"book.xlsx", "XLSX, sheet '数据'", 2}, Case{"rows.json", "JSON", 2},
          Case{"rows.jsonl", "JSON Lines", 3}}) {
        SCOPED_TRACE(c.file);
        DataTable t = read_data_file(dir_ / c.file);
        EXPECT_EQ(t.description, c.description);
        EXPECT_EQ(t.headers, (std::vector<std::string>{"name", "who", "city", "n"}));
        // Stops the test here if a row is missing, since the checks below index both rows.
        ASSERT_EQ(t.rows.size(), 2u);
        EXPECT_EQ(t.rows[0].number, 1u);
        EXPECT_EQ(t.rows[0].cells, (std::vector<std::string>{"Alpha", "世界", "北京", "3"}));
        EXPECT_EQ(t.rows[1].number, c.second_row);  // a blank line of JSON Lines keeps its number
        EXPECT_EQ(t.rows[1].cells, (std::vector<std::string>{"Beta", "two\nlines", "", "0.5"}));
    }
    // A forced encoding wins over the guess.
    EXPECT_EQ(read_data_file(dir_ / "gbk.csv", {.sheet = "", .encoding = "gbk"}).rows[0].cells[1],
              "世界");
    // The GBK bytes CA C0 are not valid UTF-8. A forced encoding that does not fit must throw, not
    // fall back to the encoding the reader would have guessed.
    EXPECT_THROW(read_data_file(dir_ / "gbk.csv", {.sheet = "", .encoding = "utf-8"}),
                 DataUnreadable);
}

// ---- Cells as the sheet shows them -----------------------------------------

TEST(NumberFormat, ShowsWhatTheSheetShows) {
    // One number, its format code and the text expected. date1904 comes last with a default, so
    // only the case that counts days from 1904 has to give it.
    struct Case {
        double value;
        std::string code;
        std::string shown;
        bool date1904 = false;
    };
    // Some cases traced: 2.675 is stored in binary slightly below that value, so rounding the raw
    // double would give 2.67, not 2.68. In "#,##0," the trailing comma divides by 1000, so 1500000
    // shows 1,500. "##0.0E+0" keeps the exponent a multiple of three, so 12345 is 12.3E+3. A
    // second section replaces the minus sign, so -5 shows (5.00). [h] does not wrap at a day, so
    // 1.5 days are 36 hours.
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
        // The format code leads the trace because to_string prints six decimals: 1e-10 would
        // appear as 0.000000 and not identify its case alone.
        SCOPED_TRACE(c.code + " " + std::to_string(c.value));
        EXPECT_EQ(format_number(c.value, c.code, c.date1904), c.shown);
    }
}

// A small workbook with number formats (custom and built-in), a boolean, a
// formula with its value and one without, and workbooks damaged in the ways
// a reader must name.
TEST_F(FillTest, WorkbookCellsShowAsTheSheetAndFaultsAreNamed) {
    // Links the id rId1 to the worksheet. The workbook names its sheet only by that id, so the
    // reader has to go through this part to find the cells.
    const std::string rels =
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)";
    const std::string workbook =
        R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)";
    // A cell's s attribute is an index into cellXfs, not a format id: s="1" picks the second xf
    // and so custom format 164, the Chinese date, while s="3" picks built-in format 9, a whole
    // percentage, and s="4" built-in 14, a short date.
    const std::string styles =
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/><numFmt numFmtId="165" formatCode="#,##0.00"/></numFmts>
<cellXfs count="5"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="9"/><xf numFmtId="14"/></cellXfs></styleSheet>)";
    // Puts a given second row under the headers a to g, so each damaged workbook differs from the
    // good one only where its row was changed. Sheet row 2 is data row 1 in the reader's numbers.
    auto sheet = [](const std::string& row2) {
        return R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c><c r="B1" t="inlineStr"><is><t>b</t></is></c><c r="C1" t="inlineStr"><is><t>c</t></is></c><c r="D1" t="inlineStr"><is><t>d</t></is></c><c r="E1" t="inlineStr"><is><t>e</t></is></c><c r="F1" t="inlineStr"><is><t>f</t></is></c><c r="G1" t="inlineStr"><is><t>g</t></is></c></row>
)" + row2 + "</sheetData></worksheet>";
    };
    // One cell for each way of showing a value: custom date, thousands, percent, no style at all
    // (D2, shown as General), a boolean, a formula with its saved result, and a plain number.
    const std::string good_row =
        R"(<row r="2"><c r="A2" s="1"><v>45293</v></c><c r="B2" s="2"><v>1234.5</v></c><c r="C2" s="3"><v>0.256</v></c><c r="D2"><v>88.900000000000006</v></c><c r="E2" t="b"><v>1</v></c><c r="F2" s="4"><f>TODAY()</f><v>45292</v></c><c r="G2"><v>3</v></c></row>)";
    // The parts of a workbook by their path in the zip. with_rels = false leaves out the
    // relationships, for the case that must name that part as missing.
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
    EXPECT_TRUE(shown.problems.empty());
    // raw_values gives the stored text unformatted: D2 keeps all its digits, 88.900000000000006,
    // and the date stays 45293. The boolean still reads TRUE, not 1.
    DataTable raw =
        read_data_file(dir_ / "good.xlsx", {.sheet = "", .encoding = "", .raw_values = true});
    EXPECT_EQ(raw.rows.at(0).cells,
              (std::vector<std::string>{"45293", "1234.5", "0.256", "88.900000000000006", "TRUE",
                                        "45292", "3"}));

    // A formula without its value: a problem of the fill with row and column.
    std::string formula_row = good_row;
    // 12 is the length of <v>45292</v>, so the saved value goes and the formula TODAY() stays. If
    // good_row changes, change this text too: a failed find would make replace throw out_of_range.
    formula_row.replace(formula_row.find("<v>45292</v>"), 12, "");
    write_zip(dir_ / "formula.xlsx", book(formula_row));
    DataTable formula = read_data_file(dir_ / "formula.xlsx");
    ASSERT_EQ(formula.problems.size(), 1u);
    // The problem gives the data row, 1, not the sheet's row 2, and the column by its header f,
    // not by the letter F. Reading itself does not throw; the fault waits in problems.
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
    DataTable ods = read_data_file(dir_ / "book.ods", {.sheet = "表1", .encoding = ""});
    EXPECT_EQ(ods.description, "ODS, sheet '表1'");
    // The repeat count of 2 yields two data rows, each with 50% spread over a and b by the column
    // repeat. The 1048570 empty rows that follow must add none.
    ASSERT_EQ(ods.rows.size(), 2u);
    EXPECT_EQ(ods.rows[1].cells, (std::vector<std::string>{"50%", "50%", ""}));
    // The formula cell is repeated with its row, so each of the two rows reports its own problem.
    ASSERT_EQ(ods.problems.size(), 2u);
    EXPECT_EQ(ods.problems[1].row, 2u);
    EXPECT_EQ(ods.problems[1].column, "c");
    EXPECT_NE(ods.problems[1].message.find("a formula without its saved value"), std::string::npos);
    // The raw value comes from the office:value attribute, 0.5, where the normal reading takes the
    // paragraph text, 50%.
    EXPECT_EQ(read_data_file(dir_ / "book.ods", {.sheet = "", .encoding = "", .raw_values = true})
                  .rows[0]
                  .cells[0],
              "0.5");
    EXPECT_THROW(read_data_file(dir_ / "book.ods", {.sheet = "Nope", .encoding = ""}),
                 DataUnreadable);

    // A faulty file, given either as zip parts or, when parts is empty, as plain bytes, and the
    // piece of the error message that must name the fault.
    struct Case {
        std::string name;
        std::string file;
        std::map<std::string, std::string> parts;  // empty: bytes
        std::string bytes;
        std::string expected;
    };
    // The search text includes its tags so that it matches only G2; a bare 3 would first hit the
    // 45293 in A2. The 8 is the length of <v>3</v>.
    std::string bad_number = good_row;
    bad_number.replace(bad_number.find("<v>3</v>"), 8, "<v>3x</v>");
    // The first r="2" is the row's own attribute, since the cells carry references such as r="A2".
    // The 5 is its length with the quotes.
    std::string bad_row = good_row;
    bad_row.replace(bad_row.find("r=\"2\""), 5, "r=\"2x\"");
    const std::vector<Case> cases = {
        {"no relationships", "norels.xlsx", book(good_row, false), "",
         "xl/_rels/workbook.xml.rels is missing"},
        {"a relationship missing", "norel.xlsx",
         [&] {
             // Here the relationships part exists but lists nothing, so the sheet's rId1 leads
             // nowhere. That must give another message than a missing part.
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
        // A try block in place of EXPECT_THROW, because the message matters as well as the type.
        // ADD_FAILURE catches the case where the damaged file reads without complaint.
        try {
            read_data_file(dir_ / c.file);
            ADD_FAILURE() << "read";
        } catch (const DataUnreadable& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // The fill refuses the formula without value, naming row and column.
    FillOptions o;
    // The data has no column for the template's placeholders, and the binding file sets all seven
    // columns to null, so neither of these can be the reason for the refusal.
    o.allow_placeholders = true;
    o.bind = path_to_utf8(dir_ / "bind.json");
    write_bytes(dir_ / "bind.json", R"({"columns": {"a": null, "b": null, "c": null, "d": null,
        "e": null, "f": null, "g": null}})");
    // Column f is bound to nothing, yet its missing value still refuses the whole fill with status
    // 2.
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
    // Enough rows for the parts to span many 64 KiB pieces. The expected numbers and texts below
    // all follow from this count.
    constexpr int kRows = 12000;
    std::string strings = "<sst" + ns + ">";
    // The header row and its cells carry no r attribute, so the reader has to place them by their
    // order. The text is left open; book() adds the closing tags.
    std::string sheet = "<worksheet" + ns + "><sheetData><row>" + inline_text("name") +
                        inline_text("note") + "</row>";
    for (int r = 1; r <= kRows; ++r) {
        strings +=
            "<si><t>draft " + std::to_string(r) + ", a longer text to fill the part</t></si>";
        // Data row r is sheet row r + 1 and uses shared string r - 1, which counts from zero. The
        // note runs from 0 to 6 letters, so row lengths vary and the piece borders fall at
        // different points within a row.
        sheet += "<row r=\"" + std::to_string(r + 1) + "\"><c t=\"s\"><v>" + std::to_string(r - 1) +
                 "</v></c>" + inline_text(std::string(r % 7, 'x')) + "</row>";
        // A row tag inside a comment is not a row. Were it taken for one, the 120 comments would
        // upset the count and the numbers checked below.
        if (r % 100 == 0) sheet += "<!-- <row> in a comment -->";
    }
    // Closes both the shared strings and the sheet, so callers pass the sheet text still open and
    // can damage it first.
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
    // Rows arrive one by one through the second callback. Every number is kept, but cells only for
    // row 9876, deep in the file, whose shared string is number 9875 and whose note is 9876 % 7 =
    // 6 letters long.
    stream_data_file(dir_ / "big.xlsx", {},
                     {[&](const std::vector<std::string>& h, const std::string&) { headers = h; },
                      [&](DataRow& row) {
                          numbers.push_back(row.number);
                          if (row.number == 9876) picked = row.cells;
                      },
                      nullptr, nullptr});
    EXPECT_EQ(headers, (std::vector<std::string>{"name", "note"}));
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kRows));
    // is_sorted accepts equal neighbours, so the count before it and the last number after it are
    // needed to show that rows are neither lost nor doubled.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(numbers.back(), static_cast<size_t>(kRows));
    EXPECT_EQ(picked, (std::vector<std::string>{"draft 9876, a longer text to fill the part",
                                                std::string(9876 % 7, 'x')}));
    // The same workbook through the reader that returns the whole table: its last row must still
    // find the last shared string.
    EXPECT_EQ(read_data_file(dir_ / "big.xlsx").rows.at(kRows - 1).cells.at(0),
              "draft 12000, a longer text to fill the part");

    // A cell beyond the last header in row 2, a damaged number in the last row.
    std::string faulty = sheet;
    // The inner find goes to sheet row 3, which is data row 2, and the outer one to the end of
    // that row. A third cell there has no header above it, as the table has only two.
    faulty.replace(faulty.find("</row>", faulty.find("<row r=\"3\">")), 6,
                   inline_text("beyond") + "</row>");
    write_zip(dir_ / "beyond.xlsx", book(faulty));
    // rfind reaches the last data row. faulty still holds the extra cell from above, so this
    // workbook has both faults, and the expected message is the one for the damaged number,
    // although it comes 11998 rows later.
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

TEST_F(FillTest, EveryWriterAndFormGivesTheSameTexts) {
    const fs::path tables = fs::absolute(fs::path(KESTRUM_FIXTURES_DIR) / "fill_tables");
    const std::vector<std::string> keys = {"标题", "价格", "数量", "折扣", "日期",
                                           "时间", "精确", "现货", "科学"};
    std::string text;
    // Builds one text with all nine placeholders, {{标题}}|{{价格}}| and so on, so that comparing a
    // single text per draft compares every column.
    for (const std::string& key : keys) text += (text.empty() ? "" : "|") + ("{{" + key + "}}");
    {
        // The template must be saved before the loop, because each fill reads it from the disk.
        ScriptFile doc = DraftFolder(drafts_).create_draft("S", 1920, 1080);
        TrackRef track = doc.append_track({TrackType::text, "all"});
        doc.add_segment(std::make_shared<TextSegment>(text, trange("0s", "3s")), track);
        doc.save();
    }
    // Filled by the first file, openpyxl.xlsx, and then the measure for the other four.
    std::map<std::string, std::string> first;  // draft -> its text
    for (const char* file :
         {"openpyxl.xlsx", "libreoffice.xlsx", "libreoffice.ods", "utf8.csv", "gbk.csv"}) {
        SCOPED_TRACE(file);
        // Every file makes drafts of the same names, so each run gets a folder of its own; the
        // listing below then finds only the drafts of this run.
        const fs::path out = dir_ / ("out-" + std::string(file));
        fs::create_directories(out);
        FillOptions o;
        o.template_arg = path_to_utf8(drafts_ / "S");
        o.data = path_to_utf8(tables / file);
        o.drafts = path_to_utf8(out);
        std::ostringstream sout, serr;
        ASSERT_EQ(run_fill(o, sout, serr, false), 0) << serr.str();
        std::map<std::string, std::string> texts;
        for (const auto& entry : fs::directory_iterator(out)) {
            const json content = parse_json_text(file_text(entry.path() / "draft_content.json"));
            // A text material's content is itself JSON held in a string, so it is parsed a second
            // time to reach the text.
            texts[path_to_utf8(entry.path().filename())] = parse_json_text(
                content["materials"]["texts"][0]["content"].get<std::string>())["text"];
        }
        // Checked before the comparison below, which looks up only the names in first and would
        // not notice an extra draft.
        ASSERT_EQ(texts.size(), 200u);
        // Agreement alone could hide a fault common to all forms, so two drafts of the first file
        // are also checked against written-out texts. Draft 050 has a line break inside its title.
        if (first.empty()) {
            first = texts;
            EXPECT_EQ(texts["草稿003"],
                      "夏日3|80.90|3,702|7.5%|2024年1月4日|12:03|0.3|TRUE|3.70E+04");
            EXPECT_EQ(texts["草稿050"],
                      "夏日50\n第二行|95.00|61,700|25.0%|2024年2月20日|11:50|5|FALSE|6.17E+05");
            continue;
        }
        // A draft missing from texts gives an empty string through operator[], which fails the
        // comparison under that draft's name.
        for (const auto& [name, t] : first) EXPECT_EQ(texts[name], t) << name;
    }
    // --raw-values: what each workbook stores (LibreOffice keeps a boolean as a
    // number under the formula FALSE()).
    const DataOptions raw{.sheet = "", .encoding = "", .raw_values = true};
    EXPECT_EQ(
        read_data_file(tables / "openpyxl.xlsx", raw).rows.at(0).cells,
        (std::vector<std::string>{"草稿001", "夏日1", "80.3000000000001", "1234", "0.025", "45293",
                                  "0.4173611111111111", "0.1", "FALSE", "12345.678"}));
    // Raw values differ between the forms even though the shown texts agree: the ODS stores the
    // date as 2024-01-02 and the time as PT10H01M00S, where the XLSX has 45293 and
    // 0.4173611111111111.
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
        // Row cut_row gets the damaged text in place of summer. Rows count from 1, so a cut_row of
        // 0 damages none.
        std::string text = "name,who\r\n";
        for (int r = 1; r <= 200; ++r)
            text += "R" + std::to_string(r) + "," + (r == cut_row ? cut : summer) +
                    std::to_string(r) + "\r\n";
        return text;
    };
    const std::string utf8 = "\xE5\xA4\x8F\xE6\x97\xA5", gbk = "\xCF\xC4\xC8\xD5";
    write_bytes(dir_ / "utf8.csv", table(utf8, 0, ""));
    write_bytes(dir_ / "gbk.csv", table(gbk, 0, ""));
    // Without its last byte 8F, E5 A4 is followed by E6, which starts a new character. The
    // unreadable bytes are therefore exactly E5 A4, as the expected message says.
    write_bytes(dir_ / "cut.csv", table(utf8, 57, "\xE5\xA4\xE6\x97\xA5"));
    // FF stands where the second character would begin. After it come the row's digit 3 and the
    // line end, which is why the message lists FF 33 0D 0A.
    write_bytes(dir_ / "gbk-bad.csv", table(gbk, 3, "\xCF\xC4\xFF"));
    struct Case {
        std::string name;
        std::string file;
        std::string encoding;
        int status;
        std::string expected;  // in the dry run's output (status 0) or in the problems
    };
    // The same GBK file is described as GB18030 when the encoding was detected and as gbk when it
    // was asked for by that name. The single cut character must not turn the UTF-8 file into a
    // GB18030 one, which would read the other 199 rows wrong.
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
        // The data fills only who, so the template's {{city}} would otherwise refuse the cases
        // that expect status 0.
        o.allow_placeholders = true;
        EXPECT_EQ(fill(c.file, o), c.status) << err_;
        EXPECT_NE((c.status == 0 ? out_ : err_).find(c.expected), std::string::npos)
            << out_ << err_;
        // Neither a dry run nor a refusal may leave a draft behind; only the template T is there
        // after each case.
        EXPECT_EQ(folder_names(drafts_), (std::set<std::string>{"T"}));
    }
    // Only the damaged cell is named (not every row after it).
    EXPECT_EQ(err_.find("row 58"), std::string::npos) << err_;
    // The report says how the data was read.
    FillOptions o;
    // One row is enough, as the report's description concerns the reading of the file, not the
    // number of drafts made.
    o.rows = "1";
    o.allow_placeholders = true;
    o.report = path_to_utf8(dir_ / "report.json");
    ASSERT_EQ(fill("gbk.csv", o), 0) << err_;
    EXPECT_EQ(parse_json_text(file_text(dir_ / "report.json"))["data_read_as"], "CSV, GB18030");
}

}  // namespace
