// The farm queue beside a peer PostgreSQL queue (graphile-worker), on one
// throwaway server in one run. For each history (none, then HISTORY finished
// jobs already in the tables): JOBS jobs submitted in one call, then claimed
// and completed by CLAIMERS claimers at once (one connection each, as that
// many workers would have); the same for graphile-worker with its history of
// permanently failed jobs (the finished jobs it keeps). Prints the submit
// time, throughput and latency of one claim-and-complete of both, their
// ratio, the farm's claim latency with the history against none, and the
// plan of the farm's claim with the history in the tables.
//
// graphile-worker comes from the npm registry, installed on the first run
// into ~/.cache/kestrum/npm (outside the repository), and runs under node.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "farm_queue.hpp"
#include "pg_server.hpp"

using namespace tavrel::farm;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

const char* const kUsage =
    "usage: tavrel_farm_bench [--jobs N] [--claimers N] [--history N] [--no-peer] [--no-plan]\n"
    "\n"
    "The farm's queue and graphile-worker on one throwaway PostgreSQL server\n"
    "(scripts/pg-throwaway.sh), in one run: N jobs (default 10000) submitted in\n"
    "one call and claimed and completed by N claimers (default 20), first with\n"
    "empty tables, then with N finished jobs (default 1000000) already in them.\n"
    "Prints both queues' submit time, jobs per second and latency of one\n"
    "claim-and-complete, their ratio, and the farm's claim plan with the history.\n"
    "\n"
    "  --no-peer   the farm's queue alone (no node, no npm)\n"
    "  --no-plan   leave the claim's plan out\n"
    "\n"
    "graphile-worker " GRAPHILE_VERSION
    " is installed with npm into ~/.cache/kestrum/npm\n"
    "on the first run (outside the repository); node runs it.\n";

struct Figures {
    double submit_seconds = 0, seconds = 0;
    long long jobs = 0;
    double p50 = 0, p95 = 0, p99 = 0, max = 0;
    double per_second() const { return seconds > 0 ? jobs / seconds : 0; }
};

void print(const char* who, const Figures& f) {
    std::printf(
        "  %-22s submit %6.2f s   %7.0f jobs/s   latency ms p50 %6.2f  p95 %6.2f  p99 %6.2f  max "
        "%7.2f\n",
        who, f.submit_seconds, f.per_second(), f.p50, f.p95, f.p99, f.max);
}

