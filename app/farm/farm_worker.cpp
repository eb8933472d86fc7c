#include "farm_worker.hpp"

#include <QSysInfo>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "draft_view.hpp"
#include "farm_queue.hpp"
#include "kestrum/util.hpp"
#include "lint.hpp"
#include "output_lock.hpp"
#include "output_safety.hpp"
#include "run_engine.hpp"
#include "settings_file.hpp"
#include "tavrel_version.hpp"
#include "video_files.hpp"

namespace fs = std::filesystem;

namespace tavrel::farm {

std::string part_prefix(long long job) {
    return ".tavrel-farm-" + std::to_string(job) + "-";
}

fs::path part_name(const fs::path& output_folder, long long job, long long lease) {
    return output_folder /
           kestrum::utf8_to_path(part_prefix(job) + std::to_string(lease) + ".part");
}

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
QString q(const fs::path& p) {
    return QString::fromStdString(kestrum::path_to_utf8(p));
}
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// The queue's connection, made again after it broke.
class Db {
  public:
    Db(std::string url, LogLine log) : url_(std::move(url)), log_(std::move(log)) {}

    PgConnection& conn() {
        if (!conn_ || !conn_->ok()) {
            conn_.reset();
            conn_ = std::make_unique<PgConnection>(url_);
            if (lost_) {
                lost_ = false;
                log_(QStringLiteral("✅ 队列数据库已重新连接"), QStringLiteral("success"));
            }
        }
        return *conn_;
    }

    // A lost connection: logged once until it is back.
    void lost(const PgError& e) {
        conn_.reset();
        if (!lost_)
            log_(QStringLiteral("⚠️ 队列数据库连接中断：%1（继续重试）")
                     .arg(q(e.what())),
                 QStringLiteral("warning"));
        lost_ = true;
    }

    // `work` on the connection until it succeeds; a lost connection waits
    // with back-off (1 s doubling to 15 s) and tries again while
    // `keep_trying` holds. Nothing when given up; other errors pass.
    template <class F>
    auto retry(F&& work, const std::function<bool()>& keep_trying, kestrum::Clock& clock)
        -> std::optional<decltype(work(std::declval<PgConnection&>()))> {
        double wait = 1;
        for (;;) {
            try {
                return work(conn());
            } catch (const PgError& e) {
                if (!e.connection_lost()) throw;
                lost(e);
            }
            for (double slept = 0; slept < wait; slept += 0.2) {
                if (!keep_trying()) return std::nullopt;
                clock.sleep_seconds(0.2);
            }
            wait = std::min(wait * 2, 15.0);
        }
    }

  private:
    std::string url_;
    LogLine log_;
    std::unique_ptr<PgConnection> conn_;
    bool lost_ = false;
};

std::string host_name() {
    const QString h = QSysInfo::machineHostName();
    return h.isEmpty() ? std::string("localhost") : h.toStdString();
}

// How one job's work on this PC ended.
struct Work {
    enum class End { exported, failed, stopped } end = End::failed;
    QString message;
    fs::path video;     // in the staging folder
    bool last = false;  // no other attempt can do better: the job ends failed
};

// The final place of a video holds something the farm did not write there.
class PlaceTaken : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Observer : public RunObserver {
  public:
    Observer(LogLine log, std::shared_ptr<std::optional<RunOutcome>> outcome)
        : log_(std::move(log)), outcome_(std::move(outcome)) {}
    void log(const QString& message, const QString& tag) override { log_(message, tag); }
    void status(const QString&) override {}
    void progress(int, int) override {}
    void job_changed(const Job&) override {}
    void output_check_due(const RunQueue&) override {}
    void run_ended(const RunOutcome& outcome) override { *outcome_ = outcome; }

  private:
    LogLine log_;
    std::shared_ptr<std::optional<RunOutcome>> outcome_;
};

// Every folder and file of `from` into the existing folder `to`, one entry
// at a time (the standard library's recursive copy refuses an existing
// destination folder on Windows).
void copy_tree(const fs::path& from, const fs::path& to, std::error_code& ec) {
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = to / fs::relative(it->path(), from, ec);
        if (ec) return;
        if (it->is_directory(ec))
            fs::create_directories(target, ec);
        else if (!ec)
            fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return;
    }
}

