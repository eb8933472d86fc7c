// Fuzz target: SubRip subtitle text read cue by cue. Every failure must be a
// ValueError; every cue must carry text without surrounding white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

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
    return 0;
}
