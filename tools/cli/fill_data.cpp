#include "fill_data.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>

#include "kestrum/csv_text.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"
#include "minizip/unzip.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

std::string column_letters(size_t index) {
    std::string out;
    for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
        out.insert(out.begin(), char('A' + (n - 1) % 26));
    return out;
}

std::string single_quoted(const std::string& text) {
    return "'" + text + "'";
}

std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t a = text.find_first_not_of(blanks);
    if (a == std::string_view::npos) return "";
    size_t b = text.find_last_not_of(blanks);
    return std::string(text.substr(a, b - a + 1));
}

namespace {

// ---- Encodings ---------------------------------------------------------

// The bytes read with the ICU converter `name`, stopping at the first bytes
// it cannot read: nullopt then, with `bad_offset` set.
std::optional<std::string> convert(std::string_view bytes, const std::string& name,
                                   size_t& bad_offset, bool& unknown) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &status),
                                                            ucnv_close);
    unknown = U_FAILURE(status);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    std::u16string wide(bytes.size() + 16, u'\0');
    const char* source = bytes.data();
    const char* end = bytes.data() + bytes.size();
    UChar* target = reinterpret_cast<UChar*>(wide.data());
    UChar* target_end = target + wide.size();
    status = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &target, target_end, &source, end, nullptr, true, &status);
    if (U_FAILURE(status)) {
        bad_offset = static_cast<size_t>(source - bytes.data());
        return std::nullopt;
    }
    wide.resize(static_cast<size_t>(target - reinterpret_cast<UChar*>(wide.data())));
    std::string out;
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(wide.data()),
                       static_cast<int32_t>(wide.size()))
        .toUTF8String(out);
    return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

std::string lower_ascii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ---- Building the table -------------------------------------------------

// Turns records (the first one the headers) into a table: headers trimmed,
// unique and not empty where their column holds anything; blank rows left
// out; cells beyond the headers refused.
DataTable make_table(std::vector<std::vector<std::string>> records, const std::string& source,
                     std::string description) {
    DataTable table;
    table.description = std::move(description);
    while (!records.empty() && std::all_of(records.front().begin(), records.front().end(),
                                           [](const std::string& c) { return trimmed(c).empty(); }))
        records.erase(records.begin());
    if (records.empty()) throw DataUnreadable(source + ": the data is empty (no header row)");
    std::vector<std::string> headers;
    for (const std::string& h : records.front()) headers.push_back(trimmed(h));
    while (!headers.empty() && headers.back().empty()) headers.pop_back();
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < headers.size(); ++i) {
        if (headers[i].empty()) continue;
        auto [at, fresh] = seen.emplace(headers[i], i);
        if (!fresh)
            throw DataUnreadable(source + ": column " + column_letters(i) + ": the header " +
                                 single_quoted(headers[i]) + " appears twice (columns " +
                                 column_letters(at->second) + " and " + column_letters(i) + ")");
    }
    table.headers = headers;
    for (size_t r = 1; r < records.size(); ++r) {
        std::vector<std::string>& cells = records[r];
        if (std::all_of(cells.begin(), cells.end(),
                        [](const std::string& c) { return trimmed(c).empty(); }))
            continue;
        for (size_t i = 0; i < cells.size(); ++i) {
            if (trimmed(cells[i]).empty()) continue;
            if (i >= headers.size())
                throw DataUnreadable(source + ": row " + std::to_string(r) + ", column " +
                                     column_letters(i) + ": a cell beyond the last header (" +
                                     std::to_string(headers.size()) + " headers)");
            if (headers[i].empty())
                throw DataUnreadable(source + ": row " + std::to_string(r) + ", column " +
                                     column_letters(i) + ": a cell under an empty header");
        }
        cells.resize(headers.size());
        table.rows.push_back({r, std::move(cells)});
    }
    if (table.rows.empty())
        throw DataUnreadable(source + ": the data is empty (no rows under the headers)");
    return table;
}

// ---- XLSX -----------------------------------------------------------------

// minizip reading from memory: the file is read once as bytes (which also
// spares minizip the file names that Windows' narrow functions cannot open).
struct MemoryZip {
    const std::string* bytes;
    uint64_t position = 0;
};

