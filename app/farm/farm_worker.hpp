// A worker of the export farm: takes one job at a time from the queue in
// PostgreSQL and exports it on this PC through the run engine, under a lease
// renewed by heartbeats.
//
// Per job: copy the draft from the shared drafts folder into this PC's
// editor drafts folder (marked as the farm's copy), check that every media
// file it names is there, export it into a staging folder of this worker,
// copy the video beside its final place in the shared output folder under a
// temporary name, and rename it into place only while the job still carries
// this worker's lease (fencing). Then the job is done, and the local copies
// go. The lease is renewed from a thread of its own, on a connection of its
// own, for the whole job (the copy into the shared folder included). A lost database connection
// does not stop an export: the worker keeps trying with back-off and does the bookkeeping once the
// server is back.
#pragma once

#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "run_events.hpp"
#include "run_services.hpp"

namespace tavrel::farm {

struct FarmWorkerOptions {
    std::string url;   // the queue's connection text (no password in it)
    std::string name;  // this worker's name in the farm
    std::string host;  // this PC's name (empty: the computer's name)
    // This worker's own folder (its staging folder and log live there).
    std::filesystem::path work_dir;
    // The editor's drafts folder on this PC, where the drafts are copied.
    std::filesystem::path local_drafts;
    double idle_seconds = 3;  // between looks at an empty queue
    bool until_done = false;  // stop when the queue holds nothing to do
    int retries = 1;          // the engine's tries again after a failed export
    // The editor, clock, settings and launcher of the runs; the observer,
    // run flag and stop flag are set per job.
    RunContext context;
    LogLine log;
    // Called once a draft has been copied into the local drafts folder, for
    // the editor to show it (the editor reads its folder when it starts).
    std::function<void()> drafts_changed;
    // The worker stops after its job when this clears; stop_now abandons the
    // job at once (the job goes back to the queue).
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> stop_now;
    // The video goes into the shared output folder in pieces of this size;
    // between two pieces the copy stops at once when the lease is gone.
    std::uintmax_t copy_piece_bytes = 4 << 20;
    // Called after each piece with the bytes copied so far and in all (a
    // test slows the copy down here, as a slow share would).
    std::function<void(std::uintmax_t copied, std::uintmax_t total)> copy_progress;
};

// Exit codes: 0 the worker stopped as asked or the queue was done (with
// until_done), 2 it could not start (no queue, other schema, bad folders),
// 130 stopped by a signal.
int run_farm_worker(const FarmWorkerOptions& options);

// The marker a worker leaves in each draft folder it copies, so that a copy
// left by a worker that died is known as the farm's and removed.
inline constexpr const char* kCopyMarker = ".tavrel-farm-copy";

// The temporary name of a job's video beside its final place: short and
// made of the job's and the lease's ids only, so that the one long name the
// farm writes in the shared output folder is the video's own.
std::filesystem::path part_name(const std::filesystem::path& output_folder, long long job,
                                long long lease);
// What every temporary name of a job starts with.
std::string part_prefix(long long job);

}  // namespace tavrel::farm
