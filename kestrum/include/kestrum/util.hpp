// Small helpers of the draft document: class names for messages, reading
// typed fields out of JSON objects, and writing a file so that a crash leaves
// either the old or the new file, never a mix.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeinfo>

namespace kestrum {

// The plain class name of a type ("VideoSegment" for kestrum::VideoSegment),
// used in messages.
std::string class_name(const std::type_info& type);
template <class T>
std::string class_name_of(const T& object) {
    return class_name(typeid(object));
}
template <class T>
std::string class_name_of() {
    return class_name(typeid(T));
}

// Field-filling rules for values read from a loaded draft.

// The member `key` of `object`. KeyError "'key'" when missing, TypeError when
// `object` is not a JSON object.
const nlohmann::ordered_json& json_member(const nlohmann::ordered_json& object,
                                          std::string_view key);

// An integer field: the integer part of a number (cut toward zero: 29.97 gives
// 29), a boolean as 0 or 1, a text of decimal digits as its value. Anything
// else is a ValueError (a text) or TypeError (another kind); `key` names the
// field in the message.
int64_t json_to_int(const nlohmann::ordered_json& value, std::string_view key);

// A boolean field: the value's truth (null, false, 0, "" and empty containers
// are false).
bool json_truth(const nlohmann::ordered_json& value);

// A text field: a JSON text as it is, any other value as its compact JSON text.
std::string json_to_text(const nlohmann::ordered_json& value);

// Writes `count` bytes at `data` to `file`; raises on failure. Tests pass a
// writer that fails part-way to show that the target file stays intact.
using ChunkWriter = std::function<void(std::FILE* file, const char* data, size_t count)>;

// Replaces the file at `path` with `data`: writes a temporary file in the same
// folder, flushes it to disk and renames it over the target, so that an
// interruption leaves the old file or the new one. On failure the temporary
// file is removed and the error passes on unchanged. With
// `crlf`, every "\n" is written as "\r\n".
void write_file_atomically(const std::filesystem::path& path, std::string_view data,
                           bool crlf = false, const ChunkWriter& writer = nullptr);

// The UTF-8 text of a path.
std::string path_to_utf8(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path utf8_to_path(std::string_view text);

}  // namespace kestrum
