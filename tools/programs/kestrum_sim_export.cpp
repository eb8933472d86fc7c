// Exports drafts of a drafts folder through the editor simulator with the
// editor controller, in virtual time, and reports what happened. Shows the
// controller at work on a system without the editor.
//
// Usage: kestrum_sim_export [--editor-profile FILE] [--variant FILE] DRAFTS OUTPUT [NAME...]
// Without names every draft folder is exported. The exports are placeholder
// files written by the simulator, not videos. --variant makes the simulator
// another version of the editor; --editor-profile gives the controller the
// profile that fits it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli_common.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using namespace kestrum;
using namespace kestrum::automation;
using kestrum::cli::UsageError;

namespace {

// A folder of this run's own in the temporary folder, removed at the end.
class OwnTemporaryFolder {
  public:
    OwnTemporaryFolder()
        : path_(fs::temp_directory_path() / ("kestrum_sim_export_" + new_uuid_hex())) {
        fs::create_directories(path_);
    }
    ~OwnTemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

int export_all(const fs::path& drafts, const fs::path& output, std::vector<std::string> names,
               const std::string& profile_file, const std::string& variant_file) {
    // The profile and the variant are read before anything else happens.
    std::shared_ptr<const EditorProfile> profile;
    sim::EditorVariant variant;
    try {
        if (!profile_file.empty())
            profile = std::make_shared<EditorProfile>(load_editor_profile(utf8_to_path(profile_file)));
        if (!variant_file.empty()) variant = sim::load_editor_variant(utf8_to_path(variant_file));
    } catch (const Error& e) {
        throw UsageError(e.what());
    }
    std::error_code ec;
    if (!fs::is_directory(drafts, ec))
        throw UsageError("the drafts folder " + kestrum::path_to_utf8(drafts) + " is not a folder");
    if (fs::exists(output, ec) && !fs::is_directory(output, ec))
        throw UsageError("the output folder " + kestrum::path_to_utf8(output) + " is not a folder");
    if (names.empty()) {
        for (const auto& entry : fs::directory_iterator(drafts))
            if (entry.is_directory()) names.push_back(kestrum::path_to_utf8(entry.path().filename()));
        std::sort(names.begin(), names.end());
    }
    fs::create_directories(output);
    // The editor's own export folder.
    OwnTemporaryFolder editor_exports;

    VirtualClock clock;
    sim::EditorOptions options;
    options.drafts_root = drafts;
    options.export_folder = editor_exports.path();
    options.timings.render = std::chrono::seconds(90);
    options.log_sink = [](const std::string& line) { std::cout << "  [" << line << "]\n"; };
    options.variant = variant;
    sim::EditorSimulator editor(clock, options);

    const auto real_start = std::chrono::steady_clock::now();
    int failures = 0;
    JianyingController controller(editor.automation(), {.profile = profile});
    for (const std::string& name : names) {
        try {
            controller.export_draft(name, output,
                                    {.resolution = ExportResolution::RES_1080P,
                                     .framerate = ExportFramerate::FR_30});
        } catch (const MissingControl& e) {
            ++failures;
            std::cout << "failed: " << name << ": " << e.what() << " (editor profile key "
                      << e.key() << ", profile: " << controller.profile().source() << ")\n";
        } catch (const Error& e) {
            ++failures;
            std::cout << "failed: " << name << ": " << e.what() << "\n";
        }
    }
    const double real_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real_start)
            .count();
    std::printf("%zu drafts, %d failed; %.0f s of editor time in %.1f ms\n", names.size(), failures,
                duration_to_seconds(clock.elapsed()), real_ms);
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrum::cli;
    Program program("kestrum_sim_export",
                    "Export drafts of a drafts folder through the editor simulator (virtual "
                    "time; the exports are placeholder files, not videos).");
    std::string drafts, output;
    std::vector<std::string> names;
    std::string profile, variant;
    program.app.add_option("--editor-profile", profile,
                           "Editor profile (JSON) over the built-in one, key by key");
    program.app.add_option("--variant", variant,
                           "Simulate another editor version (a variant file: renamed texts, "
                           "extra nesting)");
    program.app.add_option("DRAFTS", drafts, "Drafts folder")->required();
    program.app.add_option("OUTPUT", output, "Output folder (made when missing)")->required();
    program.app.add_option("NAME", names, "Drafts to export (default: every draft folder)");
    program.app.callback([&] {
        program.status = export_all(kestrum::utf8_to_path(drafts), kestrum::utf8_to_path(output),
                                    names, profile, variant);
    });
    return run(program, argc, argv);
}
