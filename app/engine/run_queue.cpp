/*
 * Holds the model of one export run and turns it into JSON and back, so that a run can be resumed
 * from disk. One table of states feeds the display text, the stored key and the way back from key
 * to state. to_json writes times and sizes that are not set as null, and from_json reads them back
 * as not set, throwing std::runtime_error for data it does not accept. QueueStore puts that pair
 * on disk: a failed load moves the bad file aside, and if the move fails, the same store object
 * refuses to save over it.
 */
#include "run_queue.hpp"

#include <array>
#include <system_error>

namespace fs = std::filesystem;

namespace tavrel {
namespace {

struct StateName {
    JobState state;
    const char* key;
    const char* text;
};
// Each state needs a row here. Without one, state_key gives an empty text, to_json stores that,
// and from_json then rejects the whole queue as having an unknown job state.
constexpr std::array<StateName, 6> kStates = {{
    {JobState::waiting, "waiting", "等待"},
    {JobState::exporting, "exporting", "导出中"},
    {JobState::exported, "exported", "成功"},
    {JobState::failed, "failed", "失败"},
    {JobState::skipped, "skipped", "跳过"},
    {JobState::stopped, "stopped", "已停止"},
}};

Json time_json(const std::optional<QDateTime>& t) {
    if (!t) return nullptr;
    return iso_time(*t).toStdString();
}

// A missing key and a null both mean "not set". Text that does not parse as a time throws instead,
// so a damaged time is not mistaken for an absent one.
std::optional<QDateTime> time_from(const Json& j, const char* key) {
    if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
    const QDateTime t = QDateTime::fromString(QString::fromStdString(j.at(key).get<std::string>()),
                                              Qt::ISODate);
    if (!t.isValid()) throw std::runtime_error(std::string("bad time in ") + key);
    return t;
}

QString text_of(const Json& j, const char* key) {
    if (!j.contains(key) || j.at(key).is_null()) return {};
    return QString::fromStdString(j.at(key).get<std::string>());
}

}  // namespace

QString state_text(JobState state) {
    for (const auto& s : kStates)
        if (s.state == state) return QString::fromUtf8(s.text);
    return {};
}

QString state_key(JobState state) {
    for (const auto& s : kStates)
        if (s.state == state) return QString::fromLatin1(s.key);
    return {};
}

// The match is exact, including case: "failed" is found, "Failed" gives nothing and makes
// from_json throw.
std::optional<JobState> state_from_key(const QString& key) {
    for (const auto& s : kStates)
        if (key == QLatin1String(s.key)) return s.state;
    return std::nullopt;
}

QString iso_time(const QDateTime& t) {
    // Qt writes the offset in ISO format only for a time with a fixed offset, not for a plain
    // local time. The conversion keeps the same moment and clock reading and makes the offset
    // appear.
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

RunQueue RunQueue::of(const QStringList& drafts) {
    RunQueue q;
    int position = 0;
    for (const QString& name : drafts) {
        Job job;
        job.name = name;
        // Raised before use, so the first draft gets position 1.
        job.position = ++position;
        q.jobs.push_back(job);
    }
    return q;
}

RunTotals RunQueue::totals() const {
    RunTotals t;
    for (const Job& j : jobs) {
        ++t.drafts;
        // There is no default branch, so a compiler can warn when a new state is not counted here.
        switch (j.state) {
            case JobState::waiting: ++t.waiting; break;
            case JobState::exporting: ++t.exporting; break;
            case JobState::exported: ++t.exported; break;
            case JobState::failed: ++t.failed; break;
            case JobState::skipped: ++t.skipped; break;
            case JobState::stopped: ++t.stopped; break;
        }
        // Time is summed whatever the state, so the seconds spent on failed drafts count too.
        t.editor_seconds += j.editor_seconds;
        t.render_seconds += j.render_seconds;
        if (j.output_size) t.output_bytes += *j.output_size;
    }
    return t;
}

QStringList RunQueue::names_in(JobState state) const {
    QStringList out;
    for (const Job& j : jobs)
        if (j.state == state) out << j.name;
    return out;
}

Json RunQueue::to_json() const {
    Json out = Json::object();
    out["format"] = "tavrel-run-queue";
    out["format_version"] = 1;
    out["run_id"] = run_id.toStdString();
    // `started` is a plain QDateTime, not an optional. An invalid one stands for "not started" and
    // is stored as null.
    out["started"] = time_json(started.isValid() ? std::optional<QDateTime>(started) : std::nullopt);
    out["ended"] = time_json(ended);
    out["finished"] = finished;
    out["stopped"] = stopped;
    out["drafts_root"] = drafts_root.toStdString();
    out["output_folder"] = output_folder.toStdString();
    out["resolution"] = resolution.toStdString();
    out["framerate"] = framerate.toStdString();
    Json list = Json::array();
    for (const Job& j : jobs) {
        Json o = Json::object();
        o["position"] = j.position;
        o["name"] = j.name.toStdString();
        o["state"] = state_key(j.state).toStdString();
        o["message"] = j.message.toStdString();
        o["started"] = time_json(j.started);
        o["ended"] = time_json(j.ended);
        o["output_path"] = j.output_path.toStdString();
        // Null means the size is not known, which stays distinct from a known size of 0.
        o["output_size"] = j.output_size ? Json(*j.output_size) : Json(nullptr);
        o["editor_seconds"] = j.editor_seconds;
        o["render_seconds"] = j.render_seconds;
        o["attempts"] = j.attempts;
        list.push_back(std::move(o));
    }
    out["jobs"] = std::move(list);
    return out;
}

// States come back exactly as stored: a job saved as exporting is still exporting after loading,
// and the caller decides what that means for a resumed run.
RunQueue RunQueue::from_json(const Json& j) {
    try {
        if (!j.is_object() || j.value("format", std::string()) != "tavrel-run-queue")
            throw std::runtime_error("not a run queue of Tavrel");
        if (j.at("format_version").get<int>() != 1)
            throw std::runtime_error("unknown queue format version");
        RunQueue q;
        q.run_id = text_of(j, "run_id");
        if (auto t = time_from(j, "started")) q.started = *t;
        q.ended = time_from(j, "ended");
        // at() throws when the key is missing, so both flags are required, unlike the texts and
        // times around them.
        q.finished = j.at("finished").get<bool>();
        q.stopped = j.at("stopped").get<bool>();
        q.drafts_root = text_of(j, "drafts_root");
        q.output_folder = text_of(j, "output_folder");
        q.resolution = text_of(j, "resolution");
        q.framerate = text_of(j, "framerate");
        const Json& list = j.at("jobs");
        if (!list.is_array()) throw std::runtime_error("jobs is not a list");
        for (const Json& o : list) {
            Job job;
            job.position = o.at("position").get<int>();
            job.name = text_of(o, "name");
            if (job.name.isEmpty()) throw std::runtime_error("a job without a name");
            const auto state = state_from_key(text_of(o, "state"));
            if (!state) throw std::runtime_error("unknown job state");
            job.state = *state;
            job.message = text_of(o, "message");
            job.started = time_from(o, "started");
            job.ended = time_from(o, "ended");
            job.output_path = text_of(o, "output_path");
            if (o.contains("output_size") && !o.at("output_size").is_null())
                job.output_size = o.at("output_size").get<std::uint64_t>();
            // The default stands in only for a missing key. A null or a text here is a type error
            // and rejects the queue.
            job.editor_seconds = o.value("editor_seconds", 0.0);
            job.render_seconds = o.value("render_seconds", 0.0);
            job.attempts = o.value("attempts", 0);
            q.jobs.push_back(job);
        }
        return q;
    } catch (const nlohmann::json::exception& e) {
        // The JSON library's exceptions do not derive from std::runtime_error. They are rethrown
        // as one so that callers have a single type to catch; the errors thrown above pass through
        // unchanged.
        throw std::runtime_error(e.what());
    }
}

void QueueStore::save(const RunQueue& queue) const {
    if (blocked_)
        throw std::runtime_error("the unreadable queue file could not be moved aside: " +
                                 file_.string());
    write_json_file(file_, queue.to_json());
}

std::optional<RunQueue> QueueStore::load() const {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone counts as an
    // existing file and goes on to the read below.
    if (!fs::exists(fs::symlink_status(file_, ec))) return std::nullopt;
    try {
        return RunQueue::from_json(read_json_file(file_));
    } catch (const std::exception& e) {
        // Kept aside under a name of its own, never dropped.
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // The new name stays in the same folder, so the rename need not cross file systems, and
        // the milliseconds in the stamp keep files set aside one after another apart.
        fs::path aside = file_;
        aside += ".corrupt-" + stamp.toStdString();
        std::error_code mv;
        fs::rename(file_, aside, mv);
        // Nothing here clears the flag again, so this store object goes on refusing to save. It is
        // mutable because load() is const.
        if (mv) blocked_ = true;
        const QString where = mv ? from_path(file_) : from_path(aside);
        // Both the message and kept_as() name the place where the file really is: the new name
        // after a move, the old one when the move failed.
        throw QueueFileCorrupt(
            QStringLiteral("运行队列文件无法读取（%1），已保留为：%2")
                .arg(QString::fromUtf8(e.what()), where)
                .toStdString(),
            mv ? file_ : aside);
    }
}

}  // namespace tavrel
