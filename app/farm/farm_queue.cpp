#include "farm_queue.hpp"

#include <cmath>
#include <set>

namespace tavrel::farm {

namespace {

std::string num(long long v) {
    return std::to_string(v);
}

// BEGIN now, ROLLBACK unless committed.
class Transaction {
  public:
    explicit Transaction(PgConnection& db) : db_(db) { db_.exec("BEGIN"); }
    // For a BEGIN the caller sends itself, in a batch with the first
    // statement.
    struct Begun {};
    Transaction(PgConnection& db, Begun) : db_(db) {}
    ~Transaction() {
        if (done_ || !db_.ok()) return;
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
    void commit() {
        done_ = true;
        db_.exec("COMMIT");
    }
    // The caller sent COMMIT itself, in a batch with the last statement.
    void committed() { done_ = true; }

  private:
    PgConnection& db_;
    bool done_ = false;
};

const char* const kSchemaV1 = R"sql(
CREATE TABLE tavrel_farm_schema (version integer NOT NULL);
CREATE SEQUENCE tavrel_farm_lease_seq;
CREATE SEQUENCE tavrel_farm_batch_seq;
CREATE TABLE tavrel_farm_jobs (
  id bigserial PRIMARY KEY,
  batch bigint NOT NULL,
  draft text NOT NULL,
  drafts_folder text NOT NULL,
  output_folder text NOT NULL,
  resolution text NOT NULL,
  framerate text NOT NULL,
  priority integer NOT NULL DEFAULT 0,
  state text NOT NULL DEFAULT 'queued'
    CHECK (state IN ('queued', 'running', 'done', 'failed', 'cancelled')),
  attempts integer NOT NULL DEFAULT 0,
  max_attempts integer NOT NULL DEFAULT 3 CHECK (max_attempts > 0),
  lease_seconds integer NOT NULL DEFAULT 60 CHECK (lease_seconds >= 5),
  lease_id bigint,
  lease_expires timestamptz,
  worker text,
  message text,
  video text,
  video_bytes bigint,
  submitted_at timestamptz NOT NULL DEFAULT now(),
  started_at timestamptz,
  finished_at timestamptz
);
CREATE INDEX tavrel_farm_jobs_next ON tavrel_farm_jobs (priority DESC, id)
  WHERE state = 'queued';
CREATE INDEX tavrel_farm_jobs_running ON tavrel_farm_jobs (lease_expires)
  WHERE state = 'running';
CREATE INDEX tavrel_farm_jobs_finished ON tavrel_farm_jobs (finished_at)
  WHERE state = 'done';
CREATE TABLE tavrel_farm_attempts (
  lease_id bigint PRIMARY KEY,
  job_id bigint NOT NULL REFERENCES tavrel_farm_jobs (id) ON DELETE CASCADE,
  worker text NOT NULL,
  started_at timestamptz NOT NULL DEFAULT now(),
  ended_at timestamptz,
  outcome text CHECK (outcome IN ('exported', 'failed', 'lease_lost', 'released', 'cancelled')),
  message text
);
CREATE INDEX tavrel_farm_attempts_job ON tavrel_farm_attempts (job_id);
CREATE TABLE tavrel_farm_workers (
  name text PRIMARY KEY,
  host text NOT NULL,
  pid bigint NOT NULL,
  version text NOT NULL,
  started_at timestamptz NOT NULL DEFAULT now(),
  last_seen timestamptz NOT NULL DEFAULT now(),
  state text NOT NULL DEFAULT 'idle',
  current_job bigint,
  exported integer NOT NULL DEFAULT 0,
  failed integer NOT NULL DEFAULT 0
);
INSERT INTO tavrel_farm_schema (version) VALUES (1);
)sql";

// Version 2: the video each attempt placed (so that a file in the shared
// output folder is known as the farm's), the lease a worker holds, indexes
// that serve the claim, the check for duplicates at submit and prune.
const char* const kSchemaV2 = R"sql(
ALTER TABLE tavrel_farm_attempts ADD COLUMN video text, ADD COLUMN video_bytes bigint;
UPDATE tavrel_farm_attempts a SET video = j.video, video_bytes = j.video_bytes
  FROM tavrel_farm_jobs j
  WHERE a.job_id = j.id AND a.outcome = 'exported' AND j.video IS NOT NULL;
CREATE INDEX tavrel_farm_attempts_video ON tavrel_farm_attempts (video)
  WHERE video IS NOT NULL;
CREATE INDEX tavrel_farm_attempts_failed ON tavrel_farm_attempts (worker, job_id, ended_at)
  WHERE outcome = 'failed';
ALTER TABLE tavrel_farm_workers ADD COLUMN current_lease bigint;
CREATE UNIQUE INDEX tavrel_farm_jobs_active ON tavrel_farm_jobs (output_folder, draft)
  WHERE state IN ('queued', 'running');
CREATE INDEX tavrel_farm_jobs_ended ON tavrel_farm_jobs (finished_at)
  WHERE state IN ('done', 'failed', 'cancelled');
UPDATE tavrel_farm_schema SET version = 2;
)sql";

// Version 3: what finished jobs cost the claim and the completion. Updates
// of a job change its state, which every partial index of the jobs names,
// so none of them is a HOT update: each adds an entry to every index whose
// condition the new row meets. A completion no longer adds one to an index
// of done jobs of its own (the index of ended jobs serves the status' last
// hour as well), and the attempt it ends keeps no indexed column changed
// (the failures a worker had with a job are found through the index by
// job and worker), so that update stays on its page without index entries.
// (No fill factor below 100: the room it leaves on every page of the
// history draws new rows there, one cold page each, which cost more than
// the updates it would keep on their page.) Autovacuum comes
// after a fixed number of dead rows, not after a fifth of a table that
// grows with the history, and always clears the indexes: the entries that
// claims and completions leave behind in the small indexes of waiting and
// running jobs are gone before they pile up in front of the next claim.
const char* const kSchemaV3 = R"sql(
DROP INDEX tavrel_farm_jobs_finished;
DROP INDEX tavrel_farm_attempts_failed;
DROP INDEX tavrel_farm_attempts_job;
CREATE INDEX tavrel_farm_attempts_job ON tavrel_farm_attempts (job_id, worker);
ALTER TABLE tavrel_farm_jobs SET (autovacuum_vacuum_scale_factor = 0,
  autovacuum_vacuum_threshold = 5000, vacuum_index_cleanup = on);
ALTER TABLE tavrel_farm_attempts SET (autovacuum_vacuum_scale_factor = 0,
  autovacuum_vacuum_threshold = 5000, vacuum_index_cleanup = on);
UPDATE tavrel_farm_schema SET version = 3;
)sql";