// Renews a job's lease for as long as the job is worked on (the draft's
// copy, the export, the copy into the shared folder and the rename), on a
// thread and a connection of its own, four times per lease time: three
// heartbeats may be lost before the lease runs out. Once the lease is gone
// (the job taken over or cancelled) it says so once and stops the job's
// work; it passes a stop of the worker on to the job.
class Heartbeat {
  public:
    Heartbeat(const FarmWorkerOptions& o, kestrum::Clock& clock, Db& db, const Claim& claim,
              std::string worker, std::shared_ptr<std::atomic<bool>> job_running,
              std::shared_ptr<std::atomic<bool>> job_stop_now)
        : o_(o),
          clock_(clock),
          claim_(claim),
          worker_(std::move(worker)),
          db_(db),
          job_running_(std::move(job_running)),
          job_stop_now_(std::move(job_stop_now)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Heartbeat() { stop(); }
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // The lease is no longer this worker's.
    bool lost() const { return lost_.load(); }
    // What the workers' table shows the worker doing.
    void set_state(const char* state) { state_.store(state); }

  private:
    void stop_job() {
        job_stop_now_->store(true);
        job_running_->store(false);
    }

    void loop() {
        auto last_beat = clock_.now();
        // At least every 30 s, so that the workers' table shows it alive.
        const double every = std::clamp(claim_.lease_seconds / 4, 1, 30);
        while (!done_.load()) {
            clock_.sleep_seconds(0.2);
            if (o_.stop_now && o_.stop_now->load() && !job_stop_now_->load()) stop_job();
            if (lost_.load() || clock_.seconds_since(last_beat) < every) continue;
            last_beat = clock_.now();
            try {
                PgConnection& c = db_.conn();
                if (!renew_lease(c, claim_.job, claim_.lease)) {
                    o_.log(QStringLiteral("⚠️ 任务 #%1 "
                                          "已不属于本机（租约过期被接手，或已取消）：中止")
                               .arg(claim_.job),
                           QStringLiteral("warning"));
                    lost_.store(true);
                    stop_job();
                } else {
                    worker_seen(c, worker_, state_.load(), claim_.job);
                }
            } catch (const PgError& e) {
                // The work goes on; the lease is renewed once the server is back.
                if (e.connection_lost()) db_.lost(e);
            } catch (const std::exception&) {
            }
        }
    }

    const FarmWorkerOptions& o_;
    kestrum::Clock& clock_;
    const Claim claim_;
    const std::string worker_;
    Db& db_;  // the worker's connection for heartbeats, used by nothing else
    std::shared_ptr<std::atomic<bool>> job_running_, job_stop_now_;
    std::atomic<bool> done_{false}, lost_{false};
    std::atomic<const char*> state_{"exporting"};
    std::thread thread_;
};

class Worker {
  public:
    explicit Worker(const FarmWorkerOptions& o)
        : o_(o),
          db_(o.url, o.log),
          beat_db_(o.url, o.log),
          clock_(*o.context.clock),
          host_(o.host.empty() ? host_name() : o.host) {}

    int run();

  private:
    void log(const QString& m, const QString& tag = QStringLiteral("info")) { o_.log(m, tag); }
    bool running() const { return o_.running->load() && !stopping_now(); }
    bool stopping_now() const { return o_.stop_now && o_.stop_now->load(); }
    void clean_leftovers();
    bool is_our_copy(const fs::path& draft) const;
    void sleep_while_running(double seconds);
    bool queue_has_work();
    void do_job(const Claim& claim);
    Work work(const Claim& claim, const std::shared_ptr<std::atomic<bool>>& job_running,
              const std::shared_ptr<std::atomic<bool>>& job_stop_now);
    void publish(const Claim& claim, const Work& w, const Heartbeat& beat);
    // Copies the video into the shared folder piece by piece while `keep_going` holds.
    std::error_code copy_video(const fs::path& from, const fs::path& to,
                               const std::function<bool()>& keep_going);
    void give_back(const Claim& claim, const Work& w);
    void seen(const std::string& state, std::optional<long long> job);

