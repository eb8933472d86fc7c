/*
 * Ties window and simulator together both ways: the window works through the simulator's
 * automation and platform, and reports the drafts folders it uses back through a callback.
 */
#include "simulator_mode.hpp"

#include "main_app.hpp"
#include "settings_file.hpp"

namespace tavrel {

std::unique_ptr<kestrum::automation::sim::EditorSimulator> attach_editor_simulator(
    MainApp& window, kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor) {
    auto simulator =
        make_editor_simulator(clock, std::move(editor), to_path(window.drafts_root().trimmed()));
    window.set_editor_backend(simulator->automation(), simulator->platform(window.platform_ptr()));
    // Holds a bare pointer; the returned unique_ptr stays the owner.
    window.drafts_root_used = [editor = simulator.get()](const std::filesystem::path& root) {
        editor->set_drafts_root(root);
    };
    return simulator;
}

}  // namespace tavrel
