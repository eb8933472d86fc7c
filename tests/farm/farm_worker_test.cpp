// Farm workers run in this process on the editor simulator, against a real
// PostgreSQL server: what happens in the shared output folder while a video
// is published (a slow share, a lease lost on the way, a user's own file),
// long and odd draft names, and who a worker is.
#include "farm_worker.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "farm_cli.hpp"
#include "farm_console.hpp"
#include "farm_queue.hpp"
#include "kestrum/log.hpp"
#include "pg_environment.hpp"
#include "sample_drafts.hpp"
#include "support/run_program.hpp"

namespace tavrel::farm {
namespace {

namespace fs = std::filesystem;
using kestrum::testing::file_text;
using ::testing::HasSubstr;
using testing::PgServer;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class FarmWorker : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string name =
            std::string("w_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        url = PgServer::get().database(name);
        db = std::make_unique<PgConnection>(url);
        init_schema(*db);
        char folder[] = "/tmp/tavrel-farm-worker-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        root = folder;
        shared = root / "shared";
        output = root / "out";
        fs::create_directories(shared);
        fs::create_directories(output);
        ::setenv("TAVREL_SIMULATOR_SPEED", "8", 1);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void make_drafts(const std::vector<std::string>& names) {
        kestrum::cli::SampleRequest request;
        request.folder = shared;
        request.names = names;
        kestrum::cli::make_sample_drafts(request);
    }

    // tavrel-farm submit for the shared folders; its exit code.
    int submit(int lease_seconds, std::string* err = nullptr) {
        FarmCliIo io;
        std::string out, errors;
        io.out = [&](const std::string& s) { out += s; };
        io.err = [&](const std::string& s) { errors += s; };
        const int code = farm_cli(
            {"submit", QString::fromStdString(url), "--drafts",
             QString::fromStdString(shared.string()), "--output",
             QString::fromStdString(output.string()), "--lease", QString::number(lease_seconds)},
            io);
        if (err) *err = errors;
        return code;
    }

    // One worker on the simulator until the queue is done (or `tune` stops
    // it); its exit code. Every line it logs is kept in `lines`.
    int run_worker(const std::string& name, const std::string& host,
                   const std::function<void(FarmWorkerOptions&)>& tune = {}) {
        StartOptions start;
        start.simulator = true;
        start.headless = true;
        const fs::path local = root / ("local-" + name + "-" + host);
        fs::create_directories(local);
        start.drafts = QString::fromStdString(local.string());
        start.farm = QString::fromStdString(url);
        start.worker_name = QString::fromStdString(name);
        start.until_done = true;
        start.pacing = QStringLiteral("adaptive");
        const LogLine line = [this](const QString& m, const QString&) {
            std::lock_guard lock(mutex);
            lines.push_back(m.toStdString());
            if (on_line) on_line(lines.back());
        };
        std::unique_ptr<FarmWorkerSetup> setup =
            set_up_farm_worker(start, root / ("config-" + host), line);
        if (!setup) return -1;
        setup->options.host = host;
        setup->options.work_dir = root / ("config-" + host) / "farm" / name;
        if (tune) tune(setup->options);
        options = &setup->options;
        const int code = run_farm_worker(setup->options);
        options = nullptr;
        return code;
    }

    std::string log_text() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        return all;
    }

    // Entries of the output folder (the names).
    std::vector<std::string> output_entries() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(output))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string url;
    std::unique_ptr<PgConnection> db;
    fs::path root, shared, output;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::function<void(const std::string&)> on_line;
    FarmWorkerOptions* options = nullptr;
};

