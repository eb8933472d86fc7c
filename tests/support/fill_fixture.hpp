// What the fill tests share (fill_data_test.cpp: the data readers;
// fill_bind_test.cpp: bindings and the drafts they make; fill_run_test.cpp:
// the command's run, its report and the program): the fixtures' media, files
// and workbooks written for a test, and a fixture with a template draft in a
// scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "fill_command.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/kestrum.hpp"
#include "minizip/zip.h"
#include "run_program.hpp"

#ifndef KESTRUM_FIXTURES_DIR
#error "KESTRUM_FIXTURES_DIR must name the fixtures folder"
#endif

namespace kestrum::testing::fills {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Prepares the inputs of a fill and runs the command in-process, with its report caught in
// strings. SetUp makes a fresh scratch folder, copies media into it and has make_template save a
// draft "T" there. A test then puts a data file in the same folder, calls fill with that file's
// name, and checks the status, out_, err_ and the JSON that content_of reads back from disk. The
// free functions write data files and list folders without touching the fixture's state.
inline const fs::path kMedia = fs::absolute(fs::path(KESTRUM_FIXTURES_DIR) / "media");

// The temporary stream closes at the end of the statement, so the file is complete on return.
// Binary mode keeps "\n" from becoming CR LF on Windows.
inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A workbook as spreadsheet programs save one, written through minizip:
// shared strings (one of them in two runs), an inline string, numbers, an
// empty cell; two sheets.
inline void write_zip(const fs::path& path, const std::map<std::string, std::string>& parts);

inline void write_xlsx(const fs::path& path) {
    // The relationships stand in reverse order and mix an absolute with a relative target, so a
    // sheet has to be found through its r:id: "数据" is rId1, hence sheet1.xml. Its header is name,
    // who, city, n. Row 2 reads Alpha, 世界, 北京, 3. In row 3, B3 is shared string 6, whose runs join
    // to "two" and "lines" on two lines; C3 is missing, so 0.5 belongs to n by its reference D3,
    // not to city by counting cells.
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
inline void write_zip(const fs::path& path, const std::map<std::string, std::string>& parts) {
    // APPEND_STATUS_CREATE starts a new archive, replacing a file already at this path.
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    // A failed ASSERT returns from this helper alone, not from the test that called it; the macro
    // also requires the void return type.
    ASSERT_NE(zip, nullptr);
    // The map yields its names sorted, which puts "[Content_Types].xml" first, since '[' sorts
    // before 'x'.
    for (const auto& [name, text] : parts) {
        // Zeroed, so the entry carries no clock time and does not depend on when the test runs.
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())),
                  ZIP_OK);
        // minizip has one entry open at a time, so this one must be closed before the next is
        // opened.
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory, without which the file cannot be read as a zip.
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

// Lists one level, files and folders alike. The set makes comparisons independent of the
// directory's own order, which is unspecified.
inline std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random part keeps tests that run at the same time out of each other's folders.
        dir_ = fs::absolute(fs::temp_directory_path() / ("kestrum_fill_" + new_uuid_hex()));
        drafts_ = dir_ / "drafts";
        fs::create_directories(drafts_);
        fs::create_directories(dir_ / "media");
        for (const char* f :
             {"video_with_sound.mp4", "video_no_sound.mp4", "picture.png", "tone.m4a", "tone.wav"})
            fs::copy_file(kMedia / f, dir_ / "media" / f);
        // Comes last because the template needs both the drafts folder and the copied media.
        make_template();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The template, made by the toolkit: a video track "main" (2 s clip at
    // 0 s, 1 s clip at 2 s, a picture at 4 s), an audio track (0.5 s), two text
    // tracks with placeholders; then keys the toolkit does not know are put
    // in at three levels.
    void make_template() {
        DraftFolder folder(drafts_);
        ScriptFile doc = folder.create_draft("T", 1920, 1080);
        TrackRef main = doc.append_track({TrackType::video, "main"});
        TrackRef music = doc.append_track({TrackType::audio, "music"});
        TrackRef title = doc.append_track({TrackType::text, "title"});
        TrackRef caption = doc.append_track({TrackType::text, "caption"});
        const std::string m = path_to_utf8(dir_ / "media") + "/";
        // The second value of trange is a duration: the clips fill 0-2 s and 2-3 s, which leaves a
        // gap before the picture at 4 s.
        doc.add_segment(
            std::make_shared<VideoSegment>(m + "video_no_sound.mp4", trange("0s", "2s")), main);
        doc.add_segment(
            std::make_shared<VideoSegment>(m + "video_with_sound.mp4", trange("2s", "1s")), main);
        doc.add_segment(std::make_shared<VideoSegment>(m + "picture.png", trange("4s", "1s")),
                        main);
        doc.add_segment(std::make_shared<AudioSegment>(m + "tone.m4a", trange("0s", "0.5s")),
                        music);
        doc.add_segment(std::make_shared<TextSegment>("Hello {{who}}!", trange("0s", "3s")), title);
        doc.add_segment(std::make_shared<TextSegment>("{{ who }} in {{city}}", trange("0s", "3s")),
                        caption);
        // The unknown keys go into the saved file, so the draft has to be on disk before it is
        // read and patched below.
        doc.save();
        json content = parse_json_text(file_text(drafts_ / "T" / "draft_content.json"));
        content["x_future"] = {{"kept", true}};
        content["materials"]["videos"][2]["x_video_key"] = 7;
        content["tracks"][0]["x_track_key"] = "t";
        write_json_file(drafts_ / "T" / "draft_content.json", content);
        write_bytes(drafts_ / "T" / "draft_cover.jpg", "cover");
    }

    // Runs the fill of draft "T" with a data file named relative to the scratch folder. The
    // template and data set in `o` by the caller are overwritten; the other options pass through.
    int fill(const std::string& data, cli::FillOptions o = {}) {
        o.template_arg = path_to_utf8(drafts_ / "T");
        o.data = path_to_utf8(dir_ / data);
        std::ostringstream out, err;
        int status = cli::run_fill(o, out, err, false);
        out_ = out.str();
        err_ = err.str();
        return status;
    }

    json content_of(const std::string& draft) {
        return parse_json_text(file_text(drafts_ / draft / "draft_content.json"));
    }

    fs::path dir_, drafts_;
    // Output of the latest fill; the next call replaces both.
    std::string out_, err_;
};

}  // namespace kestrum::testing::fills
