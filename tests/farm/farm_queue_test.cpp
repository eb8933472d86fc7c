// The farm's queue against a real PostgreSQL server: schema versions,
// submissions, claims under leases, heartbeats, fencing of late workers,
// attempts, and many claimers at once.
#include "farm_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "farm_cli.hpp"
#include "pg_environment.hpp"
#include "settings_file.hpp"

namespace tavrel::farm {
namespace {

using ::testing::HasSubstr;
using testing::PgServer;

class FarmQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string name =
            std::string("q_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string lowered;
        for (char c : name)
            lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        url = PgServer::get().database(lowered);
        db = std::make_unique<PgConnection>(url);
        init_schema(*db);
    }

    std::vector<long long> submit(const std::vector<std::string>& drafts, int priority = 0,
                                  int attempts = 3) {
        std::vector<NewJob> jobs;
        for (const std::string& d : drafts) {
            NewJob j;
            j.draft = d;
            j.drafts_folder = "/shared/drafts";
            j.output_folder = "/shared/out";
            j.priority = priority;
            j.max_attempts = attempts;
            jobs.push_back(j);
        }
        return submit_jobs(*db, jobs).ids;
    }

    // The server's time moves past the job's lease.
    void expire(long long job) {
        db->exec(
            "UPDATE tavrel_farm_jobs SET lease_expires = now() - interval '1 second' WHERE id = $1",
            {std::to_string(job)});
    }

    std::string state(long long job) {
        return db->exec("SELECT state FROM tavrel_farm_jobs WHERE id = $1", {std::to_string(job)})
            .text(0, 0);
    }

    std::string url;
    std::unique_ptr<PgConnection> db;
};

TEST_F(FarmQueue, SchemaIsVersionedAndInitIsRepeatable) {
    EXPECT_THAT(init_schema(*db), HasSubstr("无需改动"));
    EXPECT_NO_THROW(check_schema(*db));

    // A queue made by a newer program is refused by init and by workers.
    db->exec("UPDATE tavrel_farm_schema SET version = " + std::to_string(kSchemaVersion + 1));
    EXPECT_THROW(init_schema(*db), FarmError);
    try {
        check_schema(*db);
        FAIL() << "a newer schema was accepted";
    } catch (const FarmError& e) {
        EXPECT_THAT(e.what(), HasSubstr("版本为 " + std::to_string(kSchemaVersion + 1)));
    }

    // An empty database: workers are told to run init.
    PgConnection empty(PgServer::get().database("q_empty"));
    try {
        check_schema(empty);
        FAIL() << "a missing schema was accepted";
    } catch (const FarmError& e) {
        EXPECT_THAT(e.what(), HasSubstr("tavrel-farm init"));
    }
}

// A queue made by the previous version, with jobs in every state, is
// migrated in place: nothing is lost, and the claim still passes over jobs
// a worker failed, now through the index of attempts by job and worker.
TEST_F(FarmQueue, AnOlderSchemaIsMigratedInPlace) {
    PgConnection old(PgServer::get().database("q_migration"));
    init_schema(old, 2);
    ASSERT_EQ(old.exec("SELECT version FROM tavrel_farm_schema").text(0, 0), "2");
    EXPECT_THROW(check_schema(old), FarmError);
    std::vector<NewJob> jobs;
    for (const char* d : {"A", "B", "C", "D"}) {
        NewJob j;
        j.draft = d;
        j.drafts_folder = "/shared/drafts";
        j.output_folder = "/shared/out";
        jobs.push_back(j);
    }
    ASSERT_EQ(submit_jobs(old, jobs).ids.size(), 4u);
    const auto a = claim_job(old, "w2");
    ASSERT_TRUE(a);
    ASSERT_TRUE(complete_job(old, a->job, a->lease, "/shared/out/A.mp4", 10, [] {}));
    const auto b = claim_job(old, "w2");  // left running
    ASSERT_TRUE(b);
    const auto c = claim_job(old, "w1");
    ASSERT_TRUE(c);
    ASSERT_EQ(fail_job(old, c->job, c->lease, "editor crashed"),
              std::optional<std::string>("queued"));
    const auto rows = [&](PgConnection& db) {
        return db
            .exec(
                "SELECT string_agg(j.draft || ':' || j.state || ':' || coalesce(a.worker, '-') ||"
                "  ':' || coalesce(a.outcome, '-'), ' ' ORDER BY j.id, a.lease_id)"
                " FROM tavrel_farm_jobs j LEFT JOIN tavrel_farm_attempts a ON a.job_id = j.id")
            .text(0, 0);
    };
    const std::string before = rows(old);
    EXPECT_EQ(before, "A:done:w2:exported B:running:w2:- C:queued:w1:failed D:queued:-:-");

    EXPECT_THAT(init_schema(old),
                HasSubstr("从版本 2 升级到版本 " + std::to_string(kSchemaVersion)));
    EXPECT_NO_THROW(check_schema(old));
    EXPECT_THAT(init_schema(old), HasSubstr("无需改动"));
    EXPECT_EQ(rows(old), before);
    // The indexes and table settings of the new version, as a new queue has them.
    const auto layout = [](PgConnection& db) {
        return db
            .exec(
                "SELECT string_agg(x, ' ' ORDER BY x) FROM (SELECT indexdef AS x FROM pg_indexes"
                "   WHERE tablename LIKE 'tavrel_farm_%' UNION ALL SELECT relname || ' ' ||"
                "   array_to_string(reloptions, ',') FROM pg_class WHERE relname LIKE"
                "   'tavrel_farm_%' AND reloptions IS NOT NULL) s")
            .text(0, 0);
    };
    EXPECT_EQ(layout(old), layout(*db));
    EXPECT_THAT(layout(old), HasSubstr("tavrel_farm_attempts_job ON public.tavrel_farm_attempts "
                                       "USING btree (job_id, worker)"));
    EXPECT_THAT(layout(old), ::testing::Not(HasSubstr("tavrel_farm_jobs_finished")));
    EXPECT_THAT(layout(old), HasSubstr("tavrel_farm_jobs autovacuum_vacuum_scale_factor=0"));

    // w1 passes over C, which it failed, while D waits; the running B is
    // finished by its worker.
    const auto next = claim_job(old, "w1");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->draft, "D");
    const auto other = claim_job(old, "w3");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->draft, "C");
    EXPECT_TRUE(renew_lease(old, b->job, b->lease));
    EXPECT_TRUE(complete_job(old, b->job, b->lease, "/shared/out/B.mp4", 10, [] {}));
    EXPECT_EQ(farm_status(old).done, 2);
}