// The schema's version, or nothing when there is no schema.
std::optional<int> schema_version(PgConnection& db) {
    PgResult r = db.exec("SELECT to_regclass('tavrel_farm_schema') IS NOT NULL");
    if (r.text(0, 0) != "t") return std::nullopt;
    PgResult v = db.exec("SELECT max(version) FROM tavrel_farm_schema");
    return static_cast<int>(v.number(0, 0));
}

}  // namespace

std::string init_schema(PgConnection& db, int target) {
    Transaction tx(db);
    // One init at a time: a second one waits and then finds the schema made.
    db.exec("SELECT pg_advisory_xact_lock(7417001)");
    const std::optional<int> version = schema_version(db);
    if (version && *version > kSchemaVersion)
        throw FarmError("队列数据库的结构版本为 " + std::to_string(*version) + "，比本程序（版本 " +
                        std::to_string(kSchemaVersion) + "）新：请使用新版本的 tavrel-farm");
    if (version && *version >= target) {
        tx.commit();
        return "队列数据库的结构已是版本 " + std::to_string(*version) + "，无需改动";
    }
    // An older schema is migrated step by step; a new one is made the same way.
    if (!version) db.exec_script(kSchemaV1);
    if (version.value_or(1) < 2 && target >= 2) db.exec_script(kSchemaV2);
    if (version.value_or(1) < 3 && target >= 3) db.exec_script(kSchemaV3);
    tx.commit();
    if (version)
        return "队列数据库的结构已从版本 " + std::to_string(*version) + " 升级到版本 " +
               std::to_string(target);
    return "队列数据库的结构已创建（版本 " + std::to_string(target) + "）";
}

