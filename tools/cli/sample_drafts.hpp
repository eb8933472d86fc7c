// Building the sample drafts of `kestrum sample`: each draft whole or not at
// all, with media of the program's own written into the draft's folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::cli {

// One media file the sample drafts use, compiled into the program.
struct SampleMediaFile {
    std::string_view name;
    std::string_view bytes;
};
// Every one of them, in name order.
std::vector<SampleMediaFile> sample_media_files();

// The subfolder of a sample draft that holds its media.
inline constexpr const char* kSampleMediaFolder = "media";

struct SampleRequest {
    std::filesystem::path folder;    // the drafts folder, made when missing
    std::vector<std::string> names;  // one draft per name, checked by the caller
    // Called with each finished draft's folder, in order.
    std::function<void(const std::filesystem::path&)> made;
    // Called just before a draft's content is written (a test makes it fail
    // there, with everything else of the draft on disk).
    std::function<void(const std::filesystem::path&)> before_save;
};

// Builds the drafts in order and returns their folders. A draft of the same
// name is replaced: it is moved aside first and put back when the new one
// fails. A draft that fails leaves nothing of itself behind, and the drafts
// folder (with any parent made for it) is removed again when no draft was
// finished in it; drafts finished before stay. The failure is rethrown.
std::vector<std::filesystem::path> make_sample_drafts(const SampleRequest& request);

}  // namespace kestrum::cli
