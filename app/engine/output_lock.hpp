// One run per output folder. A run takes R/.tavrel-lock before it touches R
// and gives it back when it ends; a second run on R (another window, a
// console run, a scheduled task) is refused while the first one lives, so
// that neither takes the other's held copies for a crash's leftovers nor
// drops the other's fresh video. The lock names its owner (process id, host,
// start time). A lock whose process is gone from this host is taken over; a
// lock of another host is never taken over (its process cannot be seen from
// here): the message says whose it is and how to free it by hand.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>

namespace tavrel {

inline constexpr const char* kLockFileName = ".tavrel-lock";

struct LockClaim;
class OutputLock;
LockClaim claim_output_folder(const std::filesystem::path& folder);

class OutputLock {
  public:
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    const std::filesystem::path& file() const { return file_; }
    // Removes the lock file if it is still this run's.
    void release();

  private:
    friend LockClaim claim_output_folder(const std::filesystem::path& folder);
    explicit OutputLock(std::filesystem::path file, QString token)
        : file_(std::move(file)), token_(std::move(token)) {}
    std::filesystem::path file_;
    QString token_;  // what this run wrote into the file
    bool held_ = true;
};

struct LockClaim {
    std::shared_ptr<OutputLock> lock;  // empty when refused
    QString refusal;                   // why, for the box (UTF-8 text)
    bool busy = false;                 // refused for another run (else: cannot write)
    QString notice;                    // a stale lock that was taken over
};

// Takes the lock of output folder `folder`.
LockClaim claim_output_folder(const std::filesystem::path& folder);

}  // namespace tavrel
