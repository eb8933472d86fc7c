// The row stream of `kestrum fill` (fill_data.hpp): a data file handed by its
// extension to its reader (fill_readers.hpp); the texts of messages.
#include "fill_data.hpp"

#include "fill_readers.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

using namespace fill_detail;

// Letters have no zero digit, so this is base 26 with digits 1 to 26: it starts from index + 1 and
// takes one off before each remainder and division. Index 27 gives n = 28: 27 % 26 = 1 is 'B',
// then n = 1 gives 'A', so "AB"; index 25 stops after 'Z'.
std::string column_letters(size_t index) {
    std::string out;
    for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), char('A' + (n - 1) % 26));
    return out;
}

std::string single_quoted(const std::string& text) {
    // Control characters escaped (a cell may hold anything), long texts cut
    // where a character starts.
    constexpr size_t kShown = 120;
    static const char* digits = "0123456789abcdef";
    std::string out = "'";
    size_t i = 0;
    for (; i < text.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // The limit counts input bytes and may fall inside a UTF-8 character; its continuation bytes
    // (10xxxxxx) are still taken. A three-byte character starting at byte 119 is thus shown whole.
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        out += text[i++];
    out += "'";
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t a = text.find_first_not_of(blanks);
    // An all-blank text has to leave here: substr would throw on npos. Past this point the second
    // search must find something.
    if (a == std::string_view::npos) return "";
    size_t b = text.find_last_not_of(blanks);
    return std::string(text.substr(a, b - a + 1));
}

DataTable fill_detail::collect_table(const std::string& source,
                                     const std::function<void(TableBuilder&)>& read) {
    DataTable table;
    // The callbacks hold `table` by reference and move rows and problems into it. The last hook,
    // `read`, stays null: there are no file bytes here to fingerprint.
    const DataStream to{
        [&](const std::vector<std::string>& headers, const std::string& description) {
            table.headers = headers;
            table.description = description;
        },
        [&](DataRow& row) { table.rows.push_back(std::move(row)); },
        [&](DataProblem&& problem) { table.problems.push_back(std::move(problem)); }, nullptr};
    TableBuilder builder(source, to);
    read(builder);
    builder.finish();
    return table;
}

void stream_data_file(const fs::path& path, const DataOptions& options, const DataStream& to) {
    const std::string source = path_to_utf8(path);
    TableBuilder builder(source, to);
    std::error_code ec;
    // With an error code, a missing path gives a status instead of throwing and reaches the "no
    // data file" message. Special files are refused before any read, as opening a FIFO could
    // block.
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status)) throw DataUnreadable(source + " is a folder, not a data file");
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw DataUnreadable(source +
                             " is not a plain file (a FIFO, a socket or a device); "
                             "give a data file");
    if (!fs::is_regular_file(status)) throw DataUnreadable("no data file at " + source);
    if (fs::file_size(path, ec) > kMaxDataBytes)
        throw DataUnreadable(source + ": data files are limited to " +
                             std::to_string(kMaxDataBytes >> 20) + " MiB");
    const std::string ext = lower_ascii(path_to_utf8(path.extension()));
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        // Read failures are rethrown as DataUnreadable, the same type as the other refusals here.
        throw DataUnreadable(e.what());
    }
    // The first bytes are tested as well as the extension, so a legacy workbook renamed to .csv or
    // .xlsx is refused here instead of reaching the wrong reader.
    if (ext == ".xls" || ext == ".et" || starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        throw DataUnreadable(source +
                             ": a legacy binary workbook (Excel 97-2003 .xls), which is not read: "
                             "open it in a spreadsheet program and save it as .xlsx (or as CSV "
                             "UTF-8)");
    if (to.read) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        // The cast matters: where char is signed, a byte such as 0xE1 would be sign-extended and
        // alter the upper bits of the hash. The product wraps modulo 2^64, as FNV-1a expects.
        for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        to.read(hash);
    }
    // From here the lowercased extension alone picks the reader; the contents are not sniffed, so
    // a comma-separated .txt is still split at tabs.
    if (ext == ".xlsx" || ext == ".xlsm")
        stream_xlsx(bytes, options, source, builder);
    else if (ext == ".ods")
        stream_ods(bytes, options, source, builder);
    else if (ext == ".csv")
        stream_delimited(bytes, ',', options.encoding, source, builder);
    else if (ext == ".tsv" || ext == ".tab" || ext == ".txt")
        stream_delimited(bytes, '\t', options.encoding, source, builder);
    else if (ext == ".json")
        stream_json_rows(bytes, false, source, options.raw_values, builder);
    else if (ext == ".jsonl" || ext == ".ndjson")
        stream_json_rows(bytes, true, source, options.raw_values, builder);
    else
        throw DataUnreadable(source + ": unknown kind of data file " + single_quoted(ext) +
                             " (.csv, .tsv, .xlsx, .ods, .json, .jsonl)");
    // Must follow the reader: faults of the table as a whole are held back until every record has
    // been handed over.
    builder.finish();
}

DataTable read_data_file(const fs::path& path, const DataOptions& options) {
    DataTable table;
    const DataStream to{
        [&](const std::vector<std::string>& headers, const std::string& description) {
            table.headers = headers;
            table.description = description;
        },
        [&](DataRow& row) { table.rows.push_back(std::move(row)); },
        [&](DataProblem&& problem) { table.problems.push_back(std::move(problem)); }, nullptr};
    stream_data_file(path, options, to);
    // Relies on stream_delimited describing its table as "CSV, " or "TSV, " plus the encoding.
    // Both prefixes are five characters, so "CSV, GB18030" yields "GB18030"; with any other
    // description the encoding stays empty.
    for (const char* text : {"CSV, ", "TSV, "})
        if (starts_with(table.description, text)) table.encoding = table.description.substr(5);
    return table;
}

}  // namespace kestrum::cli