voidpf zip_open(voidpf opaque, const void*, int) {
    return opaque;
}
uLong zip_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* z = static_cast<MemoryZip*>(stream);
    uint64_t left = z->bytes->size() - std::min<uint64_t>(z->position, z->bytes->size());
    uLong n = static_cast<uLong>(std::min<uint64_t>(size, left));
    std::memcpy(buffer, z->bytes->data() + z->position, n);
    z->position += n;
    return n;
}
uLong zip_write(voidpf, voidpf, const void*, uLong) {
    return 0;
}
ZPOS64_T zip_tell(voidpf, voidpf stream) {
    return static_cast<MemoryZip*>(stream)->position;
}
long zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* z = static_cast<MemoryZip*>(stream);
    uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                    : origin == ZLIB_FILEFUNC_SEEK_CUR ? z->position
                                                       : z->bytes->size();
    if (base + offset > z->bytes->size()) return -1;
    z->position = base + offset;
    return 0;
}
int zip_close(voidpf, voidpf) {
    return 0;
}
int zip_error(voidpf, voidpf) {
    return 0;
}

// Parts of a workbook larger than this are refused (a zip bomb stops here).
constexpr uint64_t kMaxPartBytes = 256u << 20;

class Workbook {
  public:
    Workbook(const std::string& bytes, std::string source)
        : zip_{&bytes}, source_(std::move(source)) {
        zlib_filefunc64_def functions{};
        functions.zopen64_file = zip_open;
        functions.zread_file = zip_read;
        functions.zwrite_file = zip_write;
        functions.ztell64_file = zip_tell;
        functions.zseek64_file = zip_seek;
        functions.zclose_file = zip_close;
        functions.zerror_file = zip_error;
        functions.opaque = &zip_;
        file_ = unzOpen2_64("workbook", &functions);
        if (!file_) damaged("it is not a zip archive");
    }
    ~Workbook() {
        if (file_) unzClose(file_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    [[noreturn]] void damaged(const std::string& why) const {
        throw DataUnreadable(source_ + ": not a readable XLSX workbook: " + why);
    }

    // The part's bytes; nullopt when the archive has no such part.
    std::optional<std::string> part(const std::string& name) {
        if (unzLocateFile(file_, name.c_str(), 1) != UNZ_OK) return std::nullopt;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged(name + " cannot be read");
        if (info.uncompressed_size > kMaxPartBytes)
            damaged(name + " unpacks to more than " + std::to_string(kMaxPartBytes >> 20) + " MiB");
        if (unzOpenCurrentFile(file_) != UNZ_OK) damaged(name + " cannot be opened");
        std::string out;
        char buffer[65536];
        for (;;) {
            int n = unzReadCurrentFile(file_, buffer, sizeof buffer);
            if (n < 0) {
                unzCloseCurrentFile(file_);
                damaged(name + " is damaged");
            }
            if (n == 0) break;
            out.append(buffer, static_cast<size_t>(n));
            if (out.size() > kMaxPartBytes) {
                unzCloseCurrentFile(file_);
                damaged(name + " unpacks to more than " + std::to_string(kMaxPartBytes >> 20) +
                        " MiB");
            }
        }
        if (unzCloseCurrentFile(file_) != UNZ_OK) damaged(name + " is damaged (checksum)");
        return out;
    }

    void load(pugi::xml_document& doc, const std::string& name, const std::string& text) const {
        pugi::xml_parse_result r = doc.load_buffer(
            text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!r) damaged(name + " is not XML (" + r.description() + ")");
    }

  private:
    MemoryZip zip_;
    std::string source_;
    unzFile file_ = nullptr;
};

// Element names without their namespace prefix ("x:row" is a row).
std::string_view local(const pugi::xml_node& node) {
    std::string_view name = node.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c : node.children())
        if (local(c) == name) return c;
    return {};
}
std::string attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view n = a.name();
        size_t colon = n.find(':');
        if (n == name ||
            (colon != std::string_view::npos && n.substr(colon + 1) == name && name == "id"))
            return a.value();
    }
    return "";
}

