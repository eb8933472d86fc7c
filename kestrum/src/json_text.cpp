// The JSON text writer of the draft files: one pass over the value, straight
// into a character buffer.
#include "kestrum/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <set>

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

// Byte classes for strings: 0 copied as is, 1 escaped, 2 starts or continues
// a multi-byte UTF-8 sequence (checked, then copied).
constexpr std::array<uint8_t, 256> make_byte_classes() {
    std::array<uint8_t, 256> classes{};
    // JSON requires these control bytes to be escaped. DEL (0x7F) is not among them and is copied
    // as is.
    for (int c = 0; c < 0x20; ++c) classes[c] = 1;
    classes['"'] = 1;
    classes['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
    return classes;
}
// Built at compile time, so append_string needs just one table lookup per byte to classify it.
constexpr std::array<uint8_t, 256> kByteClass = make_byte_classes();

// Length of the well-formed UTF-8 sequence at p, or 0 when it is not one.
size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    // The caller must make sure that p is before end.
    unsigned char c = p[0];
    // Tests the bound before reading, so a sequence cut off by the end of the text gives 0 and not
    // a read past it.
    auto cont = [&](size_t i, unsigned char lo, unsigned char hi) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    // 0xC0 and 0xC1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
    // After 0xE0 a second byte below 0xA0 would encode a value under 0x800, which is overlong.
    if (c == 0xE0) return cont(1, 0xA0, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2, 0x80, 0xBF) ? 3 : 0;  // no surrogates
    // A second byte from 0x90 keeps the value at or above 0x10000.
    if (c == 0xF0) return cont(1, 0x90, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) {
        return cont(1, 0x80, 0xBF) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    }
    // A second byte up to 0x8F keeps the value at or below U+10FFFF.
    if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
    // Stray continuation bytes, 0xC0, 0xC1 and bytes from 0xF5 up end here.
    return 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"':
            out.append("\\\"", 2);
            return;
        case '\\':
            out.append("\\\\", 2);
            return;
        case '\n':
            out.append("\\n", 2);
            return;
        case '\r':
            out.append("\\r", 2);
            return;
        case '\t':
            out.append("\\t", 2);
            return;
        case '\b':
            out.append("\\b", 2);
            return;
        case '\f':
            out.append("\\f", 2);
            return;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0F]};
            out.append(buf, 6);
        }
    }
}

