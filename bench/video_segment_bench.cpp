// Building video segments with an intro, an outro, a filter and a mask each,
// and exporting every record they make (segment, set of animations, filter,
// mask, speed), as the draft does when it writes them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrum/json_text.hpp"
#include "kestrum/video_segment.hpp"

using namespace kestrum;

namespace {

// Times the construction and JSON export of video segments with real media probing taken out: a
// stub probe returns fixed metadata, and one material built from it serves every segment. Both
// benchmarks run the same loop over freshly built segments, and the second also turns the records
// into text, so the gap between their times is roughly the cost of writing.
class FixedProbe : public MediaProbe {
  public:
    bool available() const override { return true; }
    MediaInfoReport inspect(
        const std::string&,
        const std::vector<std::pair<std::string, std::string>>&) const override {
        MediaInfoReport report;
        report.video.push_back({"60000", "1920", "1080"});
        return report;
    }
    GifTiming gif_timing(const std::string&) const override { return {}; }
};

const VideoMaterial& bench_material() {
    // Initialised on the first call only, so the temporary file and the probe cost fall in the
    // first segment built and not in later ones.
    static const VideoMaterial material = [] {
        auto path = std::filesystem::temp_directory_path() /
                    ("kestrum_video_segment_bench_" + std::to_string(::getpid()) + ".mp4");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the material is made from its path.
        std::ofstream(path) << "stand-in";
        VideoMaterial m(path.string(), {.probe = std::make_shared<FixedProbe>()});
        std::filesystem::remove(path);
        return m;
    }();
    return material;
}

struct Members {
    IntroType intro = IntroType::from_name("Kira游动");
    OutroType outro = OutroType::from_name("向上滑动");
    FilterType filter = FilterType::from_name("1980");
    MaskType mask = MaskType::from_name("圆形");
};

VideoSegment build(const Members& m, int64_t i) {
    // Segments lie end to end: i = 3 covers 15 s to 20 s, and i = 4 starts at 20 s.
    VideoSegment s(bench_material(), Timerange(i * 5 * SEC, 5 * SEC));
    s.add_animation(m.intro)
        .add_animation(m.outro)
        .add_filter(m.filter, 80)
        .add_mask(m.mask, {.center_x = 100, .size = 0.6});
    return s;
}

// Needs a segment from build(): the animations, first filter and mask are dereferenced without a
// check.
nlohmann::ordered_json export_all(const VideoSegment& s) {
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    records.push_back(s.export_json());
    records.push_back(s.animations_instance->export_json());
    records.push_back(s.filters[0]->export_json());
    records.push_back(s.mask->export_json());
    records.push_back(s.speed->export_json());
    return records;
}

constexpr int64_t kSegments = 100000;

// Build and export the records as JSON values.
void BM_BuildAndExport100k(benchmark::State& state) {
    // Made before the timed loop, so the lookups by name are not measured.
    Members members;
    for (auto _ : state) {
        size_t keys = 0;
        for (int64_t i = 0; i < kSegments; ++i) {
            VideoSegment s = build(members, i);
            // Counts records, not JSON keys: five per segment, 500,000 per iteration.
            keys += export_all(s).size();
        }
        benchmark::DoNotOptimize(keys);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_BuildAndExport100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// As above, also writing each segment's records as draft text.
void BM_BuildExportAndWrite100k(benchmark::State& state) {
    Members members;
    std::string text;
    for (auto _ : state) {
        size_t bytes = 0;
        for (int64_t i = 0; i < kSegments; ++i) {
            VideoSegment s = build(members, i);
            // append_json_text adds to the string, so without this the byte count would include
            // earlier segments again.
            text.clear();
            append_json_text(text, export_all(s), kDraftJsonIndent);
            bytes += text.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_BuildExportAndWrite100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
