// Reading and writing the tool's small JSON settings files: UTF-8, two-space
// indentation, non-ASCII characters as themselves, replaced atomically.
#pragma once

#include <QString>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrel {

using Json = nlohmann::ordered_json;

// Reads a whole file as JSON. Throws std::runtime_error (with a readable
// message, Chinese first) when the file cannot be read or is not JSON. Only
// a regular file is read: a FIFO or a device in its place is refused before
// anything is opened, so that a start never hangs on it.
Json read_json_file(const std::filesystem::path& file);

// Writes `value` with two-space indentation through a temporary file in the
// same folder that is renamed over `file`, so a failure never leaves a
// half-written file. Throws std::runtime_error with the reason on failure.
void write_json_file(const std::filesystem::path& file, const Json& value);

// Writes `bytes` the same atomic way. Throws std::runtime_error on failure.
void write_text_file(const std::filesystem::path& file, const std::string& bytes);

// Conversions between file-system paths and the texts the window shows.
std::filesystem::path to_path(const QString& text);
QString from_path(const std::filesystem::path& path);

// `folder` as an absolute path with links resolved and native separators
// (as typed when it cannot be resolved; empty stays empty).
QString absolute_folder(const QString& folder);

}  // namespace tavrel
