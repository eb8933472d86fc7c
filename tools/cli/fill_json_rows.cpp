// JSON rows (fill_readers.hpp): an array of objects, or JSON Lines (an
// object a line).
#include "fill_readers.hpp"
#include "kestrum/json_text.hpp"
#include "number_format.hpp"

using json = nlohmann::ordered_json;

namespace kestrum::cli {

using namespace fill_detail;

namespace {

// Cells are texts, numbers, true/false or null: finds the first array or
// object nested inside a row (or a row that is not an object) before the text
// is parsed, so that a deeply nested file is refused with its row and column
// instead of being built up. Rows are counted from 1; `lines` makes every
// line a row.
void check_nesting(std::string_view text, bool lines, const std::string& source) {
    const int row_depth = lines ? 1 : 2;  // depth of a row's own object
    int depth = 0;
    size_t row = lines ? 1 : 0;
    bool in_string = false, key_next = false;
    std::string key, current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                if (i + 1 < text.size()) current += text[++i];
            } else if (c == '"') {
                in_string = false;
                if (depth == row_depth && key_next) key = current;
            } else {
                current += c;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                current.clear();
                break;
            case '\n':
                if (lines && depth == 0) ++row;
                break;
            case '{':
            case '[':
                ++depth;
                if (depth == row_depth) {
                    if (!lines) ++row;
                    key_next = true;
                    key.clear();
                } else if (depth > row_depth) {
                    throw DataUnreadable(
                        source + ": row " + std::to_string(row) +
                        (key.empty() ? std::string() : ", column " + single_quoted(key)) +
                        ": a cell holds an " + (c == '{' ? "object" : "array") +
                        "; cells are texts, numbers, true/false or null");
                } else if (lines || c != '[') {
                    throw DataUnreadable(
                        source + ": " +
                        (lines ? "line " + std::to_string(row) + " is not a JSON object"
                               : std::string("the data is not a JSON array of objects")));
                }
                break;
            case '}':
            case ']':
                --depth;
                break;
            case ':':
                if (depth == row_depth) key_next = false;
                break;
            case ',':
                if (depth == row_depth) key_next = true;
                break;
            default:
                break;
        }
    }
}

// Cells as a spreadsheet would show them: numbers with fractions as General
// does (at most 15 significant digits), booleans TRUE and FALSE.
std::string cell_text(const json& value, bool raw_values) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number_float() && !raw_values) return general_number(value.get<double>());
    return value.dump();
}

}  // namespace

void fill_detail::stream_json_rows(std::string_view bytes, bool lines, const std::string& source,
                                   bool raw_values, TableBuilder& builder) {
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    check_nesting(bytes, lines, source);
    std::vector<json> objects;
    // A key given twice in a row: the parser would keep one value silently.
    auto refuse_twice = [&](std::string_view text, size_t line) {
        const std::vector<JsonDuplicateKey> twice = find_duplicate_keys(text);
        if (twice.empty()) return;
        const auto& path = twice.front().object;
        const size_t row = line ? line : (!path.empty() && !path[0].is_key ? path[0].index + 1 : 0);
        throw DataUnreadable(source + ": row " + std::to_string(row) + ": the key " +
                             single_quoted(twice.front().key) +
                             " appears twice; which value is meant?");
    };
    if (!lines) refuse_twice(bytes, 0);
    auto parse = [&](std::string_view text, const std::string& where) {
        try {
            return parse_json_text(text);
        } catch (const std::exception& e) {
            throw DataUnreadable(source + ": " + where + "is not JSON (" + e.what() + ")");
        }
    };
    if (lines) {
        size_t line = 0, start = 0;
        while (start <= bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string_view::npos) end = bytes.size();
            ++line;
            std::string text = trimmed(bytes.substr(start, end - start));
            if (!text.empty()) {
                refuse_twice(text, line);
                json value = parse(text, "line " + std::to_string(line) + " ");
                if (!value.is_object())
                    throw DataUnreadable(source + ": line " + std::to_string(line) +
                                         " is not a JSON object");
                objects.push_back(std::move(value));
            } else {
                objects.push_back(json::object());  // a blank row, numbered like the others
            }
            start = end + 1;
        }
    } else {
        json value = parse(bytes, "");
        if (!value.is_array())
            throw DataUnreadable(source + ": the data is not a JSON array of objects");
        for (size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_object())
                throw DataUnreadable(source + ": row " + std::to_string(i + 1) +
                                     " is not a JSON object");
            objects.push_back(std::move(value[i]));
        }
    }
    // Headers in the order keys first appear.
    std::vector<std::string> headers;
    std::map<std::string, size_t> index;
    for (const json& object : objects)
        for (const auto& [key, v] : object.items())
            if (index.emplace(key, headers.size()).second) headers.push_back(key);
    builder.describe(lines ? "JSON Lines" : "JSON");
    builder.record(0, headers);
    for (size_t i = 0; i < objects.size(); ++i) {
        std::vector<std::string> cells(headers.size());
        for (const auto& [key, v] : objects[i].items())
            cells[index[key]] = cell_text(v, raw_values);
        builder.record(i + 1, std::move(cells));
    }
}

DataTable read_json_rows(std::string_view bytes, bool lines, const std::string& source,
                         bool raw_values) {
    return collect_table(source, [&](TableBuilder& builder) {
        stream_json_rows(bytes, lines, source, raw_values, builder);
    });
}

}  // namespace kestrum::cli
