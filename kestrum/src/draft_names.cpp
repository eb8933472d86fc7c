/*
 * Checks draft names against Windows naming rules and the length of the exported video's file
 * name, and derives the file stems and comparison keys that go with a name. check_draft_name
 * decodes the name, reports the first broken rule as a DraftNameProblem, and that object then
 * words itself in English or Chinese. Blanks, UTF-16 lengths and letter case are judged on decoded
 * code points. Where the text is not valid UTF-8, the length and key helpers fall back to the raw
 * bytes, while check_draft_name reports it. No state is shared between calls.
 */
#include "kestrum/draft_names.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace kestrum {
namespace {

// The code points of `utf8`, or nothing when it is not well-formed UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::optional<std::vector<char32_t>> decode(std::string_view utf8) {
    std::vector<char32_t> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte's top bits give the length. A continuation byte in lead position, or a
        // byte from 0xF8 up, gives 0 and is refused.
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 0;
        if (len == 0 || i + len > utf8.size()) return std::nullopt;
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E4 B8 AD, c starts as 4, becomes 0x138 and ends as 0x4E2D.
        char32_t c = len == 1 ? b : b & (0xFF >> (len + 1));
        for (std::size_t k = 1; k < len; ++k) {
            const auto cb = static_cast<unsigned char>(utf8[i + k]);
            if ((cb & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (cb & 0x3F);
        }
        // Smallest code point that needs each length, indexed by len. C0 AF decodes to 0x2F, which
        // is below 0x80, so this overlong slash is refused.
        static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

// The reverse of decode for one code point: 0xE9 becomes C3 A9. It does no checking of its own, so
// c must be a valid code point.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The second range takes in DEL and the C1 controls. U+0085 is also a blank, but check_draft_name
// tests for controls first and reports it as one.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The same nine characters that export_file_stem replaces; keep the two lists in step.
constexpr std::u32string_view kReserved = U"<>:\"/\\|?*";

std::string code_point_label(char32_t c) {
    // The longest label for a valid code point is U+10FFFF, eight characters and the terminator.
    // Short values are padded, so a tab gives U+0009.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
    return buffer;
}

// Leading and trailing blanks of a decoded text, as [first, last) indices.
std::pair<std::size_t, std::size_t> trimmed_range(const std::vector<char32_t>& cps) {
    // A text of blanks alone ends with first and last both at its size, so first is not 0 and
    // check_draft_name still sees the blank.
    std::size_t first = 0, last = cps.size();
    while (first < last && is_unicode_blank(cps[first])) ++first;
    while (last > first && is_unicode_blank(cps[last - 1])) --last;
    return {first, last};
}

// The part of a file name Windows compares with its device names: before the
// first dot, blanks at its end ignored, ASCII letters in upper case.
std::string device_part(std::string_view utf8) {
    // Without a dot, find gives npos and substr keeps the whole name. For "con .txt" the base is
    // "con ", then "con", and the result is "CON".
    std::string_view base = utf8.substr(0, utf8.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper;
    // Bytes outside a to z pass unchanged, so the UTF-8 bytes of superscript digits reach
    // is_windows_device_name intact.
    for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return upper;
}

}  // namespace

// A fixed list, so the answer does not depend on the locale. Zero-width characters such as U+200B
// are not in it.
bool is_unicode_blank(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Cuts the text into spans, marks which are blank, and drops blank spans from both ends. Unlike
// trimmed_range it works on malformed text too, and the bytes between the ends come back
// unchanged.
std::string trim_unicode_blanks(std::string_view utf8) {
    // Code points one by one; a stray byte stands for itself and is no blank.
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // start, length
    std::vector<bool> blank;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t len = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 1;
        // A sequence cut off by the end of the text is taken byte by byte.
        if (i + len > utf8.size()) len = 1;
        // Each slice is decoded alone, so one bad sequence does not affect its neighbours. On
        // failure only its first byte is consumed and the scan resumes at the next.
        const auto cps = decode(utf8.substr(i, len));
        if (!cps) len = 1;
        spans.emplace_back(i, len);
        blank.push_back(cps && cps->size() == 1 && is_unicode_blank((*cps)[0]));
        i += len;
    }
    std::size_t first = 0, last = spans.size();
    while (first < last && blank[first]) ++first;
    while (last > first && blank[last - 1]) --last;
    // Empty or all-blank text must leave here, since spans[first] below would be out of range.
    if (first == last) return {};
    const std::size_t begin = spans[first].first;
    const std::size_t end = spans[last - 1].first + spans[last - 1].second;
    return std::string(utf8.substr(begin, end - begin));
}

// Measures a name in UTF-16 units for Windows and in bytes elsewhere. U+1F600 counts as 2 units
// but 4 bytes.
std::size_t file_name_length(std::string_view utf8, bool windows) {
    if (!windows) return utf8.size();
    const auto cps = decode(utf8);
    if (!cps) return utf8.size();
    std::size_t units = 0;
    for (char32_t c : *cps) units += c >= 0x10000 ? 2 : 1;
    return units;
}

bool is_windows_device_name(std::string_view utf8) {
    const std::string upper = device_part(utf8);
    static constexpr std::array<std::string_view, 6> plain = {"CON", "PRN",    "AUX",
                                                              "NUL", "CONIN$", "CONOUT$"};
    for (std::string_view d : plain)
        if (upper == d) return true;
    // rfind with position 0 tests only the start of the string. The size check makes sure that
    // something follows the three letters.
    if (upper.size() < 4 || (upper.rfind("COM", 0) != 0 && upper.rfind("LPT", 0) != 0))
        return false;
    // All the rest must equal one digit, so COM1 matches and COM10 does not. It is compared as a
    // string because the superscript digits take more than one byte in UTF-8.
    const std::string_view digit = std::string_view(upper).substr(3);
    static constexpr std::array<std::string_view, 13> digits = {
        "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "\u00B9", "\u00B2", "\u00B3"};
    for (std::string_view d : digits)
        if (digit == d) return true;
    return false;
}

// Replacing byte by byte cannot damage UTF-8, since the bytes of multi-byte sequences are all 0x80
// or above. "a/b: c " gives "a_b_ c". A name of blanks alone gives an empty stem.
std::string export_file_stem(std::string_view draft_name) {
    std::string mapped(draft_name);
    for (char& c : mapped)
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
    return trim_unicode_blanks(mapped);
}

// Drafts with equal keys would export to the same file name: "a:b" and "a?b" both become "a_b".
std::string export_name_key(std::string_view draft_name, bool windows) {
    return file_name_key(export_file_stem(draft_name), windows);
}

// Elsewhere than on Windows names are compared exactly, so the stem is its own key. On Windows
// "Draft" and "draft" share the key "DRAFT". Malformed text is returned as it is.
std::string file_name_key(std::string_view stem, bool windows) {
    if (!windows) return std::string(stem);
    const auto cps = decode(stem);
    if (!cps) return std::string(stem);
    // Windows compares names through a table of simple upper-case mappings,
    // one code point for one.
    std::string key;
    key.reserve(stem.size());
    for (char32_t c : *cps)
        append_utf8(key, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))));
    return key;
}

// Returns the first problem found, or nothing when the name is usable. The flag changes only how
// the length is measured; the other rules hold on every platform.
std::optional<DraftNameProblem> check_draft_name(std::string_view name, bool windows) {
    using F = DraftNameFault;
    // Must come first: front() and back() further down need at least one code point.
    if (name.empty()) return DraftNameProblem{F::empty, ""};
    const auto cps = decode(name);
    if (!cps) return DraftNameProblem{F::invalid_utf8, ""};
    for (char32_t c : *cps) {
        if (is_control(c)) return DraftNameProblem{F::control_character, code_point_label(c)};
        if (kReserved.find(c) != std::u32string_view::npos)
            return DraftNameProblem{F::reserved_character, std::string(1, static_cast<char>(c))};
    }
    const auto [first, last] = trimmed_range(*cps);
    if (first != 0 || last != cps->size()) {
        // A blank at the front is reported ahead of one at the back.
        const char32_t c = first != 0 ? cps->front() : cps->back();
        return DraftNameProblem{F::blank_at_end, code_point_label(c)};
    }
    if (cps->front() == U'.') return DraftNameProblem{F::leading_dot, ""};
    if (cps->back() == U'.') return DraftNameProblem{F::trailing_dot, ""};
    if (is_windows_device_name(name)) return DraftNameProblem{F::device_name, device_part(name)};
    // The limit applies to the exported file, so the suffix is counted along with the name.
    const std::string video = std::string(name) + std::string(kExportVideoSuffix);
    const std::size_t length = file_name_length(video, windows);
    // A length equal to the limit is still accepted. The flag travels with the problem so that the
    // message can name the right unit.
    if (length > kMaxFileNameLength)
        return DraftNameProblem{F::too_long, std::to_string(length), length, windows};
    return std::nullopt;
}

// What detail holds depends on the fault: a code point label, the reserved character itself, the
// device name or the measured length.
std::string DraftNameProblem::english() const {
    switch (fault) {
        case DraftNameFault::empty:
            return "the draft name is empty";
        case DraftNameFault::invalid_utf8:
            return "the draft name is not valid UTF-8";
        case DraftNameFault::control_character:
            return "the draft name holds the control character " + detail +
                   ", which Windows does not allow";
        case DraftNameFault::reserved_character:
            return "the draft name holds '" + detail +
                   "', which Windows does not allow in a folder name";
        case DraftNameFault::leading_dot:
            return "the draft name starts with a dot; such folders are hidden and the exporter "
                   "passes them by";
        case DraftNameFault::blank_at_end:
            return "the draft name starts or ends with a blank (" + detail +
                   "), which the exporter drops from its video's name";
        case DraftNameFault::trailing_dot:
            return "the draft name ends with a dot, which Windows drops";
        case DraftNameFault::device_name:
            return "the draft name " + detail + " is a device name on Windows";
        case DraftNameFault::too_long:
            return "the draft name is too long: its video's file name would be " + detail +
                   (utf16_units ? " UTF-16 units" : " bytes") + " long (the limit is " +
                   std::to_string(kMaxFileNameLength) + ")";
    }
    // Reached only when fault holds a value outside the cases above.
    return "the draft name is not allowed";
}

// Mirrors english() case by case, so a new fault needs a text in both.
std::string DraftNameProblem::chinese() const {
    switch (fault) {
        case DraftNameFault::empty:
            return "草稿名为空";
        case DraftNameFault::invalid_utf8:
            return "草稿名不是有效的 UTF-8 文本";
        case DraftNameFault::control_character:
            return "草稿名含有控制字符 " + detail + "，Windows 不允许";
        case DraftNameFault::reserved_character:
            return "草稿名含有「" + detail + "」，Windows 的文件夹名不允许";
        case DraftNameFault::leading_dot:
            return "草稿名以点开头，这样的文件夹是隐藏的，导出时不会扫描到";
        case DraftNameFault::blank_at_end:
            return "草稿名首尾有空白（" + detail + "），导出的视频名会去掉它";
        case DraftNameFault::trailing_dot:
            return "草稿名以点结尾，Windows 会去掉它";
        case DraftNameFault::device_name:
            return "草稿名 " + detail + " 是 Windows 的设备名";
        case DraftNameFault::too_long:
            return "草稿名太长：导出视频的文件名长 " + detail +
                   (utf16_units ? " 个 UTF-16 单位" : " 字节") + "，上限为 " +
                   std::to_string(kMaxFileNameLength);
    }
    return "草稿名不可用";
}

// Shortcut for callers that want only the English text; no value means that the name is usable.
std::optional<std::string> draft_name_problem(std::string_view name, bool windows) {
    if (auto p = check_draft_name(name, windows)) return p->english();
    return std::nullopt;
}

}  // namespace kestrum