void check_schema(PgConnection& db) {
    const std::optional<int> version = schema_version(db);
    if (!version) throw FarmError("队列数据库尚未初始化：请先运行 tavrel-farm init URL");
    if (*version != kSchemaVersion)
        throw FarmError("队列数据库的结构版本为 " + std::to_string(*version) + "，本程序使用版本 " +
                        std::to_string(kSchemaVersion) +
                        (*version < kSchemaVersion ? "：请运行 tavrel-farm init URL 升级"
                                                   : "：请使用与之相同版本的 Tavrel"));
}

namespace {

// A PostgreSQL array literal of texts ({"a","b\\"c"}).
std::string text_array(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

}  // namespace

SubmitResult submit_jobs(PgConnection& db, const std::vector<NewJob>& all,
                         const NameCollisions& collisions) {
    SubmitResult out;
    std::optional<Transaction> tx;
    std::vector<bool> refused(all.size(), false);
    if (collisions) {
        // The drafts waiting or running for each output folder, read under
        // that folder's submit lock (in one order, so that two submissions
        // never wait for each other) and held until the batch is in.
        tx.emplace(db);
        std::set<std::string> folders;
        for (const NewJob& j : all) folders.insert(j.output_folder);
        for (const std::string& folder : folders) {
            db.exec("SELECT pg_advisory_xact_lock(7417004, hashtext($1))", {folder});
            PgResult r = db.exec(
                "SELECT draft FROM tavrel_farm_jobs WHERE output_folder = $1"
                " AND state IN ('queued', 'running') ORDER BY id",
                {folder});
            std::vector<std::string> drafts;
            for (int i = 0; i < r.rows(); ++i) drafts.push_back(r.text(i, 0));
            const std::size_t active = drafts.size();
            for (const NewJob& j : all)
                if (j.output_folder == folder) drafts.push_back(j.draft);
            const std::vector<int> hit = collisions(drafts);
            std::size_t n = active;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i].output_folder != folder) continue;
                const int other = hit.at(n++);
                // The same draft is found by the unique index below.
                if (other < 0 || static_cast<std::size_t>(other) >= active ||
                    drafts[static_cast<std::size_t>(other)] == all[i].draft)
                    continue;
                out.collides.push_back({all[i].draft, drafts[static_cast<std::size_t>(other)]});
                refused[i] = true;
            }
        }
    }
    std::vector<NewJob> jobs;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!refused[i]) jobs.push_back(all[i]);
    // One statement for the whole batch. A draft with a job waiting or
    // running for the same output folder is found by the unique index on
    // such jobs, which also keeps two submissions at once from both
    // queueing it.
    std::vector<std::string> draft, drafts_folder, output_folder, resolution, framerate, priority,
        max_attempts, lease_seconds;
    for (const NewJob& j : jobs) {
        draft.push_back(j.draft);
        drafts_folder.push_back(j.drafts_folder);
        output_folder.push_back(j.output_folder);
        resolution.push_back(j.resolution);
        framerate.push_back(j.framerate);
        priority.push_back(std::to_string(j.priority));
        max_attempts.push_back(std::to_string(j.max_attempts));
        lease_seconds.push_back(std::to_string(j.lease_seconds));
    }
    PgResult r = db.exec(
        "WITH batch AS (SELECT nextval('tavrel_farm_batch_seq') AS id),"
        " added AS (INSERT INTO tavrel_farm_jobs (batch, draft, drafts_folder, output_folder,"
        "   resolution, framerate, priority, max_attempts, lease_seconds)"
        " SELECT batch.id, d, df, o, r, f, p::integer, m::integer, l::integer"
        " FROM batch, unnest($1::text[], $2::text[], $3::text[], $4::text[], $5::text[],"
        "   $6::text[], $7::text[], $8::text[]) WITH ORDINALITY AS u(d, df, o, r, f, p, m, l, n)"
        " ORDER BY n"
        " ON CONFLICT (output_folder, draft) WHERE state IN ('queued', 'running') DO NOTHING"
        " RETURNING id, draft, output_folder)"
        " SELECT (SELECT id FROM batch), added.id, added.draft, added.output_folder FROM batch"
        " LEFT JOIN added ON true ORDER BY added.id",
        {text_array(draft), text_array(drafts_folder), text_array(output_folder),
         text_array(resolution), text_array(framerate), text_array(priority),
         text_array(max_attempts), text_array(lease_seconds)});
    std::set<std::pair<std::string, std::string>> queued;
    for (int i = 0; i < r.rows(); ++i) {
        out.batch = r.number(i, 0);
        if (!r.get(i, 1)) continue;
        out.ids.push_back(r.number(i, 1));
        queued.insert({r.text(i, 2), r.text(i, 3)});
    }
    for (const NewJob& j : jobs)
        if (!queued.count({j.draft, j.output_folder})) out.already.push_back(j.draft);
    if (tx) tx->commit();
    return out;
}

