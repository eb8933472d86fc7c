#include "simulator_setup.hpp"

#include <QStringList>
#include <QtGlobal>

namespace tavrel {

void apply_simulator_faults(kestrum::automation::sim::EditorFaults& faults, const QString& list) {
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString fault = raw.trimmed();
        if (fault == QLatin1String("writes-nothing")) faults.export_writes_nothing = true;
        if (fault == QLatin1String("exits-mid-render")) faults.exits_during_render = true;
        if (fault == QLatin1String("no-success")) faults.no_success_button = true;
    }
}

kestrum::automation::sim::EditorOptions program_simulator_options(
    const std::filesystem::path& export_folder) {
    kestrum::automation::sim::EditorOptions editor;
    editor.export_folder = export_folder;
    editor.timings.render = std::chrono::seconds(6);
    return editor;
}

std::unique_ptr<kestrum::automation::sim::EditorSimulator> make_editor_simulator(
    kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor,
    const std::filesystem::path& drafts_root) {
    editor.drafts_root = drafts_root;
    apply_simulator_faults(editor.faults, qEnvironmentVariable("TAVREL_SIMULATOR_FAULTS"));
    return std::make_unique<kestrum::automation::sim::EditorSimulator>(clock, std::move(editor));
}

QString simulator_warning() {
    return QStringLiteral(
        "⚠️ "
        "剪映模拟器已启用：不驱动真实剪映，导出的是模拟器写出的占位文件，不是视频");
}

}  // namespace tavrel
