// tavrel-farm, the farm's small command-line program (no window): sets the
// queue up (init), fills it (submit), watches it (status, workers) and mends
// it (retry, cancel). Exit codes: 0 done, 1 done with something wrong (a
// draft not queued, a failed job), 2 bad usage or the queue could not be
// used.
#pragma once

#include <QStringList>
#include <atomic>
#include <functional>
#include <string>

namespace tavrel::farm {

struct FarmCliIo {
    std::function<void(const std::string&)> out;  // stdout (UTF-8)
    std::function<void(const std::string&)> err;  // stderr (UTF-8)
    // Between screens of status --watch; false ends the watch.
    std::function<bool(double seconds)> wait;
};

struct FarmStatus;
// Two lines: the jobs by state, and the throughput with the time left.
std::string status_summary(const FarmStatus& status);

// `arguments` without the program's name.
int farm_cli(const QStringList& arguments, const FarmCliIo& io);

}  // namespace tavrel::farm