namespace {

// The claim, in one statement (one round trip, its own transaction):
// - leases that ran out on the last attempt end their job failed;
// - the next job is the better of the first waiting one (the partial index
//   on waiting jobs in priority order serves it) and the first one whose
//   lease ran out (the index on running jobs' lease ends), each skipping
//   jobs that other claimers hold and jobs this worker failed within $2
//   seconds (a probe of the index of attempts by job and worker for each
//   candidate: LIMIT keeps the planner from reading all of this worker's
//   failures, which grow with the history, into a join);
// - it runs under a new lease; the lease it replaces is recorded as lost,
//   the new attempt is recorded, and the worker's row shows the job.
const char* const kClaim =
    "WITH lost AS (UPDATE tavrel_farm_jobs SET state = 'failed', finished_at = now(),"
    "   message = '工作机 ' || coalesce(worker, '?') || ' 的租约已过期（可能已停机），已尝试 '"
    "     || attempts || ' 次',"
    "   lease_expires = NULL"
    " WHERE id IN (SELECT id FROM tavrel_farm_jobs WHERE state = 'running'"
    "   AND lease_expires < now() AND attempts >= max_attempts FOR UPDATE SKIP LOCKED)"
    " RETURNING lease_id),"
    " lost_attempts AS (UPDATE tavrel_farm_attempts a SET ended_at = now(), outcome = 'lease_lost',"
    "   message = '租约已过期' FROM lost WHERE a.lease_id = lost.lease_id),"
    " waiting AS (SELECT id, priority, lease_id AS old_lease FROM tavrel_farm_jobs j"
    "   WHERE state = 'queued' AND NOT EXISTS (SELECT 1 FROM tavrel_farm_attempts a"
    "     WHERE a.worker = $1 AND a.job_id = j.id AND a.outcome = 'failed'"
    "     AND a.ended_at > now() - make_interval(secs => $2::double precision) LIMIT 1)"
    "   ORDER BY priority DESC, id LIMIT 1 FOR UPDATE SKIP LOCKED),"
    " expired AS (SELECT id, priority, lease_id AS old_lease FROM tavrel_farm_jobs j"
    "   WHERE state = 'running' AND lease_expires < now() AND attempts < max_attempts"
    "   AND NOT EXISTS (SELECT 1 FROM tavrel_farm_attempts a"
    "     WHERE a.worker = $1 AND a.job_id = j.id AND a.outcome = 'failed'"
    "     AND a.ended_at > now() - make_interval(secs => $2::double precision) LIMIT 1)"
    "   ORDER BY priority DESC, id LIMIT 1 FOR UPDATE SKIP LOCKED),"
    " next AS (SELECT id, old_lease FROM (SELECT * FROM waiting UNION ALL SELECT * FROM expired) c"
    "   ORDER BY priority DESC, id LIMIT 1),"
    " claimed AS (UPDATE tavrel_farm_jobs j SET state = 'running',"
    "   lease_id = nextval('tavrel_farm_lease_seq'), worker = $1,"
    "   lease_expires = now() + make_interval(secs => j.lease_seconds),"
    "   attempts = j.attempts + 1, started_at = now()"
    " FROM next WHERE j.id = next.id"
    " RETURNING j.id, j.lease_id, j.attempts, j.draft, j.drafts_folder, j.output_folder,"
    "   j.resolution, j.framerate, j.lease_seconds, next.old_lease),"
    " replaced AS (UPDATE tavrel_farm_attempts a SET ended_at = now(), outcome = 'lease_lost',"
    "   message = '租约已过期' FROM claimed"
    "   WHERE a.lease_id = claimed.old_lease AND a.ended_at IS NULL),"
    " started AS (INSERT INTO tavrel_farm_attempts (lease_id, job_id, worker)"
    "   SELECT lease_id, id, $1 FROM claimed),"
    " seen AS (UPDATE tavrel_farm_workers w SET state = 'exporting', current_job = claimed.id,"
    "   current_lease = claimed.lease_id, last_seen = now() FROM claimed WHERE w.name = $1)"
    " SELECT * FROM claimed";

}  // namespace