    const FarmWorkerOptions& o_;
    Db db_;
    Db beat_db_;
    kestrum::Clock& clock_;
    std::string host_;
    std::string farm_name_ = o_.name;  // o_.name, or name@host when another host holds it
    fs::path staging_;
};

// Copies of drafts and staging files a former life of this worker left (it
// was killed, or the PC lost power): they are this worker's, as the lock
// of its folder says no other process of its name lives.
void Worker::clean_leftovers() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(staging_, ec)) {
        if (entry.path().filename() == kLockFileName) continue;
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
    for (const auto& entry : fs::directory_iterator(o_.local_drafts, ec)) {
        std::error_code is_dir;
        if (!entry.is_directory(is_dir) || !is_our_copy(entry.path())) continue;
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
        if (!rm)
            log(QStringLiteral("🧹 已删除上次留下的农场草稿副本：%1")
                    .arg(q(entry.path())));
    }
}

// A draft folder with this worker's marker (its name and host).
bool Worker::is_our_copy(const fs::path& draft) const {
    try {
        const Json marker = read_json_file(draft / kCopyMarker);
        return marker.value("worker", std::string()) == o_.name &&
               marker.value("host", std::string()) == host_;
    } catch (const std::exception&) {
        return false;
    }
}

void Worker::sleep_while_running(double seconds) {
    for (double slept = 0; slept < seconds && running(); slept += 0.2) clock_.sleep_seconds(0.2);
}

void Worker::seen(const std::string& state, std::optional<long long> job) {
    try {
        worker_seen(db_.conn(), farm_name_, state, job);
    } catch (const PgError& e) {
        if (e.connection_lost())
            db_.lost(e);
        else
            throw;
    }
}

bool Worker::queue_has_work() {
    const auto active = db_.retry(
        [](PgConnection& c) {
            return c
                .exec("SELECT count(*) FROM tavrel_farm_jobs WHERE state IN ('queued', 'running')")
                .number(0, 0);
        },
        [this] { return running(); }, clock_);
    return !active || *active > 0;
}

int Worker::run() {
    log(QStringLiteral("🚜 农场工作机「%1」启动（%2，Tavrel %3），队列：%4")
            .arg(q(o_.name), q(host_), tavrel_version(), q(redact_url(o_.url))));
    std::error_code ec;
    if (!fs::is_directory(o_.local_drafts, ec)) {
        log(QStringLiteral("❌ 本机草稿目录不存在：%1").arg(q(o_.local_drafts)),
            QStringLiteral("error"));
        return 2;
    }
    staging_ = o_.work_dir / "staging";
    fs::create_directories(staging_, ec);
    const LockClaim lock = claim_output_folder(staging_);
    if (!lock.lock) {
        log(QStringLiteral("❌ 工作机「%1」已在本机运行，或其目录无法写入：%2")
                .arg(q(o_.name), lock.refusal),
            QStringLiteral("error"));
        return 2;
    }
    clean_leftovers();

    // The first connection: a server that is not up yet is waited for, a
    // refused login or a wrong schema is not.
    try {
        const auto ready = db_.retry(
            [this](PgConnection& c) {
                check_schema(c);
                farm_name_ = register_worker(c, o_.name, host_, kestrum::current_process_id(),
                                             tavrel_version().toStdString());
                return true;
            },
            [this] { return running(); }, clock_);
        if (!ready) return 130;
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ %1").arg(q(e.what())), QStringLiteral("error"));
        return 2;
    }
    if (farm_name_ != o_.name)
        log(QStringLiteral("⚠️ "
                           "工作机名「%1」正由另一台主机上的工作机使用：本机在农场里改称「%2」")
                .arg(q(o_.name), q(farm_name_)),
            QStringLiteral("warning"));
    log(QStringLiteral("✅ 已连接队列数据库，等待任务"), QStringLiteral("success"));

    while (running()) {
        std::optional<Claim> claim;
        try {
            const auto got = db_.retry([this](PgConnection& c) { return claim_job(c, farm_name_); },
                                       [this] { return running(); }, clock_);
            if (!got) break;
            claim = *got;
        } catch (const std::exception& e) {
            log(QStringLiteral("❌ 领取任务失败：%1").arg(q(e.what())), QStringLiteral("error"));
            sleep_while_running(o_.idle_seconds);
            continue;
        }
        if (!claim) {
            if (o_.until_done && !queue_has_work()) {
                log(QStringLiteral("🏁 队列里已没有要做的任务"), QStringLiteral("success"));
                break;
            }
            seen("idle", std::nullopt);
            sleep_while_running(o_.idle_seconds);
            continue;
        }
        do_job(*claim);
    }
    seen("stopped", std::nullopt);
    log(QStringLiteral("农场工作机「%1」已停止").arg(q(farm_name_)));
    return stopping_now() || !o_.running->load() ? 130 : 0;
}

