// Keeping an export run inside its output folder: which names may be used as
// direct children of it, whether the drafts folder and the output folder
// overlap, and holding earlier outputs aside so that a failed or stopped
// export puts them back instead of leaving the user with less than before.
// No Qt here: the window's run and the unattended mode share it.
//
// Held copies live inside the output folder R:
//   R/.tavrel-held/<stamp>/<name>      while an export of that draft runs;
//                                      a crash leaves them here, and the next
//                                      run on R puts them back
//   R/.tavrel-replaced/<stamp>/<name>  replaced outputs kept on purpose
//                                      (the "keep_replaced_outputs" setting)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/draft_names.hpp"

namespace tavrel {

#ifdef _WIN32
inline constexpr bool kWindowsPaths = true;
#else
inline constexpr bool kWindowsPaths = false;
#endif

inline constexpr const char* kHeldFolderName = ".tavrel-held";
inline constexpr const char* kKeptFolderName = ".tavrel-replaced";

// `utf8` without white space at either end (the toolkit's draft-name rules).
using kestrum::trim_unicode_blanks;

// Why `name` must not be used as a direct child of `root` (a UTF-8 text for
// the log), or nothing when it may. Refused: an empty name, "." or ".." (also
// once blanks around them are trimmed), a name with a path separator, the
// tool's own holding folders, and a name whose path does not resolve to a
// direct child of `root` (a symbolic link pointing elsewhere). With Windows
// rules also names the system would alter or treat as devices: trailing dots
// or blanks, reserved characters, CON, NUL, COM1…
std::optional<std::string> child_name_problem(const std::filesystem::path& root,
                                              const std::filesystem::path& name,
                                              bool windows = kWindowsPaths);

// root / name when `name` passes child_name_problem.
std::optional<std::filesystem::path> safe_child_path(const std::filesystem::path& root,
                                                     const std::filesystem::path& name,
                                                     bool windows = kWindowsPaths);

// The same tests without touching the disk (the name alone): for paths that
// are only read, never moved or removed.
bool is_plain_child_name(const std::filesystem::path& name, bool windows = kWindowsPaths);

// When the output folder is the drafts folder, lies inside it or contains it,
// the message to show (UTF-8, in the tool's box style); nothing otherwise.
// Both are compared as real paths: symbolic links and ".." resolved, letter
// case ignored with Windows rules.
std::optional<std::string> folder_overlap_message(const std::filesystem::path& drafts,
                                                  const std::filesystem::path& output,
                                                  bool windows = kWindowsPaths);

// Whether `a` and `b` name the same place, or one lies inside the other, once
// resolved. 0: apart; 1: the same; 2: `b` inside `a`; 3: `a` inside `b`.
int path_relation(const std::filesystem::path& a, const std::filesystem::path& b, bool windows);

// One output moved aside: where it was and where it is now.
struct HeldItem {
    std::filesystem::path original;
    std::filesystem::path held;
};

// What a commit or restore did: items done, and items it had to leave with
// the reason (UTF-8).
struct HoldReport {
    std::vector<HeldItem> done;
    std::vector<std::pair<HeldItem, std::string>> left;
};

// The earlier outputs of one draft, moved aside before its export.
//
//   auto held = HeldOutput::hold(R, {S, N}, {S.mp4, N.mp4}, stamp);
//   if (held.status() != HeldOutput::Status::ok) → the draft is not exported
//   … export …
//   success: held.commit(keep)   failure or stop: held.restore()
//
// For each name X, R/X (a folder holding the draft's video files) and R/X.mp4
// (the video file) are moved into R/.tavrel-held/<stamp>/ when present. Only
// what the tool would have written moves: a folder holding anything else (a
// user's file, a sub-folder, a link), or an entry of another kind, refuses
// the whole hold and nothing is moved. A held copy that is neither committed
// nor restored (a crash) stays where it is; restore_leftover_holds puts it
// back on the next run.
class HeldOutput {
  public:
    enum class Status { ok, refused, failed };

    HeldOutput() = default;
    HeldOutput(HeldOutput&&) noexcept = default;
    HeldOutput& operator=(HeldOutput&&) noexcept = default;
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    // `names`: the draft's names in R (each a direct child; unsafe ones are
    // left alone). `videos`: the file names of its videos. `stamp`: names the
    // holding folder (made unique).
    static HeldOutput hold(const std::filesystem::path& root,
                           const std::vector<std::filesystem::path>& names,
                           const std::vector<std::filesystem::path>& videos,
                           const std::string& stamp, bool windows = kWindowsPaths);

    Status status() const { return status_; }
    // refused or failed: the entry concerned and why (UTF-8).
    const std::filesystem::path& offending() const { return offending_; }
    const std::string& reason() const { return reason_; }
    const std::vector<HeldItem>& items() const { return items_; }
    bool empty() const { return items_.empty(); }
    // R/.tavrel-held/<stamp> (empty when nothing was held).
    const std::filesystem::path& folder() const { return folder_; }

    // The new export succeeded: drop the held copies, or keep them under
    // R/.tavrel-replaced/<stamp>.
    HoldReport commit(bool keep);
    // The new export failed or was stopped: put every held copy back. What
    // the failed export left at that place (only the draft's video files) is
    // removed first; anything else there keeps the held copy where it is.
    HoldReport restore();

  private:
    std::filesystem::path root_;
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> videos_;
    bool windows_ = kWindowsPaths;
    std::vector<HeldItem> items_;
    Status status_ = Status::ok;
    std::filesystem::path offending_;
    std::string reason_;
};

// Puts back the copies that an interrupted run left in R/.tavrel-held: each
// whose original place is free again. One whose place is taken stays held
// (reported in `left`). Empty holding folders are removed.
HoldReport restore_leftover_holds(const std::filesystem::path& root);

}  // namespace tavrel
