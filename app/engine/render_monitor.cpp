/*
 * Waits for an exported video by polling the disk and decides when the file counts as finished.
 * begin_wait collects the settings and possible paths in a Watch, which the loop in
 * wait_for_render_complete hands to one step after another. Each poll first follows the video file
 * or, without one, the temporary files, and then applies the time limits, so fresh signs of life
 * count before a limit does. The stage only moves forward from waiting, and `stall` counts the
 * polls without a change in size. A result of true means a file was accepted, even where the log
 * warns that it may be incomplete.
 */
#include "render_monitor.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "dialog_closer.hpp"
#include "output_safety.hpp"
#include "settings_file.hpp"
#include "video_files.hpp"

namespace fs = std::filesystem;
using kestrum::automation::Control;
using kestrum::automation::ControlType;

namespace tavrel {

// The state of one wait.
struct RenderMonitor::Watch {
    // Leaving `waiting` switches off the draft-load time-out; `rendering` and `writing` are the
    // stages in which the stall threshold applies.
    enum class Stage { waiting, rendering, writing, done };

    QString draft_name;
    double timeout_hours = 3;
    double stall_threshold = 60;
    double interval = 2;
    // A number of unchanged polls, not seconds. In adaptive mode it is multiplied by `interval` to
    // give a time limit.
    double stable_count = 5;
    double min_size = 0;  // bytes
    double load_timeout = 60;
    double max_wait = 0;
    // Adaptive: a short poll, and the file counts as complete once it has
    // kept its size for half a second while the editor shows no export; the
    // conservative rule (the stable count of polls at the configured
    // interval) still holds as the upper bound.
    kestrum::Pacer paced;
    bool adaptive = false;
    double poll = 2;
    double settled_after = 0.5;

    // The editor may have written {S}/{S}.mp4 or {S}.mp4, under the safe
    // name or the name as typed: the first of those that appears is watched.
    std::vector<fs::path> candidates;
    // Filled only in begin_wait. existing_folder returns a pointer into this vector, so it must
    // not grow while the wait is running.
    std::vector<fs::path> folders;
    fs::path target_file;
    bool target_fixed = false;

    kestrum::Clock::time_point start;
    Stage stage = Stage::waiting;
    kestrum::Clock::time_point stage_start;
    // Starts at 0, so the first sight of a file with content already counts as a change in size.
    std::uintmax_t last_size = 0;
    // Polls in a row with an unchanged size above the minimum; a change in size or a temporary
    // file sets it back to 0.
    int stall = 0;
    bool seen = false;
    // Shared by several kinds of progress line to space them out. The speed needs the time of the
    // last size line itself, which is why size_log_time is kept apart.
    int last_log_time = 0;
    int size_log_time = 0;
    bool had_size_line = false;
    std::uintmax_t size_at_size_line = 0;
    int last_mark_second = -1;
    // This poll's time since the start, and as minutes and seconds.
    int elapsed = 0, m = 0, s = 0;

