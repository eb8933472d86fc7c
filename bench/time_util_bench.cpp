// Speed of reading time texts and of writing the draft file's JSON text.
//
// The JSON benchmarks write a generated document shaped like a large draft
// (materials with Chinese names and paths, tracks of segments with clip
// settings, time ranges and keyframes). When KESTRUM_JSON_BENCH_FILE names a
// JSON file, that file is written instead, so that the figures can be set
// beside other writers on the same input (bench/compare_json_text.py).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum/json_text.hpp"
#include "kestrum/keyframe.hpp"
#include "kestrum/time_util.hpp"

using json = nlohmann::ordered_json;

namespace {

const std::vector<std::string>& time_texts() {
    static const std::vector<std::string> texts = {
        "1h52m3s", "0.15s", "1.5h", "-2s", "2M", "-1h30m", "1m30", "00h00m05.5s", " 3s ", "12.345s",
    };
    return texts;
}

// A draft-shaped document with `segments` video segments.
json generated_document(int segments) {
    json doc = json::object();
    doc["canvas_config"] = {{"height", 1080}, {"ratio", "original"}, {"width", 1920}};
    doc["duration"] = int64_t{segments} * 5 * kestrum::SEC;
    doc["fps"] = 30.0;
    json videos = json::array();
    json segs = json::array();
    for (int i = 0; i < segments; ++i) {
        std::string id = "material" + std::to_string(i);
        json material = json::object();
        material["id"] = id;
        material["type"] = "video";
        material["material_name"] = "素材片段_" + std::to_string(i) + ".mp4";
        material["path"] = "C:/Users/剪辑/Videos/素材片段_" + std::to_string(i) + ".mp4";
        material["duration"] = int64_t{10800000000};
        material["width"] = 1920;
        material["height"] = 1080;
        material["crop"] = {{"lower_left_x", 0.0},
                            {"lower_left_y", 1.0},
                            {"upper_right_x", 1.0},
                            {"upper_right_y", 0.0}};
        material["crop_scale"] = 1.0;
        material["extra_info"] = nullptr;
        videos.push_back(std::move(material));

        json seg = json::object();
        seg["id"] = "segment" + std::to_string(i);
        seg["material_id"] = id;
        seg["target_timerange"] =
            kestrum::Timerange(int64_t{i} * 5 * kestrum::SEC, 5 * kestrum::SEC).export_json();
        seg["source_timerange"] = kestrum::Timerange(0, 5 * kestrum::SEC).export_json();
        seg["speed"] = 1.0;
        seg["volume"] = 0.8 + (i % 7) * 0.013;
        seg["clip"] = {{"alpha", 1.0},
                       {"flip", {{"horizontal", false}, {"vertical", false}}},
                       {"rotation", i * 0.37},
                       {"scale", {{"x", 1.0 + i * 1e-3}, {"y", 1.0}}},
                       {"transform", {{"x", -0.25 + i * 1e-5}, {"y", 0.1}}}};
        kestrum::KeyframeList alpha(kestrum::KeyframeProperty::alpha);
        alpha.add_keyframe(0, 0.0);
        alpha.add_keyframe(kestrum::SEC, 1.0);
        seg["common_keyframes"] = json::array({alpha.export_json()});
        seg["extra_material_refs"] = json::array({"speed" + std::to_string(i)});
        seg["render_index"] = 0;
        segs.push_back(std::move(seg));
    }
    doc["materials"] = {{"videos", std::move(videos)}, {"texts", json::array()}};
    doc["tracks"] = json::array({{{"type", "video"}, {"segments", std::move(segs)}}});
    return doc;
}

const json& bench_document() {
    static const json doc = [] {
        if (const char* path = std::getenv("KESTRUM_JSON_BENCH_FILE")) {
            std::ifstream in(path, std::ios::binary);
            return json::parse(in);
        }
        return generated_document(20000);
    }();
    return doc;
}

}  // namespace

static void BM_TimText(benchmark::State& state) {
    const auto& texts = time_texts();
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(kestrum::tim(texts[k++ % texts.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimText);

static void BM_TimNumber(benchmark::State& state) {
    double v = 1500000.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kestrum::tim(v));
        v += 1.0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimNumber);

static void BM_SrtTstamp(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrum::srt_tstamp("01:02:03,456"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SrtTstamp);

static void BM_FormatFloat(benchmark::State& state) {
    std::string out;
    double v = 0.1;
    for (auto _ : state) {
        out.clear();
        out = kestrum::format_json_float(v);
        benchmark::DoNotOptimize(out);
        v *= 1.0000001;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFloat);

// The draft file's indented text, into a reused string buffer: the writer alone.
static void BM_DraftJsonText(benchmark::State& state) {
    const json& doc = bench_document();
    std::string out;
    kestrum::append_json_text(out, doc, kestrum::kDraftJsonIndent);  // grows the buffer once
    for (auto _ : state) {
        out.clear();
        kestrum::append_json_text(out, doc, kestrum::kDraftJsonIndent);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
    state.counters["text_MB"] = static_cast<double>(out.size()) / 1e6;
}
BENCHMARK(BM_DraftJsonText)->Unit(benchmark::kMillisecond);

// The same into a fresh string each time, as a caller saving one draft does.
static void BM_DraftJsonTextFreshString(benchmark::State& state) {
    const json& doc = bench_document();
    size_t size = 0;
    for (auto _ : state) {
        std::string out = kestrum::dump_draft_json(doc);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_DraftJsonTextFreshString)->Unit(benchmark::kMillisecond);

// The same saved as a file (temporary file renamed over the target), the way
// a draft is saved: the text goes out in 1 MB blocks.
static void BM_DraftJsonFile(benchmark::State& state) {
    const json& doc = bench_document();
    auto path = std::filesystem::temp_directory_path() / "kestrum_bench_draft_content.json";
    for (auto _ : state) kestrum::write_json_file(path, doc);
    auto size = std::filesystem::file_size(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    std::filesystem::remove(path);
}
BENCHMARK(BM_DraftJsonFile)->Unit(benchmark::kMillisecond);

// The compact form of the same document.
static void BM_CompactJsonText(benchmark::State& state) {
    const json& doc = bench_document();
    std::string out;
    kestrum::append_json_text(out, doc, kestrum::kCompactJson);  // grows the buffer once
    for (auto _ : state) {
        out.clear();
        kestrum::append_json_text(out, doc, kestrum::kCompactJson);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_CompactJsonText)->Unit(benchmark::kMillisecond);

// For comparison: the JSON library's own indented dump (which escapes and
// formats floats differently, so it is not a usable draft writer).
static void BM_LibraryDumpForComparison(benchmark::State& state) {
    const json& doc = bench_document();
    for (auto _ : state) {
        std::string out = doc.dump(4, ' ', false, json::error_handler_t::strict);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_LibraryDumpForComparison)->Unit(benchmark::kMillisecond);
