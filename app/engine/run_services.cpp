/*
 * Passes a run's log lines, status texts, settings and times between the engine and the shared
 * context. Lines go out through the observer, and the last warning or error is kept on the way for
 * a job's message. Settings are checked for their type before use, and times come from the
 * context's clock, so whoever supplies that clock decides them.
 */
#include "run_services.hpp"

namespace tavrel {

RunServices::RunServices(RunContext context) : ctx_(std::move(context)) {}

void RunServices::log(const QString& msg, const QString& tag) {
    // Other tags leave the remembered problem alone, so a later debug line does not hide the error
    // before it.
    if (tag == QLatin1String("error") || tag == QLatin1String("warning")) last_problem_ = msg;
    ctx_.observer->log(msg, tag);
}

void RunServices::update_status(const QString& msg) {
    ctx_.observer->status(msg);
}

double RunServices::setting(const std::string& key, double fallback) {
    const Json v = ctx_.settings->value(key);
    return v.is_number() ? v.get<double>() : fallback;
}

bool RunServices::setting_flag(const std::string& key, bool fallback) {
    const Json v = ctx_.settings->value(key);
    if (v.is_boolean()) return v.get<bool>();
    // Numbers serve as flags too: 0 is false, 1 or 0.5 is true. Text or null gives the fallback.
    if (v.is_number()) return v.get<double>() != 0;
    return fallback;
}

kestrum::Pacing RunServices::pacing() {
    // A fixed pacing wins, so a setting changed during a run has no effect on it.
    if (pacing_) return *pacing_;
    std::string text = ctx_.settings->pacing_choice().toStdString();
    if (text.empty()) {
        const Json stored = ctx_.settings->value("pacing");
        if (stored.is_string()) text = stored.get<std::string>();
    }
    return kestrum::pacing_from_string(text).value_or(kestrum::Pacing::conservative);
}

kestrum::Pacer RunServices::pacer() {
    // The callback holds `this`, so it must not be called once these services are gone.
    return kestrum::Pacer(*ctx_.clock, pacing(), [this](kestrum::LogLevel, const std::string& m) {
        log(QString::fromStdString(m), QStringLiteral("debug"));
    });
}

bool RunServices::is_jianying_running() {
    return kestrum::automation::is_process_running(*ctx_.platform, "JianyingPro.exe",
                                                   std::chrono::seconds(5));
}

int RunServices::elapsed_seconds(kestrum::Clock::time_point since) const {
    return static_cast<int>(ctx_.clock->seconds_since(since));
}

QDateTime RunServices::wall_date_time() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        ctx_.clock->wall_now().time_since_epoch())
                        .count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

QString RunServices::wall_time(const char* format) const {
    return wall_date_time().toString(QString::fromLatin1(format));
}

QString mib(std::uintmax_t bytes, int decimals) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', decimals);
}

QString num(double v) {
    // Trailing zeros are dropped: 60.0 becomes "60".
    return QString::number(v, 'g', 12);
}

}  // namespace tavrel