    explicit Watch(kestrum::Pacer pacer) : paced(std::move(pacer)) {}
    // Nominal seconds: polls times the poll length, without the time the checks themselves take.
    // Two unchanged polls of 0.25 give 0.5.
    double stall_span() const { return stall * poll; }
    // Once a candidate is found the choice is final, so sizes from two different files are never
    // compared. Until then target_file holds the fallback set in begin_wait.
    void find_target() {
        if (target_fixed) return;
        for (const fs::path& p : candidates) {
            std::error_code ec;
            if (fs::is_regular_file(p, ec)) {
                target_file = p;
                target_fixed = true;
                return;
            }
        }
    }
    const fs::path* existing_folder() const {
        for (const fs::path& f : folders) {
            std::error_code ec;
            if (fs::is_directory(f, ec)) return &f;
        }
        return nullptr;
    }
};

bool RenderMonitor::wait_for_render_complete(const QString& draft_name,
                                             const fs::path& output_folder, double timeout_hours) {
    kestrum::Clock& clock = run_.clock();
    Watch w = begin_wait(draft_name, output_folder, timeout_hours);
    // The stop request is looked at before anything else in a poll, so it takes effect after at
    // most one sleep and the checks of one poll.
    while (clock.seconds_since(w.start) < w.max_wait) {
        if (!run_.running()) return stopped_by_user(w);
        w.elapsed = run_.elapsed_seconds(w.start);
        w.m = w.elapsed / 60;
        w.s = w.elapsed % 60;
        if (!run_.is_jianying_running()) {
            run_.log(QStringLiteral("❌ 剪映进程已退出 (等待了 %1秒)").arg(w.elapsed),
                     QStringLiteral("error"));
            run_.update_status(QStringLiteral("剪映已退出"));
            return false;
        }
        w.find_target();
        const fs::path* target_folder = w.existing_folder();
        // Should the chosen file be gone again, the poll falls back to the folder and its
        // temporary files.
        if (w.target_fixed && fs::exists(w.target_file)) {
            if (follow_video_file(w)) return true;
        } else if (target_folder) {
            follow_temporary_files(w, *target_folder);
        } else if (w.elapsed > 30 && w.stage == Watch::Stage::waiting &&
                   w.elapsed - w.last_log_time >= 30) {
            run_.log(QStringLiteral("⏳ 等待草稿加载... %1秒 (目标文件夹尚未生成)").arg(w.elapsed),
                     QStringLiteral("debug"));
            w.last_log_time = w.elapsed;
        }
        // Comes after the file checks: output first seen in this very poll has already moved the
        // stage on and is not reported as a time-out.
        if (draft_load_timed_out(w)) return false;
        if (stalled_but_complete(w)) return true;
        mark_waiting_time(w);
        clock.sleep_seconds(w.poll);
    }
    return end_after_longest_wait(w);
}

RenderMonitor::Watch RenderMonitor::begin_wait(const QString& draft_name,
                                               const fs::path& output_folder,
                                               double timeout_hours) {
    Watch w(run_.pacer());
    w.draft_name = draft_name;
    w.timeout_hours = timeout_hours;
    const QString safe_name = safe_filename(draft_name);
    w.stall_threshold = run_.setting("render_stall_threshold", 60);
    w.interval = run_.setting("render_check_interval", 2);
    w.stable_count = run_.setting("file_stable_count", 5);
    // Megabytes to bytes: the default 1 becomes 1048576. The comparisons are strict, so a file of
    // exactly that size is still too small.
    w.min_size = run_.setting("min_file_size_mb", 1) * 1024.0 * 1024.0;
    w.load_timeout = run_.setting("draft_load_timeout", 60);
    w.max_wait = timeout_hours * 3600.0;
    w.adaptive = w.paced.adaptive();
    // Adaptive polling is capped at 0.25 seconds, but a shorter configured interval is kept.
    w.poll = w.adaptive ? std::min(w.interval, 0.25) : w.interval;
    w.candidates = video_candidates(output_folder, draft_name, safe_name, CandidateOrder::monitor);
    // When both names are equal the folder is listed once. A name that could lead out of the
    // output folder is left out, so its contents are not taken for signs of this render.
    for (const QString& folder : {safe_name, draft_name}) {
        const fs::path name = to_path(folder);
        if (is_plain_child_name(name) &&
            std::find(w.folders.begin(), w.folders.end(), output_folder / name) == w.folders.end())
            w.folders.push_back(output_folder / name);
    }
    // Later checks read target_file even if no candidate ever appeared, so it needs a usable path
    // from the start.
    w.target_file =
        w.candidates.empty() ? output_folder / to_path(safe_name + ".mp4") : w.candidates.front();

    run_.log(QStringLiteral("⏳ 开始智能等待（最大%1小时）...").arg(num(timeout_hours)));
    run_.log(QStringLiteral("📊 检测间隔: %1秒 | 稳定判定: %2次 | 卡死阈值: %3秒")
                 .arg(num(w.interval), num(w.stable_count), num(w.stall_threshold)),
             QStringLiteral("debug"));
    run_.update_status(QStringLiteral("渲染中: %1").arg(draft_name));
    run_.log(QStringLiteral("🕐 等待开始时间: %1").arg(run_.wall_time("yyyy-MM-dd HH:mm:ss")),
             QStringLiteral("debug"));
    // Taken last, so that reading the settings and writing the opening lines does not count
    // towards the limits.
    w.start = run_.clock().now();
    w.stage_start = w.start;
    return w;
}

// The result says whether this draft's video counts, not whether the run goes on. The size must
// exceed the same minimum as in a normal finish.
bool RenderMonitor::stopped_by_user(Watch& w) {
    run_.log(QStringLiteral("🛑 用户终止等待 (已等待 %1秒)")
                 .arg(run_.elapsed_seconds(w.start)),
             QStringLiteral("warning"));
    // The editor has reported this export finished (export_draft has
    // returned): a valid video in place counts, the stop only ends the run.
    if (auto video = first_valid_video(w.candidates);
        video && static_cast<double>(video->second) > w.min_size) {
        run_.log(QStringLiteral("✅ 视频已完整导出: %1 (大小: %2 MB)，计为成功")
                     .arg(from_path(video->first), mib(video->second, 2)),
                 QStringLiteral("success"));
        return true;
    }
    return false;
}

// The video file is there: it grows while the editor renders, then keeps its
// size while it is written out; stable long enough, it is complete (true).
bool RenderMonitor::follow_video_file(Watch& w) {
    using Stage = Watch::Stage;
    const std::uintmax_t size = fs::file_size(w.target_file);  // a vanished file throws
    const int elapsed = w.elapsed;
    if (!w.seen) {
        w.seen = true;
        run_.log(QStringLiteral("📄 视频文件首次出现 (等待 %1秒)").arg(elapsed),
                 QStringLiteral("debug"));
    }
    // Any difference restarts the count, a shrinking file included, since both mean that the
    // editor is still writing.
    if (size != w.last_size) {
        w.stall = 0;
        if (w.stage == Stage::waiting) {
            w.stage = Stage::rendering;
            w.stage_start = run_.clock().now();
            run_.log(
                QStringLiteral("🎬 检测到视频文件生成中... (等待 %1秒后开始写入)").arg(elapsed));
            run_.log(QStringLiteral("📊 初始文件大小: %1 KB")
                         .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)),
                     QStringLiteral("debug"));
        }
        // A line every 30 seconds, or at once when the file grew by more than 100 MiB (104857600
        // bytes) since the previous poll.
        if (elapsed - w.last_log_time >= 30 || size > w.last_size + 104857600ULL) {
            // Speed: the growth since the previous progress line over the
            // time since it (MiB per second).
            double speed = 0;
            // With 100 MiB at 30 s and 250 MiB at 60 s the speed is 150 / 30 = 5.0. The time test
            // avoids a division by zero when two size lines fall within the same second.
            if (w.had_size_line && elapsed > w.size_log_time && size > w.size_at_size_line)
                speed = static_cast<double>(size - w.size_at_size_line) / 1048576.0 /
                        (elapsed - w.size_log_time);
            if (speed > 0)
                run_.log(QStringLiteral("⏳ 渲染中... %1 MB | 速度: %2 MB/s | 已用时 %3分%4秒")
                             .arg(mib(size, 1), QString::number(speed, 'f', 1))
                             .arg(w.m)
                             .arg(w.s),
                         QStringLiteral("debug"));
            else
                run_.log(QStringLiteral("⏳ 渲染中... %1 MB | 已用时 %2分%3秒")
                             .arg(mib(size, 1))
                             .arg(w.m)
                             .arg(w.s),
                         QStringLiteral("debug"));
            w.last_log_time = elapsed;
            w.size_log_time = elapsed;
            w.had_size_line = true;
            w.size_at_size_line = size;
        }
        w.last_size = size;
        return false;
    }
    // A small file that stands still is not counted as stable or stalled. Since the stage has left
    // `waiting`, such a file is followed until it grows or another end of the wait is reached.
    if (static_cast<double>(size) <= w.min_size) {
        w.stall = 0;
        if (w.stage == Stage::waiting) {
            w.stage = Stage::rendering;
            w.stage_start = run_.clock().now();
            run_.log(QStringLiteral("🎬 开始写入文件... (大小: %1 KB)")
                         .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)));
        }
        return false;
    }
    if (w.stage == Stage::rendering) {
        w.stage = Stage::writing;
        w.stage_start = run_.clock().now();
        run_.log(QStringLiteral("💾 文件写入完成，等待稳定... (当前大小: %1 MB)").arg(mib(size, 2)));
    }
    ++w.stall;
    // The editor's window is searched only once the size has held for half a second, that is from
    // the second unchanged poll at 0.25 seconds.
    const bool settled = w.adaptive && w.stall_span() >= w.settled_after && editor_shows_finished();
    // With the defaults of 5 polls and 2 seconds, the fixed rule accepts at the fifth unchanged
    // poll. The adaptive rule without a sign from the editor accepts at 10 seconds, which is 40
    // polls of 0.25.
    if (!settled &&
        !(w.adaptive ? w.stall_span() >= w.stable_count * w.interval : w.stall >= w.stable_count))
        return false;
    // Records the wait actually needed next to its upper bound, for example 0.50 of 10.00 seconds.
    if (w.adaptive)
        w.paced.note(
            QStringLiteral("⏱️ 等待视频文件稳定：%1秒后就绪（上限 %2秒）")
                .arg(QString::number(w.stall_span(), 'f', 2),
                     QString::number(w.stable_count * w.interval, 'f', 2))
                .toStdString());
    w.stage = Stage::done;
    const int total = run_.elapsed_seconds(w.start);
    run_.log(QStringLiteral("✅ 渲染完成！文件大小: %1 MB").arg(mib(size, 2)),
             QStringLiteral("success"));
    run_.log(QStringLiteral("⏱️ 总耗时: %1分%2秒 (%3秒)")
                 .arg(total / 60)
                 .arg(total % 60)
                 .arg(total));
    run_.log(QStringLiteral("📊 各阶段耗时: 加载等待 %1秒 | 写入稳定 %2秒")
                 .arg(static_cast<int>(kestrum::duration_to_seconds(w.stage_start - w.start)))
                 .arg(num(w.stall_span())),
             QStringLiteral("debug"));
    run_.update_status(QStringLiteral("渲染完成"));
    return true;
}

