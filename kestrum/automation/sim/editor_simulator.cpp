// The editor simulator.
#include "kestrum/automation/editor_simulator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/util.hpp"

namespace kestrum::automation::sim {

namespace fs = std::filesystem;
using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

constexpr const char* kMainWindowName = "剪映专业版";
constexpr const char* kHomeClass = "HomePage_QMLTYPE_0";
constexpr const char* kEditClass = "MainWindow_QMLTYPE_1";
constexpr std::uint32_t kEditorPid = 4242;
const std::vector<std::string> kResolutionValues = {"480P", "720P", "1080P", "2K", "4K", "8K"};
const std::vector<std::string> kFramerateValues = {"24fps", "25fps", "30fps", "50fps", "60fps"};
constexpr ScreenRect kMainWindowRect{0, 0, 1920, 1080};
constexpr ScreenRect kExportDialogRect{560, 190, 1360, 890};
constexpr ScreenRect kCompletionWindowRect{760, 460, 1160, 620};

}  // namespace

std::string apply_renames(const EditorVariant& variant, std::string text) {
    for (const auto& [from, to] : variant.renames) {
        if (from.empty()) continue;
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

EditorVariant load_editor_variant(const fs::path& file) {
    using Json = nlohmann::ordered_json;
    const std::string where = path_to_utf8(file);
    std::string text;
    try {
        text = read_file_bytes(file);  // refuses what is not a regular file
    } catch (const FileNotFoundError& e) {
        throw FileNotFoundError(fmt::format("editor variant {}: cannot be read ({})", where, e.what()));
    } catch (const Error& e) {
        throw ValueError(fmt::format("editor variant {}: cannot be read ({})", where, e.what()));
    }

    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        const auto line = text_line_column(text, e.byte > 0 ? e.byte - 1 : 0).first;
        throw ValueError(
            fmt::format("editor variant {}: not JSON (line {}): {}", where, line, e.what()));
    }
    auto refuse = [&](const std::string& what) {
        throw ValueError(fmt::format("editor variant {}: {}", where, what));
    };
    if (!json.is_object()) refuse("not a JSON object");

    EditorVariant variant;
    for (const auto& [key, value] : json.items()) {
        if (key == "version") {
            if (!value.is_string()) refuse("\"version\" must be a text");
            variant.version = value.get<std::string>();
        } else if (key == "rename") {
            if (!value.is_object()) refuse("\"rename\" must be an object of texts");
            for (const auto& [from, to] : value.items()) {
                if (from.empty()) refuse("\"rename\" has an empty text to rename");
                if (!to.is_string())
                    refuse(fmt::format("\"rename\" member \"{}\" must be a text", from));
                variant.renames.emplace_back(from, to.get<std::string>());
            }
        } else if (key == "nest") {
            if (!value.is_array()) refuse("\"nest\" must be a list of class names");
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (!value[i].is_string() || value[i].get<std::string>().empty())
                    refuse(fmt::format("\"nest\" item {} must be a class name", i + 1));
                variant.nest.insert(value[i].get<std::string>());
            }
        } else {
            refuse(fmt::format("unknown member \"{}\" (known: version, rename, nest)", key));
        }
    }
    return variant;
}

struct EditorSimulator::Impl : std::enable_shared_from_this<Impl> {
    Clock& clock;
    VirtualClock* virtual_clock;
    EditorOptions options;
    std::shared_ptr<SimAutomation> automation;

    // State (guarded by sim_ui_mutex()).
    bool running = false;
    bool rendering = false;  // from the OK click until the export finished
    EditorScreen screen = EditorScreen::not_running;
    std::optional<std::string> draft;
    std::string resolution, framerate;
    std::vector<SimExport> exports;
    std::vector<std::string> log_lines;
    // Bumped whenever the editor quits or changes screen: reactions scheduled
    // for an older state are dropped.
    std::uint64_t epoch = 0;
    std::shared_ptr<SimElement> main, dialog, completion;

