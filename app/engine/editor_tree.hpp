// The inspector's dump of the editor's window as Tavrel writes it (the run's
// diagnostics, the button "导出界面结构", --inspect-editor): Tavrel's name and
// version, and the editor's version from its program file.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/automation/editor_inspector.hpp"
#include "kestrum/automation/platform.hpp"

namespace tavrel {

// The version `editor_path` states (its version resource); empty when the
// path is empty or the program states none.
std::string editor_program_version(kestrum::automation::Platform& platform,
                                   const QString& editor_path);

// The editor's processes, found by its program (JianyingPro.exe); empty when
// the system's process list cannot be read.
std::vector<std::uint32_t> editor_processes(kestrum::automation::Platform& platform);

// The editor's window as it is now, with Tavrel and the editor named; every
// window of the editor's processes is listed whole.
kestrum::EditorInspection inspect_editor_window(
    const std::shared_ptr<kestrum::automation::UiAutomation>& automation,
    const kestrum::EditorProfile& profile, kestrum::automation::Platform& platform,
    const QString& editor_path);

// "editor-tree-{yyyyMMdd-HHmmss}" in `folder`, without an extension.
std::filesystem::path editor_tree_base(const std::filesystem::path& folder, const QDateTime& when);

}  // namespace tavrel