TEST_F(FarmQueue, SubmitRefusesADraftThatIsAlreadyQueuedOrRunning) {
    ASSERT_EQ(submit({"A", "B"}).size(), 2u);
    const auto c = claim_job(*db, "w1");
    ASSERT_TRUE(c);
    NewJob again;
    again.draft = "A";
    again.drafts_folder = "/shared/drafts";
    again.output_folder = "/shared/out";
    NewJob elsewhere = again;
    elsewhere.output_folder = "/shared/other";
    const SubmitResult r = submit_jobs(*db, {again, elsewhere});
    EXPECT_EQ(r.ids.size(), 1u);  // the same draft for another output folder is a new job
    EXPECT_EQ(r.already, std::vector<std::string>{"A"});
}

TEST_F(FarmQueue, ClaimsGoByPriorityThenAgeAndEachJobOnce) {
    const auto low = submit({"low-1", "low-2"});
    const auto high = submit({"high"}, 5);
    std::vector<std::string> order;
    while (auto c = claim_job(*db, "w1")) {
        order.push_back(c->draft);
        EXPECT_EQ(c->attempt, 1);
        EXPECT_EQ(c->drafts_folder, "/shared/drafts");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"high", "low-1", "low-2"}));
    EXPECT_FALSE(claim_job(*db, "w2"));
}