    // Random timings: the generator, when the current screen takes clicks,
    // and the accepted click whose reaction is pending.
    std::mt19937_64 rng;
    Clock::time_point ready_at{};
    std::optional<Clock::time_point> busy_since;
    EditorTimeSpent spent;

    // Timers when the clock is not virtual: a helper thread runs them.
    std::mutex timer_mutex;
    std::condition_variable timer_cv;
    std::multimap<Clock::time_point, std::function<void()>> timers;
    std::vector<VirtualClock::EventId> virtual_events;
    bool stopping = false;
    std::thread timer_thread;

    Impl(Clock& c, EditorOptions o)
        : clock(c),
          virtual_clock(dynamic_cast<VirtualClock*>(&c)),
          options(std::move(o)),
          automation(std::make_shared<SimAutomation>(c)),
          resolution(options.resolution),
          framerate(options.framerate),
          rng(options.random_timings ? options.random_timings->seed : 0) {}

    bool random() const { return options.random_timings.has_value(); }

    // How the windows made now show themselves: nothing for today's editor.
    std::shared_ptr<const SimPresentation> presentation() const {
        const EditorVariant& variant = options.variant;
        if (variant.renames.empty() && variant.nest.empty()) return nullptr;
        auto shown = std::make_shared<SimPresentation>();
        if (!variant.renames.empty())
            shown->text = [variant](const std::string& text) {
                return apply_renames(variant, text);
            };
        shown->nest = variant.nest;
        return shown;
    }

    // A top-level window of the editor's process.
    std::shared_ptr<SimElement> add_window(const std::string& name, const std::string& class_name,
                                           const ScreenRect& rect) {
        auto window = SimElement::make(ControlType::window, name, class_name);
        window->set_presentation(presentation());
        window->set_bounding_rectangle(rect);
        window->set_process_id(kEditorPid);
        return automation->root()->add(window);
    }

    Clock::duration draw(const ReactionRange& range, bool tail = true) {
        using Seconds = std::chrono::duration<double>;
        const double low = std::chrono::duration_cast<Seconds>(range.low).count();
        const double high = std::max(low, std::chrono::duration_cast<Seconds>(range.high).count());
        double seconds = low;
        if (high > low) {
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            const double u = unit(rng);
            seconds =
                low > 0 ? std::exp(std::log(low) + u * (std::log(high) - std::log(low))) : u * high;
        }
        if (tail) {
            std::uniform_real_distribution<double> unit(0.0, 1.0);
            if (unit(rng) < options.random_timings->long_tail_chance)
                seconds *= options.random_timings->long_tail_factor;
        }
        return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
    }

    // The fixed reaction time, or one drawn from `range` in random mode.
    Clock::duration reaction(Clock::duration fixed, ReactionRange RandomTimings::*range) {
        return random() ? draw(options.random_timings.value().*range) : fixed;
    }

    // Whether a click on a control of the current screen takes effect. In
    // random mode a click before the screen takes clicks is lost, and so is
    // a click while the editor still reacts to an earlier one.
    bool take_click(const std::string& what) {
        if (!random()) return true;
        const auto now = clock.now();
        if (now < ready_at) {
            ++spent.lost_clicks;
            write_log("editor simulator: click on " + what + " lost (not ready yet)");
            return false;
        }
        if (busy_since) {
            ++spent.ignored_clicks;
            write_log("editor simulator: click on " + what + " ignored (still reacting)");
            return false;
        }
        busy_since = now;
        return true;
    }

    // A screen has appeared: in random mode the controls of a freshly loaded
    // page (home page, edit window, export dialog) take clicks after a drawn
    // delay, which counts to the reaction that brought it; a change within a
    // page (an option list, the success button) takes clicks at once.
    void shown(bool new_page = true) {
        if (!random()) return;
        const auto now = clock.now();
        const Clock::duration settle =
            new_page ? draw(options.random_timings->ready, false) : Clock::duration::zero();
        ready_at = now + settle;
        spent.reactions += settle;
        if (busy_since) spent.reactions += now - *busy_since;
        busy_since.reset();
    }