std::optional<Claim> claim_job(PgConnection& db, const std::string& worker) {
    // A job this worker has failed goes to another worker if one takes it;
    // this one takes it again only when nothing else is left and its failure
    // is half a minute old (the others have had their look by then).
    PgResult r = db.exec_prepared("tavrel_farm_claim", kClaim, {worker, "1e9"});
    if (r.rows() == 0) r = db.exec_prepared("tavrel_farm_claim", kClaim, {worker, "30"});
    if (r.rows() == 0) return std::nullopt;
    Claim c;
    c.job = r.number(0, "id");
    c.lease = r.number(0, "lease_id");
    c.attempt = static_cast<int>(r.number(0, "attempts"));
    c.draft = r.text(0, "draft");
    c.drafts_folder = r.text(0, "drafts_folder");
    c.output_folder = r.text(0, "output_folder");
    c.resolution = r.text(0, "resolution");
    c.framerate = r.text(0, "framerate");
    c.lease_seconds = static_cast<int>(r.number(0, "lease_seconds"));
    return c;
}

std::string claim_plan(PgConnection& db, const std::string& worker) {
    Transaction tx(db);  // rolled back: the plan is shown, nothing is claimed
    PgResult r =
        db.exec(std::string("EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY ON) ") + kClaim,
                {worker, "1e9"});
    std::string out;
    for (int i = 0; i < r.rows(); ++i) out += r.text(i, 0) + "\n";
    return out;
}

// A job's own row is found by its key. "(state = 'running') IS TRUE" is the
// same test as "state = 'running'", but the planner cannot read the partial
// indexes of running or waiting jobs into it: with that test it would take
// a walk through the whole index of running jobs for the cheaper path,
// since statistics show that index nearly empty, while between two vacuums
// it holds an entry for every job claimed since (thousands; before version
// 3 of the schema, a fifth of the history). The completion's lock did that
// on every job.
bool renew_lease(PgConnection& db, long long job, long long lease) {
    return db.exec(
                 "UPDATE tavrel_farm_jobs SET lease_expires = now() + make_interval(secs => "
                 "lease_seconds)"
                 " WHERE id = $1 AND lease_id = $2 AND (state = 'running') IS TRUE",
                 {num(job), num(lease)})
               .affected() == 1;
}

