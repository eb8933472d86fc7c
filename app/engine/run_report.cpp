/*
 * Turns a run queue into a JSON or CSV report, the file's ending choosing which, and manages the
 * per-run logs and reports in the log folder. Both formats take their sums from RunQueue::totals()
 * and round seconds to milliseconds. report_path_problem checks a path and returns a message for
 * the user, while write_report throws on an unknown ending. Run ids tie the log folder together:
 * run_id_for builds them, log_file and report_file add the endings, and rotate strips those
 * endings to group a run's files and drop the oldest runs.
 */
#include "run_report.hpp"

#include <string_view>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "config_paths.hpp"
#include "tavrel_version.hpp"

namespace fs = std::filesystem;

namespace tavrel {
namespace {

Json time_or_null(const std::optional<QDateTime>& t) {
    return t ? Json(iso_time(*t).toStdString()) : Json(nullptr);
}

// Rounds to milliseconds: 12.34567 becomes 12.346.
double rounded(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

std::string csv_field(const QString& text) {
    std::string s = text.toStdString();
    // A spreadsheet program would run a cell starting like a formula: such
    // a text (a draft's name, a message) gets a leading apostrophe, which
    // spreadsheets show as text.
    if (!s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos)
        s.insert(s.begin(), '\'');
    // Quoting comes after the apostrophe, which therefore lands inside the quotes. For example
    // =a,"b" first becomes '=a,"b" and then "'=a,""b""", with each inner quote doubled.
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string csv_row(const QStringList& fields) {
    std::string out;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    // CSV rows end in CR LF on every platform.
    return out + "\r\n";
}

QString seconds_text(double s) {
    // Three decimals and a point whatever the locale, so 2.5 gives "2.500" and a decimal comma
    // cannot split the column.
    return QString::number(rounded(s), 'f', 3);
}

}  // namespace

std::optional<ReportFormat> report_format_of(const fs::path& file) {
    // suffix() is the part after the last dot, and case does not matter: "a.report.JSON" counts as
    // json.
    const QString ext = QFileInfo(from_path(file)).suffix().toLower();
    if (ext == QLatin1String("json")) return ReportFormat::json;
    if (ext == QLatin1String("csv")) return ReportFormat::csv;
    return std::nullopt;
}

Json report_json(const RunQueue& q) {
    const RunTotals t = q.totals();
    Json out = Json::object();
    out["tavrel_version"] = tavrel_version().toStdString();
    out["run_id"] = q.run_id.toStdString();
    out["started"] = time_or_null(q.started.isValid() ? std::optional<QDateTime>(q.started)
                                                      : std::nullopt);
    out["ended"] = time_or_null(q.ended);
    out["finished"] = q.finished;
    out["stopped"] = q.stopped;
    out["drafts_root"] = q.drafts_root.toStdString();
    out["output_folder"] = q.output_folder.toStdString();
    out["resolution"] = q.resolution.toStdString();
    out["framerate"] = q.framerate.toStdString();
    Json totals = Json::object();
    totals["drafts"] = t.drafts;
    totals["exported"] = t.exported;
    totals["failed"] = t.failed;
    totals["skipped"] = t.skipped;
    totals["stopped"] = t.stopped;
    // A report can be written in the middle of a run, so a draft in progress is counted as waiting
    // and the five counts add up to `drafts`. With 2 exported, 1 exporting and 2 waiting, this
    // gives 3. The draft's own result still reads "exporting".
    totals["waiting"] = t.waiting + t.exporting;
    totals["output_bytes"] = t.output_bytes;
    // Rounded after adding, so a total may differ from the sum of the rows: two drafts of 0.0004 s
    // each show 0, their total 0.001.
    totals["editor_seconds"] = rounded(t.editor_seconds);
    totals["render_seconds"] = rounded(t.render_seconds);
    out["totals"] = std::move(totals);
    Json drafts = Json::array();
    for (const Job& j : q.jobs) {
        Json o = Json::object();
        o["position"] = j.position;
        o["name"] = j.name.toStdString();
        o["result"] = state_key(j.state).toStdString();
        o["message"] = j.message.toStdString();
        o["started"] = time_or_null(j.started);
        o["ended"] = time_or_null(j.ended);
        o["output_path"] = j.output_path.isEmpty() ? Json(nullptr) : Json(j.output_path.toStdString());
        o["output_size"] = j.output_size ? Json(*j.output_size) : Json(nullptr);
        o["editor_seconds"] = rounded(j.editor_seconds);
        o["render_seconds"] = rounded(j.render_seconds);
        o["attempts"] = j.attempts;
        drafts.push_back(std::move(o));
    }
    out["drafts"] = std::move(drafts);
    return out;
}

std::string report_csv(const RunQueue& q) {
    // The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding; without it,
    // Chinese names may be shown garbled.
    std::string out = "\xEF\xBB\xBF";
    // The header, the draft rows and the closing row each have these eleven columns in this order.
    // A new column must be added to all three.
    out += csv_row({QStringLiteral("position"), QStringLiteral("name"), QStringLiteral("result"),
                    QStringLiteral("message"), QStringLiteral("started"), QStringLiteral("ended"),
                    QStringLiteral("output_path"), QStringLiteral("output_size"),
                    QStringLiteral("editor_seconds"), QStringLiteral("render_seconds"),
                    QStringLiteral("attempts")});
    for (const Job& j : q.jobs) {
        out += csv_row({QString::number(j.position), j.name, state_key(j.state), j.message,
                        j.started ? iso_time(*j.started) : QString(),
                        j.ended ? iso_time(*j.ended) : QString(), j.output_path,
                        j.output_size ? QString::number(*j.output_size) : QString(),
                        seconds_text(j.editor_seconds), seconds_text(j.render_seconds),
                        QString::number(j.attempts)});
    }
    const RunTotals t = q.totals();
    // The sums reuse the draft columns: the counts stand under result, the number of drafts under
    // message, the output folder under output_path. The empty position tells this row from a draft
    // that is itself named TOTAL.
    out += csv_row({QString(), QStringLiteral("TOTAL"),
                    QStringLiteral("exported=%1 failed=%2 skipped=%3 stopped=%4 waiting=%5")
                        .arg(t.exported)
                        .arg(t.failed)
                        .arg(t.skipped)
                        .arg(t.stopped)
                        .arg(t.waiting + t.exporting),
                    QStringLiteral("drafts=%1").arg(t.drafts),
                    q.started.isValid() ? iso_time(q.started) : QString(),
                    q.ended ? iso_time(*q.ended) : QString(), q.output_folder,
                    QString::number(t.output_bytes), seconds_text(t.editor_seconds),
                    seconds_text(t.render_seconds), QString()});
    return out;
}

// An unknown ending throws before anything is written.
void write_report(const fs::path& file, const RunQueue& queue) {
    const auto format = report_format_of(file);
    if (!format) throw std::runtime_error("the report must end in .json or .csv: " + file.string());
    if (*format == ReportFormat::json)
        write_json_file(file, report_json(queue));
    else
        write_text_file(file, report_csv(queue));
}

// An empty result means no problem was found. The cheap checks on the path come first, the write
// probe of the folder last.
QString report_path_problem(const fs::path& file) {
    if (!report_format_of(file))
        return QStringLiteral("报告文件须以 .json 或 .csv 结尾：%1").arg(from_path(file));
    // A bare "run.csv" has no parent path; made absolute first, it yields the current folder.
    const fs::path folder = fs::absolute(file).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return QStringLiteral("报告文件的文件夹不存在：%1").arg(from_path(folder));
    if (fs::is_directory(file, ec))
        return QStringLiteral("报告路径是一个文件夹：%1").arg(from_path(file));
    // An empty answer means the folder can be written to; otherwise the text becomes the reason in
    // the message.
    const std::string probe = check_writable(folder);
    if (!probe.empty())
        return QStringLiteral("报告文件无法写入：%1（%2）")
            .arg(from_path(file), QString::fromStdString(probe));
    return {};
}

fs::path RunLogFolder::log_file(const QString& run_id) const {
    return dir_ / to_path(run_id + QStringLiteral(".log"));
}

fs::path RunLogFolder::report_file(const QString& run_id) const {
    return dir_ / to_path(run_id + QStringLiteral(".report.json"));
}

// Counts runs, not files: a log and a report with the same id are one run and go together.
void RunLogFolder::rotate(int keep) const {
    std::error_code ec;
    std::map<std::string, std::vector<fs::path>> runs;  // run id -> its files
    // Errors end the loop instead of throwing. A folder that cannot be opened leaves `runs` empty,
    // so nothing is removed.
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("tavrel-", 0) != 0) continue;
        std::string id;
        for (const char* ending : {".report.json", ".log"}) {
            const std::string e(ending);
            // The name must be longer than the ending. "tavrel-x.log" and "tavrel-x.report.json"
            // both give the id "tavrel-x".
            if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0) {
                id = name.substr(0, name.size() - e.size());
                break;
            }
        }
        // Files with other endings, and folders, are neither counted nor removed.
        if (id.empty() || !it->is_regular_file(ec)) continue;
        runs[id].push_back(it->path());
    }
    if (static_cast<int>(runs.size()) <= keep) return;
    // With 12 runs and `keep` at 10, the first 2 in the map go.
    int to_drop = static_cast<int>(runs.size()) - keep;
    for (auto& [id, files] : runs) {  // oldest first: ids sort by time
        if (to_drop-- <= 0) break;
        // A file that cannot be removed is passed over and found again by the next call.
        for (const fs::path& f : files) fs::remove(f, ec);
    }
}

QString run_id_for(const QDateTime& t) {
    // Fixed-width fields from year to second make text order equal time order, which rotate relies
    // on to find the oldest. The prefix must match the one it looks for.
    return QStringLiteral("tavrel-") + t.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

}  // namespace tavrel