    void start_timer_thread() {
        if (virtual_clock) return;
        timer_thread = std::thread([this] {
            std::unique_lock lock(timer_mutex);
            while (!stopping) {
                if (timers.empty()) {
                    timer_cv.wait(lock);
                    continue;
                }
                auto first = timers.begin();
                auto now = clock.now();
                if (first->first > now) {
                    timer_cv.wait_for(lock, std::min<Clock::duration>(
                                                first->first - now, std::chrono::milliseconds(50)));
                    continue;
                }
                auto event = std::move(first->second);
                timers.erase(first);
                lock.unlock();
                event();
                lock.lock();
            }
        });
    }

    void stop() {
        {
            std::lock_guard lock(timer_mutex);
            stopping = true;
        }
        timer_cv.notify_all();
        if (timer_thread.joinable()) timer_thread.join();
        if (virtual_clock) {
            for (auto id : virtual_events) virtual_clock->cancel(id);
        }
    }

    // Runs `reaction` after `delay`, unless the editor has moved on meanwhile.
    void after(Clock::duration delay, std::function<void()> reaction) {
        std::weak_ptr<Impl> weak = weak_from_this();
        const std::uint64_t at_epoch = epoch;
        auto event = [weak, at_epoch, reaction = std::move(reaction)] {
            auto self = weak.lock();
            if (!self) return;
            Lock lock(sim_ui_mutex());
            if (self->epoch != at_epoch) return;
            reaction();
        };
        if (virtual_clock) {
            virtual_events.push_back(virtual_clock->schedule_after(delay, std::move(event)));
            if (virtual_events.size() > 4096) {
                // Forget ids of events long run; cancelling them would be a no-op.
                virtual_events.erase(virtual_events.begin(), virtual_events.begin() + 2048);
            }
        } else {
            {
                std::lock_guard lock(timer_mutex);
                timers.emplace(clock.now() + delay, std::move(event));
            }
            timer_cv.notify_all();
        }
    }

    void write_log(const std::string& line) {
        log_lines.push_back(line);
        if (options.log_sink) options.log_sink(line);
    }

    fs::path export_path_of(const std::string& name) const {
        return options.layout == ExportLayout::folder_with_video
                   ? options.export_folder / path_from_utf8(name)
                   : options.export_folder / path_from_utf8(name + ".mp4");
    }

    fs::path video_file_of(const std::string& name) const {
        return options.layout == ExportLayout::folder_with_video
                   ? export_path_of(name) / path_from_utf8(name + ".mp4")
                   : export_path_of(name);
    }

    // --- screens -------------------------------------------------------

