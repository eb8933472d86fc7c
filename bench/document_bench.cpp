// Benchmarks of the draft document: placing many segments on one track,
// reading and importing a large subtitle file, and loading, writing and
// saving a large draft.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;

namespace {

std::string make_srt(int64_t cues) {
    std::string text;
    for (int64_t i = 0; i < cues; ++i) {
        auto stamp = [](int64_t ms) {
            char buf[32];
            std::snprintf(
                buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld",
                static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
            return std::string(buf);
        };
        text += std::to_string(i + 1) + "\r\n" + stamp(i * 2000) + " --> " +
                stamp(i * 2000 + 1500) + "\r\n第" + std::to_string(i) +
                "句字幕\r\nline two\r\n\r\n";
    }
    return text;
}

// Reading a subtitle file of n cues (the part of import_srt that does not
// depend on text segments).
void BM_ReadSrt(benchmark::State& state) {
    const std::string text = make_srt(state.range(0));
    for (auto _ : state) {
        int64_t count = 0;
        kestrum::read_srt(text, 0, [&](kestrum::SrtCue&& cue) {
            benchmark::DoNotOptimize(cue.text.data());
            ++count;
        });
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadSrt)->Arg(100000)->Unit(benchmark::kMillisecond);

// Placing n non-overlapping segments of 1 s (with 0.5 s gaps) on one track
// through ScriptFile::add_segment, in time order (second argument 0) or in
// reverse (1). The segments are built outside the timed part. Each text
// segment's material is taken as a snapshot when placed.
void BM_PlaceTextSegments(benchmark::State& state) {
    const int64_t n = state.range(0);
    const bool reverse = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<kestrum::BaseSegment>> segments;
        segments.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            segments.push_back(std::make_shared<kestrum::TextSegment>(
                "字幕 " + std::to_string(i), kestrum::Timerange(i * 1500000, 1000000)));
        }
        if (reverse) std::reverse(segments.begin(), segments.end());
        auto doc = std::make_unique<kestrum::ScriptFile>(1920, 1080);
        doc->append_track({kestrum::TrackType::text});
        state.ResumeTiming();
        for (auto& segment : segments) doc->add_segment(segment);
        state.PauseTiming();
        doc.reset();
        segments.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaceTextSegments)
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond);

// The same with video segments that share one material and each carry a
// filter of their own: every placement tests the registry for the material
// and the filter, and registers the filter, the speed and (once) the material.
void BM_PlaceVideoSegments(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::string clip = std::string(KESTRUM_FIXTURES_DIR) + "/media/video_with_sound.mp4";
    const kestrum::VideoMaterial material(clip);
    const kestrum::FilterType filter = kestrum::FilterType::from_name("1980");
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<kestrum::BaseSegment>> segments;
        segments.reserve(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) {
            auto segment = std::make_shared<kestrum::VideoSegment>(
                material, kestrum::Timerange(i * 1500000, 1000000));
            segment->add_filter(filter, 50);
            segments.push_back(std::move(segment));
        }
        auto doc = std::make_unique<kestrum::ScriptFile>(1920, 1080);
        doc->append_track({kestrum::TrackType::video});
        state.ResumeTiming();
        for (auto& segment : segments) doc->add_segment(segment);
        state.PauseTiming();
        doc.reset();
        segments.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlaceVideoSegments)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// import_srt of a file of n cues into a fresh document: reading, making a
// text segment per cue, placing it and taking its material.
void BM_ImportSrt(benchmark::State& state) {
    const int64_t n = state.range(0);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("kestrum_bench_" + kestrum::new_uuid_hex() + ".srt");
    kestrum::write_file_atomically(path, make_srt(n));
    for (auto _ : state) {
        state.PauseTiming();
        auto doc = std::make_unique<kestrum::ScriptFile>(1920, 1080);
        state.ResumeTiming();
        doc->import_srt(path, "subtitles");
        benchmark::DoNotOptimize(doc->duration);
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ImportSrt)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The large-draft figures compared with Python by bench/compare_dumps.py,
// which names the draft in KESTRUM_BENCH_DRAFT and the output in
// KESTRUM_BENCH_OUT. Skipped without them.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

void BM_TemplateLoadSave(benchmark::State& state) {
    const char* draft = env("KESTRUM_BENCH_DRAFT");
    const char* out = env("KESTRUM_BENCH_OUT");
    if (!draft || !out) {
        state.SkipWithError(
            "set KESTRUM_BENCH_DRAFT and KESTRUM_BENCH_OUT (bench/compare_dumps.py)");
        return;
    }
    // The peak resident memory of the process (a high-water mark, so run
    // this benchmark alone: bench/compare_dumps.py does).
    auto peak_mb = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_maxrss) / 1024.0;
    };
    const double before = peak_mb();
    for (auto _ : state) {
        kestrum::ScriptFile doc = kestrum::ScriptFile::_load_template(draft);
        doc.dump(out);
    }
    state.counters["peak_rss_mb"] = peak_mb();
    state.counters["peak_rss_before_mb"] = before;
    state.counters["draft_mb"] =
        static_cast<double>(std::filesystem::file_size(draft)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_TemplateLoadSave)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TemplateDumps(benchmark::State& state) {
    const char* draft = env("KESTRUM_BENCH_DRAFT");
    const char* out = env("KESTRUM_BENCH_OUT");
    if (!draft || !out) {
        state.SkipWithError(
            "set KESTRUM_BENCH_DRAFT and KESTRUM_BENCH_OUT (bench/compare_dumps.py)");
        return;
    }
    kestrum::ScriptFile doc = kestrum::ScriptFile::_load_template(draft);
    std::string text;
    for (auto _ : state) {
        text = doc.dumps();
        benchmark::DoNotOptimize(text.data());
    }
    kestrum::write_file_atomically(out, text);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TemplateDumps)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