void Worker::do_job(const Claim& claim) {
    // Names are data: every line gets them through one arg() call, never as
    // part of the text another arg() fills in.
    log(QStringLiteral("▶️ 任务 #%1「%2」（第 %3 次尝试）")
            .arg(QString::number(claim.job), q(claim.draft), QString::number(claim.attempt)),
        QStringLiteral("title"));
    seen("exporting", claim.job);
    auto job_running = std::make_shared<std::atomic<bool>>(true);
    auto job_stop_now = std::make_shared<std::atomic<bool>>(false);
    Heartbeat beat(o_, clock_, beat_db_, claim, farm_name_, job_running, job_stop_now);
    Work w;
    try {
        w = work(claim, job_running, job_stop_now);
    } catch (const std::exception& e) {
        w = Work{Work::End::failed, q(e.what()), {}};
    }

    if (beat.lost()) {
        log(QStringLiteral("任务 #%1 的结果不发布（租约已失效）").arg(claim.job),
            QStringLiteral("warning"));
    } else if (w.end == Work::End::exported) {
        beat.set_state("publishing");
        publish(claim, w, beat);
    } else {
        give_back(claim, w);
    }
    beat.stop();
    // The local copies go, whatever became of the job.
    std::error_code ec;
    const fs::path copy = o_.local_drafts / kestrum::utf8_to_path(claim.draft);
    if (is_our_copy(copy)) fs::remove_all(copy, ec);
    fs::remove_all(staging_ / ("job-" + std::to_string(claim.job)), ec);
    seen("idle", std::nullopt);
}

