#include "simulator_mode.hpp"

#include <QtGlobal>

#include "main_app.hpp"
#include "settings_file.hpp"

namespace tavrel {

void apply_simulator_faults(kestrum::automation::sim::EditorFaults& faults, const QString& list) {
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString fault = raw.trimmed();
        if (fault == QLatin1String("writes-nothing")) faults.export_writes_nothing = true;
        if (fault == QLatin1String("exits-mid-render")) faults.exits_during_render = true;
        if (fault == QLatin1String("no-success")) faults.no_success_button = true;
    }
}

std::unique_ptr<kestrum::automation::sim::EditorSimulator> attach_editor_simulator(
    MainApp& window, kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor) {
    editor.drafts_root = to_path(window.drafts_root().trimmed());
    apply_simulator_faults(editor.faults, qEnvironmentVariable("TAVREL_SIMULATOR_FAULTS"));
    auto simulator =
        std::make_unique<kestrum::automation::sim::EditorSimulator>(clock, std::move(editor));
    window.set_editor_backend(simulator->automation(), simulator->platform(window.platform_ptr()));
    window.drafts_root_used = [editor = simulator.get()](const std::filesystem::path& root) {
        editor->set_drafts_root(root);
    };
    return simulator;
}

}  // namespace tavrel
