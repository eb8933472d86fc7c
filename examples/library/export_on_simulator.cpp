// The editor controller (docs/library/automation.md) exporting a draft
// through the editor simulator in virtual time: the same calls that drive the
// real editor on Windows, here against the in-process stand-in, so a render
// of minutes takes milliseconds. Checks that the export is in place (exit 1
// and a message otherwise).
//
// Usage: example_export_on_simulator WORK_FOLDER   (made when missing, emptied first)
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/kestrum.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: example_export_on_simulator WORK_FOLDER\n";
        return 2;
    }
    using namespace kestrum;
    try {
        const fs::path work = fs::absolute(argv[1]);
        fs::remove_all(work);
        for (const char* sub : {"drafts", "editor", "output"}) fs::create_directories(work / sub);

        // A draft to export.
        DraftFolder folder(work / "drafts");
        ScriptFile doc = folder.create_draft("旅行 Vlog", 1920, 1080);
        doc.add_segment(std::make_shared<TextSegment>("出发", trange("0s", "2s")),
                        doc.append_track({TrackType::text}));
        doc.save();

        // The simulated editor lists the drafts folder on its home page and
        // "renders" into its export folder on the virtual clock.
        VirtualClock clock;
        automation::sim::EditorSimulator editor(
            clock, {.drafts_root = work / "drafts", .export_folder = work / "editor"});
        JianyingController controller(editor.automation());
        controller.export_draft("旅行 Vlog", work / "output",
                                {.resolution = ExportResolution::RES_1080P,
                                 .framerate = ExportFramerate::FR_30});

        const fs::path video = work / "output" / "旅行 Vlog" / "旅行 Vlog.mp4";
        if (!fs::is_regular_file(video)) throw std::runtime_error("no export at " + video.string());
        std::cout << "exported " << video.string() << " (" << fs::file_size(video) << " bytes)\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "example_export_on_simulator: " << e.what() << "\n";
        return 1;
    }
}