bool complete_job(PgConnection& db, long long job, long long lease, const std::string& video,
                  long long video_bytes, const std::function<void()>& publish) {
    // Two round trips of statements planned once per connection: BEGIN with
    // the row lock, then the bookkeeping with COMMIT. The row lock keeps
    // every claimer away (they skip locked rows) until the rename and the
    // bookkeeping are one. Only numbers and a quoted literal go into the text.
    db.prepare("tavrel_farm_lock",
               "SELECT worker FROM tavrel_farm_jobs WHERE id = $1 AND lease_id = $2"
               " AND (state = 'running') IS TRUE FOR UPDATE",
               2);
    db.prepare("tavrel_farm_done",
               "WITH done AS (UPDATE tavrel_farm_jobs SET state = 'done', video = $3,"
               "   video_bytes = $4, finished_at = now(), lease_expires = NULL, message = NULL"
               "   WHERE id = $1 AND lease_id = $2 RETURNING worker),"
               " attempt AS (UPDATE tavrel_farm_attempts SET ended_at = now(), outcome = 'exported'"
               "   WHERE lease_id = $2)"
               " UPDATE tavrel_farm_workers w SET exported = exported + 1,"
               "   state = CASE WHEN current_lease = $2 THEN 'idle' ELSE state END,"
               "   current_job = CASE WHEN current_lease = $2 THEN NULL ELSE current_job END,"
               "   current_lease = CASE WHEN current_lease = $2 THEN NULL ELSE current_lease END"
               " FROM done WHERE w.name = done.worker",
               4);
    Transaction tx(db, Transaction::Begun{});
    PgResult held =
        db.exec_batch("BEGIN; EXECUTE tavrel_farm_lock(" + num(job) + ", " + num(lease) + ")");
    if (held.rows() == 0) return false;
    publish();
    db.exec_batch("EXECUTE tavrel_farm_done(" + num(job) + ", " + num(lease) + ", " +
                  db.literal(video) + ", " + num(video_bytes) + "); COMMIT");
    tx.committed();
    return true;
}

void lock_output_folder(PgConnection& db, const std::string& folder) {
    db.exec("SELECT pg_advisory_xact_lock(7417003, hashtext($1))", {folder});
}

void note_video(PgConnection& db, long long lease, const std::string& video,
                long long video_bytes) {
    db.exec("UPDATE tavrel_farm_attempts SET video = $2, video_bytes = $3 WHERE lease_id = $1",
            {num(lease), video, num(video_bytes)});
}

bool placed_by_farm(PgConnection& db, const std::string& video, long long video_bytes) {
    return db.exec(
                 "SELECT 1 FROM tavrel_farm_attempts WHERE video = $1 AND video_bytes = $2 LIMIT 1",
                 {video, num(video_bytes)})
               .rows() == 1;
}

bool completed_under(PgConnection& db, long long job, long long lease) {
    return db.exec(
                 "SELECT 1 FROM tavrel_farm_jobs WHERE id = $1 AND lease_id = $2 AND state = "
                 "'done'",
                 {num(job), num(lease)})
               .rows() == 1;
}

std::optional<std::string> fail_job(PgConnection& db, long long job, long long lease,
                                    const std::string& message, bool last) {
    Transaction tx(db);
    PgResult r = db.exec(
        "UPDATE tavrel_farm_jobs SET"
        " state = CASE WHEN attempts >= max_attempts OR $4 THEN 'failed' ELSE 'queued' END,"
        " finished_at = CASE WHEN attempts >= max_attempts OR $4 THEN now() END,"
        " message = $3, lease_expires = NULL"
        " WHERE id = $1 AND lease_id = $2 AND (state = 'running') IS TRUE RETURNING state, worker",
        {num(job), num(lease), message, last ? "true" : "false"});
    if (r.rows() == 0) return std::nullopt;
    db.exec(
        "UPDATE tavrel_farm_attempts SET ended_at = now(), outcome = 'failed', message = $2"
        " WHERE lease_id = $1",
        {num(lease), message});
    db.exec(
        "UPDATE tavrel_farm_workers SET failed = failed + 1,"
        " state = CASE WHEN current_lease = $2 THEN 'idle' ELSE state END,"
        " current_job = CASE WHEN current_lease = $2 THEN NULL ELSE current_job END,"
        " current_lease = CASE WHEN current_lease = $2 THEN NULL ELSE current_lease END"
        " WHERE name = $1",
        {r.text(0, "worker"), num(lease)});
    tx.commit();
    return r.text(0, "state");
}