    void launch(bool immediately) {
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

    void quit() {
        if (!running) return;
        running = false;
        rendering = false;
        ++epoch;
        screen = EditorScreen::not_running;
        draft.reset();
        for (auto* node : {&completion, &dialog, &main}) {
            if (*node) (*node)->remove();
            node->reset();
        }
        write_log("editor simulator: JianyingPro.exe exited");
    }

    std::shared_ptr<SimElement> main_window() {
        if (options.faults.no_window) return nullptr;
        if (!main || !main->is_alive()) {
            main = add_window(kMainWindowName, kHomeClass, kMainWindowRect);
        }
        return main;
    }

    std::vector<std::string> draft_folders() const {
        std::vector<std::pair<fs::file_time_type, std::string>> found;
        std::error_code ec;
        for (fs::directory_iterator it(options.drafts_root, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (!it->is_directory(ec)) continue;
            found.emplace_back(it->last_write_time(ec), path_to_utf8(it->path().filename()));
        }
        if (options.newest_first) {
            std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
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

    void show_home() {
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
            if (options.faults.drafts_without_tile.count(name)) continue;
            auto tile =
                window->add(ControlType::group, name, "HomePageDraftItem", "HomePageDraftItem");
            tile->add(ControlType::text, name, "", "HomePageDraftTitle:" + name);
            tile->add(ControlType::text, "00:05", "", "HomePageDraftDuration");
            tile->on_click = [this, name](PointerMotion) {
                if (!take_click("the tile of " + name)) return;
                write_log("editor simulator: opening draft " + name);
                after(reaction(options.timings.open_draft, &RandomTimings::open_draft),
                      [this, name] { show_edit(name); });
            };
        }
        shown();
    }

    void show_edit(const std::string& name) {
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
                after(reaction(options.timings.open_export_dialog,
                               &RandomTimings::open_export_dialog),
                      [this] { show_export_dialog(); });
            };
        }
        window->add(ControlType::group, "最小化", "TitleBarButton");
        window->add(ControlType::group, "最大化", "TitleBarButton");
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

    void show_export_dialog() {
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
            if (!options.faults.no_export_path_value)
                path_group->add(ControlType::text, path_text, "", path_text);
        }
        if (!options.faults.no_settings_group) {
            auto settings =
                dialog->add(ControlType::group, "视频导出", "PanelSettingsGroup_QMLTYPE_12");
            auto row = settings->add(ControlType::group, "分辨率", "SettingRow");
            row->add(ControlType::text, "分辨率", "", "ExportSharpnessTitle");
            if (!options.faults.no_resolution_list) {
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
        footer->add(ControlType::text, "取消", "", "ExportCancelBtn");
        shown();
    }

    void show_options(const std::string& kind, const std::vector<std::string>& values,
                      bool is_resolution) {
        if (!dialog || !dialog->is_alive()) return;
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
                if (auto open = weak_popup.lock()) open->remove();
                refresh_lists();
            };
        }
        shown(/*new_page=*/false);
    }

    void refresh_lists() {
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

    void start_render() {
        if (!draft || !dialog) return;
        ++epoch;
        const std::string name = *draft;
        const fs::path item = export_path_of(name);
        const fs::path video = video_file_of(name);
        exports.push_back({name, resolution, framerate, item, false});
        rendering = true;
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
        const auto step = std::max<Clock::duration>(t.render_step, std::chrono::milliseconds(1));
        const Clock::duration render =
            random() ? draw(options.random_timings->render, false) : t.render;
        const std::int64_t steps = std::max<std::int64_t>(1, render / step);
        busy_since.reset();  // the render is counted apart from the reactions
        spent.renders += step * steps;
        if (!options.faults.export_writes_nothing) {
            std::error_code ec;
            fs::remove_all(item, ec);  // an earlier export of the same name is replaced
            if (options.layout == ExportLayout::folder_with_video) fs::create_directories(item, ec);
            std::ofstream(video, std::ios::binary | std::ios::trunc).flush();
            write_log("editor simulator: " + path_to_utf8(video) +
                      " is a placeholder file written by the simulator, not a real video");
        }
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
        for (std::int64_t i = 1; i <= steps; ++i) {
            after(step * i, [this, i, steps, video, progress] {
                if (!options.faults.export_writes_nothing)
                    grow(video, options.timings.export_size * i / steps);
                progress->set_name(fmt::format("{}%", 100 * i / steps));
            });
        }
        if (options.faults.exits_during_render) {
            after(step * steps / 2, [this] { quit(); });
            return;
        }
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

    static void grow(const fs::path& video, std::uint64_t size) {
        std::error_code ec;
        std::uint64_t have = fs::exists(video, ec) ? fs::file_size(video, ec) : 0;
        if (ec || have >= size) return;
        std::ofstream out(video, std::ios::binary | std::ios::app);
        std::string chunk;
        if (have == 0) chunk = placeholder_header();
        static const std::string filler = "kestrum editor simulator placeholder, not a video\n";
        while (chunk.size() < size - have) chunk += filler;
        chunk.resize(static_cast<std::size_t>(size - have));
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }

    // Back to the edit window; pending reactions of the dialog are dropped.
    void close_dialog() {
        if (dialog) dialog->remove();
        dialog.reset();
        screen = EditorScreen::edit;
        ++epoch;
        shown(/*new_page=*/false);
    }

    void close_dialog_after_success() {
        close_dialog();
        if (options.completion_window) show_completion_window(*options.completion_window);
    }

    void show_completion_window(const CompletionWindow& shown) {
        if (completion) completion->remove();
        completion = add_window(shown.title, "CompletionDialog", kCompletionWindowRect);
        auto body = completion->add(ControlType::group, "内容", "CompletionBody");
        body->add(ControlType::text, shown.title, "", "CompletionMessage");
        std::weak_ptr<SimElement> weak = completion;
        auto close = [weak] {
            if (auto window = weak.lock()) window->remove();
        };
        if (shown.button) {
            auto parent = shown.button_nested ? body : completion;
            auto button = parent->add(ControlType::button, *shown.button, "CompletionCloseButton");
            button->on_click = [close](PointerMotion) { close(); };
        }
        if (shown.closes_on_escape) completion->on_escape = close;
    }
};

// A platform that adds the simulated editor's process to a real one.
class SimPlatform : public Platform {
  public:
    SimPlatform(std::weak_ptr<EditorSimulator::Impl> editor, std::shared_ptr<Platform> base)
        : editor_(std::move(editor)), base_(std::move(base)) {}

    std::vector<ProcessInfo> list_processes() override {
        bool editor_running = false;
        if (auto editor = editor_.lock()) {
            Lock lock(sim_ui_mutex());
            if (editor->options.faults.process_list_unreadable)
                throw PlatformError("process list unavailable (simulated)");
            editor_running = editor->running;
        }
        std::vector<ProcessInfo> processes =
            base_ ? base_->list_processes() : std::vector<ProcessInfo>{};
        if (editor_running) processes.push_back({kEditorPid, "JianyingPro.exe"});
        return processes;
    }
    CommandResult run_command(const std::string& program, const std::vector<std::string>& arguments,
                              Clock::duration timeout) override {
        if (!base_) throw PlatformError("cannot run " + program);
        return base_->run_command(program, arguments, timeout);
    }
    std::optional<std::string> read_registry_string(RegistryRoot root, const std::string& key,
                                                    const std::string& value_name) override {
        return base_ ? base_->read_registry_string(root, key, value_name) : std::nullopt;
    }
    std::optional<std::string> environment_variable(const std::string& name) override {
        return base_ ? base_->environment_variable(name) : std::nullopt;
    }
    void start_process(const fs::path& executable,
                       const std::vector<std::string>& arguments) override {
        if (executable.filename() == "JianyingPro.exe") {
            std::error_code ec;
            if (!fs::is_regular_file(executable, ec))
                throw PlatformError("cannot start " + path_to_utf8(executable) + ": no such file");
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                editor->launch(false);
                return;
            }
        }
        if (!base_) throw PlatformError("cannot start " + path_to_utf8(executable));
        base_->start_process(executable, arguments);
    }
    std::optional<std::string> file_version(const fs::path& program) override {
        if (program.filename() == "JianyingPro.exe") {
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                const std::string& version = editor->options.variant.version;
                if (version.empty()) return std::nullopt;
                return version;
            }
        }
        return base_ ? base_->file_version(program) : std::nullopt;
    }
    bool com_initialize() override { return base_ ? base_->com_initialize() : true; }
    void com_uninitialize() override {
        if (base_) base_->com_uninitialize();
    }
    // The simulator provides UI automation of its own.
    bool has_ui_automation() const override { return true; }
    // Ending the editor's process quits the simulated editor.
    void end_process(const std::string& image_name) override {
        if (image_name == "JianyingPro.exe") {
            if (auto editor = editor_.lock()) {
                Lock lock(sim_ui_mutex());
                editor->quit();
                return;
            }
        }
        if (!base_) throw PlatformError("cannot end " + image_name);
        base_->end_process(image_name);
    }

  private:
    std::weak_ptr<EditorSimulator::Impl> editor_;
    std::shared_ptr<Platform> base_;
};

EditorSimulator::EditorSimulator(Clock& clock, EditorOptions options)
    : impl_(std::make_shared<Impl>(clock, std::move(options))) {
    impl_->start_timer_thread();
    Lock lock(sim_ui_mutex());
    if (impl_->options.start_running) impl_->launch(true);
}

EditorSimulator::~EditorSimulator() {
    impl_->stop();
    Lock lock(sim_ui_mutex());
    impl_->quit();
}

std::shared_ptr<SimAutomation> EditorSimulator::automation() const {
    return impl_->automation;
}

std::shared_ptr<Platform> EditorSimulator::platform(std::shared_ptr<Platform> base) {
    return std::make_shared<SimPlatform>(impl_, std::move(base));
}

void EditorSimulator::launch(bool immediately) {
    Lock lock(sim_ui_mutex());
    impl_->launch(immediately);
}

void EditorSimulator::quit() {
    Lock lock(sim_ui_mutex());
    impl_->quit();
}

void EditorSimulator::open_draft(const std::string& draft) {
    Lock lock(sim_ui_mutex());
    if (!impl_->running) impl_->launch(true);
    impl_->show_edit(draft);
}

void EditorSimulator::open_export_dialog() {
    Lock lock(sim_ui_mutex());
    impl_->show_export_dialog();
}

bool EditorSimulator::running() const {
    Lock lock(sim_ui_mutex());
    return impl_->running;
}

EditorScreen EditorSimulator::screen() const {
    Lock lock(sim_ui_mutex());
    return impl_->screen;
}

std::optional<std::string> EditorSimulator::current_draft() const {
    Lock lock(sim_ui_mutex());
    return impl_->draft;
}

std::string EditorSimulator::resolution() const {
    Lock lock(sim_ui_mutex());
    return impl_->resolution;
}

std::string EditorSimulator::framerate() const {
    Lock lock(sim_ui_mutex());
    return impl_->framerate;
}

std::vector<SimExport> EditorSimulator::exports() const {
    Lock lock(sim_ui_mutex());
    return impl_->exports;
}

EditorTimeSpent EditorSimulator::time_spent() const {
    Lock lock(sim_ui_mutex());
    return impl_->spent;
}

std::vector<std::string> EditorSimulator::log() const {
    Lock lock(sim_ui_mutex());
    return impl_->log_lines;
}

fs::path EditorSimulator::export_path_of(const std::string& draft) const {
    Lock lock(sim_ui_mutex());
    return impl_->export_path_of(draft);
}

EditorOptions& EditorSimulator::options() {
    return impl_->options;
}

void EditorSimulator::set_drafts_root(fs::path drafts_root) {
    Lock lock(sim_ui_mutex());
    if (impl_->options.drafts_root == drafts_root) return;
    impl_->options.drafts_root = std::move(drafts_root);
    if (impl_->screen == EditorScreen::home) impl_->show_home();
}

void EditorSimulator::rescan_drafts() {
    Lock lock(sim_ui_mutex());
    if (impl_->screen == EditorScreen::home && impl_->main && impl_->main->is_alive())
        impl_->show_home();
}

std::shared_ptr<SimElement> EditorSimulator::main_window() const {
    Lock lock(sim_ui_mutex());
    return impl_->main;
}

std::shared_ptr<SimElement> EditorSimulator::export_dialog() const {
    Lock lock(sim_ui_mutex());
    return impl_->dialog;
}

std::shared_ptr<SimElement> EditorSimulator::completion_window() const {
    Lock lock(sim_ui_mutex());
    return impl_->completion;
}

std::uint32_t EditorSimulator::process_id() {
    return kEditorPid;
}

const char* EditorSimulator::placeholder_header() {
    return "KESTRUM EDITOR SIMULATOR PLACEHOLDER - NOT A REAL VIDEO\n";
}

}  // namespace kestrum::automation::sim
