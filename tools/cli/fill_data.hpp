// The tables `kestrum fill` reads: one row per draft, one column per thing to
// change. CSV and TSV (UTF-8, UTF-8 with a byte-order mark, UTF-16 with one,
// GB18030/GBK as Chinese spreadsheet programs save them), XLSX and ODS
// workbooks, a JSON array of objects and JSON Lines. Every cell is text: the
// text the sheet shows.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::cli {

// Data files larger than this are refused before they are read.
inline constexpr size_t kMaxDataBytes = 256u << 20;

struct DataRow {
    size_t number = 0;               // 1 for the first row under the headers
    std::vector<std::string> cells;  // one per header (empty when absent)
};

// A cell that was read but cannot be used as it is (bytes its encoding
// cannot read, a formula without its value): the table is still whole, the
// fill refuses it with these.
struct DataProblem {
    size_t row = 0;      // 0: the header row
    std::string column;  // the header, or the column's letter where it has none
    std::string message;
};

struct DataTable {
    std::vector<std::string> headers;
    std::vector<DataRow> rows;  // blank rows left out (their numbers are skipped)
    std::string description;    // "CSV, GB18030", "XLSX, sheet 'Sheet1'", ...
    std::string encoding;       // text files: the encoding read ("UTF-8", "GB18030", ...)
    std::vector<DataProblem> problems;
};

// The data cannot be read as a table at all; the message names the file and,
// where there is one, the row and column at fault.
class DataUnreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DataOptions {
    std::string sheet;        // XLSX, ODS: the sheet to read (default: the first)
    std::string encoding;     // CSV/TSV: force this encoding (an ICU converter name)
    bool raw_values = false;  // XLSX, ODS: numbers and dates as stored, not as shown
};

// A table read a row at a time: `start` once the headers are known, then
// `row` for each row (blank rows left out) and `problem` for each cell that
// cannot be used, in the order of the file. What makes the table unreadable
// as a whole (a header given twice, a cell beyond the last header, no rows)
// is thrown once the whole file has been read, so that damage further on in
// the file is told first, as when the table is read at once.
struct DataStream {
    std::function<void(const std::vector<std::string>& headers, const std::string& description)>
        start;
    std::function<void(DataRow& row)> row;
    std::function<void(DataProblem&& problem)> problem;
    // Once the file's bytes are read, before anything else: a fingerprint of
    // them (a file that changed between two readings gives another).
    std::function<void(uint64_t fingerprint)> read;
};
// Reads the file as read_data_file does, handing its rows on as they come:
// an XLSX sheet is unpacked and parsed a row at a time, so that its rows are
// never all in memory at once.
void stream_data_file(const std::filesystem::path& path, const DataOptions& options,
                      const DataStream& to);

// Reads the file by its extension: .csv, .tsv/.tab/.txt (tab-separated),
// .xlsx, .ods, .json, .jsonl/.ndjson; a legacy .xls is refused with what to
// do instead. `source` names the file in messages.
DataTable read_data_file(const std::filesystem::path& path, const DataOptions& options = {});

// The same from bytes already read.
DataTable read_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                         const std::string& source);
// Workbooks: cells as the sheet shows them (XLSX through the number formats
// of styles.xml, ODS through the text it stores beside each value), TRUE and
// FALSE for booleans; a formula saved without its value is a problem of the
// table. With `raw_values`, numbers and dates as stored.
DataTable read_xlsx(const std::string& bytes, const DataOptions& options,
                    const std::string& source);
DataTable read_ods(const std::string& bytes, const DataOptions& options, const std::string& source);
DataTable read_json_rows(std::string_view bytes, bool lines, const std::string& source,
                         bool raw_values = false);

// Text bytes as UTF-8. A byte-order mark (UTF-8, UTF-16) decides; text that
// is valid UTF-8, or nearly all of it, is UTF-8 (its damaged bytes are listed
// in `bad`, each shown as U+FFFD in the text); anything else is read in the
// first encoding that ICU's charset detector proposes (Chinese multi-byte
// encodings first, GB18030 always among them) and that reads every byte. A
// non-empty `encoding` forces that converter. DataUnreadable when no
// encoding reads the bytes: its message names the encoding and `locate`'s
// description of the first bytes at fault.
struct DecodedText {
    std::string text;
    std::string encoding;
    // UTF-8 that is damaged: where each sequence that is no character starts
    // in the bytes, and its bytes.
    std::vector<std::pair<size_t, std::string>> bad;
};
DecodedText decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source,
                        const std::function<std::string(size_t offset)>& locate = nullptr);

// 'text', as names and cells are shown in messages.
std::string single_quoted(const std::string& text);
// The text without blanks (spaces, tabs, line ends) around it.
std::string trimmed(std::string_view text);

// "A", "B", ... "Z", "AA": the letters of a spreadsheet column (0 = "A").
std::string column_letters(size_t index);

}  // namespace kestrum::cli
