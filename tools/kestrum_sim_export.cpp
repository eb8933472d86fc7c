// Exports drafts of a drafts folder through the editor simulator with the
// editor controller, in virtual time, and reports what happened. Shows the
// controller at work on a system without the editor.
//
// Usage: kestrum_sim_export <drafts folder> <output folder> [draft name...]
// Without names every draft folder is exported. The exports are placeholder
// files written by the simulator, not videos.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"

namespace fs = std::filesystem;
using namespace kestrum;
using namespace kestrum::automation;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kestrum_sim_export <drafts folder> <output folder> [draft name...]\n";
        return 2;
    }
    const fs::path drafts = path_from_utf8(argv[1]);
    const fs::path output = path_from_utf8(argv[2]);
    if (!fs::is_directory(drafts)) {
        std::cerr << "not a folder: " << argv[1] << "\n";
        return 2;
    }
    std::vector<std::string> names;
    for (int i = 3; i < argc; ++i) names.emplace_back(argv[i]);
    if (names.empty()) {
        for (const auto& entry : fs::directory_iterator(drafts))
            if (entry.is_directory()) names.push_back(path_to_utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
    }
    fs::create_directories(output);
    // The editor's own export folder: a fresh temporary one, removed at the end.
    const fs::path editor_exports =
        fs::temp_directory_path() / ("kestrum_sim_export_" + std::to_string(::getpid()));
    fs::create_directories(editor_exports);

    VirtualClock clock;
    sim::EditorOptions options;
    options.drafts_root = drafts;
    options.export_folder = editor_exports;
    options.timings.render = std::chrono::seconds(90);
    options.log_sink = [](const std::string& line) { std::cout << "  [" << line << "]\n"; };
    sim::EditorSimulator editor(clock, options);

    const auto real_start = std::chrono::steady_clock::now();
    int failures = 0;
    try {
        JianyingController controller(editor.automation());
        for (const std::string& name : names) {
            try {
                controller.export_draft(name, output,
                                        {.resolution = ExportResolution::RES_1080P,
                                         .framerate = ExportFramerate::FR_30});
            } catch (const Error& e) {
                ++failures;
                std::cout << "failed: " << name << ": " << e.what() << "\n";
            }
        }
    } catch (const Error& e) {
        std::cout << "failed: " << e.what() << "\n";
        fs::remove_all(editor_exports);
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(editor_exports, ignored);
    const double real_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real_start)
            .count();
    std::printf("%zu drafts, %d failed; %.0f s of editor time in %.1f ms\n", names.size(), failures,
                duration_to_seconds(clock.elapsed()), real_ms);
    return failures == 0 ? 0 : 1;
}
