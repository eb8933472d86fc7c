// The farm's queue in PostgreSQL: the schema and its version, and every
// statement the workers and tavrel-farm run against it. Times are the
// server's (now()), never a worker's clock. A worker holds a job under a
// lease (its id is the fencing token): the job's final bookkeeping and the
// rename of its video into place happen only while the job still carries
// that lease id.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pg.hpp"

namespace tavrel::farm {

// The version of the schema this program reads and writes.
constexpr int kSchemaVersion = 3;
constexpr int kDefaultMaxAttempts = 3;
constexpr int kDefaultLeaseSeconds = 60;

// The queue cannot be used by this program (missing or other schema).
class FarmError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Creates the schema, or migrates an older one; returns what it did (for
// the user). Throws FarmError for a schema newer than this program's.
// `version` below this program's makes (or leaves) an older schema, as an
// older program would have: the migration's tests start from one.
std::string init_schema(PgConnection& db, int version = kSchemaVersion);
// Throws FarmError unless the schema is there and of this program's version.
void check_schema(PgConnection& db);

struct NewJob {
    std::string draft;          // the draft's folder name
    std::string drafts_folder;  // the shared drafts folder (absolute)
    std::string output_folder;  // the shared output folder (absolute)
    std::string resolution = "1080P";
    std::string framerate = "30fps";
    int priority = 0;
    int max_attempts = kDefaultMaxAttempts;
    int lease_seconds = kDefaultLeaseSeconds;  // a worker that stops renewing loses it after this
};

struct SubmitResult {
    long long batch = 0;
    std::vector<long long> ids;        // the jobs queued, in order
    std::vector<std::string> already;  // drafts with a job queued or running already
    // Drafts not queued because their video would take the place of the
    // video of another draft waiting or running for the same output folder
    // (that draft's name second).
    std::vector<std::pair<std::string, std::string>> collides;
};
// For each of `drafts` (those waiting or running for an output folder, then
// those to submit there), the index of an earlier one whose video takes the
// same place in the folder, or -1.
using NameCollisions = std::function<std::vector<int>(const std::vector<std::string>& drafts)>;
// Submits in one batch. With `collisions`, submissions for one output folder
// take turns, and a draft whose video would take the place of a waiting or
// running job's (of another draft) is not queued.
SubmitResult submit_jobs(PgConnection& db, const std::vector<NewJob>& jobs,
                         const NameCollisions& collisions = {});

// A job as a worker holds it.
struct Claim {
    long long job = 0;
    long long lease = 0;
    int attempt = 0;  // 1 for the first
    int lease_seconds = kDefaultLeaseSeconds;
    std::string draft, drafts_folder, output_folder, resolution, framerate;
};

// Takes the next job (highest priority, then oldest) for `worker` under a
// lease of the job's lease time: a queued one, or one whose lease has run
// out. Jobs whose lease ran out on their last attempt end failed first.
std::optional<Claim> claim_job(PgConnection& db, const std::string& worker);

// The claim's plan as the server runs it now (EXPLAIN ANALYZE; nothing is
// claimed): for the figures.
std::string claim_plan(PgConnection& db, const std::string& worker);

// Renews the lease for the job's lease time; false when the job is no longer this lease's (expired
// and taken by another worker, cancelled, or finished).
bool renew_lease(PgConnection& db, long long job, long long lease);

// The job's video is in place: `publish` (the rename into the final name)
// runs while the job's row is locked and still carries `lease`; then the job
// is done. False (and `publish` not
// called) when the lease is no longer the job's. An exception from `publish` leaves the job as it
// was.
bool complete_job(PgConnection& db, long long job, long long lease, const std::string& video,
                  long long video_bytes, const std::function<void()>& publish);

// Inside complete_job's `publish`: waits until no other publish holds the
// output folder, and holds it until the transaction ends. Taken by a publish
// that sets an earlier video aside or puts one back, so that no other moves
// it at the same moment.
void lock_output_folder(PgConnection& db, const std::string& folder);

// The video this lease is about to place, recorded before the rename so that
// a file found later at that place is known as the farm's.
void note_video(PgConnection& db, long long lease, const std::string& video, long long video_bytes);
// Whether an attempt of the farm placed a video of this size at this path.
bool placed_by_farm(PgConnection& db, const std::string& video, long long video_bytes);

// After a lost connection during complete_job: whether the job ended done
// under this lease (the commit reached the server).
bool completed_under(PgConnection& db, long long job, long long lease);

// The attempt failed: the job goes back to the queue, or ends failed with
// `message` when it has had all its attempts (or `last`: no other attempt
// can do better). Returns the job's new state ("queued" or "failed"), or
// nothing when the lease was no longer the job's.
std::optional<std::string> fail_job(PgConnection& db, long long job, long long lease,
                                    const std::string& message, bool last = false);

// The worker gives the job back without having tried it (a stop before
// the export began): queued again, the attempt not counted.
bool release_job(PgConnection& db, long long job, long long lease, const std::string& message);

// Failed jobs queued again with their attempts reset (the latest of a draft
// and output folder, unless that draft is waiting or running there already);
// returns how many.
long long retry_failed(PgConnection& db);
// Finished jobs (done, failed, cancelled) that ended more than
// `older_than_seconds` ago, with their attempts, deleted; returns how many
// jobs. Only this removes history: no process does it on its own.
long long prune_jobs(PgConnection& db, double older_than_seconds);
// Queued and running jobs (one, or all) cancelled; returns how many.
long long cancel_jobs(PgConnection& db, std::optional<long long> job);

// A worker that has not been seen for this long is taken for gone: status
// marks it, and its name is free for a worker on another PC.
constexpr int kWorkerGoneSeconds = 120;

// A worker says it is there (at start) and what it does (with heartbeats).
// Returns the name it has in the farm: `name`, unless a live worker on
// another host holds it; then "name@host" (the caller says so).
std::string register_worker(PgConnection& db, const std::string& name, const std::string& host,
                            long long pid, const std::string& version);
void worker_seen(PgConnection& db, const std::string& name, const std::string& state,
                 std::optional<long long> job);

struct WorkerStatus {
    // state: idle, exporting, publishing, stopped, or lost (its job's lease
    // has passed to another worker, ran out, or the job ended without it).
    std::string name, host, state, version;
    long long pid = 0;
    std::optional<long long> current_job;
    std::string current_draft;
    long long exported = 0, failed = 0;
    double seconds_since_seen = 0;
    std::string last_seen;  // ISO 8601, the server's time
};

struct FarmStatus {
    long long queued = 0, running = 0, done = 0, failed = 0, cancelled = 0;
    long long done_last_hour = 0;
    double per_hour = 0;  // exported per hour over the last hour (or since the first)
    std::optional<double> seconds_left;
    std::vector<WorkerStatus> workers;
    struct FailedJob {
        long long id;
        std::string draft, message;
    };
    std::vector<FailedJob> failed_jobs;  // the latest, at most 20
};
FarmStatus farm_status(PgConnection& db);

}  // namespace tavrel::farm

namespace tavrel::farm {

// A job's export settings in the editor's words ("720P", "1080P", "4K";
// "24fps" ... "60fps"), as the run engine takes them ("1920x1080", "30");
// nothing for a value the run does not offer.
std::optional<std::string> engine_resolution(const std::string& option);
std::optional<std::string> engine_framerate(const std::string& option);

}  // namespace tavrel::farm
