/*
 * Runs one command of the farm's queue tool and returns its exit code. The arguments are first
 * split into positionals, values and flags, then checked against what the command accepts, and
 * only then does the command's method run. That method reads the stored arguments, opens the
 * database when it first needs it, and writes results and complaints through the caller's output
 * functions. The text and JSON forms of the status are built by separate functions from the same
 * FarmStatus.
 */
#include "farm_cli.hpp"

#include <QDir>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

#include "draft_scan.hpp"
#include "draft_selection.hpp"
#include "farm_console.hpp"
#include "farm_queue.hpp"
#include "kestrum/draft_names.hpp"
#include "settings_file.hpp"
#include "tavrel_version.hpp"
#include "video_files.hpp"

namespace tavrel::farm {

namespace {
// Declared early because status_summary uses it before its definition. Both declarations must stay
// in the unnamed namespace of this namespace, or they would name two different functions.
std::string duration_text(double seconds);
}  // namespace

// Ends without a line break, so the caller decides what follows; status_text adds the break
// itself.
std::string status_summary(const FarmStatus& s) {
    std::ostringstream out;
    out << "任务：等待 " << s.queued << "，导出中 " << s.running << "，完成 " << s.done << "，失败 "
        << s.failed << "，已取消 " << s.cancelled << "\n";
    if (s.per_hour > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", s.per_hour);
        out << "速度：每小时 " << rate << " 个";
    } else {
        out << "速度：最近一小时没有完成的任务";
    }
    // The time left is optional and is left out of the line when there is no estimate.
    if (s.seconds_left) out << "，预计剩余 " << duration_text(*s.seconds_left);
    return out.str();
}

namespace {

// Shown by --help alone; a usage error just points to it. The options are also listed in
// kValueOptions and in the table in run(), so a new one has to be added in each place that
// concerns it.
const char* const kUsage =
    "用法 / usage: tavrel-farm COMMAND URL [OPTIONS]\n"
    "\n"
    "The export farm's queue in PostgreSQL: many PCs, each running a worker\n"
    "(tavrel --headless --farm URL), share one queue of drafts to export.\n"
    "URL is a PostgreSQL connection string without a password, e.g.\n"
    "postgresql://tavrel@server:5432/farm; the password comes from PGPASSWORD or\n"
    "a password file (pgpass), as with every PostgreSQL client.\n"
    "\n"
    "Commands:\n"
    "  init URL                  create the queue's tables, or migrate them\n"
    "  submit URL --drafts DIR --output DIR [--select FILE]\n"
    "         [--resolution 1080P] [--framerate 30fps] [--priority N]\n"
    "         [--attempts N] [--lease SECONDS]\n"
    "                            queue every draft of the shared drafts folder DIR\n"
    "                            (or those FILE names) for the shared output folder\n"
    "  status URL [--json] [--watch [SECONDS]]\n"
    "                            jobs by state, workers, throughput and time left;\n"
    "                            --watch shows it again until nothing is left to do\n"
    "  retry URL --failed        queue the failed jobs again\n"
    "  cancel URL JOB|--all      cancel one job, or every queued and running job\n"
    "  workers URL [--json]      the workers and what they do\n"
    "  prune URL --older-than AGE\n"
    "                            delete jobs that ended (done, failed, cancelled)\n"
    "                            more than AGE ago (30d, 12h, 45m, 90s), with\n"
    "                            their attempts\n"
    "\n"
    "Options: --help, --version.\n"
    "Exit codes: 0 done, 1 done but something is wrong (a draft not queued, failed\n"
    "jobs), 2 bad usage or the queue could not be used.\n";

// Option names are stored without their leading "--". A --watch with a number appears in both
// `flags` and `values`, without one just in `flags`.
struct Args {
    QStringList positional;
    std::map<QString, QString> values;
    QStringList flags;
};

// Options that take a value; everything else starting with "--" is a flag.
const QStringList kValueOptions = {"drafts",   "output",   "select", "resolution", "framerate",
                                   "priority", "attempts", "lease",  "older-than"};

std::string u8(const QString& s) {
    return s.toStdString();
}

// Rounds before choosing the unit, so 59.6 seconds becomes "1 分 0 秒" and not "60 秒". Larger units
// drop the rest: 3725 seconds gives "1 小时 2 分".
std::string duration_text(double seconds) {
    const long long s = std::llround(seconds);
    char buf[64];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%lld 小时 %lld 分", s / 3600, (s % 3600) / 60);
    else if (s >= 60)
        std::snprintf(buf, sizeof buf, "%lld 分 %lld 秒", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%lld 秒", s);
    return buf;
}

// Serves two commands: status prints the whole object and workers --json prints its "workers"
// part, so renaming a key there changes both outputs.
Json status_json(const FarmStatus& s) {
    // Made an array explicitly, so that a farm without workers gives [] and not null.
    Json workers = Json::array();
    for (const WorkerStatus& w : s.workers)
        workers.push_back({{"name", w.name},
                           {"host", w.host},
                           {"pid", w.pid},
                           {"version", w.version},
                           {"state", w.state},
                           {"current_job", w.current_job ? Json(*w.current_job) : Json()},
                           {"current_draft", w.current_draft},
                           {"exported", w.exported},
                           {"failed", w.failed},
                           {"last_seen", w.last_seen},
                           {"seconds_since_seen", w.seconds_since_seen}});
    Json failed = Json::array();
    for (const auto& f : s.failed_jobs)
        failed.push_back({{"id", f.id}, {"draft", f.draft}, {"message", f.message}});
    // Lists of pairs that begin with a text become JSON objects. A missing estimate is written as
    // null, so the key is present either way.
    return {{"jobs",
             {{"queued", s.queued},
              {"running", s.running},
              {"done", s.done},
              {"failed", s.failed},
              {"cancelled", s.cancelled}}},
            {"exported_last_hour", s.done_last_hour},
            {"per_hour", s.per_hour},
            {"seconds_left", s.seconds_left ? Json(*s.seconds_left) : Json()},
            {"workers", workers},
            {"failed_jobs", failed}};
}

std::string workers_text(const FarmStatus& s) {
    std::ostringstream out;
    if (s.workers.empty()) out << "（还没有工作机）\n";
    for (const WorkerStatus& w : s.workers) {
        out << "  " << w.name << " @" << w.host << "  " << w.state;
        if (w.current_job) out << "  任务 #" << *w.current_job << "「" << w.current_draft << "」";
        out << "  成功 " << w.exported << "  失败 " << w.failed << "  心跳 "
            << duration_text(w.seconds_since_seen) << "前";
        // This mark comes from the recorded state and the next one from the age of the last sign
        // of life, so a worker can carry both.
        if (w.state == "lost") out << "  ⚠️ 任务已不属于它（租约已失效）";
        // A stopped worker is left out, since its last sign of life naturally grows old.
        if (w.state != "stopped" && w.seconds_since_seen > kWorkerGoneSeconds)
            out << "  ⚠️ 失联";
        out << "\n";
    }
    return out.str();
}

std::string status_text(const FarmStatus& s) {
    std::ostringstream out;
    out << status_summary(s) << "\n工作机：\n" << workers_text(s);
    if (!s.failed_jobs.empty()) {
        out << "失败的任务：\n";
        for (const auto& f : s.failed_jobs)
            out << "  #" << f.id << "「" << f.draft << "」" << f.message << "\n";
    }
    return out.str();
}

// Holds the state of a single command. run() fills url_ and args_ before it calls a command's
// method, and those methods rely on the checks made there. Each returns the exit code of the
// process.
class Cli {
  public:
    Cli(const FarmCliIo& io) : io_(io) {}

    // Returns the code for bad usage, so that a caller can report and leave in one statement.
    int usage_error(const std::string& message) {
        io_.err("tavrel-farm: " + message + "\n（tavrel-farm --help 查看用法）\n");
        return 2;
    }

    int run(const QStringList& arguments) {
        Args a;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString& arg = arguments[i];
            // Answered while the arguments are still being split, so neither a command nor a URL
            // is needed. A value option in front takes the next word whatever it is: in "--drafts
            // --help" the second word is the folder.
            if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
                io_.out(kUsage);
                return 0;
            }
            if (arg == QLatin1String("--version")) {
                io_.out("tavrel-farm " + u8(tavrel_version()) + "（队列结构版本 " +
                        std::to_string(kSchemaVersion) + "）\n");
                return 0;
            }
            if (arg.startsWith(QLatin1String("--"))) {
                const QString name = arg.mid(2);
                if (kValueOptions.contains(name)) {
                    if (i + 1 >= arguments.size())
                        return usage_error("选项 --" + u8(name) + " 需要一个值");
                    if (a.values.count(name))
                        return usage_error("选项 --" + u8(name) + " 只能给出一次");
                    // The next word is taken unseen, which lets "--priority -5" work although the
                    // value starts with a dash.
                    a.values[name] = arguments[++i];
                } else if (name == QLatin1String("watch")) {
                    a.flags << name;
                    // An optional number of seconds.
                    bool ok = false;
                    // The next word is consumed only if it reads as a number. "status --watch 10
                    // URL" waits 10 seconds between looks, while "status --watch URL" leaves the
                    // URL to the positionals.
                    if (i + 1 < arguments.size()) arguments[i + 1].toDouble(&ok);
                    if (ok) a.values[name] = arguments[++i];
                } else {
                    // Unknown options land here as well and are refused later, once the command is
                    // known.
                    a.flags << name;
                }
            } else {
                a.positional << arg;
            }
        }
        if (a.positional.isEmpty())
            return usage_error("缺少命令（init、submit、status、retry、cancel、workers、prune）");
        const QString command = a.positional[0];
        static const QStringList commands = {"init",   "submit",  "status", "retry",
                                             "cancel", "workers", "prune"};
        // Must come before the table lookup below, where at() would throw for a command that is
        // not in it. A new command therefore needs an entry in both lists and a branch in the
        // dispatch.
        if (!commands.contains(command)) return usage_error("未知的命令「" + u8(command) + "」");
        if (a.positional.size() < 2) return usage_error(u8(command) + " 需要队列数据库的 URL");
        url_ = a.positional[1];
        // The URL is judged before anything connects, so a bad one ends as a usage error.
        if (const QString problem = farm_url_problem(url_); !problem.isEmpty())
            return usage_error(u8(problem));
        args_ = a;
        // Which options each command takes.
        const std::map<QString, QStringList> allowed = {
            {"init", {}},
            {"submit",
             {"drafts", "output", "select", "resolution", "framerate", "priority", "attempts",
              "lease"}},
            {"status", {"json", "watch"}},
            {"retry", {"failed"}},
            {"cancel", {"all"}},
            {"workers", {"json"}},
            {"prune", {"older-than"}},
        };
        for (const auto& [name, value] : a.values)
            if (!allowed.at(command).contains(name))
                return usage_error(u8(command) + " 不接受选项 --" + u8(name));
        for (const QString& flag : a.flags)
            if (!allowed.at(command).contains(flag))
                return usage_error(u8(command) + " 不接受选项 --" + u8(flag));
        // cancel may have a third positional, the job's number. The index of the first surplus
        // word equals the number allowed, which is why `extra` serves for both.
        const qsizetype extra = command == QLatin1String("cancel") ? 3 : 2;
        if (a.positional.size() > extra)
            return usage_error("多余的参数「" + u8(a.positional[extra]) + "」");
        // Errors of the queue or the database thrown in a command end here as one line and code 2,
        // so the methods need no handling of their own.
        try {
            if (command == QLatin1String("init")) return init();
            if (command == QLatin1String("submit")) return submit();
            if (command == QLatin1String("status")) return status();
            if (command == QLatin1String("retry")) return retry();
            if (command == QLatin1String("cancel")) return cancel();
            if (command == QLatin1String("prune")) return prune();
            // Only workers is left here, because the name was checked against the list above.
            return workers();
        } catch (const FarmError& e) {
            io_.err(std::string("tavrel-farm: ") + e.what() + "\n");
            return 2;
        } catch (const PgError& e) {
            io_.err(std::string("tavrel-farm: ") + e.what() + "\n");
            return 2;
        }
    }