// Copies text in runs and breaks a run only at a byte that needs escaping. It may throw with part
// of the string already in out, so a caller that must keep out intact has to cut it back, as
// append_json_text does.
void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Start of the bytes not yet copied. For a"b the run "a" is written, then the escaped quote,
    // and the run restarts at b.
    const auto* run = p;
    while (p < end) {
        uint8_t kind = kByteClass[*p];
        if (kind == 0) {
            ++p;
        } else if (kind == 1) {
            out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
            append_escape(out, *p);
            ++p;
            run = p;
        } else {
            size_t n = utf8_sequence_length(p, end);
            if (n == 0) {
                throw ValueError(
                    "JSON text cannot hold a string that is not valid UTF-8 (bad byte at " +
                    std::to_string(p - reinterpret_cast<const unsigned char*>(text.data())) + ")");
            }
            // A checked sequence stays part of the current run and is copied with it.
            p += n;
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    out.push_back('"');
}

template <typename Int>
void append_integer(std::string& out, Int value) {
    // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
    // room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// Writes the shortest digits that read back as the same double, and always with a point or an
// exponent, so that a reader sees a float and not an integer.
void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        throw ValueError(std::string("JSON text has no form for the number ") +
                         (std::isnan(value) ? "NaN"
                          : value > 0       ? "Infinity"
                                            : "-Infinity"));
    }
    // Whole numbers below 2^53 are common (1.0, 0.0, 1080.0): their shortest
    // form is the integer's digits, written in fixed notation below 1e16.
    if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
        if (value == 0.0) {
            // -0.0 compares equal to 0.0 and would lose its sign in the integer cast, hence the
            // separate test.
            if (std::signbit(value)) {
                out.append("-0.0", 4);
            } else {
                out.append("0.0", 3);
            }
            return;
        }
        append_integer(out, static_cast<int64_t>(value));
        out.append(".0", 2);
        return;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)xx[x].
    char sci[40];
    // At most 24 characters come out: a sign, 17 digits, a point and a five-character exponent.
    auto r = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    const char* p = sci;
    const char* end = r.ptr;
    // The fixed form is at most 23 characters, as in -0.000 followed by 17 digits, and the
    // scientific one at most 24.
    char text[48];
    char* o = text;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int ndigits = 0;
    // Gathers the digits without the point: 1.25e-03 gives digits 125 and exponent -3.
    while (p < end && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    ++p;  // 'e'
    bool exp_negative = *p == '-';
    ++p;
    int exponent = 0;
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (exp_negative) exponent = -exponent;

    // Position of the decimal point relative to the digits: value = 0.ddd × 10^decpt.
    int decpt = exponent + 1;
    // Decides between fixed and scientific form. 0.0001 has decpt -3 and stays fixed; 0.00001 has
    // decpt -4 and becomes 1e-05. 1e16 has decpt 17 and becomes 1e+16.
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            *o++ = '0';
            *o++ = '.';
            // For 0.00125, decpt is -2, so two zeros go between the point and the digits 125.
            for (int i = 0; i < -decpt; ++i) *o++ = '0';
            std::memcpy(o, digits, static_cast<size_t>(ndigits));
            o += ndigits;
        } else if (decpt >= ndigits) {
            std::memcpy(o, digits, static_cast<size_t>(ndigits));
            o += ndigits;
            // Zeros fill up to the decimal point: 9.5e15 has digits 95 and decpt 16, so 14 zeros
            // follow.
            for (int i = ndigits; i < decpt; ++i) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            // The point falls inside the digits: 1234.5 has digits 12345 and decpt 4.
            std::memcpy(o, digits, static_cast<size_t>(decpt));
            o += decpt;
            *o++ = '.';
            std::memcpy(o, digits + decpt, static_cast<size_t>(ndigits - decpt));
            o += ndigits - decpt;
        }
    } else {
        *o++ = digits[0];
        // A single digit gets no point, so the text is 1e+16 and not 1.e+16.
        if (ndigits > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<size_t>(ndigits - 1));
            o += ndigits - 1;
        }
        *o++ = 'e';
        // Back to the exponent for one digit before the point. At least two exponent digits are
        // written, and a third only from 100 up, as in 5e-324.
        int e = decpt - 1;
        *o++ = e < 0 ? '-' : '+';
        if (e < 0) e = -e;
        if (e >= 100) *o++ = static_cast<char>('0' + e / 100);
        *o++ = static_cast<char>('0' + (e / 10) % 10);
        *o++ = static_cast<char>('0' + e % 10);
    }
    out.append(text, static_cast<size_t>(o - text));
}

// Writes one value. In the indented form every member and element starts a
// new line; in the compact form they are separated by ", ".
class TextWriter {
  public:
    // Keeps a reference to out and the bare sink pointer, so both must outlive the writer. With a
    // null sink the whole text stays in out.
    TextWriter(std::string& out, int indent, const ContentSink* sink)
        : out_(out), indent_(indent), sink_(sink) {}

    // Writes value by its type; arrays and objects come back here for their items. depth is the
    // number of containers around the value, 0 at the top.
    void write(const json& value, int depth) {
        switch (value.type()) {
            case json::value_t::null:
                out_.append("null", 4);
                return;
            case json::value_t::boolean:
                if (value.get<bool>()) {
                    out_.append("true", 4);
                } else {
                    out_.append("false", 5);
                }
                return;
            case json::value_t::number_integer:
                append_integer(out_, value.get<json::number_integer_t>());
                return;
            case json::value_t::number_unsigned:
                append_integer(out_, value.get<json::number_unsigned_t>());
                return;
            case json::value_t::number_float:
                append_float(out_, value.get<json::number_float_t>());
                return;
            case json::value_t::string:
                append_string(out_, value.get_ref<const json::string_t&>());
                return;
            case json::value_t::array:
                write_array(value.get_ref<const json::array_t&>(), depth);
                return;
            case json::value_t::object:
                write_object(value.get_ref<const json::object_t&>(), depth);
                return;
            case json::value_t::binary:
                throw TypeError("JSON text cannot hold binary data");
            case json::value_t::discarded:
                break;
        }
        throw TypeError("JSON text cannot hold a discarded value");
    }

