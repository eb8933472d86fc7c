// What the data readers of `kestrum fill` share: the table builder that
// turns the records of every kind of file into rows (fill_data.cpp, with the
// row stream that hands a file to its reader), and each reader's stream:
// CSV and TSV in their encodings (fill_delimited.cpp), XLSX and ODS
// workbooks (fill_workbook.cpp), JSON and JSON Lines (fill_json_rows.cpp).
#pragma once

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fill_data.hpp"

namespace kestrum::cli::fill_detail {

inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

inline std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- Building the table -------------------------------------------------

// A problem of one cell found while reading: its record (0 the first of the
// file) and column.
struct CellFault {
    size_t record;
    size_t column;
    std::string message;
};

// Turns records (the first one that is not blank the headers), given one at
// a time with their place in the file (0 the first record), into the rows of
// a table: headers trimmed, unique and not empty where their column holds
// anything; blank rows left out; cells beyond the headers refused. Faults
// become the table's problems, named by row and header.
class TableBuilder {
  public:
    TableBuilder(std::string source, const DataStream& to) : source_(std::move(source)), to_(to) {}

    void describe(std::string description) { description_ = std::move(description); }

    void fault(size_t record, size_t column, std::string message) {
        if (error_) return;
        if (started_)
            emit({record, column, std::move(message)});
        else
            early_.push_back({record, column, std::move(message)});
    }

    void record(size_t index, std::vector<std::string> cells) {
        if (error_) return;
        const bool blank = std::all_of(cells.begin(), cells.end(),
                                       [](const std::string& c) { return trimmed(c).empty(); });
        if (blank) return;
        if (!started_) {
            leading_ = index;
            for (const std::string& h : cells) headers_.push_back(trimmed(h));
            while (!headers_.empty() && headers_.back().empty()) headers_.pop_back();
            std::map<std::string, size_t> seen;
            for (size_t i = 0; i < headers_.size(); ++i) {
                if (headers_[i].empty()) continue;
                auto [at, fresh] = seen.emplace(headers_[i], i);
                if (!fresh) {
                    error_ = source_ + ": column " + column_letters(i) + ": the header " +
                             single_quoted(headers_[i]) + " appears twice (columns " +
                             column_letters(at->second) + " and " + column_letters(i) + ")";
                    return;
                }
            }
            started_ = true;
            if (to_.start) to_.start(headers_, description_);
            for (CellFault& f : early_) emit(std::move(f));
            early_.clear();
            return;
        }
        const size_t r = index - leading_;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (trimmed(cells[i]).empty()) continue;
            if (i >= headers_.size()) {
                error_ = source_ + ": row " + std::to_string(r) + ", column " + column_letters(i) +
                         ": a cell beyond the last header (" + std::to_string(headers_.size()) +
                         " headers)";
                return;
            }
            if (headers_[i].empty()) {
                error_ = source_ + ": row " + std::to_string(r) + ", column " + column_letters(i) +
                         ": a cell under an empty header";
                return;
            }
        }
        cells.resize(headers_.size());
        ++rows_;
        DataRow row{r, std::move(cells)};
        if (to_.row) to_.row(row);
    }

    // After the last record: throws what makes the table unreadable.
    void finish() {
        if (error_) throw DataUnreadable(*error_);
        if (!started_) throw DataUnreadable(source_ + ": the data is empty (no header row)");
        if (rows_ == 0)
            throw DataUnreadable(source_ + ": the data is empty (no rows under the headers)");
    }

  private:
    void emit(CellFault f) {
        const size_t row = f.record >= leading_ ? f.record - leading_ : 0;
        const std::string header = f.column < headers_.size() ? headers_[f.column] : "";
        if (to_.problem)
            to_.problem({row, header.empty() ? column_letters(f.column) : header,
                         (row == 0 ? "the header row: " : "") + std::move(f.message)});
    }

    std::string source_;
    const DataStream& to_;
    std::string description_;
    bool started_ = false;
    size_t leading_ = 0;  // blank records before the headers
    std::vector<std::string> headers_;
    std::vector<CellFault> early_;      // faults found before the headers
    std::optional<std::string> error_;  // the first reason the table cannot be read
    size_t rows_ = 0;
};

// A whole table from a reader that feeds a TableBuilder.
DataTable collect_table(const std::string& source, const std::function<void(TableBuilder&)>& read);

// The readers, each feeding `builder` the records of its kind of file.
// CSV and TSV (fill_delimited.cpp); returns the encoding read.
std::string stream_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                             const std::string& source, TableBuilder& builder);
// XLSX and ODS (fill_workbook.cpp).
void stream_xlsx(const std::string& bytes, const DataOptions& options, const std::string& source,
                 TableBuilder& builder);
void stream_ods(const std::string& bytes, const DataOptions& options, const std::string& source,
                TableBuilder& builder);
// JSON and JSON Lines (fill_json_rows.cpp).
void stream_json_rows(std::string_view bytes, bool lines, const std::string& source,
                      bool raw_values, TableBuilder& builder);

}  // namespace kestrum::cli::fill_detail
