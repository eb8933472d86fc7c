// Catalogue lookup and loading speed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/metadata.hpp"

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

// --- the shipped catalogue --------------------------------------------------

namespace {

// A user catalogue file of `rows` filter rows (synthetic identifiers, for
// timing only).
std::string generated_catalogue_text(size_t rows) {
    std::string text;
    for (size_t i = 0; i < rows; ++i)
        text += "{\"table\": \"FilterType\", \"name\": \"" + generated_name(i) +
                "\", \"resource_id\": \"" + std::to_string(9000000000000000000ull + i) +
                "\", \"effect_id\": \"" + std::to_string(9000000000000000000ull + i) +
                "\", \"params\": [{\"name\": \"effects_adjust_filter\", \"default_value\": 1.0, "
                "\"min_value\": 0.0, \"max_value\": 1.0}]}\n";
    return text;
}

}  // namespace

// Building every table from the compiled data.
static void BM_LoadAllTables(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std::make_unique<Catalogue>());
}
BENCHMARK(BM_LoadAllTables)->Unit(benchmark::kMillisecond);

// Building every table, then loading a 5,000-row user catalogue file from disk.
static void BM_LoadAllTablesAndUserFile(benchmark::State& state) {
    auto path = std::filesystem::temp_directory_path() / "kestrum_catalogue_bench.jsonl";
    std::ofstream(path, std::ios::binary) << generated_catalogue_text(state.range(0));
    for (auto _ : state) {
        auto catalogue = std::make_unique<Catalogue>();
        benchmark::DoNotOptimize(catalogue->load_file(path));
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAllTablesAndUserFile)->Arg(5000)->Unit(benchmark::kMillisecond);

// from_name over the largest table: FilterType after the 5,000 loaded rows.
static void BM_FromNameLargestTable(benchmark::State& state) {
    Catalogue catalogue;
    catalogue.load_text(generated_catalogue_text(5000), "generated");
    const CatalogueTableBase* largest = nullptr;
    for (auto* t : catalogue.tables())
        if (!largest || t->size() > largest->size()) largest = t;
    std::vector<std::string> wanted;
    for (size_t i = 0; i < largest->size(); i += largest->size() / 64)
        wanted.push_back(largest->display_name(i));
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(largest->from_name(wanted[k++ % wanted.size()]));
    state.SetLabel(largest->name() + " with " + std::to_string(largest->size()) + " rows");
}
BENCHMARK(BM_FromNameLargestTable);

// from_name through a table type of the global catalogue.
static void BM_FromNameIntroType(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(IntroType::from_name("报纸拼贴II"));
}
BENCHMARK(BM_FromNameIntroType);
