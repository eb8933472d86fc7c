// Small helpers of the draft document: class names for messages, reading
// typed fields out of JSON objects, and writing a file so that a crash leaves
// either the old or the new file, never a mix.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// A floating field: any JSON number (a boolean as 0 or 1). TypeError naming
// `key` for anything else.
double json_to_float(const nlohmann::ordered_json& value, std::string_view key);

// Called inside a catch block: raises the error being handled again, of the
// same kind (KeyError, TypeError, ValueError, IndexError or the base Error),
// with `context` put before its message and the original kept as its cause.
// Anything that is not a toolkit error passes on unchanged.
[[noreturn]] void rethrow_with_context(const std::string& context);

// A declared field of a class: the JSON key it is read from and written to,
// and the member that holds it.
template <class C, class T>
struct Field {
    std::string_view name;
    T C::*member;
};
template <class C, class T>
constexpr Field<C, T> field(std::string_view name, T C::*member) {
    return {name, member};
}

namespace detail {

template <class T>
concept JsonRecord = requires(const nlohmann::ordered_json& j, const T& t) {
    { T::import_json(j) } -> std::convertible_to<T>;
    t.export_json();
};

template <class T>
T field_from_json(const nlohmann::ordered_json& value, std::string_view key) {
    if constexpr (std::is_same_v<T, bool>) {
        return json_truth(value);
    } else if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(json_to_int(value, key));
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(json_to_float(value, key));
    } else if constexpr (std::is_same_v<T, std::string>) {
        return json_to_text(value);
    } else {
        static_assert(JsonRecord<T>,
                      "a field must be a number, a boolean, a text or a record "
                      "with import_json and export_json");
        try {
            return T::import_json(value);
        } catch (...) {
            rethrow_with_context("'" + std::string(key) + "': ");
        }
    }
}

[[noreturn]] void throw_unsupported_parameter(const std::string& type_name);

template <class T>
T ctor_default() {
    if constexpr (std::is_same_v<T, bool>) {
        return false;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return T{0};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return std::string();
    } else {
        throw_unsupported_parameter(class_name_of<T>());
    }
}

}  // namespace detail

// A value for each constructor parameter type, in order: 0 for numbers, the
// empty text for texts, false for booleans. Any other type is refused with
// ValueError "Unsupported parameter type: {type}".
template <class... Params>
std::tuple<Params...> provide_ctor_defaults() {
    return std::tuple<Params...>{detail::ctor_default<Params>()...};
}

// Fills the given fields of `object` from the members of `json` with the same
// keys, in order: a record (Timerange and the like) through its import_json,
// an integer from the integer part of the number (json_to_int), a boolean
// from the value's truth, a text from the value as text. A missing key is a
// KeyError naming it; a value of the wrong kind is the field's TypeError or
// ValueError, naming the key. Fields filled before a failure keep their new
// values.
template <class Obj, class... Fs>
void assign_attr_with_json(Obj& object, const nlohmann::ordered_json& json, const Fs&... fields) {
    (
        [&] {
            const nlohmann::ordered_json& value = json_member(json, fields.name);
            using T = std::remove_cvref_t<decltype(object.*(fields.member))>;
            object.*(fields.member) = detail::field_from_json<T>(value, fields.name);
        }(),
        ...);
}

// A JSON object with one member per field, in the given order: the field's
// own export_json where it has one, the value itself otherwise.
template <class Obj, class... Fs>
nlohmann::ordered_json export_attr_to_json(const Obj& object, const Fs&... fields) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    (
        [&] {
            const auto& value = object.*(fields.member);
            using T = std::remove_cvref_t<decltype(value)>;
            if constexpr (detail::JsonRecord<T>) {
                out[std::string(fields.name)] = value.export_json();
            } else {
                out[std::string(fields.name)] = value;
            }
        }(),
        ...);
    return out;
}

// Writes `count` bytes at `data` to `file`; raises on failure. Tests pass a
// writer that fails part-way to show that the target file stays intact.
using ChunkWriter = std::function<void(std::FILE* file, const char* data, size_t count)>;

// Receives the pieces of a file's content as they are produced.
using ContentSink = std::function<void(std::string_view piece)>;
// Produces a file's content by handing it to the sink piece by piece, so
// that a large text never has to exist whole in memory. May raise; the file
// is then left as it was.
using ContentProducer = std::function<void(const ContentSink& sink)>;

// Replaces the file at `path` with `data`: writes a temporary file in the same
// folder, flushes it to disk and renames it over the target, so that an
// interruption leaves the old file or the new one. On failure the temporary
// file is removed and the error passes on unchanged. With `crlf`, every "\n"
// is written as "\r\n".
//
// When `path` is a symbolic link (or a chain of them), the file it leads to
// is replaced and the link stays. A replaced file keeps its permission bits
// (and, where the process may, its owner). A target that exists but is not a
// regular file (a folder, a device, a FIFO) is refused with Error. Hidden
// temporary files of the same target left by a save that was killed are
// removed first; those of saves still running are left alone.
void write_file_atomically(const std::filesystem::path& path, std::string_view data,
                           bool crlf = false, const ChunkWriter& writer = nullptr);

// The same, with the content streamed from `produce` (written out in blocks
// of about 1 MB as it comes).
void write_file_atomically(const std::filesystem::path& path, const ContentProducer& produce,
                           bool crlf = false, const ChunkWriter& writer = nullptr);

// The file a save of `path` replaces: `path` itself, or where the symbolic
// links starting at `path` lead. Error for a loop of links.
std::filesystem::path resolve_save_target(const std::filesystem::path& path);

// The UTF-8 text of a path.
std::string path_to_utf8(const std::filesystem::path& path);
// A path from UTF-8 text.
std::filesystem::path utf8_to_path(std::string_view text);

// The edit distance (insertions, deletions, replacements) between two UTF-8
// texts, counted in code points, with ASCII letters compared without case.
// Bytes that are not valid UTF-8 count one each.
size_t text_distance(std::string_view a, std::string_view b);
// The length of the longest sequence of code points both texts hold in the
// same order (not necessarily together), ASCII letters compared without case.
size_t common_subsequence(std::string_view a, std::string_view b);

// Line and column (both from 1, the column counted in code points) of the
// byte at `offset` in UTF-8 `text`; an offset past the end counts as the end.
std::pair<size_t, size_t> text_line_column(std::string_view text, size_t offset);

// The identifier of this process.
unsigned long current_process_id();
// Whether a process of that identifier runs now (one this process may not
// look into counts as running).
bool process_is_running(unsigned long pid);
// Whether `pid_text`, the process identifier in the name of something a
// process left behind (decimal digits), names a process that is gone: not
// this one and not running. A text that is no such identifier (empty, other
// characters, past 32 bits) names nothing of ours: false.
bool process_text_is_gone(std::string_view pid_text);

}  // namespace kestrum