// A PC that fails a job does not take it again while another could: a
// broken PC would otherwise use up every attempt of the jobs it touches.
TEST_F(FarmQueue, AWorkerPassesOverJobsItFailed) {
    submit({"A", "B"});
    auto a = claim_job(*db, "broken");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->draft, "A");
    ASSERT_EQ(fail_job(*db, a->job, a->lease, "editor crashed"),
              std::optional<std::string>("queued"));
    auto next = claim_job(*db, "broken");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->draft, "B");
    ASSERT_EQ(fail_job(*db, next->job, next->lease, "editor crashed"),
              std::optional<std::string>("queued"));
    auto healthy = claim_job(*db, "healthy");
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->draft, "A");
    // Nothing else left: the broken PC tries B again, but only once the
    // others have had half a minute to take it.
    EXPECT_FALSE(claim_job(*db, "broken"));
    db->exec("UPDATE tavrel_farm_attempts SET ended_at = ended_at - interval '31 seconds'");
    auto again = claim_job(*db, "broken");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->draft, "B");
    EXPECT_EQ(again->attempt, 2);
}

// What a worker whose lease ran out may still do, and what it may not.
TEST_F(FarmQueue, LeasesFenceALateWorker) {
    struct Case {
        const char* what;
        bool taken_over;  // another worker claimed the job after the lease ran out
        bool renews;      // the late worker's heartbeat is accepted
        bool completes;   // its completion is accepted (and its rename runs)
    };
    const Case cases[] = {
        // Nobody took the job: the lease id is still the job's, so the
        // worker may go on (a database outage longer than the lease).
        {"expired, not taken over", false, true, true},
        // Another worker holds it now: the late one is refused everything.
        {"expired and taken over", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        db->exec("TRUNCATE tavrel_farm_jobs CASCADE");
        submit({"A"});
        const auto first = claim_job(*db, "late");
        ASSERT_TRUE(first);
        expire(first->job);
        std::optional<Claim> second;
        if (c.taken_over) {
            second = claim_job(*db, "new");
            ASSERT_TRUE(second);
            EXPECT_EQ(second->job, first->job);
            EXPECT_EQ(second->attempt, 2);
            EXPECT_NE(second->lease, first->lease);
            // The first attempt is on record as lost.
            EXPECT_EQ(db->exec("SELECT outcome FROM tavrel_farm_attempts WHERE lease_id = $1",
                               {std::to_string(first->lease)})
                          .text(0, 0),
                      "lease_lost");
        }
        EXPECT_EQ(renew_lease(*db, first->job, first->lease), c.renews);
        bool renamed = false;
        EXPECT_EQ(complete_job(*db, first->job, first->lease, "/shared/out/A.mp4", 10,
                               [&] { renamed = true; }),
                  c.completes);
        EXPECT_EQ(renamed, c.completes);
        EXPECT_FALSE(fail_job(*db, first->job, first->lease, "late").has_value() && c.taken_over);
        if (c.taken_over) {
            EXPECT_EQ(state(first->job), "running");
            bool second_renamed = false;
            EXPECT_TRUE(complete_job(*db, second->job, second->lease, "/shared/out/A.mp4", 10,
                                     [&] { second_renamed = true; }));
            EXPECT_TRUE(second_renamed);
        }
        EXPECT_EQ(state(first->job), "done");
        EXPECT_EQ(db->exec("SELECT count(*) FROM tavrel_farm_attempts WHERE outcome = 'exported'")
                      .number(0, 0),
                  1);
    }
}

TEST_F(FarmQueue, ARunningCompletionKeepsClaimersAway) {
    submit({"A"});
    const auto first = claim_job(*db, "w1");
    ASSERT_TRUE(first);
    expire(first->job);
    // While the rename happens under the row lock, another worker looking
    // for work passes the job by, although its lease has run out.
    PgConnection other(url);
    std::optional<Claim> during;
    EXPECT_TRUE(complete_job(*db, first->job, first->lease, "/shared/out/A.mp4", 10,
                             [&] { during = claim_job(other, "w2"); }));
    EXPECT_FALSE(during);
    EXPECT_FALSE(claim_job(other, "w2"));
    EXPECT_TRUE(completed_under(*db, first->job, first->lease));
}

TEST_F(FarmQueue, AFailedRenameLeavesTheJobRunning) {
    submit({"A"});
    const auto c = claim_job(*db, "w1");
    ASSERT_TRUE(c);
    EXPECT_THROW(
        complete_job(*db, c->job, c->lease, "/x", 1, [] { throw std::runtime_error("disk full"); }),
        std::runtime_error);
    EXPECT_EQ(state(c->job), "running");
    EXPECT_TRUE(renew_lease(*db, c->job, c->lease));
}

TEST_F(FarmQueue, AttemptsEndInFailureWithTheLastMessage) {
    const long long job = submit({"A"}, 0, 2).at(0);
    auto c = claim_job(*db, "w1");
    ASSERT_TRUE(c);
    EXPECT_EQ(fail_job(*db, c->job, c->lease, "first"), std::optional<std::string>("queued"));
    c = claim_job(*db, "w2");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->attempt, 2);
    EXPECT_EQ(fail_job(*db, c->job, c->lease, "second"), std::optional<std::string>("failed"));
    EXPECT_EQ(state(job), "failed");
    EXPECT_EQ(db->exec("SELECT message FROM tavrel_farm_jobs").text(0, 0), "second");
    EXPECT_FALSE(claim_job(*db, "w3"));

    // A lease that runs out on the last attempt ends the job too.
    const long long lost = submit({"B"}, 0, 1).at(0);
    c = claim_job(*db, "dies");
    ASSERT_TRUE(c);
    expire(lost);
    EXPECT_FALSE(claim_job(*db, "w3"));
    EXPECT_EQ(state(lost), "failed");
    EXPECT_THAT(
        db->exec("SELECT message FROM tavrel_farm_jobs WHERE id = $1", {std::to_string(lost)})
            .text(0, 0),
        HasSubstr("dies"));

    // retry --failed queues both again with fresh attempts.
    EXPECT_EQ(retry_failed(*db), 2);
    c = claim_job(*db, "w4");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->attempt, 1);
}

