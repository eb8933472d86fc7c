/*
 * Takes a queue of drafts through the editor on a worker thread, one export at a time, and records
 * how each one ended. export_thread_work wraps run_drafts, which calls export_once for each
 * attempt; that moves old outputs aside, sends the export command and polls the video file until
 * it settles. After a failed attempt recover_editor brings the editor back before the next try.
 * The worker reaches the window through RunLink: post queues work for the window's thread,
 * with_app reads settings under a lock. A shared running flag is polled for stops.
 */
#include "export_worker.hpp"

#include <QDateTime>
#include <QMetaObject>
#include <future>
#include <system_error>
#include <typeinfo>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/exceptions.hpp"
#include "main_app.hpp"
#include "run_report.hpp"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace fs = std::filesystem;
using kestrum::automation::Control;
using kestrum::automation::ControlType;

namespace tavrel {
namespace {

const QString kTitleLine = QString(50, QLatin1Char('='));
const QString kDraftLine = QString(40, QLatin1Char('-'));

// Gives the readable class name where the C++ runtime can demangle it, else the raw typeid name.
// __cxa_demangle allocates its result with malloc, so the text is copied into the QString and then
// released with free, not delete.
QString type_name(const std::exception& e) {
    const char* raw = typeid(e).name();
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        QString out = QString::fromUtf8(demangled);
        std::free(demangled);
        return out;
    }
#endif
    return QString::fromUtf8(raw);
}

// The diagnostic detail logged after an error line: its type, its message and
// the chain of causes.
QString diagnostic(const std::exception& e) {
    QString out = QStringLiteral("%1: %2").arg(type_name(e), QString::fromUtf8(e.what()));
    const auto* err = dynamic_cast<const kestrum::Error*>(&e);
    // Other exception types carry no cause, so they yield a single line.
    std::exception_ptr cause = err ? err->cause() : nullptr;
    // An exception_ptr can be inspected only by rethrowing it. The kestrum::Error handler has to
    // stand before the std::exception one, because it alone follows the chain further. An error A
    // caused by B, itself caused by C, gives three lines; a foreign exception or an unknown type
    // ends the walk.
    while (cause) {
        try {
            std::rethrow_exception(cause);
        } catch (const kestrum::Error& c) {
            out += QStringLiteral("\n  caused by %1: %2")
                       .arg(type_name(c), QString::fromUtf8(c.what()));
            cause = c.cause();
        } catch (const std::exception& c) {
            out += QStringLiteral("\n  caused by %1: %2")
                       .arg(type_name(c), QString::fromUtf8(c.what()));
            cause = nullptr;
        } catch (...) {
            cause = nullptr;
        }
    }
    return out;
}

// Recognizes the library's own exception and the standard one. Comparing the code with std::errc
// tests for the portable condition, so a platform's own code for a missing file matches as well.
// export_once uses the answer to choose between looking for the video and giving the attempt up.
bool is_file_not_found(const std::exception& e) {
    if (dynamic_cast<const kestrum::FileNotFoundError*>(&e)) return true;
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
        return fe->code() == std::errc::no_such_file_or_directory;
    return false;
}

// A text that is not listed, including an empty one, means 1080p, so an unknown setting does not
// stop a run.
kestrum::ExportResolution resolution_of(const QString& text) {
    if (text == QLatin1String("1280x720")) return kestrum::ExportResolution::RES_720P;
    if (text == QLatin1String("3840x2160")) return kestrum::ExportResolution::RES_4K;
    return kestrum::ExportResolution::RES_1080P;
}

// As with the resolution, an unlisted text falls back to a default, here 30 frames.
kestrum::ExportFramerate framerate_of(const QString& text) {
    if (text == QLatin1String("24")) return kestrum::ExportFramerate::FR_24;
    if (text == QLatin1String("25")) return kestrum::ExportFramerate::FR_25;
    if (text == QLatin1String("50")) return kestrum::ExportFramerate::FR_50;
    if (text == QLatin1String("60")) return kestrum::ExportFramerate::FR_60;
    return kestrum::ExportFramerate::FR_30;
}

// Up to 12 significant digits without trailing zeros: 3.0 prints as "3" and 0.25 as "0.25".
QString num(double v) {
    return QString::number(v, 'g', 12);
}

}  // namespace

// ---- RunLink ---------------------------------------------------------------

void RunLink::post(std::function<void(MainApp&)> fn) {
    // Appends under the lock and wakes the window's thread only when no wake-up is pending: ten
    // lines posted before the window gets its turn cause one queued call and run in their order.
    // Once the link is detached, the function is dropped without being called.
    std::lock_guard lock(mutex_);
    if (!app_) return;
    queue_.push_back(std::move(fn));
    if (!wake_pending_) {
        wake_pending_ = true;
        QMetaObject::invokeMethod(app_, "run_posted", Qt::QueuedConnection);
    }
}

// Takes one function at a time and calls it outside the lock, so that it may post again and does
// not hold up the worker. wake_pending_ is cleared in the same locked section that finds the queue
// empty. Clearing it later would let a function slip in between and wait there without a wake-up.
void RunLink::run_posted() {
    for (;;) {
        std::function<void(MainApp&)> fn;
        MainApp* app = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() || !app_) {
                wake_pending_ = false;
                return;
            }
            fn = std::move(queue_.front());
            queue_.pop_front();
            app = app_;
        }
        fn(*app);
    }
}

// Calls fn at once on the calling thread with the lock held, so detach cannot finish meanwhile and
// the reference stays valid. fn should be short and must not call back into the link, whose lock
// is already taken. False means the window is gone and fn was not called.
bool RunLink::with_app(const std::function<void(MainApp&)>& fn) {
    std::lock_guard lock(mutex_);
    if (!app_) return false;
    fn(*app_);
    return true;
}

// Waits for a running with_app to release the lock, then drops what is queued. Destroying a queued
// function also destroys what it captured, which is how launch_editor_and_wait learns that its
// request will not be carried out.
void RunLink::detach() {
    std::lock_guard lock(mutex_);
    app_ = nullptr;
    queue_.clear();
}

// ---- helpers ---------------------------------------------------------------

std::optional<std::pair<fs::path, std::uintmax_t>> first_valid_video(
    const std::vector<fs::path>& candidates) {
    // Order decides, not size or age: the first candidate above the limit is returned. A file of
    // exactly kValidVideoBytes does not pass, and one that disappears between the two calls sets
    // ec and is passed over.
    for (const fs::path& p : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        const std::uintmax_t size = fs::file_size(p, ec);
        if (ec) continue;
        if (size > kValidVideoBytes) return std::make_pair(p, size);
    }
    return std::nullopt;
}

// A megabyte is 1048576 bytes here: 1572864 bytes with two decimals give "1.50".
QString mib(std::uintmax_t bytes, int decimals) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', decimals);
}

// ---- ExportWorker ----------------------------------------------------------

ExportWorker::ExportWorker(WorkerContext context) : ctx_(std::move(context)) {}

// The latest error or warning is also kept on the worker's side, where export_once takes it as the
// draft's failure message. The lambda holds copies because it runs later, on the window's thread.
void ExportWorker::log(const QString& msg, const QString& tag) {
    if (tag == QLatin1String("error") || tag == QLatin1String("warning")) last_problem_ = msg;
    ctx_.link->post([msg, tag](MainApp& app) { app.log(msg, tag); });
}

void ExportWorker::update_status(const QString& msg) {
    ctx_.link->post([msg](MainApp& app) { app.update_status(msg); });
}

// Reads the value as it stands at the time of the call; when the window is gone, the fallback is
// returned.
double ExportWorker::setting(const std::string& key, double fallback) {
    double value = fallback;
    ctx_.link->with_app(
        [&](MainApp& app) { value = app.timeout_config.get_number(key, fallback); });
    return value;
}

