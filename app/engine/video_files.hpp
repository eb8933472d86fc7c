// Where a draft's video lies in the output folder: the name a draft gets
// there, the places the editor may have written it, and which of them holds
// a video. The render monitor, the recoveries and the output check share them.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace tavrel {

// The file and folder name used for a draft in the output folder: the nine
// characters Windows forbids in names become "_", blanks at either end go.
QString safe_filename(const QString& raw_name);

// Sizes that count as a video in the recoveries and the output check.
inline constexpr std::uintmax_t kValidVideoBytes = 1048576;

// The first of `candidates` that exists and is larger than 1048576 bytes; a
// candidate whose size cannot be read counts as missing.
std::optional<std::pair<std::filesystem::path, std::uintmax_t>> first_valid_video(
    const std::vector<std::filesystem::path>& candidates);

// The places where an export of draft `name` (safe name `safe`) may lie in
// `root`: {S}/{S}.mp4 and {S}.mp4 as the editor writes them, and the same
// under the name as typed. The order is the one each user needs; names that
// would leave `root` ("..", blanks around a dot) are left out.
enum class CandidateOrder {
    monitor,       // S/S, S, N/N, N, S/N, N/S
    recovery,      // S, S/S, N, N/N, S/N, N/S
    output_check,  // S/S, S/N, S, N, N/N, N/S (duplicates kept: the log names the first two)
};
std::vector<std::filesystem::path> video_candidates(const std::filesystem::path& root,
                                                    const QString& name, const QString& safe,
                                                    CandidateOrder order);

// Drafts whose places in the output folder would be the same (" y" and "y",
// "a:b" and "a_b"; with Windows rules also "Trip" and "trip"): for each of
// `names`, the index of the first earlier draft it shares a place with, or
// -1. Exporting both would make the later one's clean-up take the earlier
// one's fresh video.
std::vector<int> output_name_collisions(const QStringList& names, bool windows);

// Whether the video file of a draft with safe name `safe` ("{safe}.mp4") is
// longer than a file name may be (255 bytes of UTF-8; with Windows rules 255
// UTF-16 units).
bool output_name_too_long(const QString& safe, bool windows);

}  // namespace tavrel