bool release_job(PgConnection& db, long long job, long long lease, const std::string& message) {
    Transaction tx(db);
    PgResult r = db.exec(
        "UPDATE tavrel_farm_jobs SET state = 'queued', attempts = greatest(attempts - 1, 0),"
        " lease_expires = NULL WHERE id = $1 AND lease_id = $2 AND (state = 'running') IS TRUE",
        {num(job), num(lease)});
    if (r.affected() != 1) return false;
    db.exec(
        "UPDATE tavrel_farm_attempts SET ended_at = now(), outcome = 'released', message = $2"
        " WHERE lease_id = $1",
        {num(lease), message});
    tx.commit();
    return true;
}

long long retry_failed(PgConnection& db) {
    // The latest failed job of each draft and output folder, unless that
    // draft has a job waiting or running there already.
    return db
        .exec(
            "UPDATE tavrel_farm_jobs SET state = 'queued', attempts = 0, finished_at = NULL,"
            " lease_id = NULL, worker = NULL"
            " WHERE id IN (SELECT DISTINCT ON (output_folder, draft) id FROM tavrel_farm_jobs f"
            "   WHERE state = 'failed' AND NOT EXISTS (SELECT 1 FROM tavrel_farm_jobs a"
            "     WHERE a.output_folder = f.output_folder AND a.draft = f.draft"
            "     AND a.state IN ('queued', 'running'))"
            "   ORDER BY output_folder, draft, id DESC)")
        .affected();
}

long long prune_jobs(PgConnection& db, double older_than_seconds) {
    long long total = 0;
    for (;;) {
        // Ten thousand at a time, each its own transaction: workers are
        // never held up for long.
        const long long n =
            db.exec(
                  "DELETE FROM tavrel_farm_jobs WHERE id IN (SELECT id FROM tavrel_farm_jobs"
                  "   WHERE state IN ('done', 'failed', 'cancelled')"
                  "   AND finished_at < now() - make_interval(secs => $1::double precision)"
                  "   LIMIT 10000)",
                  {std::to_string(older_than_seconds)})
                .affected();
        total += n;
        if (n == 0) return total;
    }
}

long long cancel_jobs(PgConnection& db, std::optional<long long> job) {
    Transaction tx(db);
    PgResult r = db.exec(
        "UPDATE tavrel_farm_jobs SET state = 'cancelled', finished_at = now(), lease_expires = NULL"
        " WHERE state IN ('queued', 'running') AND ($1::bigint IS NULL OR id = $1::bigint)"
        " RETURNING lease_id",
        {job ? std::optional<std::string>(num(*job)) : std::nullopt});
    db.exec(
        "UPDATE tavrel_farm_attempts SET ended_at = now(), outcome = 'cancelled'"
        " WHERE ended_at IS NULL AND job_id IN (SELECT id FROM tavrel_farm_jobs"
        "   WHERE state = 'cancelled')");
    tx.commit();
    return r.rows();
}

std::string register_worker(PgConnection& db, const std::string& name, const std::string& host,
                            long long pid, const std::string& version) {
    // The row is this host's when it was, or when its worker stopped or has
    // not been seen for a while; the conflict locks it, so two workers
    // registering at once cannot both take it.
    const auto take = [&](const std::string& wanted) {
        return db.exec(
                     "INSERT INTO tavrel_farm_workers (name, host, pid, version) VALUES ($1, $2, "
                     "$3, $4)"
                     " ON CONFLICT (name) DO UPDATE SET host = $2, pid = $3, version = $4,"
                     "   started_at = now(), last_seen = now(), state = 'idle', current_job = NULL,"
                     "   current_lease = NULL"
                     " WHERE tavrel_farm_workers.host = $2 OR tavrel_farm_workers.state = 'stopped'"
                     "   OR tavrel_farm_workers.last_seen < now() - make_interval(secs => $5)"
                     " RETURNING name",
                     {wanted, host, num(pid), version, std::to_string(kWorkerGoneSeconds)})
                   .rows() == 1;
    };
    if (take(name)) return name;
    const std::string own = name + "@" + host;
    if (take(own)) return own;
    throw FarmError("工作机名「" + name + "」与「" + own + "」都已由其他主机上运行中的工作机使用");
}