// The copy into the shared folder takes longer than three leases: the
// heartbeats go on through it, nobody else can take the job, and it is
// exported once.
TEST_F(FarmWorker, APublishLongerThanThreeLeasesExportsOnce) {
    make_drafts({"慢"});
    ASSERT_EQ(submit(5), 0);
    std::atomic<bool> copying{false}, taken{false};
    std::thread thief;
    const int code = run_worker("pc", "host-a", [&](FarmWorkerOptions& o) {
        o.copy_piece_bytes = 64 * 1024;
        o.copy_progress = [&](std::uintmax_t copied, std::uintmax_t total) {
            if (!copying.exchange(true))
                // Another worker asks for work all through the copy.
                thief = std::thread([&] {
                    PgConnection other(url);
                    while (copying.load()) {
                        if (claim_job(other, "thief")) taken = true;
                        std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    }
                });
            // 17 s in all for the whole video, more than three leases of 5 s.
            const double pieces = std::ceil(static_cast<double>(total) / (64 * 1024));
            std::this_thread::sleep_for(std::chrono::duration<double>(17.0 / pieces));
            if (copied == total) copying = false;
        };
    });
    copying = false;
    if (thief.joinable()) thief.join();
    EXPECT_EQ(code, 0) << log_text();
    EXPECT_FALSE(taken.load()) << "the job was claimed by another worker during the copy";
    PgResult job = db->exec("SELECT state, attempts, video_bytes FROM tavrel_farm_jobs");
    ASSERT_EQ(job.rows(), 1);
    EXPECT_EQ(job.text(0, 0), "done") << log_text();
    EXPECT_EQ(job.number(0, 1), 1);
    PgResult attempts = db->exec("SELECT outcome FROM tavrel_farm_attempts");
    ASSERT_EQ(attempts.rows(), 1);
    EXPECT_EQ(attempts.text(0, 0), "exported");
    EXPECT_EQ(output_entries(), std::vector<std::string>{"慢.mp4"});
    EXPECT_EQ(static_cast<long long>(fs::file_size(output / "慢.mp4")), job.number(0, 2));
    EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("租约")));
}

// Half way through the copy the lease passes to another worker (its own
// temporary file already beside the final place): the late worker stops the
// copy, removes its own temporary file and nothing else, warns once, and
// renames nothing.
TEST_F(FarmWorker, APublishWhoseLeaseIsGoneRemovesOnlyItsOwnTemporaryFile) {
    make_drafts({"半"});
    ASSERT_EQ(submit(5), 0);
    std::optional<Claim> thief;
    fs::path own_part, thief_part;
    bool checked = false;
    std::uintmax_t copied_when_taken = 0, copied_last = 0, total_bytes = 0;
    on_line = [&](const std::string& line) {
        if (line.find("视频未发布") == std::string::npos || !thief) return;
        // The moment the late worker gives up: its file is gone, the new
        // holder's is whole.
        checked = true;
        EXPECT_FALSE(fs::exists(own_part));
        EXPECT_EQ(file_text(thief_part), "the new holder's copy");
        if (options) options->running->store(false);
    };
    const int code = run_worker("pc", "host-a", [&](FarmWorkerOptions& o) {
        o.copy_piece_bytes = 16 * 1024;
        o.copy_progress = [&](std::uintmax_t copied, std::uintmax_t total) {
            total_bytes = total;
            copied_last = copied;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (thief || copied < total / 4) return;
            PgConnection other(url);
            const long long job = other.exec("SELECT id FROM tavrel_farm_jobs").number(0, 0);
            own_part = part_name(output, job,
                                 other.exec("SELECT lease_id FROM tavrel_farm_jobs").number(0, 0));
            ASSERT_TRUE(fs::exists(own_part));
            other.exec("UPDATE tavrel_farm_jobs SET lease_expires = now() - interval '1 second'");
            thief = claim_job(other, "thief");
            ASSERT_TRUE(thief);
            thief_part = part_name(output, thief->job, thief->lease);
            std::ofstream(thief_part, std::ios::binary) << "the new holder's copy";
            copied_when_taken = copied;
        };
    });
    EXPECT_EQ(code, 130) << log_text();
    ASSERT_TRUE(thief);
    EXPECT_TRUE(checked) << log_text();
    // Stopped within a few heartbeats, long before the end of the video.
    EXPECT_LT(copied_last, total_bytes);
    EXPECT_LT(copied_last - copied_when_taken, total_bytes / 2);
    EXPECT_EQ(output_entries(), std::vector<std::string>{thief_part.filename().string()});
    EXPECT_EQ(count_of(log_text(), "已不属于本机"), 1u) << log_text();
    PgResult job = db->exec("SELECT state, lease_id FROM tavrel_farm_jobs");
    EXPECT_EQ(job.text(0, 0), "running");
    EXPECT_EQ(job.number(0, 1), thief->lease);
}