    // Hands the buffered text to the sink and empties the buffer for reuse. Whoever streams must
    // call it once more at the end, since maybe_flush acts only on a full block. Without a sink it
    // does nothing.
    void flush() {
        if (sink_ && !out_.empty()) {
            (*sink_)(out_);
            out_.clear();
        }
    }

  private:
    static constexpr size_t kFlushSize = size_t{1} << 20;

    // Checked after each item, not inside one, so a single long string can push the buffer past
    // the block size.
    void maybe_flush() {
        if (sink_ && out_.size() >= kFlushSize) flush();
    }

    // The values of a document live all over the heap; asking for the next
    // sibling's storage early hides much of the wait for it.
    static void prefetch(const json& value) {
        // Only strings, objects and arrays keep their content behind a pointer. Numbers, booleans
        // and null lie in the value itself.
        switch (value.type()) {
            case json::value_t::string:
                __builtin_prefetch(&value.get_ref<const json::string_t&>());
                break;
            case json::value_t::object:
                __builtin_prefetch(&value.get_ref<const json::object_t&>());
                break;
            case json::value_t::array:
                __builtin_prefetch(&value.get_ref<const json::array_t&>());
                break;
            default:
                break;
        }
    }

    // Called before a non-empty container is opened, with the level of its items, which bounds the
    // recursion of write.
    void enter(int depth) {
        if (depth > kMaxJsonDepth) {
            throw JsonTooDeep("JSON text nests deeper than " + std::to_string(kMaxJsonDepth) +
                              " levels");
        }
    }

    // Written before each item, with the comma left out for the first. With an indent of 2, an
    // item at depth 1 starts on a new line after two spaces.
    void separator(bool first, int depth) {
        if (indent_ < 0) {
            if (!first) out_.append(", ", 2);
            return;
        }
        if (!first) out_.push_back(',');
        out_.push_back('\n');
        out_.append(static_cast<size_t>(depth) * static_cast<size_t>(indent_), ' ');
    }

    // depth is the container's own level, one less than its items', so the bracket lines up with
    // the line that opened it.
    void close(int depth, char bracket) {
        if (indent_ >= 0) {
            out_.push_back('\n');
            out_.append(static_cast<size_t>(depth) * static_cast<size_t>(indent_), ' ');
        }
        out_.push_back(bracket);
    }

    void write_array(const json::array_t& items, int depth) {
        if (items.empty()) {
            out_.append("[]", 2);
            return;
        }
        enter(depth + 1);
        out_.push_back('[');
        bool first = true;
        for (size_t i = 0; i < items.size(); ++i) {
            // Asks for the next element while the current one is being written, so that its
            // storage may have arrived by its turn.
            if (i + 1 < items.size()) prefetch(items[i + 1]);
            const json& item = items[i];
            separator(first, depth + 1);
            first = false;
            write(item, depth + 1);
            maybe_flush();
        }
        close(depth, ']');
    }

    void write_object(const json::object_t& members, int depth) {
        if (members.empty()) {
            out_.append("{}", 2);
            return;
        }
        enter(depth + 1);
        out_.push_back('{');
        bool first = true;
        for (auto it = members.begin(); it != members.end(); ++it) {
            // The iterator arithmetic works because ordered_json keeps its members in a vector, in
            // insertion order, and that is also the order written.
            if (auto next = it + 1; next != members.end()) {
                // A long key has its characters on the heap, apart from the member's value, so it
                // is fetched separately.
                __builtin_prefetch(next->first.data());
                prefetch(next->second);
            }
            const auto& [key, item] = *it;
            separator(first, depth + 1);
            first = false;
            append_string(out_, key);
            out_.append(": ", 2);
            write(item, depth + 1);
            maybe_flush();
        }
        close(depth, '}');
    }

    std::string& out_;
    // Spaces per level; a negative value selects the compact form.
    int indent_;
    const ContentSink* sink_;
};