// The mode that run_drafts has fixed comes first, so a setting changed during a run has no effect
// on it. Before that, the window's override beats the stored "pacing" text. A missing, non-text or
// unknown value ends as conservative.
kestrum::Pacing ExportWorker::pacing() {
    if (pacing_) return *pacing_;
    std::string text;
    ctx_.link->with_app([&](MainApp& app) {
        text = app.pacing_override.toStdString();
        if (text.empty()) {
            const Json stored = app.timeout_config.get("pacing");
            if (stored.is_string()) text = stored.get<std::string>();
        }
    });
    return kestrum::pacing_from_string(text).value_or(kestrum::Pacing::conservative);
}

// The callback captures this, so a pacer must not outlive the worker; the callers keep theirs as
// local variables.
kestrum::Pacer ExportWorker::pacer() {
    return kestrum::Pacer(*ctx_.clock, pacing(), [this](kestrum::LogLevel, const std::string& m) {
        log(QString::fromStdString(m), QStringLiteral("debug"));
    });
}

// True when the editor's main window is there and has no export window directly below it. A
// missing main window gives false, so an editor that has gone away is not taken for one that has
// finished.
bool ExportWorker::editor_shows_finished() {
    if (!ctx_.automation) return false;
    const Control window = Control::desktop(ctx_.automation)
                               .find_by_name(ControlType::window, "剪映专业版", /*max_depth=*/1);
    Control copy = window;
    if (!copy.exists()) return false;
    return !window.find_by_name(ControlType::window, "导出", /*max_depth=*/1).exists();
}

// Accepts a JSON boolean or a number, so a stored 1 means true and 0 means false. A text, a null
// or another type leaves the fallback.
bool ExportWorker::setting_flag(const std::string& key, bool fallback) {
    bool value = fallback;
    ctx_.link->with_app([&](MainApp& app) {
        const Json v = app.timeout_config.get(key);
        if (v.is_boolean())
            value = v.get<bool>();
        else if (v.is_number())
            value = v.get<double>() != 0;
    });
    return value;
}

// Cuts off the fraction: 59.9 seconds count as 59, and messages show whole seconds that have
// passed.
int ExportWorker::elapsed_seconds(kestrum::Clock::time_point since) const {
    return static_cast<int>(ctx_.clock->seconds_since(since));
}

// Goes through the worker's clock rather than the system's, so the times in messages and hold
// names follow whatever clock the context supplies.
QString ExportWorker::wall_time(const char* format) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        ctx_.clock->wall_now().time_since_epoch())
                        .count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(format));
}

// Lists where the editor may have written the video, best guess first. With the typed name N and
// the safe name S, the monitor order is S/S.mp4, S.mp4, N/N.mp4, N.mp4, S/N.mp4, N/S.mp4. When N
// equals S, the monitor and recovery lists shrink to two paths, while output_check keeps its
// repeats, which cannot change the first match.
std::vector<fs::path> video_candidates(const fs::path& root, const QString& name,
                                       const QString& safe, CandidateOrder order) {
    const QString s_file = safe + QStringLiteral(".mp4");
    const QString n_file = name + QStringLiteral(".mp4");
    // Each candidate as (folder or empty, file name).
    std::vector<std::pair<QString, QString>> layout;
    switch (order) {
        case CandidateOrder::monitor:
            layout = {{safe, s_file}, {{}, s_file},   {name, n_file},
                      {{}, n_file},   {safe, n_file}, {name, s_file}};
            break;
        case CandidateOrder::recovery:
            layout = {{{}, s_file},   {safe, s_file}, {{}, n_file},
                      {name, n_file}, {safe, n_file}, {name, s_file}};
            break;
        case CandidateOrder::output_check:
            layout = {{safe, s_file}, {safe, n_file}, {{}, s_file},
                      {{}, n_file},   {name, n_file}, {name, s_file}};
            break;
    }
    std::vector<fs::path> out;
    for (const auto& [folder, file] : layout) {
        const fs::path file_name = to_path(file);
        // Only names that pass as a plain child are joined to root. If neither name passes, the
        // result is empty, which wait_for_render_complete allows for.
        if (!is_plain_child_name(file_name)) continue;
        fs::path p = root;
        // A null folder marks a file directly in root. The test is isNull and not isEmpty, so a
        // folder name that is empty but not null still goes through the name check.
        if (!folder.isNull()) {
            const fs::path folder_name = to_path(folder);
            if (!is_plain_child_name(folder_name)) continue;
            p /= folder_name;
        }
        p /= file_name;
        if (order != CandidateOrder::output_check &&
            std::find(out.begin(), out.end(), p) != out.end())
            continue;
        out.push_back(p);
    }
    return out;
}

std::optional<HeldOutput> ExportWorker::clean_old_export_file(const fs::path& root,
                                                              const QString& name,
                                                              const QString& safe_name) {
    // The safe name is checked against root before anything is moved. A return of nothing tells
    // export_once to refuse the draft, while a HeldOutput without items lets the export go ahead.
    // With the old outputs out of the way, a video found after the export must be a new one.
    const fs::path safe = to_path(safe_name);
    if (auto why = child_name_problem(root, safe)) {
        log(QStringLiteral("❌ 草稿名「%1」在导出目录中没有安全的对应名称：%2，跳过此草稿")
                .arg(name, QString::fromStdString(*why)),
            QStringLiteral("error"));
        return std::nullopt;
    }
    std::vector<fs::path> names = {safe};
    std::vector<fs::path> videos = {to_path(safe_name + QStringLiteral(".mp4"))};
    // The typed name is added only when it differs from the safe one, so the same path is not held
    // twice.
    if (name != safe_name) {
        names.push_back(to_path(name));
        videos.push_back(to_path(name + QStringLiteral(".mp4")));
    }
    HeldOutput held =
        HeldOutput::hold(root, names, videos, wall_time("yyyyMMdd-HHmmss").toStdString());
    switch (held.status()) {
        case HeldOutput::Status::refused:
            log(QStringLiteral("❌ 导出目录中的 %1 %2，为保护其中的文件不做任何改动，跳过此草稿")
                    .arg(from_path(held.offending()), QString::fromStdString(held.reason())),
                QStringLiteral("error"));
            return std::nullopt;
        case HeldOutput::Status::failed:
            log(QStringLiteral("清理旧文件夹失败：%1 %2")
                    .arg(from_path(held.offending()), QString::fromStdString(held.reason())),
                QStringLiteral("error"));
            log(QStringLiteral("❌ 旧输出无法移开，跳过此草稿，以免把旧视频当成新导出"),
                QStringLiteral("error"));
            return std::nullopt;
        case HeldOutput::Status::ok:
            break;
    }
    for (const HeldItem& item : held.items()) {
        const QString what = from_path(item.original.filename());
        // The held path is examined because the original has been moved away; symlink_status looks
        // at the entry itself and does not follow a link.
        const bool file = fs::is_regular_file(fs::symlink_status(item.held));
        log((file ? QStringLiteral("🧹 清理历史残留文件：%1（暂存到 "
                                   "%2，导出失败时放回）")
                  : QStringLiteral("🧹 清理历史残留文件夹：%1（暂存到 "
                                   "%2，导出失败时放回）"))
                .arg(what, from_path(held.folder())),
            QStringLiteral("debug"));
    }
    return held;
}

// Ends a hold in one of two ways. After a success the old outputs are deleted, or left in the hold
// folder when keep_replaced_outputs is set; after a failure they go back to their places. Items
// that could not be handled are logged as warnings with their present location, and the draft's
// result does not change.
void ExportWorker::settle_held_output(HeldOutput& held, bool success) {
    if (held.empty()) return;
    if (success) {
        const bool keep = setting_flag("keep_replaced_outputs", false);
        const HoldReport report = held.commit(keep);
        for (const HeldItem& item : report.done)
            log(keep ? QStringLiteral("🧹 被替换的旧输出保留在：%1")
                           .arg(from_path(item.held))
                     : QStringLiteral("🧹 已删除被替换的旧输出：%1")
                           .arg(from_path(item.original.filename())),
                QStringLiteral("debug"));
        for (const auto& [item, why] : report.left)
            log(QStringLiteral("⚠️ 被替换的旧输出仍在 %1（%2）")
                    .arg(from_path(item.held), QString::fromStdString(why)),
                QStringLiteral("warning"));
        return;
    }
    const HoldReport report = held.restore();
    for (const HeldItem& item : report.done)
        log(QStringLiteral("♻️ 已放回导出前的旧输出：%1")
                .arg(from_path(item.original)),
            QStringLiteral("warning"));
    for (const auto& [item, why] : report.left)
        log(QStringLiteral("⚠️ 旧输出未能放回 %1，仍暂存在 %2（%3）")
                .arg(from_path(item.original), from_path(item.held), QString::fromStdString(why)),
            QStringLiteral("warning"));
}