Work Worker::work(const Claim& claim, const std::shared_ptr<std::atomic<bool>>& job_running,
                  const std::shared_ptr<std::atomic<bool>>& job_stop_now) {
    const auto failed = [](QString message) {
        return Work{Work::End::failed, std::move(message), {}};
    };
    const fs::path source =
        kestrum::utf8_to_path(claim.drafts_folder) / kestrum::utf8_to_path(claim.draft);
    const fs::path copy = o_.local_drafts / kestrum::utf8_to_path(claim.draft);
    std::error_code ec;
    if (!fs::is_directory(source, ec))
        return failed(
            QStringLiteral("共享草稿目录里没有草稿「%1」：%2").arg(q(claim.draft), q(source)));
    if (fs::exists(fs::symlink_status(copy, ec))) {
        if (!is_our_copy(copy))
            return failed(
                QStringLiteral("本机草稿目录已有同名草稿「%1」，它不是农场的副本：未覆盖（%2）")
                    .arg(q(claim.draft), q(copy)));
        fs::remove_all(copy, ec);
    }
    // The marker first: a copy cut short is still known as the farm's.
    fs::create_directories(copy, ec);
    if (ec)
        return failed(QStringLiteral("无法在本机草稿目录建立草稿副本：%1（%2）")
                          .arg(q(copy), QString::fromLocal8Bit(ec.message().c_str())));
    Json marker = {{"program", "Tavrel farm worker"},
                   {"worker", o_.name},
                   {"host", host_},
                   {"pid", kestrum::current_process_id()},
                   {"job", claim.job}};
    kestrum::write_file_atomically(copy / kCopyMarker, marker.dump(2));
    copy_tree(source, copy, ec);
    if (ec)
        return failed(QStringLiteral("复制草稿「%1」失败：%2")
                          .arg(q(claim.draft), QString::fromLocal8Bit(ec.message().c_str())));
    if (!job_running->load()) return Work{Work::End::stopped, QStringLiteral("工作机停止"), {}};
    if (o_.drafts_changed) o_.drafts_changed();

    // Every media file the draft names must be reachable from this PC
    // before the editor is asked for anything.
    try {
        const std::vector<kestrum::cli::Finding> missing =
            kestrum::cli::missing_media(kestrum::cli::load_content(copy));
        if (!missing.empty()) {
            QStringList lines;
            for (const auto& f : missing) lines << q(f.message);
            return failed(QStringLiteral("草稿「%1」的素材在本机找不到（%2 个）：%3")
                              .arg(q(claim.draft), QString::number(missing.size()),
                                   lines.join(QStringLiteral("；"))));
        }
    } catch (const std::exception& e) {
        return failed(QStringLiteral("草稿「%1」无法读取：%2").arg(q(claim.draft), q(e.what())));
    }

    const fs::path staging = staging_ / ("job-" + std::to_string(claim.job));
    fs::remove_all(staging, ec);
    fs::create_directories(staging, ec);
    auto outcome = std::make_shared<std::optional<RunOutcome>>();
    RunContext context = o_.context;
    context.observer = std::make_shared<Observer>(o_.log, outcome);
    context.running = job_running;
    context.stop_now = job_stop_now;
    ExportJob job;
    job.drafts = QStringList{q(claim.draft)};
    job.output_folder = q(staging);
    job.resolution = q(engine_resolution(claim.resolution).value_or("1920x1080"));
    job.framerate = q(engine_framerate(claim.framerate).value_or("30"));
    job.retries = o_.retries;
    RunEngine(context).run(job);

    if (!*outcome) return failed(QStringLiteral("导出没有结果"));
    const RunQueue& queue = (*outcome)->queue;
    if (queue.jobs.size() == 1 && queue.jobs[0].state == JobState::exported &&
        !queue.jobs[0].output_path.isEmpty())
        return Work{Work::End::exported, {}, to_path(queue.jobs[0].output_path)};
    if (queue.stopped || (queue.jobs.size() == 1 && queue.jobs[0].state == JobState::stopped))
        return Work{Work::End::stopped, QStringLiteral("工作机停止"), {}};
    QString message = queue.jobs.size() == 1 ? queue.jobs[0].message : QString();
    if (message.isEmpty()) message = (*outcome)->run_error;
    if (message.isEmpty()) message = QStringLiteral("导出失败");
    return failed(message);
}

std::error_code Worker::copy_video(const fs::path& from, const fs::path& to,
                                   const std::function<bool()>& keep_going) {
    std::error_code ec;
    const std::uintmax_t total = fs::file_size(from, ec);
    if (ec) return ec;
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out) return std::make_error_code(std::errc::io_error);
    std::vector<char> piece(
        static_cast<std::size_t>(std::max<std::uintmax_t>(o_.copy_piece_bytes, 4096)));
    std::uintmax_t copied = 0;
    while (copied < total) {
        if (!keep_going()) return std::make_error_code(std::errc::operation_canceled);
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        out.write(piece.data(), got);
        if (!out) return std::make_error_code(std::errc::no_space_on_device);
        copied += static_cast<std::uintmax_t>(got);
        if (o_.copy_progress) o_.copy_progress(copied, total);
    }
    out.close();
    if (!out) return std::make_error_code(std::errc::io_error);
    return {};
}

