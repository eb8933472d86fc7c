/*
 * Reads a file of draft names in one of three forms and returns the names without repeats.
 * read_draft_selection checks and loads the file, then parse_draft_selection decides the form from
 * the first bytes: a leading brace means a JSON report, a first line that looks like a report
 * header means CSV, and anything else is a plain list. The two report readers keep only rows whose
 * status passes chosen. Failures these functions detect are thrown as DraftSelectionError, and so
 * is an empty result.
 */
#include "draft_selection.hpp"

#include <algorithm>
#include <set>

#include "kestrum/csv_text.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace tavrel {

namespace {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t a = text.find_first_not_of(blanks);
    if (a == std::string::npos) return "";
    return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

bool chosen(const std::string& status) {
    return status == "made" || status == "skipped";
}

std::vector<std::string> from_json_report(const std::string& text, const std::string& source) {
    // Nesting is measured on the raw text, so a report that is too deep is refused before the
    // parser sees it.
    if (kestrum::json_text_depth(text, 8) > 4)
        throw DraftSelectionError("选择文件 " + source + " 不是 kestrum fill 的报告: 嵌套过深");
    json report;
    try {
        report = kestrum::parse_json_text(text);
    } catch (const std::exception& e) {
        throw DraftSelectionError("选择文件 " + source + " 不是合法的 JSON: " + e.what());
    }
    auto rows = report.find("rows");
    if (!report.is_object() || rows == report.end() || !rows->is_array())
        throw DraftSelectionError("选择文件 " + source +
                                  " 不是 kestrum fill 的报告: 缺少 \"rows\" 列表");
    std::vector<std::string> names;
    for (size_t i = 0; i < rows->size(); ++i) {
        const json& row = (*rows)[i];
        // row.end() stands for "not found" when the row is no object. The test below checks
        // is_object first, so the iterators are compared and read only for real objects.
        auto name = row.is_object() ? row.find("name") : row.end();
        auto status = row.is_object() ? row.find("status") : row.end();
        if (!row.is_object() || name == row.end() || !name->is_string() || status == row.end() ||
            !status->is_string())
            throw DraftSelectionError("选择文件 " + source + " 的第 " + std::to_string(i + 1) +
                                      " 行缺少 \"name\" 或 \"status\"");
        if (chosen(status->get<std::string>())) names.push_back(name->get<std::string>());
    }
    return names;
}

std::vector<std::string> from_csv_report(const std::vector<std::vector<std::string>>& records,
                                         const std::string& source) {
    // Both columns must be in the header, which parse_draft_selection has checked; otherwise find
    // would give the header's size as an index.
    const auto& header = records.front();
    const size_t name = std::find(header.begin(), header.end(), "name") - header.begin();
    const size_t status = std::find(header.begin(), header.end(), "status") - header.begin();
    std::vector<std::string> names;
    for (size_t i = 1; i < records.size(); ++i) {
        const auto& cells = records[i];
        // A blank line arrives as a single empty cell and is passed over instead of being reported
        // as a short row.
        if (cells.size() == 1 && trimmed(cells[0]).empty()) continue;
        // With name in column 0 and status in column 3, a row needs at least four cells; extra
        // cells do no harm. The row number in the message does not count the header.
        if (cells.size() <= std::max(name, status))
            throw DraftSelectionError("选择文件 " + source + " 的第 " + std::to_string(i) +
                                      " 行缺少 name 或 status 列");
        if (chosen(cells[status])) names.push_back(cells[name]);
    }
    return names;
}

}  // namespace

std::vector<std::string> parse_draft_selection(std::string bytes, const std::string& source) {
    // Left in place, the byte-order mark would hide a leading brace or stick to the first name.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    std::vector<std::string> names;
    const std::string start = trimmed(bytes.substr(0, 64));
    if (!start.empty() && start.front() == '{') {
        names = from_json_report(bytes, source);
    } else {
        std::vector<std::vector<std::string>> records;
        const std::string first_line = bytes.substr(0, bytes.find_first_of("\r\n"));
        // This is a loose test on substrings. A first line "draft_name,status" passes it and is
        // then refused by the exact header check below, rather than being read as a list of names.
        const bool csv_report = first_line.find("name") != std::string::npos &&
                                first_line.find("status") != std::string::npos &&
                                first_line.find(',') != std::string::npos;
        if (csv_report) {
            try {
                records = kestrum::read_csv_records(bytes);
            } catch (const kestrum::CsvError& e) {
                throw DraftSelectionError("选择文件 " + source + " 的第 " +
                                          std::to_string(e.record) + " 行无法读取: " + e.what());
            }
            const auto& header = records.front();
            if (std::find(header.begin(), header.end(), "name") == header.end() ||
                std::find(header.begin(), header.end(), "status") == header.end())
                throw DraftSelectionError("选择文件 " + source + " 的表头缺少 name 或 status 列");
            names = from_csv_report(records, source);
        } else {
            size_t from = 0;
            // For "A\nB" the passes start at 0 and 2, and the next start, 4, lies past the size 3
            // and ends the loop. The carriage return of a Windows line end is removed by trimmed.
            while (from <= bytes.size()) {
                size_t end = bytes.find('\n', from);
                if (end == std::string::npos) end = bytes.size();
                std::string line = trimmed(bytes.substr(from, end - from));
                if (!line.empty()) names.push_back(std::move(line));
                from = end + 1;
            }
        }
    }
    std::set<std::string> seen;
    std::vector<std::string> unique;
    for (std::string& n : names)
        if (seen.insert(n).second) unique.push_back(std::move(n));
    if (unique.empty()) throw DraftSelectionError("选择文件 " + source + " 中没有可选的草稿名称");
    return unique;
}

std::vector<std::string> read_draft_selection(const fs::path& path) {
    const std::string source = kestrum::path_to_utf8(path);
    std::error_code ec;
    // A folder, or a path whose type cannot be read, is reported as missing too.
    if (!fs::is_regular_file(path, ec)) throw DraftSelectionError("选择文件 " + source + " 不存在");
    // On failure file_size returns the largest possible value, so a file of unknown size is
    // refused here as well.
    if (fs::file_size(path, ec) > kMaxSelectionBytes)
        throw DraftSelectionError("选择文件 " + source + " 过大");
    std::string bytes;
    try {
        bytes = kestrum::read_file_bytes(path);
    } catch (const std::exception& e) {
        throw DraftSelectionError("选择文件 " + source + " 无法读取: " + e.what());
    }
    return parse_draft_selection(std::move(bytes), source);
}

}  // namespace tavrel