// "_x000D_" and the like: characters the workbook format escapes.
std::string unescape_ooxml(const std::string& text) {
    if (text.find("_x") == std::string::npos) return text;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_' &&
            std::all_of(text.begin() + i + 2, text.begin() + i + 6,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            char32_t code = static_cast<char32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            icu::UnicodeString(static_cast<UChar32>(code)).toUTF8String(out);
            i += 6;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text of a shared string or an inline string: its <t>, or the <t> of
// each run (phonetic guides left out).
std::string rich_text(const pugi::xml_node& node) {
    std::string out;
    for (pugi::xml_node c : node.children()) {
        if (local(c) == "t")
            out += c.text().get();
        else if (local(c) == "r")
            out += child(c, "t").text().get();
    }
    return unescape_ooxml(out);
}

// Column of a cell reference ("BC12" -> 54), nullopt when it has none.
std::optional<size_t> reference_column(const std::string& reference) {
    size_t n = 0, letters = 0;
    for (char c : reference) {
        if (c >= 'A' && c <= 'Z') {
            n = n * 26 + static_cast<size_t>(c - 'A' + 1);
            ++letters;
        } else {
            break;
        }
    }
    if (letters == 0 || letters > 3) return std::nullopt;
    return n - 1;
}

std::string sheet_path(std::string target) {
    if (starts_with(target, "/")) return target.substr(1);
    if (starts_with(target, "xl/")) return target;
    return "xl/" + target;
}

}  // namespace

std::string decode_text(std::string_view bytes, const std::string& encoding, std::string& used,
                        const std::string& source) {
    size_t bad = 0;
    bool unknown = false;
    std::optional<std::string> text;
    if (!encoding.empty()) {
        used = encoding;
        std::string_view body = bytes;
        const std::string e = lower_ascii(encoding);
        if ((e == "utf-8" || e == "utf8") && starts_with(body, "\xEF\xBB\xBF"))
            body.remove_prefix(3);
        text = convert(body, encoding, bad, unknown);
        if (unknown) throw DataUnreadable("--encoding " + encoding + ": no such encoding");
        if (!text)
            throw DataUnreadable(source + ": not " + encoding + " text (bytes at offset " +
                                 std::to_string(bad) + " cannot be read)");
        return *text;
    }
    if (starts_with(bytes, "\xEF\xBB\xBF")) {
        used = "UTF-8 with byte-order mark";
        text = convert(bytes.substr(3), "UTF-8", bad, unknown);
    } else if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        used = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        text = convert(bytes.substr(2), used, bad, unknown);
    } else {
        used = "UTF-8";
        text = convert(bytes, "UTF-8", bad, unknown);
        if (!text) {
            used = "GB18030";
            text = convert(bytes, "GB18030", bad, unknown);
        }
    }
    if (!text)
        throw DataUnreadable(source + ": not " + used + " text (bytes at offset " +
                             std::to_string(bad) + " cannot be read); give --encoding");
    return *text;
}

DataTable read_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                         const std::string& source) {
    std::string used;
    const std::string text = decode_text(bytes, encoding, used, source);
    std::vector<std::vector<std::string>> records;
    try {
        records = read_csv_records(text, delimiter);
    } catch (const CsvError& e) {
        // Record 0 is the header row: data rows count from 1 under it.
        throw DataUnreadable(
            source + ": " +
            (e.record == 0 ? std::string("the header row") : "row " + std::to_string(e.record)) +
            ", column " + column_letters(e.cell) + ": " + e.what());
    }
    return make_table(std::move(records), source,
                      std::string(delimiter == '\t' ? "TSV" : "CSV") + ", " + used);
}

