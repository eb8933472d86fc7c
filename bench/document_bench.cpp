// Benchmarks of the draft document: reading a large subtitle file, and
// loading, writing and saving a large draft.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrum/script_file.hpp"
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
    for (auto _ : state) {
        kestrum::ScriptFile doc = kestrum::ScriptFile::_load_template(draft);
        doc.dump(out);
    }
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
