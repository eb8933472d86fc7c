// Comma- (or tab-) separated text as spreadsheet programs write it: cells in
// double quotes may hold the separator, quotes (doubled) and line breaks.
// Shared by the readers of data tables and of reports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kestrum/exceptions.hpp"

namespace kestrum {

// A malformed record: where it is (record 0 is the first, cell 0 the first
// of its record) and what is wrong.
class CsvError : public ValueError {
  public:
    CsvError(size_t record, size_t cell, const std::string& message)
        : ValueError(message), record(record), cell(cell) {}
    size_t record;
    size_t cell;
};

// The records of UTF-8 text (no byte-order mark), each a list of cells. Line
// ends are LF, CR LF or CR. A line end at the very end makes no empty record.
// CsvError for a quoted cell that is not closed, or text after the closing
// quote of a quoted cell (blanks apart).
std::vector<std::vector<std::string>> read_csv_records(std::string_view text, char separator = ',');

// One cell as written: in quotes (inner quotes doubled) when it holds the
// separator, a quote or a line break.
std::string csv_cell(const std::string& text, char separator = ',');

}  // namespace kestrum
