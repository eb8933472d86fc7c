/*
 * Adds Tavrel's name and the editor's version to the library's window inspection and builds the
 * dump's file name. The inspection is limited to no single window: it gets the process numbers
 * found by program name. The version is optional, so the dump is made without it when it cannot be
 * read.
 */
#include "editor_tree.hpp"

#include "settings_file.hpp"
#include "tavrel_version.hpp"

namespace tavrel {

std::string editor_program_version(kestrum::automation::Platform& platform,
                                   const QString& editor_path) {
    if (editor_path.isEmpty()) return {};
    try {
        // A program without a version and a failed read both give an empty text, so callers have
        // one case to handle.
        return platform.file_version(to_path(editor_path)).value_or(std::string());
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::uint32_t> editor_processes(kestrum::automation::Platform& platform) {
    return kestrum::automation::process_ids(platform, "JianyingPro.exe");
}

kestrum::EditorInspection inspect_editor_window(
    const std::shared_ptr<kestrum::automation::UiAutomation>& automation,
    const kestrum::EditorProfile& profile, kestrum::automation::Platform& platform,
    const QString& editor_path) {
    kestrum::EditorInspection dump =
        kestrum::inspect_editor(automation, profile, {}, editor_processes(platform));
    dump.tool = ("Tavrel " + tavrel_version()).toStdString();
    dump.editor_version = editor_program_version(platform, editor_path);
    return dump;
}

std::filesystem::path editor_tree_base(const std::filesystem::path& folder, const QDateTime& when) {
    // The time goes down to the second, so two calls with the same folder within one second give
    // the same base.
    return folder / to_path(QStringLiteral("editor-tree-%1")
                                .arg(when.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

}  // namespace tavrel
