// Fuzz target: SubRip subtitle text read cue by cue, and imported into a
// draft document with import_srt. Every failure must be a ValueError (an
// overlap of cues is SegmentOverlap, one of them); every cue must carry text
// without surrounding white space; a document that took the cues before a
// failure must still write a text that reads back to the same text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

namespace {

const std::filesystem::path& srt_path() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("kestrum_srt_fuzz_" + std::to_string(::getpid()) + ".srt");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int64_t offset = size > 0 ? static_cast<int64_t>(data[0]) * 1000 - 128000 : 0;
    try {
        kestrum::read_srt(text, offset, [](kestrum::SrtCue&& cue) {
            const std::string& t = cue.text;
            if (!t.empty() && (t.front() == ' ' || t.back() == ' ' || t.back() == '\n')) {
                std::abort();
            }
        });
    } catch (const kestrum::ValueError&) {
    }

    {
        // A plain write: the toolkit's atomic writer flushes to disk, which
        // would dominate the run.
        std::ofstream out(srt_path(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    kestrum::ScriptFile doc = kestrum::ScriptFile::from_content(nlohmann::ordered_json::parse(
        R"({"canvas_config": {"width": 1920, "height": 1080}, "duration": 0,
            "tracks": [{"id": "v", "type": "video"}]})"));
    try {
        doc.import_srt(srt_path(), "subtitles", {.time_offset = offset});
    } catch (const kestrum::ValueError&) {
    }
    const std::string first = doc.dumps();
    kestrum::ScriptFile again =
        kestrum::ScriptFile::from_content(kestrum::parse_draft_content(first, "again"));
    if (again.dumps() != first) std::abort();
    return 0;
}