  private:
    // Connects on first use and keeps the connection, so usage errors are reported without a
    // server and a watch does not reconnect for each look. `check` matters on the first call
    // alone.
    PgConnection& db(bool check = true) {
        if (!db_) {
            db_ = std::make_unique<PgConnection>(u8(url_));
            if (check) check_schema(*db_);
        }
        return *db_;
    }

    // Gives the fallback when the option is absent. For a bad value it reports the problem, puts
    // the exit code in `error` and returns nothing: --lease 3 lies below 5, so submit ends with 2.
    // The fallback itself is not checked against the range.
    std::optional<int> int_option(const char* name, int low, int high, int fallback, int& error) {
        auto it = args_.values.find(QString::fromLatin1(name));
        if (it == args_.values.end()) return fallback;
        bool ok = false;
        const int v = it->second.toInt(&ok);
        if (!ok || v < low || v > high) {
            error =
                usage_error("选项 --" + std::string(name) + " 的值「" + u8(it->second) +
                            "」无效（" + std::to_string(low) + "–" + std::to_string(high) + "）");
            return std::nullopt;
        }
        return v;
    }

    int init() {
        // The schema check is skipped because this command is the one that creates or migrates the
        // tables.
        io_.out(init_schema(db(false)) + "\n");
        return 0;
    }