void ExportWorker::restore_interrupted_holds(const fs::path& root) {
    const HoldReport report = restore_leftover_holds(root);
    for (const HeldItem& item : report.done)
        log(QStringLiteral("♻️ 已放回上次中断的导出暂存的旧输出：%1")
                .arg(from_path(item.original)),
            QStringLiteral("warning"));
    for (const auto& [item, why] : report.left)
        log(QStringLiteral("⚠️ 上次中断的导出暂存的旧输出留在 %1（%2）")
                .arg(from_path(item.held), QString::fromStdString(why)),
            QStringLiteral("warning"));
}

bool ExportWorker::is_jianying_running() {
    return kestrum::automation::is_process_running(*ctx_.platform, "JianyingPro.exe",
                                                   std::chrono::seconds(5));
}

// Closes the editor's completion window by its button or, failing that, with Escape. This is a
// courtesy step: the callers ignore the result, and an exception ends here as a debug line, so a
// window that is missing or stuck does not spoil a finished export.
bool ExportWorker::close_export_complete_dialog() {
    if (!ctx_.automation) {
        log(QStringLiteral(
                "⚠️ 缺少 UI Automation 支持，无法自动关闭导出完成弹窗"),
            QStringLiteral("warning"));
        return false;
    }
    try {
        using namespace std::chrono_literals;
        log(QStringLiteral("🔍 查找'导出完成'弹窗..."), QStringLiteral("debug"));
        const Control desktop = Control::desktop(ctx_.automation);
        kestrum::Pacer paced = pacer();
        std::optional<Control> window;
        const char* const titles[] = {"导出完成", "导出成功", "Export Complete"};
        if (paced.adaptive()) {
            // One look for the three names at once; the editor has already
            // settled on its home page, so a window that comes shows by now.
            paced.pause(
                "导出完成弹窗", 300ms,
                [&] {
                    for (const char* title : titles) {
                        Control w = desktop.find_by_name(ControlType::window, title, 3);
                        if (w.exists()) {
                            window = w;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else {
            // Here the titles are waited for one after the other, up to a second each, so a window
            // that never comes costs about three seconds. The adaptive branch tests all three
            // within a single pause.
            for (const char* title : titles) {
                Control w = desktop.find_by_name(ControlType::window, title, 3);
                if (w.exists(1s)) {
                    window = w;
                    break;
                }
            }
        }
        if (!window) {
            log(QStringLiteral("⚠️ 未找到'导出完成'弹窗"), QStringLiteral("debug"));
            return false;
        }
        log(QStringLiteral("✅ 找到'导出完成'弹窗"), QStringLiteral("debug"));
        // The three choices go from strict to loose: the exact Chinese name, then the exact
        // English one, both at any depth, and last a direct child whose name merely contains
        // either word.
        Control named_close =
            window->find_by_name(ControlType::button, "关闭", kestrum::automation::kAnyDepth);
        Control named_close_en =
            window->find_by_name(ControlType::button, "Close", kestrum::automation::kAnyDepth);
        Control child_close = window->find(
            ControlType::button,
            [](kestrum::automation::Element& e, int) {
                const std::string name = e.name();
                return name.find("关闭") != std::string::npos ||
                       name.find("Close") != std::string::npos;
            },
            1);
        Control button = named_close;
        if (paced.adaptive()) {
            // The three choices in their order, looked for together.
            paced.pause(
                "关闭按钮", 1s,
                [&] {
                    for (Control* c : {&named_close, &named_close_en, &child_close}) {
                        if (c->exists()) {
                            button = *c;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else if (!button.exists(1s)) {
            button = named_close_en;
            if (!button.exists(1s)) button = child_close;
        }
        // Adaptive mode has done its waiting above and only confirms the choice. If none of the
        // buttons turned up, button still refers to one that does not exist, and the Escape key
        // below takes over.
        if (button.exists(paced.adaptive() ? 0s : 1s)) {
            button.click(kestrum::automation::PointerMotion::move);
            log(QStringLiteral("✅ 已点击'关闭'按钮"), QStringLiteral("success"));
            return true;
        }
        // The window is brought to the front before the key is sent, so that Escape reaches it and
        // not another window.
        window->activate();
        window->send_escape();
        log(QStringLiteral("✅ 已按 ESC 键关闭弹窗"), QStringLiteral("success"));
        return true;
    } catch (const std::exception& e) {
        log(QStringLiteral("关闭弹窗异常：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("debug"));
        return false;
    }
}

// Polls the output until the video has kept its size long enough. The stage is waiting until
// something appears, rendering while the file grows, writing once it holds still above the minimum
// size, then done. True is also returned for a large enough file found after a stop, a stall or
// the overall time limit. False means the editor exited, nothing appeared within the load
// time-out, or no sufficient file was there at a stop or at the limit.
bool ExportWorker::wait_for_render_complete(const QString& draft_name,
                                            const fs::path& output_folder, double timeout_hours) {
    enum class Stage { waiting, rendering, writing, done };
    kestrum::Clock& clock = *ctx_.clock;
    const QString safe_name = MainApp::safe_filename(draft_name);
    const double stall_threshold = setting("render_stall_threshold", 60);
    const double interval = setting("render_check_interval", 2);
    const double stable_count = setting("file_stable_count", 5);
    const double min_size = setting("min_file_size_mb", 1) * 1024.0 * 1024.0;  // bytes
    const double load_timeout = setting("draft_load_timeout", 60);
    const double max_wait = timeout_hours * 3600.0;
    // Adaptive: a short poll, and the file counts as complete once it has
    // kept its size for half a second while the editor shows no export; the
    // conservative rule (the stable count of polls at the configured
    // interval) still holds as the upper bound.
    kestrum::Pacer paced = pacer();
    const bool adaptive = paced.adaptive();
    // An interval of 2 becomes a poll of 0.25 seconds in adaptive mode, while an interval of 0.1
    // stays as it is.
    const double poll = adaptive ? std::min(interval, 0.25) : interval;
    const double settled_after = 0.5;
    // The editor may have written {S}/{S}.mp4 or {S}.mp4, under the safe name
    // or the name as typed: the first of those that appears is watched.
    const std::vector<fs::path> candidates =
        video_candidates(output_folder, draft_name, safe_name, CandidateOrder::monitor);
    // These folders are searched for temporary files while no video is there. A name that is no
    // plain child is left out, and two equal names give one folder.
    std::vector<fs::path> folders;
    for (const QString& folder : {safe_name, draft_name}) {
        const fs::path name = to_path(folder);
        if (is_plain_child_name(name) &&
            std::find(folders.begin(), folders.end(), output_folder / name) == folders.end())
            folders.push_back(output_folder / name);
    }
    // Until a candidate has been seen, this path serves only the stall check and the size check at
    // the time limit.
    fs::path target_file =
        candidates.empty() ? output_folder / to_path(safe_name + ".mp4") : candidates.front();
    bool target_fixed = false;
    // Once a candidate exists, the choice is kept for the rest of the wait, so that sizes compared
    // from poll to poll belong to the same file.
    const auto find_target = [&] {
        if (target_fixed) return;
        for (const fs::path& p : candidates) {
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) {
                target_file = p;
                target_fixed = true;
                return;
            }
        }
    };

    log(QStringLiteral("⏳ 开始智能等待（最大%1小时）...").arg(num(timeout_hours)));
    log(QStringLiteral("📊 检测间隔: %1秒 | 稳定判定: %2次 | 卡死阈值: %3秒")
            .arg(num(interval), num(stable_count), num(stall_threshold)),
        QStringLiteral("debug"));
    update_status(QStringLiteral("渲染中: %1").arg(draft_name));
    log(QStringLiteral("🕐 等待开始时间: %1").arg(wall_time("yyyy-MM-dd HH:mm:ss")),
        QStringLiteral("debug"));

    const auto start = clock.now();
    Stage stage = Stage::waiting;
    auto stage_start = start;
    std::uintmax_t last_size = 0;
    int stall = 0;
    bool seen = false;
    int last_log_time = 0;
    int size_log_time = 0;
    bool had_size_line = false;
    std::uintmax_t size_at_size_line = 0;
    // stall counts polls, so the time is derived from it: 20 polls of 0.25 seconds are 5 seconds.
    // Time spent inside the loop body is not included.
    const auto stall_span = [&] { return stall * poll; };
    int last_mark_second = -1;

    while (clock.seconds_since(start) < max_wait) {
        if (!ctx_.running->load()) {
            log(QStringLiteral("🛑 用户终止等待 (已等待 %1秒)")
                    .arg(elapsed_seconds(start)),
                QStringLiteral("warning"));
            // The editor has reported this export finished (export_draft has
            // returned): a valid video in place counts, the stop only ends the run.
            if (auto video = first_valid_video(candidates);
                video && static_cast<double>(video->second) > min_size) {
                log(QStringLiteral("✅ 视频已完整导出: %1 (大小: %2 MB)，计为成功")
                        .arg(from_path(video->first), mib(video->second, 2)),
                    QStringLiteral("success"));
                return true;
            }
            return false;
        }
        const int elapsed = elapsed_seconds(start);
        const int m = elapsed / 60, s = elapsed % 60;
        // Tested before the file is looked at, so the exit of the editor ends the wait with false
        // whatever has been written so far.
        if (!is_jianying_running()) {
            log(QStringLiteral("❌ 剪映进程已退出 (等待了 %1秒)").arg(elapsed),
                QStringLiteral("error"));
            update_status(QStringLiteral("剪映已退出"));
            return false;
        }
        find_target();
        const auto target_folder =
            std::find_if(folders.begin(), folders.end(), [](const fs::path& f) {
                std::error_code ec;
                return fs::is_directory(f, ec);
            });
        if (target_fixed && fs::exists(target_file)) {
            // The exception leaves this method and reaches export_once, which then looks through
            // the recovery candidates.
            const std::uintmax_t size = fs::file_size(target_file);  // a vanished file throws
            if (!seen) {
                seen = true;
                log(QStringLiteral("📄 视频文件首次出现 (等待 %1秒)").arg(elapsed),
                    QStringLiteral("debug"));
            }
            // A size that changed in either direction restarts the stability count, since the
            // editor is still at work on the file.
            if (size != last_size) {
                stall = 0;
                if (stage == Stage::waiting) {
                    stage = Stage::rendering;
                    stage_start = clock.now();
                    log(QStringLiteral("🎬 检测到视频文件生成中... (等待 %1秒后开始写入)")
                            .arg(elapsed));
                    log(QStringLiteral("📊 初始文件大小: %1 KB")
                            .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)),
                        QStringLiteral("debug"));
                }
                // A progress line is due 30 seconds after the last one, or at once when the file
                // has grown by more than 100 MiB since the previous size.
                if (elapsed - last_log_time >= 30 || size > last_size + 104857600ULL) {
                    // Speed: the growth since the previous progress line over the
                    // time since it (MiB per second).
                    double speed = 0;
                    // The first line has nothing to compare with and shows no speed. With 50 MiB
                    // logged at second 30 and 110 MiB at second 60, the speed is 60 / 30 = 2.0.
                    // The size test also keeps the unsigned subtraction from wrapping when the
                    // file has shrunk.
                    if (had_size_line && elapsed > size_log_time && size > size_at_size_line)
                        speed = static_cast<double>(size - size_at_size_line) / 1048576.0 /
                                (elapsed - size_log_time);
                    if (speed > 0)
                        log(QStringLiteral("⏳ 渲染中... %1 MB | 速度: %2 MB/s | 已用时 %3分%4秒")
                                .arg(mib(size, 1), QString::number(speed, 'f', 1))
                                .arg(m)
                                .arg(s),
                            QStringLiteral("debug"));
                    else
                        log(QStringLiteral("⏳ 渲染中... %1 MB | 已用时 %2分%3秒")
                                .arg(mib(size, 1))
                                .arg(m)
                                .arg(s),
                            QStringLiteral("debug"));
                    last_log_time = elapsed;
                    size_log_time = elapsed;
                    had_size_line = true;
                    size_at_size_line = size;
                }
                last_size = size;
            } else if (static_cast<double>(size) > min_size) {
                if (stage == Stage::rendering) {
                    stage = Stage::writing;
                    stage_start = clock.now();
                    log(QStringLiteral("💾 文件写入完成，等待稳定... (当前大小: %1 MB)")
                            .arg(mib(size, 2)));
                }
                // The first unchanged poll already counts. In conservative mode with a count of 5
                // and an interval of 2, the fifth unchanged poll completes the wait, about ten
                // seconds after the last growth.
                ++stall;
                // At 0.25 seconds per poll, two unchanged polls reach the half second. The time is
                // tested before the window, so the costlier lookup is left out until then. If the
                // editor goes on showing its export window, 5 x 2 = 10 seconds without change are
                // enough.
                const bool settled =
                    adaptive && stall_span() >= settled_after && editor_shows_finished();
                if (settled ||
                    (adaptive ? stall_span() >= stable_count * interval : stall >= stable_count)) {
                    if (adaptive)
                        paced.note(QStringLiteral("⏱️ 等待视频文件稳定：%1秒后就绪（上限 "
                                                  "%2秒）")
                                       .arg(QString::number(stall_span(), 'f', 2),
                                            QString::number(stable_count * interval, 'f', 2))
                                       .toStdString());
                    stage = Stage::done;
                    const int total = elapsed_seconds(start);
                    log(QStringLiteral("✅ 渲染完成！文件大小: %1 MB").arg(mib(size, 2)),
                        QStringLiteral("success"));
                    log(QStringLiteral("⏱️ 总耗时: %1分%2秒 (%3秒)")
                            .arg(total / 60)
                            .arg(total % 60)
                            .arg(total));
                    log(QStringLiteral("📊 各阶段耗时: 加载等待 %1秒 | 写入稳定 %2秒")
                            .arg(
                                static_cast<int>(kestrum::duration_to_seconds(stage_start - start)))
                            .arg(num(stall_span())),
                        QStringLiteral("debug"));
                    update_status(QStringLiteral("渲染完成"));
                    return true;
                }
            } else {
                // Reached by an unchanged file that is not above the minimum, such as an empty one
                // at first sight, as last_size starts at 0. The count stays at zero, so a file
                // this small counts neither as settled nor as stalled; unless it grows, the wait
                // runs on to its overall limit.
                stall = 0;
                if (stage == Stage::waiting) {
                    stage = Stage::rendering;
                    stage_start = clock.now();
                    log(QStringLiteral("🎬 开始写入文件... (大小: %1 KB)")
                            .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)));
                }
            }
        } else if (target_folder != folders.end()) {
            // While there is no video, temporary files in the draft's folder show that the export
            // is under way. They end the waiting stage and with it the draft-load time-out. A
            // folder without such files leaves the stage as it is.
            int count = 0;
            for (const auto& entry : fs::directory_iterator(*target_folder)) {
                const std::string name = entry.path().filename().string();
                for (const char* ending : {".tmp", ".temp", ".cache", ".partial"}) {
                    const std::string_view e(ending);
                    // The length test comes first because the subtraction below would wrap for a
                    // name shorter than the ending.
                    if (name.size() >= e.size() &&
                        name.compare(name.size() - e.size(), e.size(), e) == 0) {
                        ++count;
                        break;
                    }
                }
            }
            if (count > 0) {
                if (stage == Stage::waiting) {
                    stage = Stage::rendering;
                    stage_start = clock.now();
                    log(QStringLiteral("🎬 检测到渲染临时文件 (%1 个) (等待 %2秒)")
                            .arg(count)
                            .arg(elapsed));
                }
                if (elapsed - last_log_time >= 60) {
                    log(QStringLiteral("⏳ 渲染中... 临时文件: %1 个 | 已用时 %2分%3秒")
                            .arg(count)
                            .arg(m)
                            .arg(s),
                        QStringLiteral("debug"));
                    last_log_time = elapsed;
                }
                stall = 0;
            }
        } else if (elapsed > 30 && stage == Stage::waiting && elapsed - last_log_time >= 30) {
            log(QStringLiteral("⏳ 等待草稿加载... %1秒 (目标文件夹尚未生成)").arg(elapsed),
                QStringLiteral("debug"));
            last_log_time = elapsed;
        }
        // Nothing of the export has appeared within the draft-load time-out.
        if (stage == Stage::waiting && clock.seconds_since(start) >= load_timeout) {
            log(QStringLiteral("⏰ 草稿加载超时（%1秒内未出现输出文件）").arg(num(load_timeout)),
                QStringLiteral("warning"));
            update_status(QStringLiteral("超时"));
            log(QStringLiteral("⚠️ 未生成任何视频文件"), QStringLiteral("error"));
            return false;
        }

        // Matters when the stability rule takes longer than the stall threshold. With a count of 5
        // and an interval of 2 a file settles after 10 seconds, far below 60; with a count of 50
        // it would need 100, and this branch steps in after 60.
        if ((stage == Stage::rendering || stage == Stage::writing) && stall > 0 &&
            stall_span() > stall_threshold) {
            // A completion window that is still open is closed first; after that the size alone
            // decides whether the export counts as done.
            close_export_complete_dialog();
            std::error_code ec;
            const bool exists = fs::is_regular_file(target_file, ec);
            const std::uintmax_t size = exists ? fs::file_size(target_file, ec) : 0;
            if (exists && !ec && static_cast<double>(size) > min_size) {
                const int total = elapsed_seconds(start);
                log(QStringLiteral("✅ 文件已存在 (%1 MB)，视为渲染完成").arg(mib(size, 1)),
                    QStringLiteral("success"));
                log(QStringLiteral("⏱️ 总耗时: %1分%2秒").arg(total / 60).arg(total % 60));
                return true;
            }
            log(QStringLiteral("⚠️ 渲染可能卡死（%1秒无变化）")
                    .arg(num(stall_span())),
                QStringLiteral("warning"));
            if (exists && !ec)
                log(QStringLiteral("📊 当前文件大小: %1 MB").arg(mib(size, 1)),
                    QStringLiteral("debug"));
            else
                log(QStringLiteral("📊 文件不存在"), QStringLiteral("debug"));
            // Counting starts over, so the warning comes again only after another full threshold
            // without change.
            stall = 0;
        }

        // With polls shorter than a second, a mark falls due once per second.
        const bool new_second = !adaptive || elapsed != last_mark_second;
        last_mark_second = elapsed;
        // Falls due every ten minutes. At second 4200, hours is 1 and minutes is 600 / 60 = 10.
        if (new_second && elapsed > 0 && elapsed % 600 == 0) {
            const int hours = elapsed / 3600, minutes = (elapsed % 3600) / 60;
            if (hours > 0) {
                log(QStringLiteral("⏳ 已等待 %1小时%2分%3秒，仍在渲染中...")
                        .arg(hours)
                        .arg(minutes)
                        .arg(s));
                update_status(QStringLiteral("已等待 %1h%2m").arg(hours).arg(minutes));
            } else {
                log(QStringLiteral("⏳ 已等待 %1分%2秒，仍在渲染中...").arg(minutes).arg(s));
                update_status(QStringLiteral("已等待 %1m").arg(minutes));
            }
        }
        // Comparing with last_log_time keeps the short polls of adaptive mode from repeating the
        // line within the same second, and skips it when another progress line has just been
        // written.
        if (elapsed > 0 && elapsed % 60 == 0 && elapsed != last_log_time) {
            if (stage == Stage::waiting)
                log(QStringLiteral("⏳ 等待中... %1分%2秒").arg(m).arg(s), QStringLiteral("debug"));
            last_log_time = elapsed;
        }
        clock.sleep_seconds(poll);
    }

    const int total = elapsed_seconds(start);
    log(QStringLiteral("⏰ 渲染超时（%1小时，实际等待 %2分%3秒）")
            .arg(num(timeout_hours))
            .arg(total / 60)
            .arg(total % 60),
        QStringLiteral("warning"));
    update_status(QStringLiteral("超时"));
    std::error_code ec;
    // At the time limit a file above the minimum is still reported as exported, together with a
    // warning, while a smaller one or none at all fails the attempt.
    if (fs::is_regular_file(target_file, ec)) {
        const std::uintmax_t size = fs::file_size(target_file, ec);
        if (!ec && static_cast<double>(size) > min_size) {
            log(QStringLiteral("⚠️ 有部分文件 (%1 MB)，可能渲染未完成")
                    .arg(mib(size, 1)),
                QStringLiteral("warning"));
            log(QStringLiteral("📊 文件大小: %1 MB | 最小要求: %2 MB")
                    .arg(mib(size, 1), QString::number(min_size / 1048576.0, 'f', 1)),
                QStringLiteral("debug"));
            close_export_complete_dialog();
            return true;
        }
        log(QStringLiteral("⚠️ 文件过小 (%1 KB)，视为无效")
                .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)),
            QStringLiteral("warning"));
        return false;
    }
    log(QStringLiteral("⚠️ 未生成任何视频文件"), QStringLiteral("error"));
    return false;
}

// The order of the tests sets the priority. A stop gives 130 whatever else happened, and an error
// before the first draft was started gives 2. After that, one failed or unfinished draft or a
// later run error gives 1, so three exports and one failure end as 1. Skipped drafts do not
// prevent a 0.
int RunOutcome::exit_code() const {
    if (queue.stopped) return 130;
    if (!started_drafts && !run_error.isEmpty()) return 2;
    const RunTotals t = queue.totals();
    if (t.failed > 0 || t.waiting > 0 || t.exporting > 0 || !run_error.isEmpty()) return 1;
    return 0;
}

QDateTime ExportWorker::wall_date_time() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        ctx_.clock->wall_now().time_since_epoch())
                        .count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// The queue file and each report are written independently: a failure is logged as a warning and
// neither ends the run nor keeps the remaining files from being written.
void ExportWorker::persist(const ExportJob& job, const RunQueue& queue) {
    if (!job.queue_file.empty()) {
        try {
            QueueStore(job.queue_file).save(queue);
        } catch (const std::exception& e) {
            log(QStringLiteral("⚠️ 运行队列保存失败：%1").arg(QString::fromUtf8(e.what())),
                QStringLiteral("warning"));
        }
    }
    for (const fs::path& report : job.reports) {
        try {
            write_report(report, queue);
        } catch (const std::exception& e) {
            log(QStringLiteral("⚠️ 运行报告写入失败：%1").arg(QString::fromUtf8(e.what())),
                QStringLiteral("warning"));
        }
    }
}

// The job is copied, because the window shows it later while the worker goes on changing its own.
void ExportWorker::show_job(const Job& job) {
    ctx_.link->post([job](MainApp& app) { app.show_job_state(job); });
}

void ExportWorker::export_thread_work(const ExportJob& job) {
    // COM for this thread first, released at the very end whatever happens.
    kestrum::automation::ComScope com(*ctx_.platform);
    // Declared outside the try block so that the states reached before an exception are still
    // there for the accounting below. A queue handed in with the job is continued; otherwise a new
    // one is made from the list of drafts.
    RunOutcome outcome;
    outcome.queue = job.queue ? *job.queue : RunQueue::of(job.drafts);
    try {
        run_drafts(job, outcome);
    } catch (const std::exception& e) {
        outcome.run_error = QString::fromUtf8(e.what());
        log(QStringLiteral("❌ 导出主线异常：%1").arg(outcome.run_error), QStringLiteral("error"));
        log(diagnostic(e), QStringLiteral("debug"));
    } catch (...) {
        outcome.run_error = QStringLiteral("未知错误");
        log(QStringLiteral("❌ 导出主线异常：未知错误"), QStringLiteral("error"));
    }
    // Every draft accounted for: what the run never reached is stopped (a
    // stop) or failed with the run's error.
    RunQueue& q = outcome.queue;
    // With a run error the queue is not marked as stopped, even if the flag is down: the drafts
    // left over then fail with that error, and the exit code reports it.
    if (!ctx_.running->load() && outcome.run_error.isEmpty()) q.stopped = true;
    // With five drafts and a stop during the third, run_drafts has settled the first three, and
    // the last two are marked here.
    for (Job& j : q.jobs) {
        if (j.state == JobState::waiting || j.state == JobState::exporting) {
            if (!outcome.run_error.isEmpty()) {
                j.state = JobState::failed;
                j.message = outcome.run_error;
            } else {
                j.state = JobState::stopped;
                j.message = QStringLiteral("任务已停止，未导出");
            }
            show_job(j);
        }
    }
    q.ended = wall_date_time();
    q.finished = true;
    // The final state is written before the running flag drops and the window is told, so whoever
    // then sees the run as over can turn to the saved queue.
    persist(job, q);
    ctx_.running->store(false);
    ctx_.link->post([outcome](MainApp& app) {
        app.set_last_outcome(outcome);
        app.finish_export_ui();
    });
}

// Has the window start the editor on its own thread and blocks until that call has returned. True
// means the launch was requested, not that the editor is ready; the callers wait for its window
// themselves.
bool ExportWorker::launch_editor_and_wait() {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> launched = done->get_future();
    ctx_.link->post([done](MainApp& app) {
        app.launch_jianying();
        done->set_value();
    });
    // The worker gives up its share of the promise, so the queued function holds the last one. If
    // the window goes away and the function is dropped, the promise is destroyed and get() throws;
    // with a share kept here it would wait forever.
    done.reset();
    try {
        launched.get();  // broken promise when the window went away
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

// Brings the editor back to its home page, by keys and navigation if it responds and by closing
// and restarting it if not. True means that controller is set and has seen the home page. After a
// failed relaunch controller is empty, and run_drafts then calls this method again for the next
// draft.
bool ExportWorker::recover_editor(std::unique_ptr<kestrum::JianyingController>& controller) {
    using kestrum::AppStatus;
    kestrum::Clock& clock = *ctx_.clock;
    // First the gentle way: back to the home page from where the editor is.
    if (is_jianying_running()) {
        try {
            // An earlier recovery that failed can have left no controller behind.
            if (!controller)
                controller = std::make_unique<kestrum::JianyingController>(ctx_.automation,
                                                                           controller_options_);
            controller->get_window();
            // The states are tested one after the other and not as alternatives, because one step
            // can lead to the next: closing the export window may land in the edit view, and
            // leaving that leads home. The window is fetched again after Escape so that the tests
            // below see what is showing now.
            if (controller->app_status() == AppStatus::pre_export) {
                log(QStringLiteral("🩹 关闭剪映导出窗口..."));
                controller->app().send_escape();
                clock.sleep_seconds(2);
                controller->get_window();
            }
            if (controller->app_status() == AppStatus::edit) {
                log(QStringLiteral("🩹 剪映停在编辑界面，返回首页..."));
                controller->switch_to_home();
            }
            if (controller->app_status() == AppStatus::home) {
                log(QStringLiteral("✅ 剪映已在首页"), QStringLiteral("success"));
                return true;
            }
        } catch (const std::exception& e) {
            log(QStringLiteral("⚠️ 无法返回剪映首页：%1").arg(QString::fromUtf8(e.what())),
                QStringLiteral("warning"));
        }
        // Then the hard way: close it.
        log(QStringLiteral("🩹 关闭剪映..."), QStringLiteral("warning"));
        try {
            ctx_.platform->end_process("JianyingPro.exe");
        } catch (const std::exception& e) {
            log(QStringLiteral("❌ 无法关闭剪映：%1").arg(QString::fromUtf8(e.what())),
                QStringLiteral("error"));
            return false;
        }
        // Gives the process up to about fifteen seconds to disappear; after that the relaunch goes
        // ahead in any case.
        for (int i = 0; i < 15 && is_jianying_running(); ++i) clock.sleep_seconds(1);
    } else {
        log(QStringLiteral("🩹 剪映没有运行"), QStringLiteral("warning"));
    }
    // The old controller was tied to the editor that has just gone, so it is dropped before a new
    // one is started.
    controller.reset();
    log(QStringLiteral("🔄 重新启动剪映..."));
    const auto launch_start = clock.now();
    if (!launch_editor_and_wait()) return false;
    // Wait for its home page (up to two minutes).
    while (clock.seconds_since(launch_start) < 120) {
        clock.sleep_seconds(2);
        // Looked at after each pause, so a stop does not have to sit out the two minutes.
        if (!ctx_.running->load()) return false;
        try {
            // Each round starts with a fresh controller. It is handed to the caller only once it
            // reports the home page, so a false return here leaves controller empty.
            auto fresh =
                std::make_unique<kestrum::JianyingController>(ctx_.automation, controller_options_);
            if (fresh->app_status() == AppStatus::home) {
                controller = std::move(fresh);
                log(QStringLiteral("✅ 剪映已重新启动并回到首页 (耗时: %1秒)")
                        .arg(elapsed_seconds(launch_start)),
                    QStringLiteral("success"));
                return true;
            }
        } catch (const std::exception&) {
            // not there yet
        }
    }
    log(QStringLiteral("❌ 剪映重新启动后未回到首页"), QStringLiteral("error"));
    return false;
}

// Makes one attempt at a draft and fills in the job's message and timings. After a success held is
// settled and emptied here. After a failure it stays with the caller, who puts the old outputs
// back once the editor can no longer write over them. refused means that no export command was
// sent.
ExportWorker::Attempt ExportWorker::export_once(kestrum::JianyingController& controller, Job& job,
                                               const fs::path& root,
                                               kestrum::ExportResolution resolution,
                                               kestrum::ExportFramerate framerate,
                                               double max_wait_hours,
                                               std::optional<HeldOutput>& held) {
    kestrum::Clock& clock = *ctx_.clock;
    kestrum::Pacer paced = pacer();
    const QString& name = job.name;
    const auto draft_start = clock.now();
    // Cleared so that the failure message comes from this attempt and not from an earlier draft.
    last_problem_.clear();
    bool success = false;
    try {
        const QString safe = MainApp::safe_filename(name);
        held = clean_old_export_file(root, name, safe);
        if (!held) {
            // Taken before the next log call, which is itself an error line and would replace
            // last_problem_.
            job.message = last_problem_.isEmpty() ? QStringLiteral("旧输出无法移开")
                                                  : last_problem_;
            log(QStringLiteral("❌ %1 导出失败 (总耗时: %2秒)")
                    .arg(name, QString::number(elapsed_seconds(draft_start))),
                QStringLiteral("error"));
            return Attempt::refused;
        }
        paced.pause(
            "旧文件清理完成", std::chrono::seconds(2),
            [&] {
                std::error_code ec;
                // An empty safe name would make the path root itself, which exists, so the test is
                // passed over for it. symlink_status also counts a link whose target is missing as
                // present.
                return safe.isEmpty() ||
                       (!fs::exists(fs::symlink_status(root / to_path(safe), ec)) &&
                        !fs::exists(fs::symlink_status(
                            root / to_path(safe + QStringLiteral(".mp4")), ec)));
            },
            std::chrono::seconds(0));

        log(QStringLiteral("📤 发送导出指令..."));
        update_status(QStringLiteral("导出: %1").arg(name));
        const auto export_start = clock.now();
        int render_time = 0;
        const std::vector<fs::path> recovery_candidates =
            video_candidates(root, name, safe, CandidateOrder::recovery);
        // Serves the two cases in which the export reports an error although the video may be in
        // place. Old outputs were moved aside beforehand, so a valid file found now belongs to
        // this attempt.
        const auto recover = [&] {
            if (auto found = first_valid_video(recovery_candidates)) {
                log(QStringLiteral("✅ 文件已存在: %1 (大小: %2 MB)")
                        .arg(from_path(found->first), mib(found->second, 2)),
                    QStringLiteral("success"));
                success = true;
                render_time = elapsed_seconds(export_start);
                return true;
            }
            return false;
        };
        try {
            kestrum::ExportDraftOptions options;
            options.resolution = resolution;
            options.framerate = framerate;
            options.timeout = 1200;
            // This inner try only keeps the time: the seconds are added even when the export
            // fails, and the exception then goes on to the handlers below. The figures add up over
            // the attempts of a draft.
            try {
                controller.export_draft(name.toStdString(), root, options);
            } catch (...) {
                job.editor_seconds += kestrum::duration_to_seconds(clock.now() - export_start);
                throw;
            }
            job.editor_seconds += kestrum::duration_to_seconds(clock.now() - export_start);
            log(QStringLiteral("✅ 导出指令已发送 (耗时: %1秒)")
                    .arg(elapsed_seconds(export_start)),
                QStringLiteral("success"));
            const auto render_start = clock.now();
            success = wait_for_render_complete(name, root, max_wait_hours);
            render_time = elapsed_seconds(render_start);
            job.render_seconds += kestrum::duration_to_seconds(clock.now() - render_start);
        } catch (const kestrum::DestinationExistsError& e) {
            // Only the "already exists" message leads to a search for the video. A throw from
            // inside a handler leaves the whole inner try, so another DestinationExistsError goes
            // past the next handler to the outer one and fails the attempt.
            if (std::string_view(e.what()).find("already exists") == std::string_view::npos)
                throw;
            log(QStringLiteral("⚠️ 文件已存在（之前已导出）: %1")
                    .arg(QString::fromUtf8(e.what())),
                QStringLiteral("warning"));
            log(QStringLiteral("⏱️ 导出耗时: %1秒").arg(elapsed_seconds(export_start)),
                QStringLiteral("debug"));
            if (!recover())
                log(QStringLiteral("❌ 文件未找到，导出可能失败"), QStringLiteral("error"));
        } catch (const std::exception& e) {
            // Errors other than a missing file also go to the outer handler, without a search for
            // the video.
            if (!is_file_not_found(e)) throw;
            log(QStringLiteral("⚠️ 导出完成但文件操作失败: %1")
                    .arg(QString::fromUtf8(e.what())),
                QStringLiteral("warning"));
            log(QStringLiteral("⏱️ 导出耗时: %1秒").arg(elapsed_seconds(export_start)),
                QStringLiteral("debug"));
            recover();
        }

        if (success) {
            // The new output stands: the held copies go (or are kept aside).
            settle_held_output(*held, true);
            // Emptied so that run_drafts does not settle the same hold a second time as a failure.
            held.reset();
            log(QStringLiteral("🔍 检查并关闭导出完成弹窗... (渲染耗时: %1秒)").arg(render_time),
                QStringLiteral("debug"));
            const auto close_start = clock.now();
            close_export_complete_dialog();
            const int close_time = elapsed_seconds(close_start);
            if (close_time >= 1)
                log(QStringLiteral("🔍 关闭弹窗耗时: %1秒").arg(close_time),
                    QStringLiteral("debug"));
            const int t = elapsed_seconds(draft_start);
            // One multi-argument arg(): a "%1" inside a name stays as it is.
            log(QStringLiteral("✅ %1 导出成功 (总耗时: %2秒，%3分%4秒)")
                    .arg(name, QString::number(t), QString::number(t / 60),
                         QString::number(t % 60)),
                QStringLiteral("success"));
        } else {
            // Has to come before the error line below, because log would overwrite last_problem_
            // with that line.
            job.message = last_problem_.isEmpty() ? QStringLiteral("导出失败") : last_problem_;
            log(QStringLiteral("❌ %1 导出失败 (总耗时: %2秒)")
                    .arg(name, QString::number(elapsed_seconds(draft_start))),
                QStringLiteral("error"));
        }
    } catch (const std::exception& e) {
        // success can be true already when one of the steps after the export throws; the attempt
        // then counts as failed.
        success = false;
        job.message = QString::fromUtf8(e.what());
        log(QStringLiteral("❌ 导出异常：%1 (总耗时: %2秒)")
                .arg(QString::fromUtf8(e.what()), QString::number(elapsed_seconds(draft_start))),
            QStringLiteral("error"));
        log(diagnostic(e), QStringLiteral("debug"));
    } catch (...) {
        success = false;
        job.message = QStringLiteral("未知错误");
        log(QStringLiteral("❌ 导出异常：未知错误 (总耗时: %1秒)")
                .arg(QString::number(elapsed_seconds(draft_start))),
            QStringLiteral("error"));
    }
    return success ? Attempt::exported : Attempt::failed;
}

// Connects to the editor and works through the queue in order. A draft that fails does not end the
// loop, whereas a connection that cannot be made is thrown to export_thread_work and becomes the
// run's error. Each change of state is shown in the window and saved, so the files follow the run
// closely.
void ExportWorker::run_drafts(const ExportJob& job, RunOutcome& outcome) {
    RunQueue& queue = outcome.queue;
    int successes = 0, failures = 0;
    const int n = static_cast<int>(queue.jobs.size());
    const auto resolution = resolution_of(job.resolution);
    const auto framerate = framerate_of(job.framerate);
    const double max_wait_hours = setting("max_wait_hours", 3);
    const double post_export_delay = setting("post_export_delay", 3);
    const fs::path root = to_path(job.output_folder);
    // A negative setting counts as no retries.
    const int retries = std::max(0, job.retries);
    // Fixed before the first pacer is made, so that the run's waits and its controllers share one
    // mode.
    pacing_ = pacing();
    kestrum::Pacer paced = pacer();
    // Every line of the controller goes to the run's log (and its file): its
    // wait figures and trace lines as debug lines, its warnings and errors as
    // such. Every controller of the run, also one made after a relaunch,
    // takes these options.
    controller_options_ = {};
    controller_options_.pacing = *pacing_;
    controller_options_.log = [this](kestrum::LogLevel level, const std::string& message) {
        const QString text = QString::fromStdString(message);
        switch (level) {
            case kestrum::LogLevel::error:
                log(text, QStringLiteral("error"));
                break;
            case kestrum::LogLevel::warning:
                log(text, QStringLiteral("warning"));
                break;
            default:
                log(text, QStringLiteral("debug"));
        }
    };
    const auto& controller_options = controller_options_;
    if (*pacing_ == kestrum::Pacing::adaptive)
        log(QStringLiteral("⏱️ "
                           "等待方式：自适应（等到剪映界面就绪即继续，最长按固定等待）"),
            QStringLiteral("debug"));
    // A queue that is being resumed keeps its first start time, while the marks of its earlier end
    // are cleared, so that the saved file shows a run in progress.
    if (!queue.started.isValid()) queue.started = wall_date_time();
    queue.finished = false;
    queue.stopped = false;
    queue.ended.reset();
    persist(job, queue);

    log(QStringLiteral("🔗 正在连接剪映程序..."));
    // Thrown before a draft has been started, so the run ends with exit code 2 unless it was
    // stopped.
    if (!ctx_.automation) throw kestrum::AutomationError("缺少 UI Automation 支持");
    std::unique_ptr<kestrum::JianyingController> controller;
    // A failed first connection is taken as a sign that the editor is not running: it is launched
    // once and given time to show its window. A second failure ends the run.
    try {
        controller =
            std::make_unique<kestrum::JianyingController>(ctx_.automation, controller_options);
        log(QStringLiteral("✅ 剪映通讯连接成功"), QStringLiteral("success"));
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠️ 连接剪映失败：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
        log(QStringLiteral("🔄 尝试自动启动剪映..."));
        if (!launch_editor_and_wait())
            throw kestrum::AutomationError("剪映窗口未找到，请手动打开剪映并保持在首页");
        paced.pause("剪映首页出现", std::chrono::seconds(5), [&] {
            return Control::desktop(ctx_.automation)
                .find_by_name(ControlType::window, "剪映专业版", 1)
                .exists();
        });
        try {
            controller =
                std::make_unique<kestrum::JianyingController>(ctx_.automation, controller_options);
            log(QStringLiteral("✅ 剪映通讯连接成功"), QStringLiteral("success"));
        } catch (const std::exception& e2) {
            log(QStringLiteral("❌ 启动后仍连接失败：%1").arg(QString::fromUtf8(e2.what())),
                QStringLiteral("error"));
            throw kestrum::AutomationError("剪映窗口未找到，请手动打开剪映并保持在首页");
        }
    }
    paced.pause("剪映首页就绪", std::chrono::seconds(2),
                [&] { return controller->shows(kestrum::AppStatus::home); });
    // Done before the loop, so that outputs left on hold by an interrupted run are back in place
    // when the checks for existing videos look for them.
    restore_interrupted_holds(root);

    for (int i = 1; i <= n; ++i) {
        Job& current = queue.jobs[static_cast<std::size_t>(i - 1)];
        const QString name = current.name;
        // A draft not yet begun at a stop keeps its waiting state, and export_thread_work marks it
        // as stopped.
        if (!ctx_.running->load()) {
            log(QStringLiteral("🛑 任务被用户终止，退出导出循环"),
                QStringLiteral("warning"));
            break;
        }
        // A resumed run keeps what was exported and still passes the check.
        if (is_done(current.state)) {
            if (auto video = first_valid_video(video_candidates(
                    root, name, MainApp::safe_filename(name), CandidateOrder::output_check))) {
                log(QStringLiteral("⏭️ 【%1/%2】%3 已在上次运行中完成，跳过")
                        .arg(QString::number(i), QString::number(n), name));
                ctx_.link->post([i, n](MainApp& app) { app.set_export_progress(i, n); });
                continue;
            }
            // A draft marked as done whose video is missing or too small is treated as new and
            // exported again.
            current.state = JobState::waiting;
        }
        if (job.skip_existing) {
            if (auto video = first_valid_video(video_candidates(
                    root, name, MainApp::safe_filename(name), CandidateOrder::output_check))) {
                current.state = JobState::skipped;
                current.message = QStringLiteral("输出已存在");
                current.output_path = from_path(video->first);
                current.output_size = video->second;
                // The draft took no export time, so both ends get the same moment.
                current.started = current.ended = wall_date_time();
                log(QStringLiteral("⏭️ 【%1/%2】%3 输出已存在，跳过: %4 (大小: %5 MB)")
                        .arg(QString::number(i), QString::number(n), name,
                             from_path(video->first), mib(video->second, 2)));
                show_job(current);
                persist(job, queue);
                ctx_.link->post([i, n](MainApp& app) { app.set_export_progress(i, n); });
                continue;
            }
        }
        // From here on a run error gives exit code 1 instead of 2.
        outcome.started_drafts = true;
        log(kDraftLine, QStringLiteral("title"));
        log(QStringLiteral("📄 开始处理【%1/%2】%3").arg(i).arg(n).arg(name),
            QStringLiteral("title"));
        log(QStringLiteral("🕐 开始时间: %1").arg(wall_time("HH:mm:ss")), QStringLiteral("debug"));
        update_status(QStringLiteral("处理: %1").arg(name));
        current.state = JobState::exporting;
        current.message.clear();
        current.started = wall_date_time();
        current.ended.reset();
        // Results of an earlier run are cleared before the draft is saved as exporting, so an
        // interruption does not leave an old path or size beside an unfinished state.
        current.output_path.clear();
        current.output_size.reset();
        current.editor_seconds = current.render_seconds = 0;
        show_job(current);
        persist(job, queue);

        bool success = false;
        // The loop is left only through its breaks. attempt starts at 0, so retries = 2 allows
        // three tries. current.attempts is not reset above, so it goes on counting when a queue is
        // resumed.
        for (int attempt = 0;; ++attempt) {
            ++current.attempts;
            // Earlier outputs of this draft, moved aside for the attempt until
            // the new export has succeeded (then dropped) or failed (then put
            // back).
            std::optional<HeldOutput> held;
            Attempt result = Attempt::failed;
            // Without a controller the try counts as failed, but the recovery below still runs and
            // may supply one for a retry.
            if (!controller) {
                current.message = QStringLiteral("剪映未能恢复");
            } else {
                result = export_once(*controller, current, root, resolution, framerate,
                                     max_wait_hours, held);
            }
            success = result == Attempt::exported;
            // A refused draft is not the editor's doing: nothing to heal, and
            // another try would be refused the same way.
            if (success || result == Attempt::refused || !ctx_.running->load()) {
                // After a success held is already empty and a refused draft has none, so this puts
                // outputs back when a stop has cut the attempt short.
                if (held) settle_held_output(*held, false);
                break;
            }
            // The editor may be off its home page, hung or gone: bring it back
            // before anything else is asked of it. The held outputs go back
            // afterwards, once nothing of the failed export can still write
            // over them.
            const bool healed = recover_editor(controller);
            if (held) settle_held_output(*held, false);
            // The recovery has run even when no retry is left, so that the next draft finds the
            // editor on its home page.
            if (!healed || attempt >= retries || !ctx_.running->load()) break;
            log(QStringLiteral("🔁 重试【%1/%2】%3 (第%4次重试)")
                    .arg(QString::number(i), QString::number(n), name,
                         QString::number(attempt + 1)),
                QStringLiteral("title"));
        }
        current.ended = wall_date_time();
        if (success) {
            ++successes;
            current.state = JobState::exported;
            current.message.clear();
            if (auto video = first_valid_video(video_candidates(
                    root, name, MainApp::safe_filename(name), CandidateOrder::output_check))) {
                current.output_path = from_path(video->first);
                current.output_size = video->second;
            }
        } else {
            ++failures;
            // A failure while the running flag is down is put down to the stop. The message of the
            // attempt is kept if there is one.
            if (!ctx_.running->load()) {
                current.state = JobState::stopped;
                if (current.message.isEmpty()) current.message = QStringLiteral("任务已停止");
            } else {
                current.state = JobState::failed;
            }
        }
        show_job(current);
        persist(job, queue);

        ctx_.link->post([i, n](MainApp& app) { app.set_export_progress(i, n); });
        log(QStringLiteral("📊 进度: %1/%2 | ✅成功:%3 ❌失败:%4")
                .arg(i)
                .arg(n)
                .arg(successes)
                .arg(failures));
        if (i < n && ctx_.running->load()) {
            log(QStringLiteral("⏳ 等待 %1 秒后继续下一个...").arg(num(post_export_delay)));
            // There is no pause after the last draft or after a stop. controller is tested first
            // because a failed recovery can leave it empty.
            paced.pause("剪映准备下一个草稿", kestrum::seconds_to_duration(post_export_delay),
                        [&] { return controller && controller->shows(kestrum::AppStatus::home); });
        }
    }

    log(kTitleLine, QStringLiteral("title"));
    log(QStringLiteral("📊 导出任务完成"), QStringLiteral("title"));
    log(QStringLiteral("✅ 成功: %1 个").arg(successes),
        successes > 0 ? QStringLiteral("success") : QStringLiteral("info"));
    log(QStringLiteral("❌ 失败: %1 个").arg(failures),
        failures > 0 ? QStringLiteral("error") : QStringLiteral("info"));
    // Taken from the queue, since the local counters cover only drafts attempted in this run.
    // Drafts kept from an earlier run are in neither counter.
    const int skipped = queue.totals().skipped;
    if (skipped > 0) log(QStringLiteral("⏭️ 跳过: %1 个").arg(skipped));
    log(kTitleLine, QStringLiteral("title"));
    update_status(QStringLiteral("导出完成"));
    log(QStringLiteral("📂 3秒后自动检测导出文件..."));
    // What this pause waited for has already happened: the last export
    // returned, and the monitor saw its file settle.
    paced.pause(
        "检测导出文件", std::chrono::seconds(3), [] { return true; }, std::chrono::seconds(0));
    ctx_.link->post([](MainApp& app) { app.check_files(); });
}

}  // namespace tavrel