// No video yet, but its folder: the editor's temporary files show a render.
void RenderMonitor::follow_temporary_files(Watch& w, const fs::path& folder) {
    int count = 0;
    // Only direct entries of the folder are seen, and the endings are compared with their letter
    // case.
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        for (const char* ending : {".tmp", ".temp", ".cache", ".partial"}) {
            const std::string_view e(ending);
            if (name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
                ++count;
                // One matching ending is enough; the count is of entries, not of matches.
                break;
            }
        }
    }
    // The folder alone proves nothing: the stage stays `waiting`, and the draft-load time-out can
    // still end the wait.
    if (count == 0) return;
    if (w.stage == Watch::Stage::waiting) {
        w.stage = Watch::Stage::rendering;
        w.stage_start = run_.clock().now();
        run_.log(
            QStringLiteral("🎬 检测到渲染临时文件 (%1 个) (等待 %2秒)").arg(count).arg(w.elapsed));
    }
    if (w.elapsed - w.last_log_time >= 60) {
        run_.log(QStringLiteral("⏳ 渲染中... 临时文件: %1 个 | 已用时 %2分%3秒")
                     .arg(count)
                     .arg(w.m)
                     .arg(w.s),
                 QStringLiteral("debug"));
        w.last_log_time = w.elapsed;
    }
    // Temporary files count as activity, so unchanged polls counted earlier do not add up to a
    // stall.
    w.stall = 0;
}

