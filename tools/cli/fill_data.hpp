// The tables `kestrum fill` reads: one row per draft, one column per thing to
// change. CSV and TSV (UTF-8, UTF-8 with a byte-order mark, UTF-16 with one,
// GB18030/GBK as Chinese spreadsheet programs save them), XLSX workbooks, a
// JSON array of objects and JSON Lines. Every cell is text.
#pragma once

#include <filesystem>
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

struct DataTable {
    std::vector<std::string> headers;
    std::vector<DataRow> rows;  // blank rows left out (their numbers are skipped)
    std::string description;    // "CSV, GB18030", "XLSX, sheet 'Sheet1'", ...
};

// The data cannot be read as a table at all; the message names the file and,
// where there is one, the row and column at fault.
class DataUnreadable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DataOptions {
    std::string sheet;     // XLSX: the sheet to read (default: the first)
    std::string encoding;  // CSV/TSV: force this encoding (an ICU converter name)
};

// Reads the file by its extension: .csv, .tsv/.tab/.txt (tab-separated),
// .xlsx, .json, .jsonl/.ndjson. `source` names the file in messages.
DataTable read_data_file(const std::filesystem::path& path, const DataOptions& options = {});

// The same from bytes already read.
DataTable read_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                         const std::string& source);
DataTable read_xlsx(const std::string& bytes, const std::string& sheet, const std::string& source);
DataTable read_json_rows(std::string_view bytes, bool lines, const std::string& source);

// Text bytes as UTF-8: a byte-order mark (UTF-8, UTF-16) decides; otherwise
// valid UTF-8 stays UTF-8 and anything else is read as GB18030 (which covers
// GBK and GB2312). A non-empty `encoding` forces that converter. Sets `used`
// to the encoding read. DataUnreadable for bytes the encoding cannot read.
std::string decode_text(std::string_view bytes, const std::string& encoding, std::string& used,
                        const std::string& source);

// 'text', as names and cells are shown in messages.
std::string single_quoted(const std::string& text);
// The text without blanks (spaces, tabs, line ends) around it.
std::string trimmed(std::string_view text);

// "A", "B", ... "Z", "AA": the letters of a spreadsheet column (0 = "A").
std::string column_letters(size_t index);

}  // namespace kestrum::cli