    // Checks the options and folders first, then picks the drafts, and touches the database last.
    // Wrong options or folders stop the whole command with 2, while a single unsuitable draft is
    // reported and left out, which makes the code 1.
    int submit() {
        if (!args_.values.count("drafts"))
            return usage_error("submit 需要 --drafts（共享草稿目录）");
        if (!args_.values.count("output"))
            return usage_error("submit 需要 --output（共享导出目录）");
        const QString resolution =
            args_.values.count("resolution") ? args_.values["resolution"] : QStringLiteral("1080P");
        const QString framerate =
            args_.values.count("framerate") ? args_.values["framerate"] : QStringLiteral("30fps");
        // Only tests that the engine knows the value; the job stores the text as typed.
        if (!engine_resolution(u8(resolution)))
            return usage_error("分辨率「" + u8(resolution) + "」无效（720P、1080P、4K）");
        if (!engine_framerate(u8(framerate)))
            return usage_error("帧率「" + u8(framerate) +
                               "」无效（24fps、25fps、30fps、50fps、60fps）");
        int error = 0;
        const auto priority = int_option("priority", -1000, 1000, 0, error);
        if (!priority) return error;
        const auto attempts = int_option("attempts", 1, 20, kDefaultMaxAttempts, error);
        if (!attempts) return error;
        const auto lease = int_option("lease", 5, 86400, kDefaultLeaseSeconds, error);
        if (!lease) return error;

        // The jobs carry these texts to other PCs, where a path relative to this process's current
        // folder would mean something else.
        const QString drafts = absolute_folder(args_.values["drafts"].trimmed());
        const QString output = absolute_folder(args_.values["output"].trimmed());
        std::error_code ec;
        // With an error code given, a folder that cannot be examined also counts as missing
        // instead of throwing.
        if (!std::filesystem::is_directory(to_path(drafts), ec))
            return usage_error("草稿目录不存在：" + u8(drafts));
        if (!std::filesystem::is_directory(to_path(output), ec))
            return usage_error("导出目录不存在：" + u8(output));
        DraftScan scan = scan_draft_folder(to_path(drafts));
        if (scan.error)
            return usage_error("无法读取草稿目录：" + u8(drafts) + "（" + scan.error.message() +
                               "）");
        // The order matters beyond display: jobs are built in it, and of two drafts that want the
        // same output place the earlier one is kept.
        sort_newest_first(scan.drafts);
        QStringList names;
        for (const DraftEntry& d : scan.drafts) names << d.name;
        int code = 0;
        if (args_.values.count("select")) {
            QStringList wanted;
            try {
                for (const std::string& n : read_draft_selection(to_path(args_.values["select"])))
                    wanted << QString::fromStdString(n);
            } catch (const std::exception& e) {
                return usage_error(std::string("选择文件错误：") + e.what());
            }
            const DraftSelection selection = select_drafts(names, wanted);
            // One unknown name refuses the whole selection, so a mistyped entry does not lead to a
            // partly queued batch.
            if (!selection.missing.isEmpty())
                return usage_error(u8(missing_selection_text(selection.missing).trimmed()));
            names = selection.ticked;
        }
        if (names.isEmpty()) {
            // Finding nothing to queue is not bad usage, hence 1 and not 2.
            io_.err("tavrel-farm: 草稿目录里没有草稿：" + u8(drafts) + "\n");
            return 1;
        }
        // Drafts whose videos would take one place in the shared folder, or
        // whose name the toolkit's rules refuse, are not queued. The farm's
        // PCs run Windows (its characters, device names, UTF-16 units); the
        // shared folders may live on a server that counts bytes, so the
        // length must pass both ways. The farm's own temporary names are
        // short, so what passes here can be published.
        const std::vector<int> collisions = output_name_collisions(names, true);
        std::vector<NewJob> jobs;
        for (qsizetype i = 0; i < names.size(); ++i) {
            std::optional<kestrum::DraftNameProblem> problem =
                kestrum::check_draft_name(u8(names[i]), true);
            // The second set of rules is asked only if the Windows rules found nothing, so each
            // draft is reported with a single reason.
            if (!problem) problem = kestrum::check_draft_name(u8(names[i]), false);
            if (problem) {
                io_.err("tavrel-farm: 未排队「" + u8(names[i]) + "」：" + problem->chinese() +
                        "\n");
                // The code is remembered and the loop goes on, so the remaining drafts are still
                // queued.
                code = 1;
                continue;
            }
            if (collisions[static_cast<std::size_t>(i)] >= 0) {
                io_.err("tavrel-farm: 未排队「" + u8(names[i]) + "」：它的视频与「" +
                        u8(names[collisions[static_cast<std::size_t>(i)]]) +
                        "」的落在同一个位置\n");
                code = 1;
                continue;
            }
            NewJob j;
            j.draft = u8(names[i]);
            j.drafts_folder = u8(drafts);
            j.output_folder = u8(output);
            j.resolution = u8(resolution);
            j.framerate = u8(framerate);
            j.priority = *priority;
            j.max_attempts = *attempts;
            j.lease_seconds = *lease;
            jobs.push_back(std::move(j));
        }
        // The same for drafts of earlier batches still waiting or running.
        const SubmitResult r = submit_jobs(db(), jobs, [](const std::vector<std::string>& drafts) {
            QStringList all;
            for (const std::string& d : drafts) all << QString::fromStdString(d);
            return output_name_collisions(all, true);
        });
        for (const auto& [draft, other] : r.collides) {
            io_.err("tavrel-farm: 未排队「" + draft + "」：它的视频与「" + other +
                    "」的落在同一个位置\n");
            code = 1;
        }
        for (const std::string& d : r.already) {
            io_.err("tavrel-farm: 未排队「" + d + "」：它已在队列里（等待或导出中）\n");
            code = 1;
        }
        // Counts the jobs that really entered the queue. It is printed even when some drafts were
        // left out, those having been named on the error output.
        io_.out("已提交批次 " + std::to_string(r.batch) + "：" + std::to_string(r.ids.size()) +
                " 个任务进入队列\n");
        return code;
    }

