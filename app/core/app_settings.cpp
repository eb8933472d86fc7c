/*
 * Turns the two settings files into typed values and writes one of them back. Reading goes through
 * read_json_file, and each usable member is copied into an optional or a plain field; a missing
 * file gives nothing instead of an error. Saving builds an object from five texts, writes it, and
 * reports the result both to the log and in a message box. The default folders come from the
 * environment and the home folder, and no state is kept between calls.
 */
#include "app_settings.hpp"

#include <QDir>
#include <QtGlobal>
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {
namespace {

// A stored value counts as empty when it is an empty text, null, false or zero.
bool is_empty_value(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string()) return value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return !value.get<bool>();
    // Numbers are compared as double, so 0, 0.0 and -0.0 are all empty, while the text "0" was
    // already kept by the string test above.
    if (value.is_number()) return value.get<double>() == 0.0;
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

QString as_text(const Json& value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    // Other types become their JSON text, so a frame rate stored as the number 30 reads the same
    // as one stored as "30".
    return QString::fromStdString(value.dump());
}

}  // namespace

QString drafts_root_under(const QString& local_app_data) {
    const QString tail = QStringLiteral("JianyingPro\\User Data\\Projects\\com.lveditor.draft");
    // A Windows path, whichever separators it was given with.
    QString base = local_app_data.trimmed().replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Trailing separators go before the join adds its own: "D:/Data//" has become "D:\Data\\" by
    // now and leaves the loop as "D:\Data".
    while (base.size() > 1 && (base.endsWith(QLatin1Char('\\')) || base.endsWith(QLatin1Char('/'))))
        base.chop(1);
    if (base.isEmpty())
        return QStringLiteral("C:\\Users\\Administrator\\AppData\\Local\\") + tail;
    return base + QLatin1Char('\\') + tail;
}

QString default_drafts_root() {
    return drafts_root_under(qEnvironmentVariable("LOCALAPPDATA"));
}

QString default_export_folder() {
    return QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/Desktop"));
}

std::optional<AppConfig> read_app_config(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    const Json config = read_json_file(file);
    if (!config.is_object())
        throw std::runtime_error("app_config.json does not hold a JSON object");
    AppConfig out;
    // Pairs each key with the member it fills. A new setting needs an entry here besides its
    // struct member and its line in save_app_config.
    const std::pair<const char*, std::optional<QString> AppConfig::*> fields[] = {
        {"jianying_path", &AppConfig::jianying_path}, {"drafts_root", &AppConfig::drafts_root},
        {"export_folder", &AppConfig::export_folder}, {"resolution", &AppConfig::resolution},
        {"framerate", &AppConfig::framerate},
    };
    for (const auto& [key, member] : fields) {
        auto it = config.find(key);
        // A skipped member stays nullopt, so a caller can tell "not set" from a value and choose
        // its own default.
        if (it != config.end() && !is_empty_value(*it)) out.*member = as_text(*it);
    }
    return out;
}

bool save_app_config(const fs::path& file, const QString& jianying_path, const QString& drafts_root,
                     const QString& export_folder, const QString& resolution,
                     const QString& framerate, const LogLine& log, UiPrompts& prompts) {
    // The object starts empty: other keys of an existing file are not carried into what is
    // written.
    Json config = Json::object();
    config["jianying_path"] = jianying_path.trimmed().toStdString();
    config["drafts_root"] = drafts_root.trimmed().toStdString();
    config["export_folder"] = export_folder.trimmed().toStdString();
    config["resolution"] = resolution.toStdString();
    config["framerate"] = framerate.toStdString();
    try {
        write_json_file(file, config);
    } catch (const std::exception& e) {
        const QString message = QStringLiteral("保存配置失败：%1").arg(QString::fromUtf8(e.what()));
        log(message, QStringLiteral("error"));
        prompts.error(QStringLiteral("错误"), message);
        return false;
    }
    log(QStringLiteral("✅ 配置已保存"), QStringLiteral("success"));
    prompts.info(
        QStringLiteral("提示"),
        QStringLiteral("配置已保存到:\n%1").arg(QDir::toNativeSeparators(from_path(file))));
    return true;
}

std::optional<RunPreferences> read_run_preferences(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    const Json j = read_json_file(file);
    if (!j.is_object()) return std::nullopt;
    RunPreferences out;
    out.skip_existing = j.value("skip_existing", false);
    out.when_done = QString::fromStdString(j.value("when_done", std::string("nothing")));
    // A missing key gives 1, and numbers outside the range are pulled to its ends: 9 becomes 5, -2
    // becomes 0. A text stored here makes value() throw instead.
    out.draft_retries = std::clamp(j.value("draft_retries", 1), 0, 5);
    return out;
}

}  // namespace tavrel