// A quick estimate of the text's length, a little above it for most
// documents (floats are counted at their longest, escapes not at all).
// Reserving it up front saves the repeated growth of the output buffer, whose
// fresh pages cost more than writing the text itself. Only a hint: when it
// falls short, the buffer grows as usual.
size_t estimated_size(const json& value, int indent, int depth) {
    switch (value.type()) {
        case json::value_t::null:
        case json::value_t::boolean:
            // Five characters for "false", the longest of null, true and false.
            return 5;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return 20;
        case json::value_t::number_float:
            // The length of a number such as -1.7976931348623157e+308.
            return 24;
        case json::value_t::string:
            return value.get_ref<const json::string_t&>().size() + 2;
        default:
            break;
    }
    if (depth >= kMaxJsonDepth) return 0;  // the writer refuses it
    // Per member or element: the separator, and in the indented form a line
    // break with the indentation of the next level.
    size_t per_item =
        indent < 0 ? 2 : 2 + static_cast<size_t>(indent) * static_cast<size_t>(depth + 1);
    // Two brackets, and in the indented form the line break and indentation before the closing
    // one.
    size_t total =
        2 + (indent < 0 ? 0 : 1 + static_cast<size_t>(indent) * static_cast<size_t>(depth));
    if (value.is_array()) {
        for (const json& item : value.get_ref<const json::array_t&>()) {
            total += per_item + estimated_size(item, indent, depth + 1);
        }
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
            // The 4 covers the key's two quotes, the colon and the space after it.
            total += per_item + key.size() + 4 + estimated_size(item, indent, depth + 1);
        }
    }
    return total;
}

}  // namespace

// Appends to text the caller already has. If the value cannot be written, out is cut back to its
// former length before the exception goes on.
void append_json_text(std::string& out, const nlohmann::ordered_json& value, int indent) {
    const size_t kept = out.size();
    try {
        TextWriter(out, indent < 0 ? kCompactJson : indent, nullptr).write(value, 0);
    } catch (...) {
        out.resize(kept);
        throw;
    }
}

std::string dump_json_text(const nlohmann::ordered_json& value, int indent) {
    if (indent < 0) indent = kCompactJson;
    std::string out;
    // Only arrays and objects are worth measuring; a single scalar needs no reservation.
    if (value.is_structured()) out.reserve(estimated_size(value, indent, 0));
    TextWriter(out, indent, nullptr).write(value, 0);
    return out;
}

std::string dump_draft_json(const nlohmann::ordered_json& value) {
    return dump_json_text(value, kDraftJsonIndent);
}

std::string dump_compact_json(const nlohmann::ordered_json& value) {
    return dump_json_text(value, kCompactJson);
}

// Delivers the text to sink in blocks. If the value turns out to be unwritable part-way, earlier
// blocks have been delivered already, so the sink's owner must be able to discard them.
void stream_json_text(const ContentSink& sink, const nlohmann::ordered_json& value, int indent) {
    std::string buffer;
    // The room beyond the block size lets a small item cross the threshold without the buffer
    // growing.
    buffer.reserve((size_t{1} << 20) + 4096);
    TextWriter writer(buffer, indent < 0 ? kCompactJson : indent, &sink);
    writer.write(value, 0);
    // Delivers the last, partly filled block; without it the end of the text would be lost.
    writer.flush();
}

// The stream receives the same blocks. After an exception it may hold the start of the text, where
// write_json_file keeps the old file.
void write_json_text(std::ostream& out, const nlohmann::ordered_json& value, int indent) {
    stream_json_text(
        [&](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        },
        value, indent);
}

void write_json_file(const std::filesystem::path& path, const nlohmann::ordered_json& value,
                     int indent) {
    namespace fs = std::filesystem;
    // The folder checked is the one of the resolved target, which need not be the folder in path.
    fs::path folder = resolve_save_target(path).parent_path();
    std::error_code ec;
    // An empty parent means a bare file name, to be written in the current folder, so there is
    // nothing to check.
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        throw FileNotFoundError("folder does not exist: " + path_to_utf8(folder));
    }
    // Streamed in blocks of about 1 MB: the whole text never exists at once.
    // A value that cannot be written raises part-way; the temporary file is
    // then removed and the old file stays as it was.
    write_file_atomically(path,
                          [&](const ContentSink& sink) { stream_json_text(sink, value, indent); });
}

// Counts bracket nesting in one scan without building anything. {"a":[1,"]"]} gives 2, since
// brackets inside strings are ignored. The text is not validated: unbalanced brackets pass without
// an error.
int json_text_depth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0, n = text.size(); i < n; ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                // Stops at the first bracket beyond the limit. A result above limit therefore
                // means only "too deep", not the real depth.
                if (deepest > limit) return deepest;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

