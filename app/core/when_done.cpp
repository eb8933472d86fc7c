/*
 * Carries out what follows a run and words its log lines. In when_done_without_window, "notify"
 * becomes a log line, a power action goes on to the platform only if the command line gave it, and
 * other actions do nothing.
 */
#include "when_done.hpp"

namespace tavrel {

using PowerAction = kestrum::automation::Platform::PowerAction;

QString run_summary(const RunTotals& t) {
    return QStringLiteral("导出结束：成功 %1，失败 %2，跳过 %3")
        .arg(t.exported)
        .arg(t.failed)
        .arg(t.skipped);
}

bool is_power_action(const QString& action) {
    return action == QLatin1String("shutdown") || action == QLatin1String("sleep");
}

// Whatever is not "shutdown" reads as sleep, so callers check with is_power_action first.
QString power_action_word(const QString& action) {
    return action == QLatin1String("shutdown") ? QStringLiteral("关机") : QStringLiteral("睡眠");
}

bool refuse_saved_power_action(const QString& action, bool from_command_line, const LogLine& log) {
    if (from_command_line) return false;
    log(QStringLiteral("⚠️ "
                       "无人值守运行不执行保存的完成后操作“%1”；需要时请在命令行给出 "
                       "--when-done %2")
            .arg(power_action_word(action), action),
        QStringLiteral("warning"));
    return true;
}

void announce_power_action(const QString& action, const LogLine& log) {
    log(QStringLiteral("⏻ 导出结束，将%1").arg(power_action_word(action)),
        QStringLiteral("warning"));
}

void power_off_logged(const QString& action, kestrum::automation::Platform& platform,
                      const LogLine& log) {
    // The run is already over here, so a std::exception from the platform ends as a log line and
    // goes no further.
    try {
        platform.power_off(action == QLatin1String("shutdown") ? PowerAction::shutdown
                                                               : PowerAction::sleep);
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 无法%1：%2")
                .arg(power_action_word(action), QString::fromUtf8(e.what())),
            QStringLiteral("error"));
    }
}

void when_done_without_window(const QString& action, bool from_command_line,
                              const RunTotals& totals, kestrum::automation::Platform& platform,
                              const LogLine& log) {
    if (action == QLatin1String("notify")) {
        log(QStringLiteral("⚠️ 此系统没有桌面通知：%1").arg(run_summary(totals)),
            QStringLiteral("warning"));
        return;
    }
    // The order matters: for "nothing" or "quit" the first test already returns, so no refusal of
    // a power action is logged for them.
    if (!is_power_action(action) || refuse_saved_power_action(action, from_command_line, log))
        return;
    log(QStringLiteral("⏻ 导出结束，将%1").arg(power_action_word(action)),
        QStringLiteral("warning"));
    power_off_logged(action, platform, log);
}

}  // namespace tavrel