// A history months old has been vacuumed long since: its pages are all
// visible, so that the next vacuum skips them. A vacuum right after the
// rows went in can leave pages unmarked (a transaction that began before
// they were committed, such as autovacuum's analyze of them, still runs),
// and the first vacuum during the measured run would then read and write
// the whole table. Vacuum until at most one page in a hundred is left, then
// checkpoint (the peer's history gets the same, in graphile_peer.cjs).
void settle(PgConnection& db, const std::vector<std::string>& tables) {
    for (int round = 0; round < 20; ++round) {
        bool settled = true;
        for (const std::string& t : tables) {
            db.exec("VACUUM ANALYZE " + t);
            settled = settled && db.exec(
                                       "SELECT relallvisible >= 0.99 * relpages FROM pg_class"
                                       " WHERE oid = $1::regclass",
                                       {t})
                                         .text(0, 0) == "t";
        }
        // Written out as well: the run does not share the disk with the
        // write-back of the history it just made.
        if (settled) {
            db.exec("CHECKPOINT");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::fprintf(stderr,
                 "tavrel_farm_bench: the history's pages are not all visible after 20 "
                 "vacuums\n");
}

// Finished jobs (nine in ten done, one in ten failed) with their attempts,
// as months of work of the same workers leave them: each claimer of the run
// has thousands of failed attempts behind it.
void add_history(PgConnection& db, long long count) {
    db.exec(
        "INSERT INTO tavrel_farm_jobs (batch, draft, drafts_folder, output_folder, resolution,"
        " framerate, state, attempts, lease_id, worker, started_at, finished_at, video, "
        "video_bytes)"
        " SELECT 0, 'history-' || g, '/shared/drafts', '/shared/history', '1080P', '30fps',"
        "   CASE WHEN g % 10 = 0 THEN 'failed' ELSE 'done' END, 1, -g, 'bench-' || (g % 20),"
        "   now() - interval '30 days', now() - interval '30 days',"
        "   '/shared/history/history-' || g || '.mp4', 1000"
        " FROM generate_series(1, $1::bigint) g",
        {std::to_string(count)});
    db.exec(
        "INSERT INTO tavrel_farm_attempts (lease_id, job_id, worker, started_at, ended_at, outcome,"
        " video, video_bytes)"
        " SELECT lease_id, id, worker, started_at, finished_at,"
        "   CASE WHEN state = 'failed' THEN 'failed' ELSE 'exported' END, video, video_bytes"
        " FROM tavrel_farm_jobs WHERE batch = 0");
    settle(db, {"tavrel_farm_jobs", "tavrel_farm_attempts"});
}

Figures farm_run(const std::string& url, int job_count, int claimers) {
    Figures f;
    {
        PgConnection db(url);
        std::vector<NewJob> jobs(static_cast<std::size_t>(job_count));
        for (int i = 0; i < job_count; ++i) {
            jobs[static_cast<std::size_t>(i)].draft = "draft-" + std::to_string(i);
            jobs[static_cast<std::size_t>(i)].drafts_folder = "/shared/drafts";
            jobs[static_cast<std::size_t>(i)].output_folder = "/shared/out";
        }
        const auto t0 = Clock::now();
        const SubmitResult r = submit_jobs(db, jobs);
        f.submit_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (static_cast<int>(r.ids.size()) != job_count)
            throw std::runtime_error("submit lost jobs");
        db.exec("ANALYZE tavrel_farm_jobs");
    }
    std::mutex mutex;
    std::vector<double> latencies;
    std::atomic<int> errors{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < claimers; ++w)
        threads.emplace_back([&, w] {
            try {
                PgConnection c(url);
                const std::string name = "bench-" + std::to_string(w);
                register_worker(c, name, "bench", w, "bench");
                std::vector<double> mine;
                for (;;) {
                    const auto t = Clock::now();
                    const auto job = claim_job(c, name);
                    if (!job) break;
                    if (!complete_job(c, job->job, job->lease, "/shared/out/x.mp4", 1, [] {}))
                        ++errors;
                    mine.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            } catch (const std::exception& e) {
                std::fprintf(stderr, "claimer %d: %s\n", w, e.what());
                ++errors;
            }
        });
    for (auto& t : threads) t.join();
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (errors.load() != 0) throw std::runtime_error("claimers failed");
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(q * latencies.size()))];
    };
    f.jobs = static_cast<long long>(latencies.size());
    f.p50 = at(0.5);
    f.p95 = at(0.95);
    f.p99 = at(0.99);
    f.max = latencies.empty() ? 0 : latencies.back();
    if (f.jobs != job_count) throw std::runtime_error("not every job was claimed");
    return f;
}

std::string home_cache() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "/tmp") + "/.cache/kestrum/npm";
}

// graphile-worker in the npm cache, installed when missing; false when it
// cannot be.
bool peer_ready() {
    const std::string cache = home_cache();
    if (fs::exists(cache + "/node_modules/graphile-worker/package.json")) {
        int status = 0;
        const std::string have = testing::run_command(
            "node -p \"require('" + cache +
                "/node_modules/graphile-worker/package.json').version\" 2>/dev/null",
            &status);
        if (have.rfind(GRAPHILE_VERSION, 0) == 0) return true;
    }
    std::printf("installing graphile-worker %s into %s (npm)\n", GRAPHILE_VERSION, cache.c_str());
    std::fflush(stdout);
    int status = 0;
    testing::run_command("mkdir -p '" + cache +
                             "' && npm install --no-audit --no-fund --silent --prefix '" + cache +
                             "' graphile-worker@" GRAPHILE_VERSION " >&2",
                         &status);
    return status == 0;
}

