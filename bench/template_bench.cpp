// Template editing speed on large templates: fitting a segment whose change
// moves every later segment, and importing a long track with its materials.
#include <benchmark/benchmark.h>

#include <string>

#include "kestrum/script_file.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

// A template with one video track of `n` one-second segments, each with its
// own material entry.
json long_template(int64_t n) {
    json videos = json::array();
    json segments = json::array();
    for (int64_t i = 0; i < n; ++i) {
        std::string id = "M" + std::to_string(i);
        videos.push_back({{"id", id}, {"material_name", id + ".mp4"}, {"path", ""}});
        segments.push_back({{"id", "S" + std::to_string(i)},
                            {"material_id", id},
                            {"source_timerange", {{"start", 0}, {"duration", SEC}}},
                            {"target_timerange", {{"start", i * SEC}, {"duration", SEC}}}});
    }
    return json{
        {"canvas_config", {{"width", 1920}, {"height", 1080}}},
        {"duration", n * SEC},
        {"materials", {{"videos", videos}}},
        {"tracks", json::array({json{{"id", "T"}, {"type", "video"}, {"segments", segments}}})}};
}

}  // namespace

// Shrinking the first segment with cut_tail_align and growing it back with
// push_tail: each call moves the other n - 1 segments.
static void BM_FitFirstSegmentMovingTheRest(benchmark::State& state) {
    ScriptFile doc = ScriptFile::from_content(long_template(state.range(0)));
    auto track = std::dynamic_pointer_cast<ImportedMediaTrack>(doc.imported_tracks.front());
    for (auto _ : state) {
        track->process_timerange(0, Timerange(0, SEC / 2), ShrinkMode::cut_tail_align, {});
        track->process_timerange(0, Timerange(0, SEC), ShrinkMode::cut_tail,
                                 {ExtendMode::push_tail});
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FitFirstSegmentMovingTheRest)->Arg(1000)->Arg(100000);

// Importing a track of n segments and their n material entries into an
// empty template (the copy of the track and of the entries included).
static void BM_ImportLongTrack(benchmark::State& state) {
    ScriptFile source = ScriptFile::from_content(long_template(state.range(0)));
    auto track = std::static_pointer_cast<EditableTrack>(source.imported_tracks.front());
    const json empty = long_template(0);
    for (auto _ : state) {
        state.PauseTiming();
        ScriptFile doc = ScriptFile::from_content(empty);
        state.ResumeTiming();
        doc.import_track(source, *track, {.offset = SEC});
        benchmark::DoNotOptimize(doc.duration);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImportLongTrack)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