// The video goes beside its final place under a temporary name of this
// lease, then into place while the job's row is locked and still this
// lease's. A publish whose lease is gone stops and removes its own
// temporary file, and nothing else.
void Worker::publish(const Claim& claim, const Work& w, const Heartbeat& beat) {
    const fs::path output = kestrum::utf8_to_path(claim.output_folder);
    const fs::path final_video =
        output / to_path(safe_filename(q(claim.draft)) + QStringLiteral(".mp4"));
    const fs::path part = part_name(output, claim.job, claim.lease);
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(w.video, ec);
    fs::create_directories(output, ec);
    const auto lease_gone = [&] {
        std::error_code rm;
        fs::remove(part, rm);
        log(QStringLiteral("⚠️ 任务 #%1 "
                           "的租约已失效：视频未发布，已删除本机的临时文件，由接手的工作机完成")
                .arg(claim.job),
            QStringLiteral("warning"));
    };
    ec = copy_video(w.video, part, [&] { return !beat.lost() && !stopping_now(); });
    if (beat.lost()) return lease_gone();
    std::error_code size_ec;
    if (ec || fs::file_size(part, size_ec) != bytes) {
        const QString why =
            ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("大小不符");
        fs::remove(part, size_ec);
        if (stopping_now()) {
            give_back(claim, Work{Work::End::stopped, QStringLiteral("工作机停止"), {}});
            return;
        }
        give_back(claim,
                  Work{Work::End::failed,
                       QStringLiteral("视频无法放入共享导出目录：%1（%2）").arg(q(output), why),
                       {}});
        return;
    }
    // The video this lease places, on record before the rename: a re-run
    // of the job later knows the file as the farm's.
    try {
        const auto noted = db_.retry(
            [&](PgConnection& c) {
                note_video(c, claim.lease, kestrum::path_to_utf8(final_video),
                           static_cast<long long>(bytes));
                return true;
            },
            [this, &beat] { return !stopping_now() && !beat.lost(); }, clock_);
        if (!noted) {
            fs::remove(part, ec);
            if (beat.lost()) return lease_gone();
            give_back(claim, Work{Work::End::stopped, QStringLiteral("工作机停止"), {}});
            return;
        }
    } catch (const std::exception& e) {
        fs::remove(part, ec);
        give_back(claim, Work{Work::End::failed, q(e.what()), {}});
        return;
    }
    // Idempotent, for a commit whose answer was lost: the rename may have
    // happened already. It runs under the job's lease (its row locked) and
    // alone in the output folder. What is at the final place already is set
    // aside when the farm wrote it (a re-run) and left alone otherwise (the
    // job fails naming it). The temporary files of the job's earlier leases
    // are dead: they go.
    HeldOutput held;
    const auto rename_into_place = [&](PgConnection& c) {
        std::error_code e;
        if (fs::exists(part, e)) {
            // Setting aside and putting back happen one publish at a time per
            // output folder; a plain rename into a free place needs no turn.
            if (fs::exists(fs::symlink_status(final_video, e)) ||
                fs::exists(fs::symlink_status(output / kHeldFolderName, e))) {
                lock_output_folder(c, claim.output_folder);
                const HoldReport back = restore_leftover_holds(output);
                for (const HeldItem& item : back.done)
                    log(QStringLiteral("↩️ 已放回上次发布中断时移开的视频：%1")
                            .arg(q(item.original)));
            }
            if (fs::exists(fs::symlink_status(final_video, e))) {
                const std::uintmax_t there = fs::is_regular_file(fs::symlink_status(final_video, e))
                                                 ? fs::file_size(final_video, e)
                                                 : 0;
                if (e || there == 0 ||
                    !placed_by_farm(c, kestrum::path_to_utf8(final_video),
                                    static_cast<long long>(there)))
                    throw PlaceTaken(
                        "共享导出目录里已有「" + kestrum::path_to_utf8(final_video.filename()) +
                        "」，它不是农场写出的：未覆盖（" + kestrum::path_to_utf8(final_video) +
                        "）。请移走它，再运行 tavrel-farm retry --failed");
                held = HeldOutput::hold_files(
                    output, {final_video.filename()},
                    "farm-" + std::to_string(claim.job) + "-" + std::to_string(claim.lease));
                if (held.status() != HeldOutput::Status::ok)
                    throw std::runtime_error("无法移开农场以前导出的视频：" +
                                             kestrum::path_to_utf8(held.offending()) + "（" +
                                             held.reason() + "）");
            }
            fs::rename(part, final_video, e);
            if (e) {
                held.restore();
                throw std::runtime_error("无法把视频改名到位：" +
                                         kestrum::path_to_utf8(final_video) + "（" + e.message() +
                                         "）");
            }
        } else if (fs::file_size(final_video, e) != bytes || e) {
            throw std::runtime_error("临时视频不见了：" + kestrum::path_to_utf8(part));
        }
        const std::string prefix = part_prefix(claim.job);
        for (fs::directory_iterator it(output, e), end; !e && it != end; it.increment(e)) {
            const std::string name = kestrum::path_to_utf8(it->path().filename());
            if (name.rfind(prefix, 0) == 0 && it->path().filename() != part.filename()) {
                std::error_code rm;
                fs::remove(it->path(), rm);
            }
        }
    };
    std::optional<bool> done;
    try {
        done = db_.retry(
            [&](PgConnection& c) -> bool {
                // A commit that may have reached the server before the
                // connection broke.
                if (completed_under(c, claim.job, claim.lease)) return true;
                return complete_job(c, claim.job, claim.lease, kestrum::path_to_utf8(final_video),
                                    static_cast<long long>(bytes), [&] { rename_into_place(c); });
            },
            [this] { return !stopping_now(); }, clock_);
    } catch (const PlaceTaken& e) {
        fs::remove(part, ec);
        give_back(claim, Work{Work::End::failed, q(e.what()), {}, true});
        return;
    } catch (const std::exception& e) {
        fs::remove(part, ec);
        log(QStringLiteral("❌ 任务 #%1 发布失败：%2").arg(QString::number(claim.job), q(e.what())),
            QStringLiteral("error"));
        give_back(claim, Work{Work::End::failed, q(e.what()), {}});
        return;
    }
    if (done && *done) {
        // The earlier video of a re-run goes once the job is on record.
        held.commit(false);
        log(QStringLiteral("✅ 任务 #%1「%2」完成：%3（%4 MB）")
                .arg(QString::number(claim.job), q(claim.draft), q(final_video), mib(bytes, 2)),
            QStringLiteral("success"));
        return;
    }
    if (!done) {
        fs::remove(part, ec);
        log(QStringLiteral(
                "⚠️ 任务 "
                "#%1：停止时无法连接队列数据库，视频未发布（租约过期后由其他工作机重做）")
                .arg(claim.job),
            QStringLiteral("warning"));
        return;
    }
    lease_gone();
}