// The farm never overwrites what it did not write: a user's file at a job's
// final place fails the job at once, naming it, and stays byte for byte; the
// farm's own earlier video of a draft submitted again is replaced, with
// nothing left aside.
TEST_F(FarmWorker, AUsersFileSurvivesAndARerunReplacesTheFarmsOwnVideo) {
    make_drafts({"甲", "乙"});
    const std::string users = "the user's own video, not the farm's";
    std::ofstream(output / "甲.mp4", std::ios::binary) << users;
    EXPECT_EQ(submit(30), 0);
    EXPECT_EQ(run_worker("pc", "host-a"), 0) << log_text();
    EXPECT_EQ(file_text(output / "甲.mp4"), users);
    PgResult jobs = db->exec(
        "SELECT draft, state, attempts, coalesce(message, '') FROM tavrel_farm_jobs ORDER BY "
        "draft");
    ASSERT_EQ(jobs.rows(), 2);
    EXPECT_EQ(jobs.text(0, 0), "乙");
    EXPECT_EQ(jobs.text(0, 1), "done");
    EXPECT_EQ(jobs.text(1, 0), "甲");
    EXPECT_EQ(jobs.text(1, 1), "failed");
    EXPECT_EQ(jobs.number(1, 2), 1) << "no attempt can do better: the job ends at once";
    EXPECT_THAT(jobs.text(1, 3), HasSubstr("甲.mp4"));
    EXPECT_THAT(jobs.text(1, 3), HasSubstr("不是农场写出的"));
    EXPECT_EQ(output_entries(), (std::vector<std::string>{"乙.mp4", "甲.mp4"}));

    // 乙 again: the farm's own video of it is replaced; the user's file
    // still stops 甲.
    const auto first = fs::last_write_time(output / "乙.mp4");
    std::string err;
    EXPECT_EQ(submit(30, &err), 0) << err;
    EXPECT_EQ(run_worker("pc", "host-a"), 0) << log_text();
    EXPECT_EQ(
        db->exec("SELECT count(*) FROM tavrel_farm_jobs WHERE draft = '乙' AND state = 'done'")
            .number(0, 0),
        2);
    EXPECT_NE(fs::last_write_time(output / "乙.mp4"), first);
    EXPECT_EQ(file_text(output / "甲.mp4"), users);
    EXPECT_EQ(output_entries(), (std::vector<std::string>{"乙.mp4", "甲.mp4"}));
}

