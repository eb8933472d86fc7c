// What a draft may be called. One set of rules for every program of the
// pipeline: the `kestrum` command accepts a name only when the editor can keep
// it as a folder on Windows and the exporter can write every file it makes for
// it (`{name}.mp4`, and the folder holding the videos), and the exporter and
// the farm use the same rules and the same collision key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrum {

#ifdef _WIN32
inline constexpr bool kWindowsFileNames = true;
#else
inline constexpr bool kWindowsFileNames = false;
#endif

// The longest file name a file system of either family takes: 255 UTF-16
// units on Windows (NTFS, exFAT), 255 bytes of UTF-8 elsewhere.
inline constexpr std::size_t kMaxFileNameLength = 255;

// The suffix of the longest file the exporter writes for a draft.
inline constexpr std::string_view kExportVideoSuffix = ".mp4";

// Blank in the sense of Unicode's White_Space property (U+3000, U+00A0,
// U+2000…U+200A, line and paragraph separators and the ASCII blanks).
bool is_unicode_blank(char32_t c);

// `utf8` without blanks at either end.
std::string trim_unicode_blanks(std::string_view utf8);

// The length of a file name as the file system counts it: UTF-16 units with
// Windows rules, UTF-8 bytes otherwise.
std::size_t file_name_length(std::string_view utf8, bool windows = kWindowsFileNames);

// A name Windows treats as a device whatever its extension: CON, PRN, AUX,
// NUL, COM0…COM9, LPT0…LPT9, COM¹…COM³, LPT¹…LPT³, CONIN$ and CONOUT$, in any
// letter case, with trailing blanks or dots before the extension.
bool is_windows_device_name(std::string_view utf8);

// The exporter's name for a draft's outputs (its folder and `{stem}.mp4`):
// each of \ / : * ? " < > | becomes '_', blanks at both ends go.
std::string export_file_stem(std::string_view draft_name);

// Two file names with equal keys name one file: with Windows rules letter case
// is folded (one code point for one, as the file system's table does).
std::string file_name_key(std::string_view file_name, bool windows = kWindowsFileNames);

// Two drafts whose keys are equal would write the same output files: the key
// of the exporter's name.
std::string export_name_key(std::string_view draft_name, bool windows = kWindowsFileNames);

enum class DraftNameFault {
    empty,
    invalid_utf8,
    control_character,   // U+0000…U+001F, U+007F…U+009F
    reserved_character,  // < > : " / \ | ? *
    leading_dot,         // the exporter's scan passes hidden folders by
    blank_at_end,        // leading or trailing blank: the exporter trims them
    trailing_dot,        // Windows drops it
    device_name,
    too_long,  // the folder or `{name}.mp4` passes kMaxFileNameLength
};

struct DraftNameProblem {
    DraftNameFault fault;
    // The character at fault (escaped when it is a control character), the
    // device name, or for too_long the video file's length.
    std::string detail;
    // too_long: the length, counted in UTF-16 units or in bytes.
    std::size_t length = 0;
    bool utf16_units = false;

    // "the draft name …" (the `kestrum` command's words).
    std::string english() const;
    // "草稿名…" (the exporter's words).
    std::string chinese() const;
};

// What is wrong with `name` as a draft's name, or nothing when every program
// of the pipeline can make, export and publish it. The characters and device
// names follow Windows whatever `windows` says (the editor runs there); the
// length is counted as `windows` says.
std::optional<DraftNameProblem> check_draft_name(std::string_view name,
                                                 bool windows = kWindowsFileNames);

// check_draft_name in the `kestrum` command's words.
std::optional<std::string> draft_name_problem(std::string_view name,
                                              bool windows = kWindowsFileNames);

}  // namespace kestrum