// A failed attempt goes back to the queue (or ends failed after its last
// attempt); a stop before the export ended gives the job back uncounted.
void Worker::give_back(const Claim& claim, const Work& w) {
    try {
        if (w.end == Work::End::stopped) {
            const auto released = db_.retry(
                [&](PgConnection& c) {
                    return release_job(c, claim.job, claim.lease, w.message.toStdString());
                },
                [this] { return !stopping_now(); }, clock_);
            if (released && *released) log(QStringLiteral("任务 #%1 已交回队列").arg(claim.job));
            return;
        }
        log(QStringLiteral("❌ 任务 #%1「%2」失败：%3")
                .arg(QString::number(claim.job), q(claim.draft), w.message),
            QStringLiteral("error"));
        const auto state = db_.retry(
            [&](PgConnection& c) {
                return fail_job(c, claim.job, claim.lease, w.message.toStdString(), w.last);
            },
            [this] { return !stopping_now(); }, clock_);
        if (state && *state && **state == "queued")
            log(QStringLiteral("任务 #%1 已回到队列，稍后重试").arg(claim.job));
        else if (state && *state)
            log(QStringLiteral("任务 #%1 已用完尝试次数，记为失败").arg(claim.job),
                QStringLiteral("error"));
    } catch (const std::exception& e) {
        log(QStringLiteral("❌ 任务 #%1 无法记账：%2").arg(QString::number(claim.job), q(e.what())),
            QStringLiteral("error"));
    }
}

}  // namespace

int run_farm_worker(const FarmWorkerOptions& options) {
    return Worker(options).run();
}

}  // namespace tavrel::farm
