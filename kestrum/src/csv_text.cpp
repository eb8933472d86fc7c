/*
 * Splits separated text into records of cells, and quotes single cells for output. The reader goes
 * through the text byte by byte, with three flags telling whether it is before, inside or after a
 * quoted part. Bad quoting raises CsvError with the zero-based record and cell. csv_cell doubles
 * inner quotes, which the reader undoes.
 */
#include "kestrum/csv_text.hpp"

namespace kestrum {

std::vector<std::vector<std::string>> read_csv_records(std::string_view text, char separator) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false;     // the cell began with a quote
    bool in_quotes = false;  // inside that quote
    bool closed = false;     // after its closing quote
    auto end_cell = [&] {
        record.push_back(std::move(cell));
        cell.clear();
        quoted = in_quotes = closed = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c != '"') {
                cell += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else {
                in_quotes = false;
                closed = true;
            }
        } else if (c == separator) {
            end_cell();
        } else if (c == '\n' || c == '\r') {
            // A CR LF pair counts as one line end. A blank line becomes a record with one empty
            // cell.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_cell();
            records.push_back(std::move(record));
            record.clear();
        } else if (closed) {
            if (c != ' ' && c != '\t')
                throw CsvError(records.size(), record.size(),
                               "text after the closing quote of a quoted cell");
        } else if (c == '"' && cell.empty() && !quoted) {
            quoted = in_quotes = true;
        } else {
            cell += c;
        }
    }
    if (in_quotes) throw CsvError(records.size(), record.size(), "a quoted cell is not closed");
    // Text without a final line end still owes its last record, so "a,b" gives one record with or
    // without it. The quoted flag keeps a lone final "" cell.
    if (!cell.empty() || !record.empty() || quoted) {
        end_cell();
        records.push_back(std::move(record));
    }
    return records;
}

std::string csv_cell(const std::string& text, char separator) {
    if (text.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace kestrum
