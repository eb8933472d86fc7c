// Text segments: building 100,000 styled segments and exporting their text
// materials (the embedded content text included).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum/text_segment.hpp"

using namespace kestrum;

namespace {

constexpr int64_t kSegments = 100000;

// Builds segment i for all three benchmarks. The font and animations are function statics, looked
// up on the first call only, so the lookup is not part of the cost per segment.
std::shared_ptr<TextSegment> styled_segment(int64_t i) {
    static const FontType font = FontType::members().front();
    static const TextIntro intro = TextIntro::members().front();
    static const TextOutro outro = TextOutro::members().front();
    // The number makes each text different, while the line break, Chinese characters and emoji
    // bring multi-byte text into the export. Segments lie end to end: number 2 covers 2000000 to
    // 3000000.
    auto segment = std::make_shared<TextSegment>(
        "字幕 line " + std::to_string(i) + "\n第二行 😀", Timerange(i * 1000000, 1000000),
        TextSegmentOptions{
            .font = font,
            .style = TextStyle{.size = 9.0,
                               .bold = true,
                               .color = {1.0, 0.8, 0.0},
                               .align = 1,
                               .line_spacing = 1,
                               .auto_wrapping = true},
            .border = TextBorder({.width = 30.0}),
            .background = TextBackground("#202020", {.alpha = 0.6, .round_radius = 0.2}),
            .shadow = TextShadow()});
    segment->add_animation(intro, "0.3s").add_animation(outro, "0.3s");
    return segment;
}

}  // namespace

// Building the styled segments with an intro and an outro each.
static void BM_BuildStyledTextSegments(benchmark::State& state) {
    for (auto _ : state) {
        // Declared inside the loop, so freeing all the segments is timed along with building them.
        std::vector<std::shared_ptr<TextSegment>> segments;
        segments.reserve(kSegments);
        for (int64_t i = 0; i < kSegments; ++i) segments.push_back(styled_segment(i));
        benchmark::DoNotOptimize(segments.data());
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_BuildStyledTextSegments)->Unit(benchmark::kMillisecond);

// Exporting the text materials of segments already built.
static void BM_ExportTextMaterials(benchmark::State& state) {
    // Built before the timed loop, so only the export is measured; every iteration exports the
    // same segments again.
    std::vector<std::shared_ptr<TextSegment>> segments;
    segments.reserve(kSegments);
    for (int64_t i = 0; i < kSegments; ++i) segments.push_back(styled_segment(i));
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& s : segments) {
            auto material = s->export_material();
            // get_ref reads the string in place without a copy and throws if the content is not a
            // string. The sum gives the exported text a use the optimiser cannot drop.
            bytes += material["content"].get_ref<const std::string&>().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_ExportTextMaterials)->Unit(benchmark::kMillisecond);

// Both: build and export, as a draft with 100,000 subtitles does once.
static void BM_BuildAndExportTextMaterials(benchmark::State& state) {
    for (auto _ : state) {
        size_t bytes = 0;
        for (int64_t i = 0; i < kSegments; ++i) {
            // Each segment is freed before the next is built, so unlike in the build benchmark the
            // whole set is never in memory together.
            auto segment = styled_segment(i);
            // The exported temporary lives until the end of this statement, which keeps the
            // reference valid while size is read.
            bytes += segment->export_material()["content"].get_ref<const std::string&>().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_BuildAndExportTextMaterials)->Unit(benchmark::kMillisecond);
