/*
 * Walks the draft names once, looks for a valid video of each in the output folder and turns the
 * answer into a row callback and log lines. When a run is given, its job states are first put in a
 * hash by name, and they decide how a hit or a miss is worded. Stopped drafts without a video are
 * held back during the loop and logged together after it, ahead of the closing count.
 */
#include "output_check.hpp"

#include <QHash>
#include <algorithm>
#include <optional>
#include <system_error>

#include "run_services.hpp"
#include "settings_file.hpp"
#include "video_files.hpp"

namespace fs = std::filesystem;

namespace tavrel {

int check_output_files(const QString& output_folder, const QStringList& names, const LogLine& log,
                       UiPrompts& prompts, const std::function<void(int, bool)>& row,
                       const RunQueue* run) {
    const QString output = output_folder.trimmed();
    const fs::path root = to_path(output);
    std::error_code ec;
    // With the error_code overload a missing or unreadable path gives false instead of throwing,
    // so it ends in the same box. The -1 keeps this case apart from 0, which means the folder was
    // checked and nothing was found.
    if (output.isEmpty() || !fs::is_directory(root, ec)) {
        prompts.error(QStringLiteral("目录错误"), QStringLiteral("导出文件夹无效"));
        return -1;
    }
    const QString title_line = QString(50, QLatin1Char('='));
    log(title_line, QStringLiteral("title"));
    log(QStringLiteral("🔍 开始检测视频文件"), QStringLiteral("title"));
    int found = 0, total = 0;
    QStringList stopped;
    // Each draft's state in the run, looked up once per listed draft.
    QHash<QString, JobState> states;
    // insert() replaces, so a name that occurs twice in the queue ends with the state of its later
    // job.
    if (run)
        for (const Job& j : run->jobs) states.insert(j.name, j.state);
    const auto state_in_run = [&states](const QString& name) -> std::optional<JobState> {
        const auto it = states.constFind(name);
        if (it == states.cend()) return std::nullopt;
        return it.value();
    };
    for (int i = 0; i < names.size(); ++i) {
        const QString& name = names[i];
        const QString safe = safe_filename(name);
        const std::vector<fs::path> candidates =
            video_candidates(root, name, safe, CandidateOrder::output_check);
        const std::optional<JobState> state = state_in_run(name);
        if (auto video = first_valid_video(candidates)) {
            if (row) row(i, true);
            // An empty optional equals neither state, so without a run, or for a draft outside it,
            // this is false and the video counts as a plain success.
            const bool earlier = state == JobState::failed || state == JobState::stopped;
            // The four texts go in through one arg() call, so a "%2" inside a draft name is not
            // taken for a placeholder.
            log(QStringLiteral("  ✅ %1 -> %2 (大小: %3 MB)%4")
                    .arg(name, from_path(video->first), mib(video->second, 2),
                         earlier ? QStringLiteral("（本次未导出成功，这是之前的输出）") : QString()),
                earlier ? QStringLiteral("warning") : QStringLiteral("success"));
            ++found;
        } else if (state == JobState::stopped) {
            if (row) row(i, false);
            stopped << name;
        } else {
            if (row) row(i, false);
            // The message quotes two candidates, so a shorter list must not be indexed here.
            if (candidates.size() >= 2)
                log(QStringLiteral("  ❌ %1 未找到 (检查: %2\n      %3 等)")
                        .arg(name, from_path(candidates[0]), from_path(candidates[1])),
                    QStringLiteral("error"));
            else
                log(QStringLiteral("  ❌ %1 未找到 (名称不能用作导出目录中的文件名)").arg(name),
                    QStringLiteral("error"));
        }
        ++total;
    }
    if (!stopped.isEmpty()) {
        // With 7 stopped drafts the line says 7, names the first 5 and ends in "等"; with 5 or
        // fewer it names them all.
        const int shown = std::min<int>(stopped.size(), 5);
        log(QStringLiteral("  ⏹️ 任务停止，%1 个草稿未导出：%2%3")
                .arg(stopped.size())
                .arg(stopped.mid(0, shown).join(QStringLiteral("、")),
                     stopped.size() > shown ? QStringLiteral(" 等") : QString()),
            QStringLiteral("warning"));
    }
    log(QStringLiteral("📊 检测完成，找到 %1/%2 个有效视频").arg(found).arg(total),
        found > 0 ? QStringLiteral("success") : QStringLiteral("error"));
    log(title_line, QStringLiteral("title"));
    return found;
}

}  // namespace tavrel
