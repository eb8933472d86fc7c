// The farm as it runs: tavrel-farm fills the queue, five worker processes
// (tavrel --headless --farm on the simulator, one with an editor that dies
// mid-render, one holding a draft of its own under a job's name) export a
// hundred drafts while one worker is killed with SIGKILL mid-render and the
// database server restarts. Then the books must balance: every job exported
// exactly once or failed with its message, the shared output folder holding
// exactly the exported videos, nothing temporary left anywhere.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "farm_queue.hpp"
#include "pg_environment.hpp"
#include "support/run_program.hpp"

extern char** environ;

namespace tavrel::farm {
namespace {

namespace fs = std::filesystem;
using kestrum::testing::file_text;
using ::testing::HasSubstr;
using testing::PgServer;

// A program started with its output into `log`, and extra environment.
struct Process {
    pid_t pid = -1;
    fs::path log;

    void start(const std::vector<std::string>& args, const fs::path& log_file,
               const std::map<std::string, std::string>& env = {}) {
        log = log_file;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (!env.count(name) && name != "DISPLAY" && name != "WAYLAND_DISPLAY")
                env_text.push_back(entry);
        }
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }

    // The exit code once it has ended (-1: still running or killed).
    std::optional<int> ended() {
        if (pid < 0) return -1;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r != pid) return std::nullopt;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill_now() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

int run(const std::vector<std::string>& args, const fs::path& log) {
    Process p;
    p.start(args, log);
    for (;;) {
        if (auto code = p.ended()) return *code;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(FarmRun, AHundredDraftsOnFiveWorkersThroughAKillAndADatabaseRestart) {
    PgServer& server = PgServer::get();
    const std::string url = server.database("farm_run");
    char folder[] = "/tmp/tavrel-farm-run-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const fs::path root = folder;
    const fs::path shared = root / "shared", output = root / "out";
    fs::create_directories(shared);
    fs::create_directories(output);
    std::ofstream(root / "JianyingPro.exe") << "editor";

    ASSERT_EQ(
        run({KESTRUM_EXE, "sample", "--drafts", shared.string(), "--count", "100", "--name", "片"},
            root / "sample.log"),
        0)
        << file_text(root / "sample.log");
    ASSERT_EQ(run({TAVREL_FARM_EXE, "init", url}, root / "farm.log"), 0)
        << file_text(root / "farm.log");
    ASSERT_EQ(run({TAVREL_FARM_EXE, "submit", url, "--drafts", shared.string(), "--output",
                   output.string(), "--lease", "8"},
                  root / "farm.log"),
              0)
        << file_text(root / "farm.log");
    // A draft that went from the shared folder after it was queued fails on
    // every worker, and ends failed with the reason.
    fs::remove_all(shared / "片-50");

    const int workers = 5;
    std::vector<Process> procs(workers);
    const auto start_worker = [&](int i) {
        const std::string name = "w" + std::to_string(i + 1);
        const fs::path local = root / ("local-" + name);
        fs::create_directories(local);
        std::map<std::string, std::string> env = {{"TAVREL_SIMULATOR_SPEED", "4"}};
        // w4's editor dies halfway through each render.
        if (i == 3) env["TAVREL_SIMULATOR_FAULTS"] = "exits-mid-render";
        procs[static_cast<std::size_t>(i)].start(
            {TAVREL_EXE, "--headless", "--simulator", "--pacing", "adaptive", "--farm", url,
             "--worker-name", name, "--until-done", "--drafts", local.string(), "--jianying",
             (root / "JianyingPro.exe").string()},
            root / (name + ".log"), env);
    };
    // w5 holds a draft of its own under a job's name: it must not touch it.
    fs::create_directories(root / "local-w5" / "片-7");
    std::ofstream(root / "local-w5" / "片-7" / "mine.txt") << "the user's own";
    for (int i = 0; i < workers; ++i) start_worker(i);

    // The test's own connection, made again after the restart.
    std::unique_ptr<PgConnection> connection;
    const auto db_ready = [&]() -> PgConnection& {
        for (int tries = 0;; ++tries) {
            try {
                if (!connection || !connection->ok())
                    connection = std::make_unique<PgConnection>(url);
                connection->exec("SELECT 1");
                return *connection;
            } catch (const PgError&) {
                connection.reset();
                if (tries > 100) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
    };
    const auto done_count = [&] {
        return db_ready()
            .exec("SELECT count(*) FROM tavrel_farm_jobs WHERE state = 'done'")
            .number(0, 0);
    };
    bool killed = false, restarted = false, killed_back = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(12);
    std::chrono::steady_clock::time_point killed_at;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the farm did not finish";
        bool all_ended = true;
        for (int i = 0; i < workers; ++i) {
            auto& p = procs[static_cast<std::size_t>(i)];
            if (p.pid < 0) continue;
            if (auto code = p.ended()) {
                EXPECT_EQ(*code, 0) << "w" << i + 1 << "\n" << file_text(p.log);
            } else {
                all_ended = false;
            }
        }
        if (all_ended && killed_back) break;
        const long long done = done_count();
        // w1 is killed once it has sent an export after 15 jobs are done:
        // its editor is rendering.
        if (!killed && done >= 15) {
            const std::string log = file_text(procs[0].log);
            const std::size_t sent = log.rfind("📤 发送导出指令");
            const std::size_t finished = log.rfind("✅ 导出指令已发送");
            if (sent != std::string::npos && (finished == std::string::npos || finished < sent) &&
                log.find("⏱️ 等待导出开始", sent) != std::string::npos) {
                procs[0].kill_now();
                killed = true;
                killed_at = std::chrono::steady_clock::now();
            }
        }
        // It comes back after a while, as a service would bring it back.
        if (killed && !killed_back &&
            std::chrono::steady_clock::now() - killed_at > std::chrono::seconds(3)) {
            start_worker(0);
            killed_back = true;
        }
        if (!restarted && done >= 45) {
            server.restart();
            restarted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(killed);
    ASSERT_TRUE(restarted);

    // The books.
    PgConnection& db = db_ready();
    PgResult jobs = db.exec(
        "SELECT j.id, j.draft, j.state, coalesce(j.message, ''), coalesce(j.video, ''),"
        " (SELECT count(*) FROM tavrel_farm_attempts a WHERE a.job_id = j.id AND a.outcome = "
        "'exported'),"
        " j.attempts FROM tavrel_farm_jobs j ORDER BY j.id");
    ASSERT_EQ(jobs.rows(), 100);
    std::set<std::string> expected_videos;
    int exported = 0, failed = 0;
    for (int r = 0; r < jobs.rows(); ++r) {
        const std::string draft = jobs.text(r, 1), state = jobs.text(r, 2);
        SCOPED_TRACE(draft);
        if (state == "done") {
            ++exported;
            EXPECT_EQ(jobs.number(r, 5), 1) << "exported more than once";
            EXPECT_EQ(jobs.text(r, 4), (output / (draft + ".mp4")).string());
            expected_videos.insert(draft + ".mp4");
        } else {
            EXPECT_EQ(state, "failed");
            ++failed;
            EXPECT_FALSE(jobs.text(r, 3).empty());
            EXPECT_EQ(jobs.number(r, 6), 3);
        }
        if (draft == "片-50") {
            EXPECT_EQ(state, "failed");
            EXPECT_THAT(jobs.text(r, 3), HasSubstr("共享草稿目录里没有草稿"));
        }
    }
    EXPECT_GE(exported, 95);
    // The job w1 was exporting when it died went back to the queue with its
    // attempt counted and was exported elsewhere.
    EXPECT_GE(db.exec("SELECT count(*) FROM tavrel_farm_attempts WHERE outcome = 'lease_lost'")
                  .number(0, 0),
              1);
    // w4's editor never finished a render; its jobs went to the others.
    EXPECT_EQ(db.exec("SELECT exported FROM tavrel_farm_workers WHERE name = 'w4'").number(0, 0),
              0);

    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(output))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, expected_videos)
        << "the shared output folder holds exactly the exported videos";
    for (const auto& name : expected_videos)
        EXPECT_GT(fs::file_size(output / name), 1048576u) << name;

    // No draft copies, nothing staged; w5's own draft untouched.
    for (int i = 1; i <= workers; ++i) {
        const fs::path local = root / ("local-w" + std::to_string(i));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(local))
            left.push_back(entry.path().filename().string());
        if (i == 5)
            EXPECT_EQ(left, std::vector<std::string>{"片-7"});
        else
            EXPECT_TRUE(left.empty()) << local;
        const fs::path staging = fs::path(TAVREL_EXE).parent_path() / "config" / "farm" /
                                 ("w" + std::to_string(i)) / "staging";
        for (const auto& entry : fs::directory_iterator(staging))
            EXPECT_EQ(entry.path().filename(), ".tavrel-lock") << "left in " << staging;
    }
    EXPECT_EQ(file_text(root / "local-w5" / "片-7" / "mine.txt"), "the user's own");

    // The password never shows in what the programs print.
    const std::string password = std::getenv("PGPASSWORD");
    for (int i = 1; i <= workers; ++i) {
        const std::string log = file_text(root / ("w" + std::to_string(i) + ".log"));
        EXPECT_EQ(log.find(password), std::string::npos);
    }
    EXPECT_NE(file_text(root / "w1.log").find("队列数据库已重新连接"), std::string::npos);

    fs::remove_all(root);
}

// A URL libpq cannot read, or one that carries a password, is bad usage for
// both programs: exit 2 at once, with the same message.
TEST(FarmRun, BadQueueUrlsAreBadUsageInBothPrograms) {
    char folder[] = "/tmp/tavrel-farm-url-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const fs::path root = folder;
    const char* const urls[] = {"not-a-url", "postgresql://[::1/farm",
                                "postgresql://127.0.0.1/farm?pass%77ord=secret"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        const fs::path farm_log = root / "farm.log", worker_log = root / "worker.log";
        fs::remove(farm_log);
        fs::remove(worker_log);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run({TAVREL_FARM_EXE, "status", url}, farm_log), 2);
        EXPECT_EQ(
            run({TAVREL_EXE, "--headless", "--simulator", "--farm", url, "--drafts", root.string()},
                worker_log),
            2);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        // "tavrel-farm: {message}" and "tavrel: {message}".
        const std::string farm = file_text(farm_log), worker = file_text(worker_log);
        const std::string message = farm.substr(0, farm.find('\n')).substr(farm.find(' ') + 1);
        EXPECT_FALSE(message.empty()) << farm;
        EXPECT_THAT(worker, HasSubstr("tavrel: " + message)) << worker;
        EXPECT_EQ((farm + worker).find("secret"), std::string::npos);
    }
    fs::remove_all(root);
}

}  // namespace
}  // namespace tavrel::farm

int main(int argc, char** argv) {
    return tavrel::farm::testing::run_tests_with_server(argc, argv);
}
