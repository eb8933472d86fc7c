// Materials and audio segments: probing 200 media files through MediaInfo and
// giflib, and building 100,000 audio segments (each with a fade, an effect and
// two volume keyframes) and exporting their records.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum/audio_segment.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/metadata/effect_meta.hpp"

using namespace kestrum;

namespace {

// The scene-sound row the segments use, as the catalogue gives it.
KESTRUM_EFFECT_ENUM(AudioSceneEffectType, EffectMeta);

}  // namespace

// The table is built on the first call and only then, since initialising a function-local static
// runs once even with several threads. It is allocated with new and never deleted, so references
// to its rows stay good until the process ends.
const CatalogueTable<EffectMeta>& AudioSceneEffectType::table() {
    static const CatalogueTable<EffectMeta>& table = []() -> const CatalogueTable<EffectMeta>& {
        auto* t = new CatalogueTable<EffectMeta>("AudioSceneEffectType");
        // The benchmarks below look this row up by the same name through from_name, so the two
        // must change together.
        t->add("低保真",
               std::make_shared<EffectMeta>("低保真", false, "7024390914537689614", "2672762",
                                            "7ddbd39a691a66a021f684cab756a89a",
                                            std::vector<EffectParam>{{"强弱", 1.0, 0.0, 1.0}}));
        return *t;
    }();
    return table;
}

namespace {

const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

// Files are taken in rounds of seven: 200 is 28 full rounds and four more videos, which makes 144
// video and 56 audio materials per iteration.
constexpr int kProbedFiles = 200;
constexpr int kSegments = 100000;

void BM_Probe200MediaFiles(benchmark::State& state) {
    const std::vector<std::string> videos = {"video_with_sound.mp4", "video_no_sound.mp4",
                                             "animated.gif", "picture.png", "picture.jpg"};
    const std::vector<std::string> audios = {"tone.wav", "tone.m4a"};
    for (auto _ : state) {
        // Summing the probed fields gives DoNotOptimize one value that depends on every material.
        int64_t total = 0;
        for (int i = 0; i < kProbedFiles; ++i) {
            // Five video materials for every two audio materials.
            if (i % 7 < 5) {
                // The remainder is the index, so videos must hold five names and audios two. For i
                // = 12 it is 5, which gives audios[0], tone.wav.
                VideoMaterial m(kMedia + videos[i % 7]);
                total += m.duration + m.width;
            } else {
                AudioMaterial m(kMedia + audios[i % 7 - 5]);
                total += m.duration;
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kProbedFiles);
}
BENCHMARK(BM_Probe200MediaFiles)->Unit(benchmark::kMillisecond);

std::vector<std::unique_ptr<AudioSegment>> build_segments(const AudioMaterial& material,
                                                          const AudioSceneEffectType& effect) {
    std::vector<std::unique_ptr<AudioSegment>> segments;
    // Reserved up front so that regrowing the vector is not timed as part of building.
    segments.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        // Segments lie end to end on the timeline and all play the same source range. The index is
        // widened before multiplying because the last start, 99,999,000,000, does not fit in 32
        // bits.
        auto segment = std::make_unique<AudioSegment>(
            material, Timerange(int64_t{i} * 1000000, 1000000),
            AudioSegmentOptions{.source_timerange = Timerange(0, 1000000)});
        // Both keyframes fall inside the segment's length of 1,000,000. export_segments relies on
        // the fade and the effect being added here.
        segment->add_fade("0.1s", 200000)
            .add_effect(effect, ParamValues{50.0})
            .add_keyframe(0, 0.5)
            .add_keyframe(500000, 1.0);
        segments.push_back(std::move(segment));
    }
    return segments;
}

// Each segment's record and the records it refers to (speed, fade, effect).
size_t export_segments(const std::vector<std::unique_ptr<AudioSegment>>& segments, bool as_text) {
    size_t bytes = 0;
    std::string text;
    for (const auto& segment : segments) {
        // Dereferences the fade and takes the first effect unchecked, so it needs segments made as
        // build_segments makes them.
        nlohmann::ordered_json records = nlohmann::ordered_json::array(
            {segment->export_json(), segment->speed->export_json(), segment->fade->export_json(),
             segment->effects.front()->export_json()});
        if (as_text) {
            // append_json_text adds to the end, so without clearing, each size would count the
            // earlier segments' text again.
            text.clear();
            append_json_text(text, records, kDraftJsonIndent);
            bytes += text.size();
        } else {
            // Here the sum counts array elements, four per segment, not bytes.
            bytes += records.size();
        }
    }
    return bytes;
}

void BM_Build100kAudioSegments(benchmark::State& state) {
    // Made before the loop, so probing the file is not timed.
    AudioMaterial material(kMedia + "tone.m4a");
    AudioSceneEffectType effect = AudioSceneEffectType::from_name("低保真");
    for (auto _ : state) {
        auto segments = build_segments(material, effect);
        benchmark::DoNotOptimize(segments.data());
        state.PauseTiming();
        segments.clear();  // freeing is not part of building
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_Build100kAudioSegments)->Unit(benchmark::kMillisecond);

void BM_Export100kAudioSegmentRecords(benchmark::State& state) {
    AudioMaterial material(kMedia + "tone.m4a");
    // Built once and only read by the loop, so the timing covers the export alone.
    auto segments = build_segments(material, AudioSceneEffectType::from_name("低保真"));
    const bool as_text = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(export_segments(segments, as_text));
    state.SetItemsProcessed(state.iterations() * kSegments);
    state.SetLabel(as_text ? "records and draft-file text" : "records (JSON objects)");
}
// Argument 0 stops at the JSON objects and 1 also writes their text; the difference is the cost of
// the text.
BENCHMARK(BM_Export100kAudioSegmentRecords)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