DataTable read_xlsx(const std::string& bytes, const std::string& sheet, const std::string& source) {
    Workbook book(bytes, source);
    auto workbook_xml = book.part("xl/workbook.xml");
    if (!workbook_xml) book.damaged("xl/workbook.xml is missing");
    pugi::xml_document workbook;
    book.load(workbook, "xl/workbook.xml", *workbook_xml);
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    for (pugi::xml_node s : child(child(workbook, "workbook"), "sheets").children())
        if (local(s) == "sheet") sheets.emplace_back(attribute(s, "name"), attribute(s, "id"));
    if (sheets.empty()) book.damaged("the workbook lists no sheets");
    size_t chosen = 0;
    if (!sheet.empty()) {
        auto it = std::find_if(sheets.begin(), sheets.end(),
                               [&](const auto& s) { return s.first == sheet; });
        if (it == sheets.end()) {
            std::string names;
            for (const auto& s : sheets)
                names += (names.empty() ? "" : ", ") + single_quoted(s.first);
            throw DataUnreadable(source + ": the workbook has no sheet " + single_quoted(sheet) +
                                 "; its sheets: " + names);
        }
        chosen = static_cast<size_t>(it - sheets.begin());
    }
    const std::string sheet_name = sheets[chosen].first;

    std::string target;
    if (auto rels_xml = book.part("xl/_rels/workbook.xml.rels")) {
        pugi::xml_document rels;
        book.load(rels, "xl/_rels/workbook.xml.rels", *rels_xml);
        for (pugi::xml_node r : child(rels, "Relationships").children())
            if (attribute(r, "Id") == sheets[chosen].second) target = attribute(r, "Target");
    }
    if (target.empty()) target = "worksheets/sheet" + std::to_string(chosen + 1) + ".xml";

    std::vector<std::string> shared;
    if (auto sst_xml = book.part("xl/sharedStrings.xml")) {
        pugi::xml_document sst;
        book.load(sst, "xl/sharedStrings.xml", *sst_xml);
        for (pugi::xml_node si : child(sst, "sst").children())
            if (local(si) == "si") shared.push_back(rich_text(si));
    }

    const std::string path = sheet_path(target);
    auto sheet_xml = book.part(path);
    if (!sheet_xml)
        book.damaged("the sheet " + single_quoted(sheet_name) + " (" + path + ") is missing");
    pugi::xml_document doc;
    book.load(doc, path, *sheet_xml);
    std::vector<std::vector<std::string>> records;
    size_t next_row = 1;
    for (pugi::xml_node row : child(child(doc, "worksheet"), "sheetData").children()) {
        if (local(row) != "row") continue;
        size_t number = next_row;
        if (std::string r = attribute(row, "r"); !r.empty()) number = std::stoul(r);
        if (number < next_row || number > 1048576) book.damaged("rows out of order in " + path);
        while (records.size() + 1 < number) records.emplace_back();  // rows left out are blank
        next_row = number + 1;
        std::vector<std::string> cells;
        for (pugi::xml_node c : row.children()) {
            if (local(c) != "c") continue;
            size_t column = cells.size();
            if (auto at = reference_column(attribute(c, "r"))) column = *at;
            if (column < cells.size() || column > 16384)
                book.damaged("cells out of order in row " + std::to_string(number) + " of " + path);
            cells.resize(column);
            const std::string type = attribute(c, "t");
            const std::string value = child(c, "v").text().get();
            std::string text;
            if (type == "s") {
                size_t index = value.empty() ? shared.size() : std::stoul(value);
                if (index >= shared.size())
                    book.damaged("cell " + column_letters(column) + std::to_string(number) +
                                 " names a shared string that is not there");
                text = shared[index];
            } else if (type == "inlineStr") {
                text = rich_text(child(c, "is"));
            } else if (type == "b") {
                text = value == "1" ? "true" : "false";
            } else if (type == "str") {
                text = unescape_ooxml(value);
            } else {
                text = value;  // numbers as stored, errors ("#N/A") as written
            }
            cells.push_back(std::move(text));
        }
        records.push_back(std::move(cells));
    }
    return make_table(std::move(records), source, "XLSX, sheet " + single_quoted(sheet_name));
}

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

std::string cell_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump();
}

}  // namespace

DataTable read_json_rows(std::string_view bytes, bool lines, const std::string& source) {
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
    check_nesting(bytes, lines, source);
    std::vector<json> objects;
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
    std::vector<std::vector<std::string>> records{headers};
    for (const json& object : objects) {
        std::vector<std::string> cells(headers.size());
        for (const auto& [key, v] : object.items()) cells[index[key]] = cell_text(v);
        records.push_back(std::move(cells));
    }
    return make_table(std::move(records), source, lines ? "JSON Lines" : "JSON");
}

DataTable read_data_file(const fs::path& path, const DataOptions& options) {
    const std::string source = path_to_utf8(path);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw DataUnreadable("no data file at " + source);
    if (fs::file_size(path, ec) > kMaxDataBytes)
        throw DataUnreadable(source + ": data files are limited to " +
                             std::to_string(kMaxDataBytes >> 20) + " MiB");
    const std::string ext = lower_ascii(path_to_utf8(path.extension()));
    std::string bytes;
    try {
        bytes = read_file_bytes(path);
    } catch (const std::exception& e) {
        throw DataUnreadable(e.what());
    }
    if (ext == ".xlsx" || ext == ".xlsm") return read_xlsx(bytes, options.sheet, source);
    if (ext == ".csv") return read_delimited(bytes, ',', options.encoding, source);
    if (ext == ".tsv" || ext == ".tab" || ext == ".txt")
        return read_delimited(bytes, '\t', options.encoding, source);
    if (ext == ".json") return read_json_rows(bytes, false, source);
    if (ext == ".jsonl" || ext == ".ndjson") return read_json_rows(bytes, true, source);
    throw DataUnreadable(source + ": unknown kind of data file " + single_quoted(ext) +
                         " (.csv, .tsv, .xlsx, .json, .jsonl)");
}

}  // namespace kestrum::cli
