// The simulated editor's windows: the home page, the edit window, the export
// dialog and its lists, the render and the completion window, and what a
// click on each of their controls does.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "editor_simulator_impl.hpp"
#include "kestrum/util.hpp"

namespace kestrum::automation::sim {

// A second launch while running changes nothing. The screen stays at starting until show_home
// runs, either at once or after the startup time; a quit in between advances the epoch, which
// drops that pending step.
void EditorSimulator::Impl::launch(bool immediately) {
    if (running) return;
    running = true;
    ++epoch;
    screen = EditorScreen::starting;
    write_log("editor simulator: JianyingPro.exe started");
    if (immediately) {
        show_home();
    } else {
        after(options.timings.startup, [this] { show_home(); });
    }
}

// Ends the session from whatever screen it is on, also in the middle of a render. Advancing the
// epoch drops reactions still pending, so a late one cannot build windows for an editor that has
// exited.
void EditorSimulator::Impl::quit() {
    if (!running) return;
    running = false;
    rendering = false;
    ++epoch;
    screen = EditorScreen::not_running;
    draft.reset();
    // The dialog is a child of the main window, so it goes before its parent. Resetting the
    // pointers makes the next main_window() build a new window, while handles from this session
    // keep pointing at gone nodes.
    for (auto* node : {&completion, &dialog, &main}) {
        if (*node) (*node)->remove();
        node->reset();
    }
    write_log("editor simulator: JianyingPro.exe exited");
}

// Returns the one main window, built on first use or again after it has gone. The home and edit
// pages share this node and swap its class name and children. The result is null under the
// no_window fault, so callers must test it.
std::shared_ptr<SimElement> EditorSimulator::Impl::main_window() {
    if (options.faults.no_window) return nullptr;
    if (!main || !main->is_alive()) {
        main = add_window(kMainWindowName, kHomeClass, kMainWindowRect);
    }
    return main;
}

// Reads the folder names directly below the drafts root on each call, so drafts added or deleted
// on disk show up the next time the home page is built. A root that cannot be opened sets the
// error code and gives an empty list instead of throwing.
std::vector<std::string> EditorSimulator::Impl::draft_folders() const {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code ec;
    for (fs::directory_iterator it(options.drafts_root, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        found.emplace_back(it->last_write_time(ec), path_to_utf8(it->path().filename()));
    }
    if (options.newest_first) {
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            // Equal write times fall back to the name, which keeps the tile order the same from
            // run to run when folders are created within one clock tick.
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
    } else {
        std::sort(found.begin(), found.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    std::vector<std::string> names;
    for (auto& [time, name] : found) names.push_back(name);
    return names;
}

// Rebuilds the home page from scratch and forgets the open draft. The screen state changes even
// when there is no window to draw in, because the window test comes after it.
void EditorSimulator::Impl::show_home() {
    ++epoch;
    screen = EditorScreen::home;
    draft.reset();
    rendering = false;
    if (dialog) dialog->remove();
    dialog.reset();
    auto window = main_window();
    if (!window) return;
    window->set_class_name(kHomeClass);
    window->clear_children();
    auto side = window->add(ControlType::group, "导航", "HomePageSideBar");
    side->add(ControlType::text, "开始创作", "", "HomePageStartCreateBtn");
    auto list = window->add(ControlType::group, "草稿", "HomePageDraftListTitle");
    list->add(ControlType::text, "剪映云", "", "HomePageCloudEntry");
    for (const std::string& name : draft_folders()) {
        // The draft folder still exists on disk here; it just gets no tile, so a search of the
        // page cannot find it.
        if (options.faults.drafts_without_tile.count(name)) continue;
        auto tile = window->add(ControlType::group, name, "HomePageDraftItem", "HomePageDraftItem");
        tile->add(ControlType::text, name, "", "HomePageDraftTitle:" + name);
        tile->add(ControlType::text, "00:05", "", "HomePageDraftDuration");
        // The name is captured by value because the loop variable is gone by the time the click
        // arrives. Opening is delayed, and the edit page replaces these tiles when it is done.
        tile->on_click = [this, name](PointerMotion) {
            if (!take_click("the tile of " + name)) return;
            write_log("editor simulator: opening draft " + name);
            after(reaction(options.timings.open_draft, &RandomTimings::open_draft),
                  [this, name] { show_edit(name); });
        };
    }
    shown();
}

// Turns the same main window into the edit page and records the draft. The export dialog and the
// render both depend on that record and do nothing without it.
void EditorSimulator::Impl::show_edit(const std::string& name) {
    ++epoch;
    screen = EditorScreen::edit;
    draft = name;
    rendering = false;
    if (dialog) dialog->remove();
    dialog.reset();
    auto window = main_window();
    if (!window) return;
    window->set_class_name(kEditClass);
    window->clear_children();
    window->add(ControlType::group, "剪映", "TitleBarLogo");
    // Exact class names count: this one only starts like a title-bar button.
    window->add(ControlType::group, "", "TitleBarButtonGroup");
    auto bar = window->add(ControlType::group, "标题栏", "TitleBarArea");
    bar->add(ControlType::text, name, "", "MainWindowTitleBarDraftName");
    if (!options.faults.no_export_button) {
        auto button = bar->add(ControlType::text, "导出", "", "MainWindowTitleBarExportBtn");
        button->on_click = [this](PointerMotion) {
            if (!take_click("the export button")) return;
            after(reaction(options.timings.open_export_dialog, &RandomTimings::open_export_dialog),
                  [this] { show_export_dialog(); });
        };
    }
    window->add(ControlType::group, "最小化", "TitleBarButton");
    window->add(ControlType::group, "最大化", "TitleBarButton");
    // Close is the third control whose class name is exactly TitleBarButton, after minimise and
    // maximise, so the order of these three adds matters to a search that counts matches.
    auto close = window->add(ControlType::group, "关闭", "TitleBarButton");
    close->on_click = [this](PointerMotion) {
        if (!take_click("the close button")) return;
        write_log("editor simulator: closing the edit window");
        after(reaction(options.timings.close_edit, &RandomTimings::close_edit),
              [this] { show_home(); });
    };
    auto timeline = window->add(ControlType::group, "时间线", "MainWindowTimeline");
    timeline->add(ControlType::text, "00:00:00:00", "", "MainWindowTimelineTimecode");
    shown();
}

// Builds a new dialog inside the edit window, replacing one that is still there. Without an open
// draft or a window it stops before changing the screen state.
void EditorSimulator::Impl::show_export_dialog() {
    ++epoch;
    if (!draft) return;
    auto window = main_window();
    if (!window) return;
    screen = EditorScreen::export_dialog;
    rendering = false;
    if (dialog) dialog->remove();
    dialog = window->add(ControlType::window, "导出", "ExportDialog_QMLTYPE_7");
    dialog->set_bounding_rectangle(kExportDialogRect);
    dialog->on_escape = [this] {
        // Escape does nothing while a render runs; it works again once the render has finished and
        // cleared the flag.
        if (rendering) return;
        write_log("editor simulator: export dialog closed by Escape");
        close_dialog();
    };
    auto title = dialog->add(ControlType::group, "标题", "ExportTitleGroup");
    title->add(ControlType::text, "导出", "", "ExportTitle");
    const std::string path_text = path_to_utf8(export_path_of(*draft));
    auto path_group = dialog->add(ControlType::group, "导出至", "ExportPathGroup");
    if (!options.faults.no_export_path_field) {
        path_group->add(ControlType::text, "导出至", "", "ExportPath");
        // The value has no fixed identifier, since its full description is the path itself. It can
        // be located as the next sibling of the ExportPath label, so it has to be added right
        // after it.
        if (!options.faults.no_export_path_value)
            path_group->add(ControlType::text, path_text, "", path_text);
    }
    if (!options.faults.no_settings_group) {
        auto settings =
            dialog->add(ControlType::group, "视频导出", "PanelSettingsGroup_QMLTYPE_12");
        auto row = settings->add(ControlType::group, "分辨率", "SettingRow");
        row->add(ControlType::text, "分辨率", "", "ExportSharpnessTitle");
        if (!options.faults.no_resolution_list) {
            // The field shows the value kept in the simulator, so a choice made in an earlier
            // dialog is still there when a new one opens.
            auto list = row->add(ControlType::text, resolution, "", "ExportSharpnessInput");
            list->on_click = [this](PointerMotion) {
                if (!take_click("the resolution list")) return;
                after(reaction(options.timings.open_list, &RandomTimings::open_list),
                      [this] { show_options("ExportSharpness", kResolutionValues, true); });
            };
        }
        row = settings->add(ControlType::group, "帧率", "SettingRow");
        row->add(ControlType::text, "帧率", "", "FrameRateTitle");
        if (!options.faults.no_framerate_list) {
            auto list = row->add(ControlType::text, framerate, "", "FrameRateInput");
            list->on_click = [this](PointerMotion) {
                if (!take_click("the frame-rate list")) return;
                after(reaction(options.timings.open_list, &RandomTimings::open_list),
                      [this] { show_options("ExportFrameRate", kFramerateValues, false); });
            };
        }
    }
    auto footer = dialog->add(ControlType::group, "操作", "ExportFooter");
    if (!options.faults.no_ok_button) {
        auto ok = footer->add(ControlType::text, "导出", "", "ExportOkBtn");
        ok->on_click = [this](PointerMotion) {
            if (!take_click("the OK button")) return;
            start_render();
        };
    }
    auto cancel = footer->add(ControlType::text, "取消", "", "ExportCancelBtn");
    cancel->on_click = [this](PointerMotion) {
        if (!take_click("the cancel button")) return;
        write_log("editor simulator: export dialog closed by its cancel button");
        close_dialog();
    };
    shown();
}

// Opens the popup for one list. An option's full description is the kind, then "Option:", then the
// value, so value V of kind ExportFrameRate becomes ExportFrameRateOption:V. The epoch is not
// advanced, because the dialog stays the current screen.
void EditorSimulator::Impl::show_options(const std::string& kind,
                                         const std::vector<std::string>& values,
                                         bool is_resolution) {
    if (!dialog || !dialog->is_alive()) return;
    // An open popup of either list is removed first, so two sets of options are not shown
    // together. The loop runs over a returned copy of the children, which lets it remove nodes as
    // it goes.
    for (auto& child : dialog->content_children()) {
        if (child->raw_class_name() == "ExportOptionPopup") child->remove();
    }
    auto popup = dialog->add(ControlType::group, kind, "ExportOptionPopup");
    for (const std::string& v : values) {
        if (options.faults.missing_options.count(v)) continue;
        auto option = popup->add(ControlType::text, v, "", kind + "Option:" + v);
        std::weak_ptr<SimElement> weak_popup = popup;  // the popup owns its options
        option->on_click = [this, v, is_resolution, weak_popup](PointerMotion) {
            if (!take_click("the option " + v)) return;
            busy_since.reset();  // choosing takes effect at once
            (is_resolution ? resolution : framerate) = v;
            write_log("editor simulator: " +
                      std::string(is_resolution ? "resolution " : "frame rate ") + v);
            // The popup may already have been replaced or removed with its dialog; the lock then
            // fails and there is nothing left to close.
            if (auto open = weak_popup.lock()) open->remove();
            refresh_lists();
        };
    }
    shown(/*new_page=*/false);
}

// Brings both input fields in line with the stored values while the dialog stays open. It compares
// the raw descriptions, so a presentation that alters the shown texts does not hide the fields,
// and it walks through nest groups as well.
void EditorSimulator::Impl::refresh_lists() {
    if (!dialog) return;
    std::vector<std::shared_ptr<SimElement>> stack = dialog->sim_children();
    while (!stack.empty()) {
        auto node = stack.back();
        stack.pop_back();
        if (node->raw_full_description() == "ExportSharpnessInput") node->set_name(resolution);
        if (node->raw_full_description() == "FrameRateInput") node->set_name(framerate);
        for (auto& child : node->sim_children()) stack.push_back(child);
    }
}

void EditorSimulator::Impl::start_render() {
    if (!draft || !dialog) return;
    // This must come before the steps below are scheduled: it drops reactions left over from the
    // dialog, such as a list about to open, while the render's own steps belong to the new epoch.
    ++epoch;
    const std::string name = *draft;
    const fs::path item = export_path_of(name);
    const fs::path video = video_file_of(name);
    exports.push_back({name, resolution, framerate, item, false});
    rendering = true;
    // Later callbacks find their record by index, since a reference could dangle when another
    // export is appended.
    const std::size_t index = exports.size() - 1;
    write_log(fmt::format("editor simulator: exporting {} ({}, {}) to {}", name, resolution,
                          framerate, path_to_utf8(item)));
    // The dialog now shows the progress instead of its buttons.
    for (auto& child : dialog->content_children()) {
        const std::string kind = child->raw_class_name();
        if (kind == "ExportFooter" || kind == "ExportOptionPopup") child->remove();
    }
    auto progress_group = dialog->add(ControlType::group, "进度", "ExportProgressGroup");
    auto progress = progress_group->add(ControlType::text, "0%", "", "ExportProgress");

    const EditorTimings& t = options.timings;
    // A step of at least one millisecond keeps the division below from dividing by zero.
    const auto step = std::max<Clock::duration>(t.render_step, std::chrono::milliseconds(1));
    const Clock::duration render =
        random() ? draw(options.random_timings->render, false) : t.render;
    // Whole steps only: a render of 1050 ms with steps of 100 ms gives 10 steps and lasts 1000 ms.
    // A render shorter than one step still takes one full step.
    const std::int64_t steps = std::max<std::int64_t>(1, render / step);
    busy_since.reset();  // the render is counted apart from the reactions
    spent.renders += step * steps;
    if (!options.faults.export_writes_nothing) {
        std::error_code ec;
        fs::remove_all(item, ec);  // an earlier export of the same name is replaced
        // In this layout the item is a folder holding the video, so it must exist before the file
        // can be opened. Otherwise the item needs no folder of its own.
        if (options.layout == ExportLayout::folder_with_video) fs::create_directories(item, ec);
        std::ofstream(video, std::ios::binary | std::ios::trunc).flush();
        write_log("editor simulator: " + path_to_utf8(video) +
                  " is a placeholder file written by the simulator, not a real video");
    }
    // Puts something of the same name into another folder, in the same layout as the export, so
    // that a later move there meets an occupied destination.
    if (options.faults.destination_taken_in) {
        std::error_code ec;
        const fs::path folder = *options.faults.destination_taken_in;
        const fs::path taken = folder / item.filename();
        fs::create_directories(folder, ec);
        if (options.layout == ExportLayout::folder_with_video) {
            fs::create_directories(taken, ec);
            std::ofstream(taken / video.filename()) << "an earlier export";
        } else {
            std::ofstream(taken) << "an earlier export";
        }
        write_log("editor simulator: placed an earlier export at " + path_to_utf8(taken));
    }
    // All steps are scheduled up front. With 4 steps the text goes 25%, 50%, 75%, 100%.
    // Multiplying before dividing makes the last step reach exactly the full export size.
    for (std::int64_t i = 1; i <= steps; ++i) {
        after(step * i, [this, i, steps, video, progress] {
            if (!options.faults.export_writes_nothing)
                grow(video, options.timings.export_size * i / steps);
            progress->set_name(fmt::format("{}%", 100 * i / steps));
        });
    }
    if (options.faults.exits_during_render) {
        // Halfway through, the editor exits: 10 steps of 100 ms end at 500 ms. The return skips
        // the finishing step, so the record stays unfinished and the file is left short.
        after(step * steps / 2, [this] { quit(); });
        return;
    }
    // Falls due at the same time as the last progress step. The export counts as finished even
    // when the success button is withheld; the dialog then stays open.
    after(step * steps, [this, index, progress_group] {
        exports[index].finished = true;
        rendering = false;
        write_log("editor simulator: export finished: " + exports[index].draft);
        if (options.faults.no_success_button) return;
        auto done = progress_group->add(ControlType::text, "关闭", "", "ExportSucceedCloseBtn");
        shown(/*new_page=*/false);
        done->on_click = [this](PointerMotion) {
            if (!take_click("the success button")) return;
            if (!random()) return close_dialog_after_success();
            after(draw(options.random_timings->close_export_dialog),
                  [this] { close_dialog_after_success(); });
        };
    });
}

// Appends just enough bytes to bring the file to the given total size, and never shrinks it. From
// 100 bytes to a size of 250 it adds 150. An empty or missing file gets the placeholder header
// first.
void EditorSimulator::Impl::grow(const fs::path& video, std::uint64_t size) {
    std::error_code ec;
    std::uint64_t have = fs::exists(video, ec) ? fs::file_size(video, ec) : 0;
    if (ec || have >= size) return;
    std::ofstream out(video, std::ios::binary | std::ios::app);
    std::string chunk;
    if (have == 0) chunk = placeholder_header();
    static const std::string filler = "kestrum editor simulator placeholder, not a video\n";
    while (chunk.size() < size - have) chunk += filler;
    // Cuts the surplus of the last filler line, or of the header when the requested size is
    // smaller than that.
    chunk.resize(static_cast<std::size_t>(size - have));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Back to the edit window; pending reactions of the dialog are dropped.
void EditorSimulator::Impl::close_dialog() {
    if (dialog) dialog->remove();
    dialog.reset();
    // The draft stays set and the edit page below was not touched, so another export can be
    // started from its button.
    screen = EditorScreen::edit;
    ++epoch;
    shown(/*new_page=*/false);
}

void EditorSimulator::Impl::close_dialog_after_success() {
    close_dialog();
    if (options.completion_window) show_completion_window(*options.completion_window);
}

// Shows a window apart from the main one, replacing an earlier completion window. Going back to
// the home page does not close it; its button, Escape if allowed, a newer completion window or
// quitting does.
void EditorSimulator::Impl::show_completion_window(const CompletionWindow& shown) {
    if (completion) completion->remove();
    completion = add_window(shown.title, "CompletionDialog", kCompletionWindowRect);
    auto body = completion->add(ControlType::group, "内容", "CompletionBody");
    body->add(ControlType::text, shown.title, "", "CompletionMessage");
    // The window owns the callbacks made from this, so a shared pointer in them would form a cycle
    // and keep the window alive. It also ties each callback to its own window, not to a later one.
    std::weak_ptr<SimElement> weak = completion;
    auto close = [weak] {
        if (auto window = weak.lock()) window->remove();
    };
    if (shown.button) {
        // Nested, the button sits two levels below the window instead of one, which a search with
        // a depth of 1 would miss.
        auto parent = shown.button_nested ? body : completion;
        auto button = parent->add(ControlType::button, *shown.button, "CompletionCloseButton");
        button->on_click = [close](PointerMotion) { close(); };
    }
    if (shown.closes_on_escape) completion->on_escape = close;
}

}  // namespace kestrum::automation::sim
