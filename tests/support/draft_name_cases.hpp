// Draft names and what every program of the pipeline must make of them: the
// toolkit's rules, `kestrum fill` and the exporter's checks read this one
// table, so a name that one of them accepts and another refuses shows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrum/draft_names.hpp"

namespace test_support {

struct DraftNameCase {
    const char* label;
    std::string name;
    // The rule that refuses it (with Windows' and with other systems' length
    // counting), or nothing when it is a good name.
    std::optional<kestrum::DraftNameFault> fault;
    std::optional<kestrum::DraftNameFault> fault_windows;
};

inline std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

inline const std::vector<DraftNameCase>& draft_name_cases() {
    using F = kestrum::DraftNameFault;
    static const std::vector<DraftNameCase> cases = {
        {"plain Chinese", "夏日 旅行 2024", {}, {}},
        {"dots inside", "v1.2 final", {}, {}},
        {"device name with a digit more", "COM10", {}, {}},
        {"device name inside a word", "console", {}, {}},
        {"80 CJK characters (240 bytes)", repeated("旅", 80), {}, {}},
        {"83 CJK characters: 249 + 4 bytes", repeated("旅", 83), {}, {}},
        {"84 CJK characters: 252 + 4 bytes", repeated("旅", 84), F::too_long, {}},
        {"86 CJK characters", repeated("旅", 86), F::too_long, {}},
        {"251 ASCII letters", std::string(251, 'a'), {}, {}},
        {"252 ASCII letters", std::string(252, 'a'), F::too_long, F::too_long},
        {"126 emoji: 252 UTF-16 units", repeated("\xF0\x9F\x8E\xAC", 126), F::too_long,
         F::too_long},
        {"empty", "", F::empty, F::empty},
        {"leading dot", ".hidden", F::leading_dot, F::leading_dot},
        {"the tool's scratch prefix", ".kestrum-fill-1", F::leading_dot, F::leading_dot},
        {"trailing dot", "end.", F::trailing_dot, F::trailing_dot},
        {"leading blank", " 旅行", F::blank_at_end, F::blank_at_end},
        {"trailing ideographic blank", "旅行\u3000", F::blank_at_end, F::blank_at_end},
        {"trailing no-break blank", "旅行\u00A0", F::blank_at_end, F::blank_at_end},
        {"colon", "A:B", F::reserved_character, F::reserved_character},
        {"question mark", "why?", F::reserved_character, F::reserved_character},
        {"control character",
         "a\x01"
         "b",
         F::control_character, F::control_character},
        {"C1 control character", "a\u0085b", F::control_character, F::control_character},
        {"NUL", std::string("a\0b", 3), F::control_character, F::control_character},
        {"device name", "CON", F::device_name, F::device_name},
        {"device name with an extension", "nul.txt", F::device_name, F::device_name},
        {"COM0", "com0", F::device_name, F::device_name},
        {"COM superscript one", "COM\u00B9", F::device_name, F::device_name},
        {"LPT superscript three", "lpt\u00B3.mp4", F::device_name, F::device_name},
        {"console input", "CONIN$", F::device_name, F::device_name},
        {"console output", "conout$", F::device_name, F::device_name},
        {"device name and blank before the dot", "AUX .x", F::device_name, F::device_name},
        {"broken UTF-8", "\xE6\x97", F::invalid_utf8, F::invalid_utf8},
    };
    return cases;
}

}  // namespace test_support