// Two live workers of one name on two hosts: the second says so and works
// under a name of its own; each job is exported once, by one of them.
TEST_F(FarmWorker, TwoWorkersOfOneNameOnTwoHostsAreToldApart) {
    make_drafts({"一", "二", "三", "四"});
    ASSERT_EQ(submit(30), 0);
    std::atomic<int> first_code{-1};
    std::thread first([&] { first_code = run_worker("pc", "host-a"); });
    // The second starts once the first is registered.
    for (int i = 0; i < 200 && db->exec("SELECT 1 FROM tavrel_farm_workers").rows() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int second_code = run_worker("pc", "host-b");
    first.join();
    EXPECT_EQ(first_code.load(), 0);
    EXPECT_EQ(second_code, 0);
    EXPECT_THAT(log_text(), HasSubstr("本机在农场里改称「pc@host-b」"));
    PgResult workers = db->exec("SELECT name, host FROM tavrel_farm_workers ORDER BY name");
    ASSERT_EQ(workers.rows(), 2);
    EXPECT_EQ(workers.text(0, 0), "pc");
    EXPECT_EQ(workers.text(0, 1), "host-a");
    EXPECT_EQ(workers.text(1, 0), "pc@host-b");
    EXPECT_EQ(workers.text(1, 1), "host-b");
    EXPECT_EQ(db->exec("SELECT count(*) FROM tavrel_farm_jobs WHERE state = 'done'").number(0, 0),
              4);
    EXPECT_EQ(db->exec("SELECT count(*) FROM tavrel_farm_attempts WHERE outcome = 'exported'")
                  .number(0, 0),
              4);
    EXPECT_EQ(db->exec("SELECT sum(exported) FROM tavrel_farm_workers").number(0, 0), 4);
}

// What submit refuses by the toolkit's draft-name rules, each draft named
// with the reason; the rest is queued.
TEST_F(FarmWorker, SubmitRefusesNamesNoWorkerCouldPublish) {
    make_drafts({"好"});
    struct Case {
        std::string name, why;
    };
    const std::vector<Case> cases = {
        {"CON", "设备名"},
        {"尾点.", "以点结尾"},
        {" 首空白", "首尾有空白"},
        {"问号?", "「?」"},
    };
    for (const Case& c : cases)
        fs::copy(shared / "好", shared / c.name, fs::copy_options::recursive);
    std::string err;
    EXPECT_EQ(submit(30, &err), 1);
    for (const Case& c : cases) EXPECT_THAT(err, HasSubstr("未排队「" + c.name + "」：")) << c.name;
    for (const Case& c : cases) EXPECT_THAT(err, HasSubstr(c.why)) << err;
    EXPECT_EQ(db->exec("SELECT string_agg(draft, ',') FROM tavrel_farm_jobs").text(0, 0), "好");
}

// A draft whose video would take the place of the video of a draft
// submitted in an earlier batch is refused while that job waits or runs,
// as within one batch; once it has ended the place is free.
TEST_F(FarmWorker, SubmitRefusesANameThatCollidesWithAnEarlierBatch) {
    make_drafts({"Clip"});
    ASSERT_EQ(submit(30), 0);
    const auto jobs = [&] {
        return db
            ->exec(
                "SELECT string_agg(draft || ':' || state, ',' ORDER BY id)"
                " FROM tavrel_farm_jobs")
            .text(0, 0);
    };
    // The next batch has only the other draft (the folder renamed).
    fs::rename(shared / "Clip", shared / "clip");
    for (const char* state : {"queued", "running"}) {
        SCOPED_TRACE(state);
        if (std::string(state) == "running") ASSERT_TRUE(claim_job(*db, "pc"));
        std::string err;
        EXPECT_EQ(submit(30, &err), 1);
        EXPECT_THAT(err, HasSubstr("未排队「clip」：它的视频与「Clip」的落在同一个位置"));
        EXPECT_EQ(jobs(), std::string("Clip:") + state);
    }
    db->exec("UPDATE tavrel_farm_jobs SET state = 'done', finished_at = now()");
    std::string err;
    EXPECT_EQ(submit(30, &err), 0) << err;
    EXPECT_EQ(jobs(), "Clip:done,clip:queued");
}

// Names that once went wrong: one of 240 bytes (its temporary name beside
// the final place passed 255 bytes), and names that look like format
// strings (a log line built its format from them). Each exports, and every
// line that mentions a draft, the worker's and the toolkit's alike, shows
// its name as it is.
TEST_F(FarmWorker, LongAndOddDraftNamesExportAndShowAsThemselves) {
    std::string long_name;
    for (int i = 0; i < 80; ++i) long_name += "龘";  // 240 bytes
    ASSERT_EQ(long_name.size(), 240u);
    struct Case {
        std::string marker, name;
    };
    const std::vector<Case> cases = {
        {"龘", long_name},
        {"甲", "甲100%3 done %1"},
        {"乙", "乙%1%2%3 {} {0}"},
        {"丙", "丙 %L1 {}% 50%"},
    };
    std::vector<std::string> names;
    for (const Case& c : cases) names.push_back(c.name);
    make_drafts(names);
    std::string err;
    ASSERT_EQ(submit(30, &err), 0) << err;
    kestrum::set_log_hook([this](kestrum::LogLevel, const std::string& message) {
        std::lock_guard lock(mutex);
        lines.push_back(message);
    });
    const int code = run_worker("pc", "host-a");
    kestrum::set_log_hook(kestrum::stderr_log_hook());
    EXPECT_EQ(code, 0) << log_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            db->exec("SELECT state FROM tavrel_farm_jobs WHERE draft = $1", {c.name}).text(0, 0),
            "done");
        EXPECT_TRUE(fs::exists(output / (c.name + ".mp4")));
        int mentions = 0;
        for (const std::string& line : lines) {
            if (line.find(c.marker) == std::string::npos) continue;
            ++mentions;
            EXPECT_THAT(line, HasSubstr(c.name));
        }
        EXPECT_GE(mentions, 3) << "the start, the export and the end of the job";
    }
    EXPECT_EQ(output_entries().size(), cases.size());
}

}  // namespace
}  // namespace tavrel::farm

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return tavrel::farm::testing::run_tests_with_server(argc, argv);
}
