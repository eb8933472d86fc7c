// The peer queue of tavrel_farm_bench: graphile-worker (from npm, installed
// by the benchmark into a cache folder outside the repository) on the same
// throwaway PostgreSQL server, the same work as the farm's queue gets:
// JOBS jobs added in one call, then claimed and completed by CLAIMERS
// workers at once (concurrency CLAIMERS, one connection each), with HISTORY
// jobs already in its table beforehand. graphile-worker deletes a job once
// it succeeds; what it keeps are permanently failed jobs, so the history is
// made of those.
//
//   node bench/graphile_peer.cjs URL JOBS CLAIMERS HISTORY
//
// Prints one JSON object: submit_seconds, seconds, jobs, latencies_ms
// (p50, p95, p99, max of one claim-and-complete: from a worker asking for a
// job to that job recorded complete), version.
"use strict";
const { EventEmitter } = require("events");
const { run, makeWorkerUtils } = require("graphile-worker");
const path = require("path");
const version = JSON.parse(
  require("fs").readFileSync(path.join(path.dirname(require.resolve("graphile-worker")), "..", "package.json"), "utf8")
).version;

async function main() {
  const [url, jobsText, claimersText, historyText] = process.argv.slice(2);
  if (!url || url === "--help" || url === "-h") {
    console.log("usage: node bench/graphile_peer.cjs URL JOBS CLAIMERS HISTORY");
    return;
  }
  const jobs = Number(jobsText || 10000);
  const claimers = Number(claimersText || 20);
  const history = Number(historyText || 0);
  const utils = await makeWorkerUtils({ connectionString: url });
  await utils.migrate();
  if (history > 0) {
    await utils.addJobs([{ identifier: "history", payload: {} }]);
    await utils.withPgClient(async (client) => {
      await client.query(
        `insert into graphile_worker._private_jobs (task_id, payload, attempts, max_attempts, last_error)
         select (select id from graphile_worker._private_tasks where identifier = 'history'),
                '{}', 1, 1, 'failed for good' from generate_series(2, $1)`,
        [history]
      );
      await client.query(
        "update graphile_worker._private_jobs set attempts = max_attempts, last_error = 'failed for good'"
      );
      // Vacuumed until its pages are all visible, as a history months old
      // is, and written out (the same as the farm's history in
      // farm_queue_report.cpp).
      for (let round = 0; round < 20; round++) {
        await client.query("vacuum analyze graphile_worker._private_jobs");
        const { rows } = await client.query(
          "select relallvisible >= 0.99 * relpages as settled from pg_class where oid = 'graphile_worker._private_jobs'::regclass"
        );
        if (rows[0].settled) break;
        await new Promise((resolve) => setTimeout(resolve, 1000));
      }
      await client.query("checkpoint");
    });
  }
  const specs = [];
  for (let i = 0; i < jobs; i++) specs.push({ identifier: "bench", payload: { n: i } });
  const t0 = process.hrtime.bigint();
  await utils.addJobs(specs);
  const submitSeconds = Number(process.hrtime.bigint() - t0) / 1e9;
  await utils.release();

  const events = new EventEmitter();
  const asked = new Map();
  const latencies = [];
  events.on("worker:getJob:start", ({ worker }) => asked.set(worker.workerId, process.hrtime.bigint()));
  let done = 0;
  let finish;
  const finished = new Promise((resolve) => (finish = resolve));
  events.on("job:complete", ({ worker, job }) => {
    if (job.task_identifier !== "bench") return;
    const start = asked.get(worker.workerId);
    if (start !== undefined) latencies.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (++done === jobs) finish();
  });
  const started = process.hrtime.bigint();
  const runner = await run({
    connectionString: url,
    concurrency: claimers,
    maxPoolSize: claimers + 1,
    noHandleSignals: true,
    pollInterval: 1000,
    events,
    logger: new (require("graphile-worker").Logger)(() => () => {}),
    taskList: { bench: async () => {} },
  });
  await finished;
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await runner.stop();
  latencies.sort((a, b) => a - b);
  const at = (q) => (latencies.length ? latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] : 0);
  console.log(
    JSON.stringify({
      version,
      jobs: done,
      submit_seconds: submitSeconds,
      seconds,
      latencies_ms: { p50: at(0.5), p95: at(0.95), p99: at(0.99), max: latencies[latencies.length - 1] || 0 },
    })
  );
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
