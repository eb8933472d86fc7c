// Exact JSON text of the draft files. Two forms: the draft content file
// (four spaces of indent per level, one member or element per line) and the
// compact form embedded in text materials (", " between members and elements,
// no line breaks). Both write ": " between key and value, keep member order,
// write non-ASCII characters as themselves, integers as plain decimals and
// floats in the shortest form that reads back to the same value ("1.0", "0.1",
// "1e-05", "1e+16"); whole floats carry ".0". Empty containers are "[]" and
// "{}". No line end follows the last line.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "kestrum/util.hpp"

namespace kestrum {

// Spaces per level in the draft content file.
inline constexpr int kDraftJsonIndent = 4;
// Pass as `indent` for the compact one-line form.
inline constexpr int kCompactJson = -1;

// The draft content file's text (four-space indent).
std::string dump_draft_json(const nlohmann::ordered_json& value);

// The compact text embedded in materials: ", " and ": ", no indent.
std::string dump_compact_json(const nlohmann::ordered_json& value);

// The text with `indent` spaces per level (0 still breaks lines), or the
// compact form for kCompactJson.
std::string dump_json_text(const nlohmann::ordered_json& value, int indent);

// As dump_json_text, appending to `out`. Its capacity is reused as it is, so a
// caller writing many texts into one buffer pays for its growth only once.
// When it raises, `out` is left as it was.
void append_json_text(std::string& out, const nlohmann::ordered_json& value, int indent);

// As dump_json_text, writing to a stream in 1 MB blocks as it goes. When it
// raises, part of the text may have been written.
void write_json_text(std::ostream& out, const nlohmann::ordered_json& value, int indent);

// As dump_json_text, handing the text to `sink` in blocks of about 1 MB as it
// goes. When it raises, part of the text may have been handed on.
void stream_json_text(const ContentSink& sink, const nlohmann::ordered_json& value, int indent);

// Writes the text to a file, UTF-8 without a byte-order mark, streamed
// through write_file_atomically: first to a temporary file beside it, which
// is then renamed over `path`, so that a failure never leaves a half-written
// file (the temporary file is removed on failure). A symbolic link is saved
// through, as write_file_atomically says. Raises FileNotFoundError when the
// folder does not exist and Error when the file cannot be written or
// replaced.
void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     int indent = kDraftJsonIndent);

// The shortest text of a float that reads back to the same value, written as
// the draft files have it: fixed notation with at least one decimal for
// decimal exponents from -4 to 15, otherwise "d.ddde+XX".
std::string format_json_float(double value);

// Every function above raises ValueError for NaN and infinities (JSON has no
// text for them), for text that is not valid UTF-8 and JsonTooDeep (a
// ValueError) for nesting deeper than kMaxJsonDepth levels of arrays and
// objects, and TypeError for binary or discarded values.
inline constexpr int kMaxJsonDepth = 1000;

// Reading JSON text. Every JSON text that the toolkit reads (draft content,
// the draft templates, catalogue files, harvested drafts, the content
// embedded in text materials) is parsed by parse_json_text, so that no value
// nested deeper than kMaxJsonDepth levels ever comes into being: copying,
// comparing and writing a value recurse once per level, and a text nested
// tens of thousands deep would overflow the stack.

// Parses a JSON text (UTF-8, no byte-order mark). Raises JsonTooDeep before
// parsing when arrays and objects nest deeper than kMaxJsonDepth levels, and
// ValueError, with the parser's failure as its cause, for text that is not
// JSON.
nlohmann::ordered_json parse_json_text(std::string_view text);

// Deepest nesting of arrays and objects in a JSON text (brackets inside
// strings do not count); the scan stops once it passes `limit`.
int json_text_depth(std::string_view text, int limit = kMaxJsonDepth);

// Deepest nesting of arrays and objects in a value; the walk stops once it
// passes `limit`, so it never recurses deeper than that.
int json_value_depth(const nlohmann::ordered_json& value, int limit = kMaxJsonDepth);

// One step of the way to a place in a JSON value: a member's key, or an
// element's index.
struct JsonPathStep {
    bool is_key = true;
    std::string key;
    std::size_t index = 0;
};

// A key given more than once in one object: the way to the object, and the
// key. A parser keeps one of the values silently; a reader that would rather
// ask which one is meant reports these.
struct JsonDuplicateKey {
    std::vector<JsonPathStep> object;
    std::string key;
};

// Every key given twice (each repeat once, in text order) in the JSON text.
// A text that is not JSON gives what was found before the fault.
std::vector<JsonDuplicateKey> find_duplicate_keys(std::string_view text);

}  // namespace kestrum
