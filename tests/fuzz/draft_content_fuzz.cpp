// Fuzz target: a draft content file read, opened as a template and written
// back. Every failure must be one of the toolkit's typed errors, and what is
// written must read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Half the inputs go through a fallback reader that strips a first byte,
    // so that the fallback paths are exercised too.
    kestrum::FallbackLoader fallback = nullptr;
    if (size > 0 && (data[0] & 1)) {
        fallback = [](const std::string& raw) -> kestrum::FallbackResult {
            if (raw.size() > 1 && raw[1] == 'x') throw std::runtime_error("reader failed");
            return raw.size() > 1 ? raw.substr(1) : std::string();
        };
    }
    std::string first;
    try {
        nlohmann::ordered_json content = kestrum::parse_draft_content(bytes, "fuzz", fallback);
        kestrum::ScriptFile doc = kestrum::ScriptFile::from_content(std::move(content));
        first = doc.dumps();
    } catch (const kestrum::Error&) {
        return 0;
    }
    // What was written reads back and writes the same text again.
    kestrum::ScriptFile again =
        kestrum::ScriptFile::from_content(kestrum::parse_draft_content(first, "again"));
    if (again.dumps() != first) std::abort();
    return 0;
}