namespace {

// A scalar adds no level, so {"a":[1]} gives 2 and a bare number gives 0.
int value_depth(const json& value, int limit, int depth) {
    if (!value.is_structured()) return depth;
    // Returning before looking inside bounds the recursion by limit, however deep the value is.
    // The result is then limit + 1.
    if (depth + 1 > limit) return depth + 1;
    int deepest = depth + 1;
    for (const auto& item : value) {
        int d = value_depth(item, limit, depth + 1);
        if (d > deepest) deepest = d;
        if (deepest > limit) break;
    }
    return deepest;
}

}  // namespace

// The counterpart of json_text_depth for a value already in memory, with the same meaning of a
// result above limit.
int json_value_depth(const nlohmann::ordered_json& value, int limit) {
    return value_depth(value, limit, 0);
}

nlohmann::ordered_json parse_json_text(std::string_view text) {
    // The cheap scan runs first, so text that is too deep is refused before a tree is built from
    // it.
    if (json_text_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
        throw JsonTooDeep("JSON text nests deeper than " + std::to_string(kMaxJsonDepth) +
                          " levels");
    }
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        // The library's exception is translated so that callers meet ValueError, with the original
        // passed along.
        throw ValueError(std::string("not valid JSON: ") + e.what(), std::current_exception());
    }
}

// Gives a number the same text it would have inside a document, and throws ValueError for NaN and
// the infinities.
std::string format_json_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

namespace {

// Follows the parser's events without building a document. A stack holds one frame per open
// container, and from it the path to any object with a repeated key can be read off. Handlers
// return true to keep the parse going.
class DuplicateKeyFinder : public nlohmann::json_sax<nlohmann::ordered_json> {
  public:
    std::vector<JsonDuplicateKey> found;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        frames_.push_back({true, 0, {}, {}});
        return true;
    }
    bool key(string_t& key) override {
        Frame& f = frames_.back();
        // The current key is stored before the check, because way() needs it for anything nested
        // under this member.
        f.key = key;
        // The path leads to the object holding the key, so this object's own frame is left out. A
        // key that occurs three times is reported twice.
        if (!f.keys.insert(key).second) found.push_back({way(frames_.size() - 1), key});
        return true;
    }
    bool end_object() override { return end(); }
    bool start_array(std::size_t) override {
        frames_.push_back({false, 0, {}, {}});
        return true;
    }
    bool end_array() override { return end(); }
    // Returning false ends the parse; duplicates found before the error stay in found.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // index is advanced for arrays only; keys and key are filled for objects only.
    struct Frame {
        bool object;
        std::size_t index;
        std::set<std::string> keys;
        std::string key;
    };
    // Runs when a value is complete, so while an array element is still open, index is that
    // element's own position.
    bool value() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    bool end() {
        // The frame must go first: the closed container then counts as one finished value of its
        // parent.
        frames_.pop_back();
        return value();
    }
    // The way to the object of frame `depth`: the key or index each frame
    // above it is at.
    std::vector<JsonPathStep> way(std::size_t depth) const {
        // Steps run from the outermost container inwards. In {"a":[{},{"b":1,"b":2}]} the repeated
        // b is reported with the key a, then index 1.
        std::vector<JsonPathStep> out;
        for (std::size_t i = 0; i < depth; ++i) {
            const Frame& f = frames_[i];
            out.push_back(f.object ? JsonPathStep{true, f.key, 0}
                                   : JsonPathStep{false, {}, f.index});
        }
        return out;
    }
    std::vector<Frame> frames_;
};

}  // namespace

std::vector<JsonDuplicateKey> find_duplicate_keys(std::string_view text) {
    DuplicateKeyFinder finder;
    // Text nested too deep gives an empty list here, not the exception parse_json_text throws.
    if (json_text_depth(text) > kMaxJsonDepth) return finder.found;
    // Malformed text is no error for this function either: it returns the duplicates found up to
    // the point where parsing stopped.
    try {
        nlohmann::ordered_json::sax_parse(text, &finder);
    } catch (const std::exception&) {
    }
    return finder.found;
}

}  // namespace kestrum