void worker_seen(PgConnection& db, const std::string& name, const std::string& state,
                 std::optional<long long> job) {
    db.exec(
        "UPDATE tavrel_farm_workers SET last_seen = now(), state = $2, current_job = $3,"
        " current_lease = CASE WHEN $3::bigint IS NULL THEN NULL ELSE current_lease END"
        " WHERE name = $1",
        {name, state, job ? std::optional<std::string>(num(*job)) : std::nullopt});
}

FarmStatus farm_status(PgConnection& db) {
    FarmStatus s;
    PgResult counts = db.exec("SELECT state, count(*) FROM tavrel_farm_jobs GROUP BY state");
    for (int i = 0; i < counts.rows(); ++i) {
        const std::string state = counts.text(i, 0);
        const long long n = counts.number(i, 1);
        if (state == "queued") s.queued = n;
        if (state == "running") s.running = n;
        if (state == "done") s.done = n;
        if (state == "failed") s.failed = n;
        if (state == "cancelled") s.cancelled = n;
    }
    // Throughput over the last hour, or since the first job of that hour
    // started when the farm has run for less.
    PgResult rate = db.exec(
        "SELECT count(*), extract(epoch FROM now() - least(min(started_at), now()))"
        " FROM tavrel_farm_jobs WHERE state = 'done' AND finished_at > now() - interval '1 hour'");
    s.done_last_hour = rate.number(0, 0);
    const double span = std::atof(rate.text(0, 1).c_str());
    if (s.done_last_hour > 0 && span > 0) {
        s.per_hour = static_cast<double>(s.done_last_hour) * 3600.0 / std::min(span, 3600.0);
        const long long left = s.queued + s.running;
        s.seconds_left = left * 3600.0 / s.per_hour;
    } else if (s.queued + s.running == 0) {
        s.seconds_left = 0;
    }
    PgResult w = db.exec(
        "SELECT w.name, w.host, w.pid, w.version,"
        " CASE WHEN w.state IN ('exporting', 'publishing') AND w.current_job IS NOT NULL"
        "   AND (j.id IS NULL OR j.state <> 'running' OR j.lease_id IS DISTINCT FROM "
        "w.current_lease"
        "     OR j.lease_expires < now()) THEN 'lost' ELSE w.state END,"
        " w.current_job, j.draft, w.exported,"
        " w.failed, extract(epoch FROM now() - w.last_seen),"
        " to_char(w.last_seen AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
        " FROM tavrel_farm_workers w LEFT JOIN tavrel_farm_jobs j ON j.id = w.current_job"
        " ORDER BY w.name");
    for (int i = 0; i < w.rows(); ++i) {
        WorkerStatus ws;
        ws.name = w.text(i, 0);
        ws.host = w.text(i, 1);
        ws.pid = w.number(i, 2);
        ws.version = w.text(i, 3);
        ws.state = w.text(i, 4);
        if (auto j = w.get(i, 5)) ws.current_job = std::stoll(*j);
        ws.current_draft = w.text(i, 6);
        ws.exported = w.number(i, 7);
        ws.failed = w.number(i, 8);
        ws.seconds_since_seen = std::atof(w.text(i, 9).c_str());
        ws.last_seen = w.text(i, 10);
        s.workers.push_back(std::move(ws));
    }
    PgResult f = db.exec(
        "SELECT id, draft, coalesce(message, '') FROM tavrel_farm_jobs WHERE state = 'failed'"
        " ORDER BY finished_at DESC NULLS LAST, id DESC LIMIT 20");
    for (int i = 0; i < f.rows(); ++i)
        s.failed_jobs.push_back({f.number(i, 0), f.text(i, 1), f.text(i, 2)});
    return s;
}

}  // namespace tavrel::farm

namespace tavrel::farm {

std::optional<std::string> engine_resolution(const std::string& option) {
    if (option == "720P") return "1280x720";
    if (option == "1080P") return "1920x1080";
    if (option == "4K") return "3840x2160";
    return std::nullopt;
}

std::optional<std::string> engine_framerate(const std::string& option) {
    for (const char* rate : {"24", "25", "30", "50", "60"})
        if (option == std::string(rate) + "fps") return rate;
    return std::nullopt;
}

}  // namespace tavrel::farm