std::optional<Figures> peer_run(const std::string& url, int job_count, int claimers,
                                long long history) {
    int status = 0;
    const std::string out = testing::run_command(
        "NODE_PATH='" + home_cache() + "/node_modules' node '" PEER_SCRIPT "' '" + url + "' " +
            std::to_string(job_count) + " " + std::to_string(claimers) + " " +
            std::to_string(history),
        &status);
    if (status != 0) {
        std::fprintf(stderr, "graphile-worker run failed: %s\n", out.c_str());
        return std::nullopt;
    }
    // A flat reading of the one JSON line the script prints.
    const auto number = [&](const std::string& key) {
        const std::size_t at = out.find("\"" + key + "\":");
        return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + key.size() + 3);
    };
    Figures f;
    f.submit_seconds = number("submit_seconds");
    f.seconds = number("seconds");
    f.jobs = static_cast<long long>(number("jobs"));
    f.p50 = number("p50");
    f.p95 = number("p95");
    f.p99 = number("p99");
    f.max = number("max");
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    int job_count = 10000, claimers = 20;
    long long history = 1000000;
    bool peer = true, plan = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> long long {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "tavrel_farm_bench: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return std::atoll(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--jobs") {
            job_count = static_cast<int>(value());
        } else if (a == "--claimers") {
            claimers = static_cast<int>(value());
        } else if (a == "--history") {
            history = value();
        } else if (a == "--no-peer") {
            peer = false;
        } else if (a == "--no-plan") {
            plan = false;
        } else {
            std::fprintf(stderr, "tavrel_farm_bench: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (job_count <= 0 || claimers <= 0 || history < 0) {
        std::fprintf(stderr, "tavrel_farm_bench: the numbers must be positive\n");
        return 2;
    }
    if (peer && !peer_ready()) {
        std::fprintf(stderr,
                     "tavrel_farm_bench: graphile-worker could not be installed (npm); --no-peer "
                     "runs the farm's queue alone\n");
        return 1;
    }
    auto& server = testing::PgServer::get();
    try {
        server.start();
        std::printf("%d jobs, %d claimers, one throwaway PostgreSQL server on this machine\n",
                    job_count, claimers);
        std::vector<long long> histories = {0};
        if (history > 0) histories.push_back(history);
        std::vector<Figures> farm;
        for (long long h : histories) {
            const std::string suffix = std::to_string(h);
            const std::string farm_url = server.database("farm_bench_" + suffix);
            {
                PgConnection db(farm_url);
                init_schema(db);
                if (h > 0) add_history(db, h);
            }
            std::printf("\nwith %lld finished jobs in the tables:\n", h);
            std::fflush(stdout);
            const Figures ours = farm_run(farm_url, job_count, claimers);
            farm.push_back(ours);
            print("tavrel-farm", ours);
            std::fflush(stdout);
            if (peer) {
                const auto theirs =
                    peer_run(server.database("graphile_bench_" + suffix), job_count, claimers, h);
                if (!theirs) throw std::runtime_error("the peer's run failed");
                print("graphile-worker " GRAPHILE_VERSION, *theirs);
                std::printf(
                    "  ratio (tavrel-farm / graphile-worker): throughput %.2f, p50 latency %.2f, "
                    "submit time %.2f\n",
                    ours.per_second() / theirs->per_second(), ours.p50 / theirs->p50,
                    ours.submit_seconds / theirs->submit_seconds);
            }
            if (plan && h > 0) {
                PgConnection db(farm_url);
                std::vector<NewJob> more(1000);
                for (std::size_t i = 0; i < more.size(); ++i) {
                    more[i].draft = "plan-" + std::to_string(i);
                    more[i].drafts_folder = "/shared/drafts";
                    more[i].output_folder = "/shared/out";
                }
                submit_jobs(db, more);
                db.exec("ANALYZE tavrel_farm_jobs");
                std::printf("\nthe claim's plan with %lld finished jobs and 1000 waiting:\n%s", h,
                            claim_plan(db, "bench-0").c_str());
            }
            std::fflush(stdout);
        }
        if (farm.size() == 2)
            std::printf(
                "\ntavrel-farm claim-and-complete latency with %lld finished jobs against none: "
                "p50 %.2f (%+.0f %%), p95 %.2f (%+.0f %%)\n",
                history, farm[1].p50 / farm[0].p50, (farm[1].p50 / farm[0].p50 - 1) * 100,
                farm[1].p95 / farm[0].p95, (farm[1].p95 / farm[0].p95 - 1) * 100);
        server.stop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel_farm_bench: %s\n", e.what());
        server.stop();
        return 1;
    }
}