// Nothing of the export has appeared within the draft-load time-out.
bool RenderMonitor::draft_load_timed_out(Watch& w) {
    // Once any output has been noticed the stage is no longer `waiting`, and this limit cannot end
    // the wait any more.
    if (w.stage != Watch::Stage::waiting || run_.clock().seconds_since(w.start) < w.load_timeout)
        return false;
    run_.log(QStringLiteral("⏰ 草稿加载超时（%1秒内未出现输出文件）").arg(num(w.load_timeout)),
             QStringLiteral("warning"));
    run_.update_status(QStringLiteral("超时"));
    run_.log(QStringLiteral("⚠️ 未生成任何视频文件"), QStringLiteral("error"));
    return true;
}

// The file has not changed for longer than the stall threshold: a complete
// file counts as rendered (true); otherwise the stall is reported and the
// wait goes on.
bool RenderMonitor::stalled_but_complete(Watch& w) {
    // With the defaults a file is accepted after 10 seconds, well before the threshold of 60. A
    // stable count of 40 at 2 seconds would need 80, so this rule comes first, at the 31st
    // unchanged poll (62 seconds).
    if (!((w.stage == Watch::Stage::rendering || w.stage == Watch::Stage::writing) && w.stall > 0 &&
          w.stall_span() > w.stall_threshold))
        return false;
    // The dialog is closed before the file is judged, so this happens whether the file is accepted
    // or the wait goes on.
    DialogCloser(run_).close_export_complete_dialog();
    std::error_code ec;
    const bool exists = fs::is_regular_file(w.target_file, ec);
    const std::uintmax_t size = exists ? fs::file_size(w.target_file, ec) : 0;
    if (exists && !ec && static_cast<double>(size) > w.min_size) {
        const int total = run_.elapsed_seconds(w.start);
        run_.log(QStringLiteral("✅ 文件已存在 (%1 MB)，视为渲染完成").arg(mib(size, 1)),
                 QStringLiteral("success"));
        run_.log(QStringLiteral("⏱️ 总耗时: %1分%2秒").arg(total / 60).arg(total % 60));
        return true;
    }
    run_.log(
        QStringLiteral("⚠️ 渲染可能卡死（%1秒无变化）").arg(num(w.stall_span())),
        QStringLiteral("warning"));
    if (exists && !ec)
        run_.log(QStringLiteral("📊 当前文件大小: %1 MB").arg(mib(size, 1)),
                 QStringLiteral("debug"));
    else
        run_.log(QStringLiteral("📊 文件不存在"), QStringLiteral("debug"));
    // Starts the count again, so the next warning needs another full threshold of unchanged polls.
    w.stall = 0;
    return false;
}