    // Prints the status once, or again and again with --watch until no job is queued or running.
    // Jobs that failed make the code 1 in both cases.
    int status() {
        const bool json = args_.flags.contains("json");
        const bool watch = args_.flags.contains("watch");
        double every = 5;
        // The floor of 0.2 seconds keeps "--watch 0" from asking the database without a pause.
        // Without a number the wait is 5 seconds.
        if (args_.values.count("watch")) every = std::max(0.2, args_.values["watch"].toDouble());
        for (;;) {
            const FarmStatus s = farm_status(db());
            // When watching, each status is a single line of JSON, so a reader can split the
            // stream at line breaks; a single status is indented.
            if (json)
                io_.out(status_json(s).dump(watch ? -1 : 2) + "\n");
            else
                io_.out(status_text(s) + (watch ? "\n" : ""));
            if (!watch) return s.failed > 0 ? 1 : 0;
            if (s.queued + s.running == 0) return s.failed > 0 ? 1 : 0;
            // Without a wait function, or when it returns false, the watch ends early with 0,
            // whatever the counts were.
            if (!io_.wait || !io_.wait(every)) return 0;
        }
    }

    int retry() {
        // Required although it is the only choice, so that a bare "retry URL" does not requeue
        // anything.
        if (!args_.flags.contains("failed")) return usage_error("retry 需要 --failed");
        io_.out("已重新排队 " + std::to_string(retry_failed(db())) + " 个失败的任务\n");
        return 0;
    }