TEST_F(FarmQueue, ReleaseAndCancel) {
    const auto ids = submit({"A", "B", "C"});
    auto a = claim_job(*db, "w1");
    ASSERT_TRUE(a);
    // Given back before the export: the attempt does not count.
    EXPECT_TRUE(release_job(*db, a->job, a->lease, "stopping"));
    a = claim_job(*db, "w1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->attempt, 1);
    // A cancelled running job: its worker's next heartbeat learns it.
    EXPECT_EQ(cancel_jobs(*db, a->job), 1);
    EXPECT_FALSE(renew_lease(*db, a->job, a->lease));
    EXPECT_FALSE(complete_job(*db, a->job, a->lease, "/x", 1, [] {}));
    EXPECT_EQ(cancel_jobs(*db, std::nullopt), 2);
    EXPECT_FALSE(claim_job(*db, "w1"));
    EXPECT_EQ(cancel_jobs(*db, ids[0]), 0);  // finished already
}

TEST_F(FarmQueue, StatusCountsJobsAndWorkers) {
    submit({"A", "B", "C"});
    register_worker(*db, "pc-1", "host-1", 42, "0.9.0");
    auto c = claim_job(*db, "pc-1");
    ASSERT_TRUE(c);
    worker_seen(*db, "pc-1", "exporting", c->job);
    ASSERT_TRUE(complete_job(*db, c->job, c->lease, "/shared/out/C.mp4", 5, [] {}));
    c = claim_job(*db, "pc-1");
    worker_seen(*db, "pc-1", "exporting", c->job);
    const FarmStatus s = farm_status(*db);
    EXPECT_EQ(s.queued, 1);
    EXPECT_EQ(s.running, 1);
    EXPECT_EQ(s.done, 1);
    ASSERT_EQ(s.workers.size(), 1u);
    EXPECT_EQ(s.workers[0].exported, 1);
    EXPECT_EQ(s.workers[0].current_draft, c->draft);
    EXPECT_GT(s.per_hour, 0);
    ASSERT_TRUE(s.seconds_left);
}

// Who a worker is: a name another live host holds is not shared; a worker
// whose job was taken shows as lost at once.
TEST_F(FarmQueue, WorkersAreToldApartAndALostJobShowsAtOnce) {
    struct Case {
        const char* what;
        const char* name;
        const char* host;
        const char* gets;
    };
    const Case cases[] = {
        {"first on its host", "pc", "host-a", "pc"},
        {"the same name on another host while the first lives", "pc", "host-b", "pc@host-b"},
        {"the first host starting again", "pc", "host-a", "pc"},
        {"the second host again", "pc", "host-b", "pc@host-b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(register_worker(*db, c.name, c.host, 1, "0.9.0"), c.gets) << c.what;
    // Once the first has stopped (or is long gone), the name is free.
    worker_seen(*db, "pc", "stopped", std::nullopt);
    EXPECT_EQ(register_worker(*db, "pc", "host-c", 1, "0.9.0"), "pc");
    db->exec(
        "UPDATE tavrel_farm_workers SET last_seen = now() - interval '3 minutes' WHERE name = "
        "'pc'");
    EXPECT_EQ(register_worker(*db, "pc", "host-d", 1, "0.9.0"), "pc");
    EXPECT_EQ(db->exec("SELECT count(*) FROM tavrel_farm_workers").number(0, 0), 2);

    const auto state_of = [&](const std::string& name) {
        for (const WorkerStatus& w : farm_status(*db).workers)
            if (w.name == name) return w.state;
        return std::string("(none)");
    };
    submit({"A"});
    const auto first = claim_job(*db, "pc");
    ASSERT_TRUE(first);
    EXPECT_EQ(state_of("pc"), "exporting");
    // Its lease runs out (it was killed): lost before anyone takes the job.
    expire(first->job);
    EXPECT_EQ(state_of("pc"), "lost");
    const auto second = claim_job(*db, "pc@host-b");
    ASSERT_TRUE(second);
    EXPECT_EQ(state_of("pc"), "lost");
    EXPECT_EQ(state_of("pc@host-b"), "exporting");
    ASSERT_TRUE(complete_job(*db, second->job, second->lease, "/shared/out/A.mp4", 5, [] {}));
    EXPECT_EQ(state_of("pc@host-b"), "idle");
    EXPECT_EQ(state_of("pc"), "lost");
}

// History stays until a command removes it; the claim reads none of it.
TEST_F(FarmQueue, FinishedJobsStayUntilPrunedAndTheClaimDoesNotReadThem) {
    // Twenty thousand finished jobs with their attempts, as months of work
    // leave them.
    db->exec(
        "INSERT INTO tavrel_farm_jobs (batch, draft, drafts_folder, output_folder, resolution,"
        " framerate, state, attempts, lease_id, finished_at)"
        " SELECT 0, 'old-' || g, '/shared/drafts', '/shared/out', '1080P', '30fps',"
        "   CASE WHEN g % 10 = 0 THEN 'failed' ELSE 'done' END, 1, -g,"
        "   now() - interval '40 days' FROM generate_series(1, 20000) g");
    db->exec(
        "INSERT INTO tavrel_farm_attempts (lease_id, job_id, worker, ended_at, outcome)"
        " SELECT lease_id, id, 'w' || (id % 7), finished_at,"
        "   CASE WHEN state = 'failed' THEN 'failed' ELSE 'exported' END FROM tavrel_farm_jobs");
    submit({"new-1", "new-2"});
    db->exec("ANALYZE tavrel_farm_jobs");
    db->exec("ANALYZE tavrel_farm_attempts");
    const std::string plan = claim_plan(*db, "w1");
    EXPECT_THAT(plan, ::testing::Not(HasSubstr("Seq Scan on tavrel_farm_jobs"))) << plan;
    EXPECT_THAT(plan, ::testing::Not(HasSubstr("Seq Scan on tavrel_farm_attempts"))) << plan;
    const auto claimed = claim_job(*db, "w1");  // the plan claimed nothing
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->draft, "new-1");

    // A failed draft submitted again: retry leaves the failed job alone.
    const auto again = submit({"old-10"});
    ASSERT_EQ(again.size(), 1u);
    const long long retried = retry_failed(*db);
    EXPECT_EQ(retried, 1999);  // every failed one but old-10
    EXPECT_EQ(
        db->exec(
              "SELECT count(*) FROM tavrel_farm_jobs WHERE draft = 'old-10' AND state = 'queued'")
            .number(0, 0),
        1);
    db->exec(
        "UPDATE tavrel_farm_jobs SET state = 'failed', finished_at = now() - interval '40 days'"
        " WHERE state = 'queued' AND draft LIKE 'old-%' AND id <> $1",
        {std::to_string(again[0])});

    struct Case {
        QStringList args;
        int code;
        std::string out, err;
    };
    const QString u = QString::fromStdString(url);
    const Case cases[] = {
        {{"prune", u}, 2, "", "--older-than"},
        {{"prune", u, "--older-than", "30x"}, 2, "", "无效"},
        {{"prune", u, "--older-than", "-1d"}, 2, "", "无效"},
        {{"prune", u, "--older-than", "50d"}, 0, "已删除 0 个", ""},
        // The finished ones of 40 days ago go with their attempts; the
        // waiting, the running and the recent stay.
        {{"prune", u, "--older-than", "30d"}, 0, "已删除 20000 个", ""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        FarmCliIo io;
        io.out = [&](const std::string& s) { out += s; };
        io.err = [&](const std::string& s) { err += s; };
        EXPECT_EQ(farm_cli(c.args, io), c.code) << c.args.join(' ').toStdString() << out << err;
        EXPECT_THAT(out, HasSubstr(c.out));
        EXPECT_THAT(err, HasSubstr(c.err));
    }
    EXPECT_EQ(db->exec("SELECT count(*) FROM tavrel_farm_attempts WHERE job_id NOT IN"
                       " (SELECT id FROM tavrel_farm_jobs)")
                  .number(0, 0),
              0);
    EXPECT_EQ(
        db->exec("SELECT string_agg(draft || ':' || state, ' ' ORDER BY id) FROM tavrel_farm_jobs")
            .text(0, 0),
        "new-1:running new-2:queued old-10:queued");
}

// Twenty workers claim at once: every job goes to exactly one of them.
TEST_F(FarmQueue, ConcurrentClaimersNeverShareAJob) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("draft-" + std::to_string(i));
    submit(names);
    std::mutex mutex;
    std::map<long long, int> claimed;
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < 20; ++w)
        threads.emplace_back([&, w] {
            try {
                PgConnection c(url);
                while (auto job = claim_job(c, "w" + std::to_string(w))) {
                    {
                        std::lock_guard lock(mutex);
                        ++claimed[job->job];
                    }
                    if (!complete_job(c, job->job, job->lease, "v", 1, [] {})) ++errors;
                }
            } catch (const std::exception&) {
                ++errors;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(claimed.size(), names.size());
    for (const auto& [job, times] : claimed) EXPECT_EQ(times, 1) << "job " << job;
    EXPECT_EQ(farm_status(*db).done, 300);
}

// The shape of a JSON text: each member's name and kind, in order.
std::string shape(const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: {
            std::string out = "{";
            for (auto it = j.begin(); it != j.end(); ++it)
                out += (out.size() > 1 ? "," : "") + it.key() + ":" + shape(it.value());
            return out + "}";
        }
        case Json::value_t::array:
            return "[" + (j.empty() ? std::string() : shape(j.front())) + "]";
        case Json::value_t::string:
            return "string";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer";
        case Json::value_t::number_float:
            return "number";
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean";
        default:
            return "?";
    }
}

// `status --json` and `workers --json` are read by scripts: their members,
// order and kinds are what the guide documents (users/farm.md), and change
// only with it.
TEST_F(FarmQueue, TheJsonOfStatusAndWorkersKeepsItsFields) {
    submit({"A", "B", "C"}, 0, 1);
    register_worker(*db, "pc-1", "host-1", 42, "0.9.0");
    auto c = claim_job(*db, "pc-1");
    ASSERT_TRUE(complete_job(*db, c->job, c->lease, "/shared/out/A.mp4", 5, [] {}));
    c = claim_job(*db, "pc-1");
    ASSERT_TRUE(fail_job(*db, c->job, c->lease, "editor crashed"));
    c = claim_job(*db, "pc-1");
    ASSERT_TRUE(c);
    const std::string worker =
        "{name:string,host:string,pid:integer,version:string,state:string,current_job:integer,"
        "current_draft:string,exported:integer,failed:integer,last_seen:string,"
        "seconds_since_seen:number}";
    const std::string status =
        "{jobs:{queued:integer,running:integer,done:integer,failed:integer,cancelled:integer},"
        "exported_last_hour:integer,per_hour:number,seconds_left:number,workers:[" +
        worker + "],failed_jobs:[{id:integer,draft:string,message:string}]}";
    for (const auto& [command, expected] :
         {std::pair<const char*, std::string>{"status", status}, {"workers", "[" + worker + "]"}}) {
        std::string out;
        FarmCliIo io;
        io.out = [&](const std::string& s) { out += s; };
        io.err = [&](const std::string&) {};
        farm_cli({command, QString::fromStdString(url), "--json"}, io);
        EXPECT_EQ(shape(Json::parse(out)), expected) << command << "\n" << out;
    }
}

TEST(FarmUrl, PasswordsAreNeverShown) {
    struct Case {
        std::string url, shown;
    };
    const Case cases[] = {
        {"postgresql://farm@db:5432/farm", "postgresql://farm@db:5432/farm"},
        {"postgresql://farm:s3cr%40t@db/farm", "postgresql://farm:***@db/farm"},
        {"postgres://u:p@h", "postgres://u:***@h"},
        {"host=db user=farm password=s3cret dbname=farm",
         "host=db user=farm password=*** dbname=farm"},
        {"host=db password='a b' dbname=farm", "host=db password=*** dbname=farm"},
        {"postgresql://db/farm?user=u&password=x&sslmode=require",
         "postgresql://db/farm?user=u&password=***&sslmode=require"},
        // The keys as libpq decodes them.
        {"postgresql://db/farm?user=u&pass%77ord=s3cret",
         "user=u password=*** dbname=farm host=db"},
        {"host=db password = 's3 cret'", "host=db password=***"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(redact_url(c.url), c.shown) << c.url;
        EXPECT_EQ(url_has_password(c.url), c.url != c.shown) << c.url;
    }
}

// tavrel-farm's own checks, before and after it reaches the queue.
TEST_F(FarmQueue, CommandLine) {
    struct Case {
        QStringList args;
        int code;
        std::string out, err;
    };
    const QString u = QString::fromStdString(url);
    const Case cases[] = {
        {{"--version"}, 0, "tavrel-farm ", ""},
        {{"--help"}, 0, "submit URL", ""},
        {{}, 2, "", "缺少命令"},
        {{"fly", u}, 2, "", "未知的命令"},
        {{"status"}, 2, "", "URL"},
        {{"status", "postgresql://farm:secret@127.0.0.1/farm"}, 2, "", "PGPASSWORD"},
        {{"status", "postgresql://127.0.0.1/farm?pass%77ord=secret"}, 2, "", "PGPASSWORD"},
        {{"status", "host=127.0.0.1 password = secret"}, 2, "", "PGPASSWORD"},
        {{"status", "not-a-url"}, 2, "", "连接串无效"},
        {{"status", "postgresql://[::1/farm"}, 2, "", "连接串无效"},
        {{"submit", u, "--drafts", "/nowhere", "--output", "/tmp"}, 2, "", "草稿目录不存在"},
        {{"submit", u, "--output", "/tmp"}, 2, "", "--drafts"},
        {{"submit", u, "--drafts", "/tmp", "--output", "/tmp", "--resolution", "1440P"},
         2,
         "",
         "1440P"},
        {{"status", u, "--failed"}, 2, "", "不接受选项 --failed"},
        {{"cancel", u}, 2, "", "--all"},
        {{"cancel", u, "x"}, 2, "", "无效"},
        {{"cancel", u, "99"}, 1, "已取消 0", "不存在"},
        {{"retry", u, "--failed"}, 0, "已重新排队 0", ""},
        {{"status", u, "--json"}, 0, "\"queued\": 0", ""},
        {{"workers", u}, 0, "还没有工作机", ""},
    };
    for (const Case& c : cases) {
        std::string out, err;
        FarmCliIo io;
        io.out = [&](const std::string& s) { out += s; };
        io.err = [&](const std::string& s) { err += s; };
        const int code = farm_cli(c.args, io);
        const std::string shown = c.args.join(' ').toStdString();
        EXPECT_EQ(code, c.code) << shown << "\n" << out << err;
        EXPECT_THAT(out, HasSubstr(c.out)) << shown;
        EXPECT_THAT(err, HasSubstr(c.err)) << shown;
        EXPECT_THAT(out + err, ::testing::Not(HasSubstr("secret"))) << shown;
    }
}

}  // namespace
}  // namespace tavrel::farm

int main(int argc, char** argv) {
    return tavrel::farm::testing::run_tests_with_server(argc, argv);
}
