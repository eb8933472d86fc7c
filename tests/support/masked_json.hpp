// Golden-text helpers for record tests: a record's text with the identifiers
// it generated replaced by readable placeholders.
#pragma once

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "kestrum/json_text.hpp"

namespace kestrum::testing {

// The record as the draft file writes it: four-space indent, ": " between key
// and value, non-ASCII characters as themselves.
inline std::string record_text(const nlohmann::ordered_json& record) {
    return dump_draft_json(record);
}

// Replaces every occurrence of each identifier (or other value, such as a
// path) by its placeholder, as the value stands in JSON text (a Windows path's
// backslashes doubled). Identifiers left over (32 lower-case hexadecimal digits)
// become "<unknown-id>", so that a golden text fails when a record carries an
// identifier nobody expected.
inline std::string masked(std::string text,
                          const std::vector<std::pair<std::string, std::string>>& ids) {
    for (const auto& [value, placeholder] : ids) {
        if (value.empty()) continue;
        const std::string quoted = nlohmann::json(value).dump();
        const std::string id = quoted.substr(1, quoted.size() - 2);
        for (size_t at = text.find(id); at != std::string::npos;
             at = text.find(id, at + placeholder.size())) {
            text.replace(at, id.size(), placeholder);
        }
    }
    static const std::regex stray("\"[0-9a-f]{32}\"");
    return std::regex_replace(text, stray, "\"<unknown-id>\"");
}

}  // namespace kestrum::testing
