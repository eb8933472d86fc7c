// Catalogue lookup and loading speed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kestrum/metadata/effect_meta.hpp"

using namespace kestrum;

namespace {

// Display names in the style of the editor's ("效果 123 II"); synthetic rows for
// timing only, never shipped.
std::string generated_name(size_t i) {
    return "效果 " + std::to_string(i) + " II";
}

std::unique_ptr<CatalogueTable<EffectMeta>> generated_table(size_t rows) {
    auto table = std::make_unique<CatalogueTable<EffectMeta>>("Generated");
    for (size_t i = 0; i < rows; ++i) table->add(generated_name(i), nullptr);
    return table;
}

}  // namespace

// Building a table of N rows (identifier rule + index) .
static void BM_BuildGeneratedTable(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(generated_table(state.range(0)));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildGeneratedTable)->Arg(5000);

// from_name by display name, spread over the whole table: flat in N when the
// lookup goes through the index.
static void BM_FromNameGenerated(benchmark::State& state) {
    auto table = generated_table(state.range(0));
    std::vector<std::string> wanted;
    for (size_t i = 0; i < 64; ++i) wanted.push_back(generated_name(i * state.range(0) / 64));
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table->from_name(wanted[k++ % wanted.size()]));
    }
}
BENCHMARK(BM_FromNameGenerated)->Arg(500)->Arg(5000)->Arg(50000);

// A miss pays for the normalisation and one hash probe, then the error.
static void BM_FromNameMissGenerated(benchmark::State& state) {
    auto table = generated_table(5000);
    for (auto _ : state) benchmark::DoNotOptimize(table->find("不存在的名字"));
}
BENCHMARK(BM_FromNameMissGenerated);

// The identifier rule on its own (ICU categories + NFKC).
static void BM_MakeIdentifier(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(make_identifier("报纸拼贴 Ⅱ-新年"));
}
BENCHMARK(BM_MakeIdentifier);
