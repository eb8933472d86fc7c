// What the recipe tests share (recipe_test.cpp: reading and building;
// recipe_command_test.cpp: the `kestrum build` program): the examples and
// media folders, a fixture with a scratch folder, and the problems of a recipe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "recipe.hpp"

#ifndef KESTRUM_EXAMPLES_DIR
#error "KESTRUM_EXAMPLES_DIR must name the examples folder"
#endif
#ifndef KESTRUM_FIXTURES_DIR
#error "KESTRUM_FIXTURES_DIR must name the fixtures folder"
#endif

namespace kestrum::testing::recipes {

// With its drive under Wine, where a path starting with "/" would read as an option.
inline const std::filesystem::path kExamples = std::filesystem::absolute(KESTRUM_EXAMPLES_DIR);
// Absolute in this system's form: the recipes of these tests are also read by
// the program started in another folder (on Windows, another drive).
inline const std::string kMedia =
    std::filesystem::absolute(std::filesystem::path(KESTRUM_FIXTURES_DIR)).generic_string() + "/media/";

class RecipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kestrum_recipe_" + new_uuid_hex());
        std::filesystem::create_directories(dir_ / "drafts");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Builds a recipe given as text, with media paths relative to the fixtures.
    ScriptFile build(const std::string& text) {
        return cli::build_recipe(cli::parse_recipe_text(text, "test recipe"),
                                 std::filesystem::path(KESTRUM_FIXTURES_DIR));
    }

    std::filesystem::path dir_;
};

// The problems of a recipe, one text each; empty when it builds.
template <class Recipe>
std::vector<std::string> problems_of(const Recipe& recipe) {
    std::vector<std::string> out;
    try {
        cli::build_recipe(recipe, std::filesystem::path(KESTRUM_FIXTURES_DIR));
    } catch (const cli::RecipeInvalid& e) {
        for (const auto& p : e.problems) out.push_back(p.text());
    }
    return out;
}

inline std::string lines(const std::vector<std::string>& texts) {
    std::string all;
    for (const auto& t : texts) all += t + "\n";
    return all;
}

// One segment of the given kind with extra keys, in a recipe of one track.
inline std::string one_segment(const std::string& kind, const std::string& segment) {
    return R"({"tracks": [{"kind": ")" + kind + R"(", "segments": [)" + segment + "]}]}";
}

}  // namespace kestrum::testing::recipes
