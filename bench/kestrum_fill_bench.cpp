// `kestrum fill` end to end: drafts from a template of 50 segments (25 clips,
// 5 sounds, 20 texts with placeholders) and a CSV of as many rows, each row
// giving a clip by material name, one by segment, and two texts. Reading,
// checking (every row made once in memory, every file probed) and writing
// every draft folder are timed together. The peak resident memory after each
// run shows whether memory grows with the rows. BM_FillDryRun checks 10,000
// and 100,000 rows of an XLSX workbook (numbers with a number format among
// them) without writing anything.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fill_command.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "minizip/zip.h"

namespace fs = std::filesystem;
using namespace kestrum;
using namespace kestrum::cli;

namespace {

const fs::path kMedia = fs::path(KESTRUM_FIXTURES_DIR) / "media";

struct Bed {
    fs::path dir = fs::temp_directory_path() / ("kestrum_fill_bench_" + new_uuid_hex());
    fs::path templates = dir / "templates";

    Bed() {
        fs::create_directories(templates);
        fs::create_directories(dir / "media");
        // 25 clips under names of their own (material names are unique).
        for (int i = 0; i < 25; ++i) {
            const char* source = i % 2 ? "picture.png" : "video_no_sound.mp4";
            fs::copy_file(kMedia / source, dir / "media" / clip_name(i));
        }
        fs::copy_file(kMedia / "tone.m4a", dir / "media" / "tone.m4a");
        fs::copy_file(kMedia / "video_with_sound.mp4", dir / "media" / "row.mp4");
        fs::copy_file(kMedia / "picture.jpg", dir / "media" / "row.jpg");

        ScriptFile doc = DraftFolder(templates).create_draft("T", 1920, 1080);
        TrackRef main = doc.append_track({TrackType::video, "main"});
        TrackRef music = doc.append_track({TrackType::audio, "music"});
        TrackRef titles = doc.append_track({TrackType::text, "titles"});
        for (int i = 0; i < 25; ++i)
            doc.add_segment(std::make_shared<VideoSegment>((dir / "media" / clip_name(i)).string(),
                                                           Timerange(i * 2 * SEC, SEC)),
                            main);
        for (int i = 0; i < 5; ++i)
            doc.add_segment(std::make_shared<AudioSegment>((dir / "media" / "tone.m4a").string(),
                                                           Timerange(i * 2 * SEC, SEC)),
                            music);
        for (int i = 0; i < 20; ++i)
            doc.add_segment(
                std::make_shared<TextSegment>(i % 2 ? "{{caption}} (" + std::to_string(i) + ")"
                                                    : "第" + std::to_string(i) + "幕 {{title}}",
                                              Timerange(i * 2 * SEC, SEC)),
                titles);
        doc.save();
    }
    ~Bed() { fs::remove_all(dir); }

    static std::string clip_name(int i) {
        return "clip" + std::to_string(i) + (i % 2 ? ".png" : ".mp4");
    }

    fs::path data(int64_t rows) {
        fs::path path = dir / ("rows" + std::to_string(rows) + ".csv");
        std::ofstream out(path, std::ios::binary);
        out << "name,clip0.mp4,video:main#5,title,caption\r\n";
        for (int64_t r = 1; r <= rows; ++r)
            out << "草稿 " << r << ",media/row.mp4,media/row.jpg,标题 " << r << ",\"第 " << r
                << " 行, 说明\"\r\n";
        return path;
    }
};

// The same rows as an XLSX workbook: inline strings, and the caption a
// number shown through the format 0.00. The sheet is zipped a thousand rows
// at a time, so that making it does not raise this process's peak memory.
fs::path workbook(const fs::path& dir, int64_t rows) {
    const fs::path path = dir / ("rows" + std::to_string(rows) + ".xlsx");
    auto text = [](const std::string& t) {
        return "<c t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
    };
    const std::pair<const char*, std::string> parts[] = {
        {"xl/workbook.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
        {"xl/styles.xml",
         R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs><xf numFmtId="0"/><xf numFmtId="2"/></cellXfs></styleSheet>)"},
        {"xl/worksheets/sheet1.xml", ""},
    };
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, bytes] : parts) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1);
        auto write = [&](const std::string& piece) {
            zipWriteInFileInZip(zip, piece.data(), static_cast<unsigned>(piece.size()));
        };
        if (!bytes.empty()) {
            write(bytes);
        } else {
            std::string sheet =
                R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
            sheet += "<row>" + text("name") + text("clip0.mp4") + text("video:main#5") +
                     text("title") + text("caption") + "</row>";
            for (int64_t r = 1; r <= rows; ++r) {
                sheet += "<row>" + text("草稿 " + std::to_string(r)) + text("media/row.mp4") +
                         text("media/row.jpg") + text("标题 " + std::to_string(r)) +
                         "<c s=\"1\"><v>" + std::to_string(r) + ".25</v></c></row>";
                if (r % 1000 == 0) {
                    write(sheet);
                    sheet.clear();
                }
            }
            write(sheet + "</sheetData></worksheet>");
        }
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return path;
}

// Output nobody reads (the dry run's table of 100,000 rows).
struct NullBuffer : std::streambuf {
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_Fill(benchmark::State& state) {
    static Bed bed;
    const fs::path data = bed.data(state.range(0));
    const fs::path drafts = bed.dir / "drafts";
    FillOptions options;
    options.template_arg = (bed.templates / "T").string();
    options.data = data.string();
    options.drafts = drafts.string();
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(drafts);
        fs::create_directories(drafts);
        state.ResumeTiming();
        std::ostringstream out, err;
        if (run_fill(options, out, err, false) != 0) state.SkipWithError(err.str().c_str());
    }
    state.counters["drafts_per_s"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
    fs::remove_all(drafts);
}
// 100 rows first: the peak memory after 1,000 shows what more rows add.
BENCHMARK(BM_Fill)->Arg(100)->Arg(1000)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FillDryRun(benchmark::State& state) {
    static Bed bed;
    const fs::path data = workbook(bed.dir, state.range(0));
    FillOptions options;
    options.template_arg = (bed.templates / "T").string();
    options.data = data.string();
    options.drafts = (bed.dir / "drafts").string();
    options.dry_run = true;
    fs::create_directories(options.drafts);
    for (auto _ : state) {
        NullBuffer nothing;
        std::ostream out(&nothing);
        std::ostringstream err;
        if (run_fill(options, out, err, false) != 0) state.SkipWithError(err.str().c_str());
    }
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}
BENCHMARK(BM_FillDryRun)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
