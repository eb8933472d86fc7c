/*
 * Sets up the simulated editor from environment variables and temporary files.
 * program_simulator_options makes the options with their timings, and make_editor_simulator adds
 * the drafts folder, faults and variant before it builds the simulator. That last step drops bad
 * faults or a bad variant without a word, so the two functions that return a problem text need to
 * be asked beforehand if the user is to hear of them.
 */
#include "simulator_setup.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtGlobal>

#include "settings_file.hpp"
#include "kestrum/util.hpp"

namespace tavrel {

QStringList apply_simulator_faults(kestrum::automation::sim::EditorFaults& faults,
                                   const QString& list) {
    // Names are applied to a copy, which is written back only when all are known:
    // "no-success,typo" returns "typo" and leaves the caller's faults as they were.
    kestrum::automation::sim::EditorFaults chosen = faults;
    QStringList unknown;
    for (const QString& raw : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString fault = raw.trimmed();
        // SkipEmptyParts drops the gap in "a,,b", but a part made of blanks is empty only after
        // trimming.
        if (fault.isEmpty()) continue;
        if (fault == QLatin1String("writes-nothing"))
            chosen.export_writes_nothing = true;
        else if (fault == QLatin1String("exits-mid-render"))
            chosen.exits_during_render = true;
        else if (fault == QLatin1String("no-success"))
            chosen.no_success_button = true;
        else
            unknown << fault;
    }
    if (unknown.isEmpty()) faults = chosen;
    return unknown;
}

QString simulator_faults_problem(const QString& list) {
    // A throwaway target: only the list of unknown names matters here.
    kestrum::automation::sim::EditorFaults ignored;
    const QStringList unknown = apply_simulator_faults(ignored, list);
    if (unknown.isEmpty()) return {};
    return QStringLiteral(
               "TAVREL_SIMULATOR_FAULTS 中有未知的故障名：%1\n"
               "可用的故障名：writes-nothing、exits-mid-render、no-success（用逗号分隔）")
        .arg(unknown.join(QStringLiteral("、")));
}

std::unique_ptr<QTemporaryDir> simulator_export_folder() {
    const QString prefix = QStringLiteral("Tavrel-sim-");
    const QDir temp(QDir::tempPath());
    // Symbolic links are left out, so the recursive removal below does not start from a link that
    // points elsewhere.
    for (const QFileInfo& entry :
         temp.entryInfoList({prefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot |
                                                                QDir::Hidden | QDir::NoSymLinks)) {
        // "Tavrel-sim-{pid}-XXXXXX": only folders of this form, of a process
        // that is gone.
        const QStringList parts = entry.fileName().mid(prefix.size()).split(QLatin1Char('-'));
        // "Tavrel-sim-4711-a1B2c3" splits into "4711" and "a1B2c3" and passes the form test; it is
        // then removed only if process 4711 is gone. A folder of a simulator still running
        // therefore stays.
        if (parts.size() != 2 || parts[1].size() != 6 ||
            !kestrum::process_text_is_gone(parts[0].toStdString()))
            continue;
        QDir(entry.absoluteFilePath()).removeRecursively();
    }
    // QTemporaryDir fills in the X's and deletes the folder when it is destroyed, so the caller
    // must keep the pointer for as long as the simulator renders. The process id in the name is
    // what a later start checks.
    return std::make_unique<QTemporaryDir>(
        temp.filePath(prefix + QString::number(kestrum::current_process_id()) +
                      QStringLiteral("-XXXXXX")));
}

QString write_simulator_editor(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("JianyingPro.exe"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    const QByteArray text = "Tavrel: stand-in for the editor program (simulator mode)\n";
    // A short write counts as a failure, just like a file that cannot be opened.
    if (file.write(text) != text.size()) return {};
    file.close();
    return QDir::toNativeSeparators(path);
}

kestrum::automation::sim::EditorOptions program_simulator_options(
    const std::filesystem::path& export_folder) {
    kestrum::automation::sim::EditorOptions editor;
    editor.export_folder = export_folder;
    editor.timings.render = std::chrono::seconds(6);
    // A quicker editor for rehearsals and test beds (TAVREL_SIMULATOR_SPEED,
    // 1 to 20): every reaction takes that many times less.
    bool ok = false;
    const double speed = qEnvironmentVariable("TAVREL_SIMULATOR_SPEED").toDouble(&ok);
    // Values outside the range are ignored, not clamped: 25 runs at normal speed. An unset
    // variable or other text leaves ok false, and 1 would change nothing.
    if (ok && speed > 1 && speed <= 20) {
        auto& t = editor.timings;
        // Dividing by a double gives a duration counted in doubles, which has to be cast back to
        // the clock's own type. At speed 4 the six-second render takes 1.5 seconds.
        for (auto* d : {&t.startup, &t.open_draft, &t.open_export_dialog, &t.close_edit,
                        &t.open_list, &t.render, &t.render_step})
            *d = std::chrono::duration_cast<std::chrono::steady_clock::duration>(*d / speed);
    }
    return editor;
}

std::unique_ptr<kestrum::automation::sim::EditorSimulator> make_editor_simulator(
    kestrum::Clock& clock, kestrum::automation::sim::EditorOptions editor,
    const std::filesystem::path& drafts_root) {
    editor.drafts_root = drafts_root;
    // Faults already set in the options stay, and those of the variable are added to them. The
    // returned unknown names are dropped; with one of them present, nothing is added.
    apply_simulator_faults(editor.faults, qEnvironmentVariable("TAVREL_SIMULATOR_FAULTS"));
    if (const QString file = qEnvironmentVariable("TAVREL_SIMULATOR_VARIANT"); !file.isEmpty()) {
        try {
            // If loading throws, the assignment does not happen and the options keep the variant
            // they came with.
            editor.variant = kestrum::automation::sim::load_editor_variant(to_path(file));
        } catch (const std::exception&) {
        }
    }
    return std::make_unique<kestrum::automation::sim::EditorSimulator>(clock, std::move(editor));
}

QString simulator_variant_problem() {
    const QString file = qEnvironmentVariable("TAVREL_SIMULATOR_VARIANT");
    if (file.isEmpty()) return {};
    try {
        // Loaded only to see whether it throws; the variant itself is discarded, and
        // make_editor_simulator reads the file again.
        kestrum::automation::sim::load_editor_variant(to_path(file));
        return {};
    } catch (const std::exception& e) {
        return QStringLiteral("TAVREL_SIMULATOR_VARIANT：%1").arg(QString::fromUtf8(e.what()));
    }
}

QString simulator_warning() {
    return QStringLiteral(
        "⚠️ "
        "剪映模拟器已启用：不驱动真实剪映，导出的是模拟器写出的占位文件，不是视频");
}

}  // namespace tavrel
