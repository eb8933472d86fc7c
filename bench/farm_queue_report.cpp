// The farm queue's load figures: 10,000 jobs claimed and completed by 20
// claimers at once (each with its own connection, as 20 workers would have)
// against a throwaway PostgreSQL server on this machine. Prints the latency
// of one claim-and-complete (claim under a lease, then the fenced completion
// with its row lock) and the throughput.
//
//   build/bench/tavrel_farm_bench [JOBS] [CLAIMERS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "farm_queue.hpp"
#include "pg_server.hpp"

using namespace tavrel::farm;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    const int job_count = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int claimers = argc > 2 ? std::atoi(argv[2]) : 20;
    auto& server = testing::PgServer::get();
    try {
        server.start();
        const std::string url = server.database("farm_bench");
        {
            PgConnection db(url);
            init_schema(db);
            std::vector<NewJob> jobs(static_cast<std::size_t>(job_count));
            for (int i = 0; i < job_count; ++i) {
                jobs[static_cast<std::size_t>(i)].draft = "draft-" + std::to_string(i);
                jobs[static_cast<std::size_t>(i)].drafts_folder = "/shared/drafts";
                jobs[static_cast<std::size_t>(i)].output_folder = "/shared/out";
            }
            const auto t0 = Clock::now();
            submit_jobs(db, jobs);
            std::printf("submit: %d jobs in %.2f s\n", job_count,
                        std::chrono::duration<double>(Clock::now() - t0).count());
        }
        std::mutex mutex;
        std::vector<double> latencies;
        latencies.reserve(static_cast<std::size_t>(job_count));
        std::atomic<int> errors{0};
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int w = 0; w < claimers; ++w)
            threads.emplace_back([&, w] {
                try {
                    PgConnection c(url);
                    std::vector<double> mine;
                    for (;;) {
                        const auto t = Clock::now();
                        const auto job = claim_job(c, "bench-" + std::to_string(w));
                        if (!job) break;
                        if (!complete_job(c, job->job, job->lease, "/shared/out/x.mp4", 1, [] {}))
                            ++errors;
                        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
                    }
                    std::lock_guard lock(mutex);
                    latencies.insert(latencies.end(), mine.begin(), mine.end());
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "claimer %d: %s\n", w, e.what());
                    ++errors;
                }
            });
        for (auto& t : threads) t.join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double q) {
            return latencies.empty() ? 0.0
                                     : latencies[std::min(latencies.size() - 1,
                                                          static_cast<std::size_t>(q * latencies.size()))];
        };
        PgConnection db(url);
        const long long done = farm_status(db).done;
        std::printf("claim-and-complete: %zu jobs by %d claimers in %.2f s: %.0f jobs/s\n",
                    latencies.size(), claimers, seconds, latencies.size() / seconds);
        std::printf("latency ms: p50 %.2f  p95 %.2f  p99 %.2f  max %.2f\n", at(0.5), at(0.95),
                    at(0.99), latencies.empty() ? 0.0 : latencies.back());
        std::printf("done in the queue: %lld of %d, errors %d\n", done, job_count, errors.load());
        server.stop();
        return errors.load() == 0 && done == job_count ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel_farm_bench: %s\n", e.what());
        server.stop();
        return 1;
    }
}
