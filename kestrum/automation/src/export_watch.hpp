// What the controller looks at besides the controls it clicks: a cheap
// fingerprint of a window (to tell whether a click changed anything), and the
// file an export writes (to tell a finished render from one still going).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/automation/uia.hpp"
#include "kestrum/clock.hpp"

namespace kestrum {

// A fingerprint of the window that holds `control` (the nearest Window among
// the control and its ancestors): the number of controls in its subtree and
// a hash of each one's type, name, class name and description and of each
// one's number of children, down to four levels and 200 controls. Two equal fingerprints taken before and
// after a click mean that the click changed nothing there. Nothing when the
// control is not there (or went while it was looked at).
std::optional<std::string> window_fingerprint(automation::Control control);

// The video an export writes, as the export dialog's path field names it:
// the path itself when it names a file, else the video of the draft inside it
// ({path}/{stem}.mp4, {path}/{stem}/{stem}.mp4, with the draft's name as
// typed too) or beside it ({path}.mp4). The first candidate that holds a file
// written since `started` is followed; a file left there by an earlier export
// is not.
class RenderFileWatch {
  public:
    RenderFileWatch(const std::filesystem::path& export_path, const std::string& draft_name,
                    std::filesystem::file_time_type started);

    // Looks at the file now (`now` on the injected clock).
    void observe(Clock::time_point now);

    // The file followed (empty until one is found) and its size at the last look.
    const std::filesystem::path& file() const { return file_; }
    std::uintmax_t size() const { return size_; }
    // How long the file has kept its size at the last look; zero while there
    // is no file or it is empty.
    Clock::duration unchanged_for(Clock::time_point now) const;

  private:
    std::vector<std::filesystem::path> candidates_;
    std::filesystem::file_time_type started_;
    std::filesystem::path file_;
    std::uintmax_t size_ = 0;
    std::optional<Clock::time_point> since_;
};

}  // namespace kestrum