// Every ten minutes a line and a status with the time waited; every minute
// of waiting for the draft a debug line.
void RenderMonitor::mark_waiting_time(Watch& w) {
    const int elapsed = w.elapsed;
    // With polls shorter than a second, a mark falls due once per second.
    const bool new_second = !w.adaptive || elapsed != w.last_mark_second;
    w.last_mark_second = elapsed;
    if (new_second && elapsed > 0 && elapsed % 600 == 0) {
        // At 4200 seconds this gives 1 hour and (4200 % 3600) / 60 = 10 minutes, shown as 1h10m in
        // the status.
        const int hours = elapsed / 3600, minutes = (elapsed % 3600) / 60;
        if (hours > 0) {
            run_.log(QStringLiteral("⏳ 已等待 %1小时%2分%3秒，仍在渲染中...")
                         .arg(hours)
                         .arg(minutes)
                         .arg(w.s));
            run_.update_status(QStringLiteral("已等待 %1h%2m").arg(hours).arg(minutes));
        } else {
            run_.log(QStringLiteral("⏳ 已等待 %1分%2秒，仍在渲染中...").arg(minutes).arg(w.s));
            run_.update_status(QStringLiteral("已等待 %1m").arg(minutes));
        }
    }
    // A progress line written earlier in the same poll has set last_log_time to this second, and
    // the minute mark is then left out.
    if (elapsed > 0 && elapsed % 60 == 0 && elapsed != w.last_log_time) {
        if (w.stage == Watch::Stage::waiting)
            run_.log(QStringLiteral("⏳ 等待中... %1分%2秒").arg(w.m).arg(w.s),
                     QStringLiteral("debug"));
        // Moved on in the later stages too, where no line is written: after the mark at 60 the
        // next timed size line is due at 90.
        w.last_log_time = elapsed;
    }
}

// The longest wait has passed: a file of a video's size counts, with a
// warning that it may be incomplete.
bool RenderMonitor::end_after_longest_wait(Watch& w) {
    const int total = run_.elapsed_seconds(w.start);
    run_.log(QStringLiteral("⏰ 渲染超时（%1小时，实际等待 %2分%3秒）")
                 .arg(num(w.timeout_hours))
                 .arg(total / 60)
                 .arg(total % 60),
             QStringLiteral("warning"));
    run_.update_status(QStringLiteral("超时"));
    std::error_code ec;
    // The last sleep may have passed without another search. If no candidate was found before,
    // this still notices the fallback path when its file appeared in that time.
    if (fs::is_regular_file(w.target_file, ec)) {
        const std::uintmax_t size = fs::file_size(w.target_file, ec);
        if (!ec && static_cast<double>(size) > w.min_size) {
            run_.log(QStringLiteral("⚠️ 有部分文件 (%1 MB)，可能渲染未完成")
                         .arg(mib(size, 1)),
                     QStringLiteral("warning"));
            run_.log(QStringLiteral("📊 文件大小: %1 MB | 最小要求: %2 MB")
                         .arg(mib(size, 1), QString::number(w.min_size / 1048576.0, 'f', 1)),
                     QStringLiteral("debug"));
            DialogCloser(run_).close_export_complete_dialog();
            return true;
        }
        run_.log(QStringLiteral("⚠️ 文件过小 (%1 KB)，视为无效")
                     .arg(QString::number(static_cast<double>(size) / 1024.0, 'f', 1)),
                 QStringLiteral("warning"));
        return false;
    }
    run_.log(QStringLiteral("⚠️ 未生成任何视频文件"), QStringLiteral("error"));
    return false;
}

// False also means "cannot tell": without automation or without the main window the caller goes on
// to the slower rule based on unchanged size alone.
bool RenderMonitor::editor_shows_finished() {
    const auto& automation = run_.context().automation;
    if (!automation) return false;
    namespace keys = kestrum::profile_keys;
    const kestrum::Selector& main = run_.profile().at(keys::main_window);
    const kestrum::Selector& dialog = run_.profile().at(keys::export_dialog);
    // Both selectors must have a type in the profile, as it is dereferenced here and below without
    // a test.
    const Control window =
        Control::desktop(automation).find_by_name(*main.type, main.text, main.depth_or(1));
    Control copy = window;
    if (!copy.exists()) return false;
    // The export dialog is searched for inside the main window; its absence is what counts as
    // finished. The window has to be found first, because a missing window would show no dialog
    // either.
    return !window.find_by_name(*dialog.type, dialog.text, dialog.depth_or(1)).exists();
}

}  // namespace tavrel
