// Benchmarks of the kestrum command's work: building a draft from a recipe of
// 10,000 segments (parsing the recipe apart), and linting a draft of 100,000
// segments (loading apart).
#include <benchmark/benchmark.h>

#include <string>

#include "kestrum/kestrum.hpp"
#include "lint.hpp"
#include "recipe.hpp"

using json = nlohmann::ordered_json;
using namespace kestrum;
using namespace kestrum::cli;

namespace {

const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

// A recipe of n segments: half pictures with a filter and a keyframe on a
// video track, half styled texts on a text track, 1 s each.
std::string recipe_text(int64_t n) {
    json clips = json::array(), texts = json::array();
    for (int64_t i = 0; i < n; ++i) {
        json target = {{"start", i / 2 * 1000000}, {"duration", "1s"}};
        if (i % 2 == 0) {
            clips.push_back({{"media", kMedia + "picture.png"},
                             {"target", target},
                             {"filters", json::array({{{"name", "1980"}, {"intensity", 50}}})},
                             {"keyframes", json::array({{{"property", "alpha"}, {"time", 0}, {"value", 0.5}}})}});
        } else {
            texts.push_back({{"text", "第" + std::to_string(i) + "句"},
                             {"target", target},
                             {"style", {{"size", 6}, {"bold", true}}}});
        }
    }
    json recipe = {{"tracks", json::array({{{"kind", "video"}, {"segments", clips}},
                                           {{"kind", "text"}, {"segments", texts}}})}};
    return recipe.dump();
}

void BM_ParseRecipe(benchmark::State& state) {
    const std::string text = recipe_text(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(parse_recipe_text(text, "bench"));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRecipe)->Arg(10000)->Unit(benchmark::kMillisecond);

// Reading the parsed recipe and making the draft in memory with the toolkit.
void BM_BuildRecipe(benchmark::State& state) {
    const json recipe = parse_recipe_text(recipe_text(state.range(0)), "bench");
    for (auto _ : state) {
        ScriptFile doc = build_recipe(recipe, ".");
        benchmark::DoNotOptimize(doc.duration);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildRecipe)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same and the draft file's text.
void BM_BuildRecipeAndWrite(benchmark::State& state) {
    const json recipe = parse_recipe_text(recipe_text(state.range(0)), "bench");
    for (auto _ : state) {
        ScriptFile doc = build_recipe(recipe, ".");
        benchmark::DoNotOptimize(doc.dumps());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildRecipeAndWrite)->Arg(10000)->Unit(benchmark::kMillisecond);

// A draft of n segments: n/2 videos of one picture, each with a filter, and
// n/2 texts.
json draft_content(int64_t n) {
    ScriptFile doc(1920, 1080);
    TrackRef video = doc.append_track({TrackType::video});
    TrackRef text = doc.append_track({TrackType::text});
    VideoMaterial picture(kMedia + "picture.png");
    for (int64_t i = 0; i < n / 2; ++i) {
        auto clip = std::make_shared<VideoSegment>(picture, Timerange(i * SEC, SEC));
        clip->add_filter(FilterType::from_name("1980"), 50);
        doc.add_segment(clip, video);
        doc.add_segment(std::make_shared<TextSegment>("第" + std::to_string(i) + "句",
                                                      Timerange(i * SEC, SEC)),
                        text);
    }
    return json::parse(doc.dumps());
}

void BM_LintDraft(benchmark::State& state) {
    const json content = draft_content(state.range(0));
    for (auto _ : state) {
        auto findings = lint_content(content);
        if (has_problems(findings)) state.SkipWithError("the draft should be clean");
        benchmark::DoNotOptimize(findings.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LintDraft)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