    int cancel() {
        const bool all = args_.flags.contains("all");
        const bool one = args_.positional.size() == 3;
        // True when both were given and also when neither was, so exactly one of the number and
        // --all remains.
        if (all == one) return usage_error("cancel 需要一个任务编号，或 --all");
        std::optional<long long> job;
        if (one) {
            bool ok = false;
            job = args_.positional[2].toLongLong(&ok);
            // Job numbers start above 0, so "0" and "-3" are refused along with text that is no
            // number.
            if (!ok || *job <= 0)
                return usage_error("任务编号「" + u8(args_.positional[2]) + "」无效");
        }
        // With --all `job` is still empty, and that is what asks for all jobs to be cancelled.
        const long long n = cancel_jobs(db(), job);
        io_.out("已取消 " + std::to_string(n) + " 个任务\n");
        // A named job that was not cancelled is a problem worth code 1; --all with nothing to
        // cancel still gives 0.
        if (one && n == 0) {
            io_.err("tavrel-farm: 任务 #" + std::to_string(*job) + " 不存在，或已结束\n");
            return 1;
        }
        return 0;
    }

    // Takes the last character as the unit and what precedes it as the count: "30d" is 30 × 86400
    // = 2592000 seconds and "1.5h" is 5400. A plain "30" is refused, because its last "0" is not a
    // unit, and so is "30D", since case counts.
    int prune() {
        if (!args_.values.count("older-than"))
            return usage_error("prune 需要 --older-than（例如 30d、12h、45m、90s）");
        const QString text = args_.values["older-than"].trimmed();
        static const std::map<QChar, double> units = {
            {'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
        bool ok = false;
        const double count = text.left(text.size() - 1).toDouble(&ok);
        // back() must not be called on an empty text, so that case is given the "not found" result
        // directly.
        const auto unit = text.isEmpty() ? units.end() : units.find(text.back());
        // The number parser also accepts "inf" and "nan", so the finite check is needed to refuse
        // "infd". Everything is checked before the database is opened, as deleted jobs cannot be
        // brought back here.
        if (!ok || unit == units.end() || count < 0 || !std::isfinite(count))
            return usage_error("--older-than 的值「" + u8(text) +
                               "」无效（例如 30d、12h、45m、90s）");
        const long long n = prune_jobs(db(), count * unit->second);
        io_.out("已删除 " + std::to_string(n) + " 个结束于 " + u8(text) +
                " 以前的任务（及其尝试记录）\n");
        return 0;
    }

    // Reads the full farm status and shows the workers' part. Unlike status it returns 0 even when
    // jobs have failed.
    int workers() {
        const FarmStatus s = farm_status(db());
        if (args_.flags.contains("json"))
            io_.out(status_json(s)["workers"].dump(2) + "\n");
        else
            io_.out(workers_text(s));
        return 0;
    }

    // A reference, so the caller's functions have to outlive this object.
    const FarmCliIo& io_;
    QString url_;
    Args args_;
    // Empty until db() is first called; the connection is released together with the command
    // object.
    std::unique_ptr<PgConnection> db_;
};

}  // namespace

// The command object is a temporary, so nothing of one call, its connection included, is carried
// into the next.
int farm_cli(const QStringList& arguments, const FarmCliIo& io) {
    return Cli(io).run(arguments);
}

}  // namespace tavrel::farm
