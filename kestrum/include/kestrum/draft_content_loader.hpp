// Reading a draft content file: plain JSON directly, anything else through a
// reader that the caller supplies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "kestrum/json_text.hpp"

namespace kestrum {

// Raw bytes handed back by a fallback reader; refused as a result (only a
// JSON text or a JSON object is accepted) and named "bytes" in the message.
struct FallbackBytes {
    std::string data;
};

// What a fallback reader may return: a JSON text, a JSON value (accepted when
// it is an object; a JSON string is taken as a JSON text) or raw bytes.
using FallbackResult = std::variant<std::string, nlohmann::ordered_json, FallbackBytes>;

// The caller's reader for content files that are not plain JSON: takes the
// complete bytes of the file. May throw; the failure becomes the cause of the
// DraftContentLoadFailed that the loader raises.
using FallbackLoader = std::function<FallbackResult(const std::string& bytes)>;

// Content nesting deeper than this many levels is refused (the draft writer
// has the same limit), so that no later step recurses without bound.
inline constexpr int kMaxContentDepth = kMaxJsonDepth;

// The parsed content of the file at `path`.
//
// The bytes are parsed as strict UTF-8 JSON (a leading byte-order mark counts
// as a failure). On failure, without a fallback: DraftContentLoadFailed with
// the parse failure as cause; with one, the fallback is called once with the
// raw bytes and its result used (see FallbackResult). A file that cannot be
// opened raises FileNotFoundError (missing) or Error (unreadable) first.
// Content nested deeper than kMaxContentDepth raises DraftContentLoadFailed.
nlohmann::ordered_json load_draft_content(const std::filesystem::path& path,
                                          const FallbackLoader& fallback_loader = nullptr);

// The same rules applied to bytes already in memory; `path` only names them in
// messages.
nlohmann::ordered_json parse_draft_content(const std::string& bytes, const std::string& path,
                                           const FallbackLoader& fallback_loader = nullptr);

// Reads a whole file (through symbolic links) as bytes. FileNotFoundError when
// nothing is there; Error, before anything is read, for a folder and for
// anything else that is not a regular file (a FIFO would block for ever, a
// device like /dev/zero never end), and Error when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace kestrum
