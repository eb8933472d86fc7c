// Fuzz target: a draft content file read, opened as a template, edited with
// the template operations (texts replaced, segments fitted to new source
// ranges, tracks imported into a second document) and written back. Every
// failure must be one of the toolkit's typed errors, and what is written must
// read back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

namespace {

// New source durations for fitting a segment, picked by the input's bytes:
// ordinary ones and the extremes.
int64_t source_duration(uint8_t pick, int64_t current) {
    switch (pick % 6) {
        case 0:
            return current / 2;
        case 1:
            return current > std::numeric_limits<int64_t>::max() / 2 ? current : current * 2;
        case 2:
            return current;
        case 3:
            return std::numeric_limits<int64_t>::max();
        case 4:
            return std::numeric_limits<int64_t>::min();
        default:
            return -1;
    }
}

// Edits `doc` with every template operation the input reaches. Each may be
// refused, with a toolkit error.
void edit(kestrum::ScriptFile& doc, const uint8_t* data, size_t size) {
    using namespace kestrum;
    size_t at = 0;
    auto next = [&]() -> uint8_t { return size ? data[at++ % size] : 0; };
    ScriptFile other = ScriptFile::from_content(nlohmann::ordered_json::parse(
        R"({"canvas_config": {"width": 1, "height": 1}, "duration": 0})"));
    const std::vector<ShrinkMode> shrinks = {ShrinkMode::cut_head, ShrinkMode::cut_tail,
                                             ShrinkMode::cut_tail_align, ShrinkMode::shrink};
    const std::vector<ExtendMode> extends = {ExtendMode::extend_head, ExtendMode::extend_tail,
                                             ExtendMode::push_tail, ExtendMode::cut_material_tail};
    for (const auto& track : doc.list_imported_tracks()) {
        auto editable = std::dynamic_pointer_cast<EditableTrack>(track);
        if (!editable) continue;
        for (size_t i = 0; i < editable->segments.size() && i < 8; ++i) {
            try {
                if (std::dynamic_pointer_cast<ImportedTextTrack>(track)) {
                    doc.replace_text(track, static_cast<int64_t>(i),
                                     next() & 1 ? std::string("替换") : std::string());
                } else if (auto media = std::dynamic_pointer_cast<ImportedMediaTrack>(track)) {
                    const int64_t current = media->segments[i]->duration();
                    media->process_timerange(
                        static_cast<int64_t>(i),
                        Timerange(next() & 1 ? 0 : current, source_duration(next(), current)),
                        shrinks[next() % shrinks.size()], {extends[next() % extends.size()]});
                }
            } catch (const Error&) {
            }
        }
        try {
            other.import_track(doc, *editable, {.offset = static_cast<int64_t>(next()) * 1000000});
        } catch (const Error&) {
        }
    }
    try {
        other.dumps();
    } catch (const Error&) {
    }
}

}  // namespace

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
        edit(doc, data, size);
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
