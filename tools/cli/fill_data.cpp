#include "fill_data.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <set>

#include "kestrum/csv_text.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"
#include "minizip/unzip.h"
#include "number_format.hpp"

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
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        out += text[i++];
    out += "'";
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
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
        // The converter has taken the bytes it could not read: they start
        // that many bytes before where it stopped.
        char invalid[32];
        int8_t length = sizeof invalid;
        UErrorCode ignored = U_ZERO_ERROR;
        ucnv_getInvalidChars(conv.get(), invalid, &length, &ignored);
        bad_offset = static_cast<size_t>(source - bytes.data());
        if (U_SUCCESS(ignored) && static_cast<size_t>(length) <= bad_offset)
            bad_offset -= static_cast<size_t>(length);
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
DataTable collect_table(const std::string& source, const std::function<void(TableBuilder&)>& read) {
    DataTable table;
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
    Workbook(const std::string& bytes, std::string source, std::string kind = "XLSX workbook")
        : zip_{&bytes}, source_(std::move(source)), kind_(std::move(kind)) {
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
        throw DataUnreadable(source_ + ": not a readable " + kind_ + ": " + why);
    }

    // The part's bytes; nullopt when the archive has no such part.
    std::optional<std::string> part(const std::string& name) {
        if (!open(name)) return std::nullopt;
        std::string out;
        while (more(out)) {
        }
        return out;
    }

    // Opens a part to be read a piece at a time; false when the archive has
    // no such part.
    bool open(const std::string& name) {
        if (unzLocateFile(file_, name.c_str(), 1) != UNZ_OK) return false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged(name + " cannot be read");
        if (info.uncompressed_size > kMaxPartBytes)
            damaged(name + " unpacks to more than " + std::to_string(kMaxPartBytes >> 20) + " MiB");
        if (unzOpenCurrentFile(file_) != UNZ_OK) damaged(name + " cannot be opened");
        open_ = name;
        unpacked_ = 0;
        return true;
    }

    // Appends the next piece of the open part to `out`; false at its end
    // (the part is then closed, its checksum checked).
    bool more(std::string& out) {
        char buffer[65536];
        const int n = unzReadCurrentFile(file_, buffer, sizeof buffer);
        if (n < 0) {
            unzCloseCurrentFile(file_);
            damaged(open_ + " is damaged");
        }
        if (n == 0) {
            if (unzCloseCurrentFile(file_) != UNZ_OK) damaged(open_ + " is damaged (checksum)");
            return false;
        }
        unpacked_ += static_cast<uint64_t>(n);
        if (unpacked_ > kMaxPartBytes) {
            unzCloseCurrentFile(file_);
            damaged(open_ + " unpacks to more than " + std::to_string(kMaxPartBytes >> 20) +
                    " MiB");
        }
        out.append(buffer, static_cast<size_t>(n));
        return true;
    }

    void load(pugi::xml_document& doc, const std::string& name, const std::string& text) const {
        pugi::xml_parse_result r = doc.load_buffer(
            text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
        if (!r) damaged(name + " is not XML (" + r.description() + ")");
    }

  private:
    MemoryZip zip_;
    std::string source_;
    std::string kind_;
    unzFile file_ = nullptr;
    std::string open_;  // the part being read
    uint64_t unpacked_ = 0;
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

namespace {

// A stretch of bytes that is no UTF-8 character: where it starts, how long.
struct BadSpan {
    size_t offset;
    size_t length;
};

// The UTF-8 of the bytes: how many multi-byte characters are well formed,
// and the spans that are no character (a cut character, a stray byte).
struct Utf8Scan {
    size_t characters = 0;
    std::vector<BadSpan> bad;
};

Utf8Scan scan_utf8(std::string_view b) {
    Utf8Scan scan;
    const size_t n = b.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c == 0xE0) {
            need = 2, lo = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            need = 2;
        } else if (c == 0xED) {
            need = 2, hi = 0x9F;
        } else if (c == 0xF0) {
            need = 3, lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            need = 3;
        } else if (c == 0xF4) {
            need = 3, hi = 0x8F;
        }
        size_t k = 1;
        if (need > 0) {
            for (; k <= need && i + k < n; ++k) {
                const auto d = static_cast<unsigned char>(b[i + k]);
                if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
            }
        }
        if (need > 0 && k == need + 1) {
            ++scan.characters;
        } else if (!scan.bad.empty() && scan.bad.back().offset + scan.bad.back().length == i) {
            scan.bad.back().length += k;  // one damaged stretch
        } else {
            scan.bad.push_back({i, k});
        }
        i += k;
    }
    return scan;
}

std::string hex_bytes(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    if (bytes.size() > 8) out += " ...";
    return out;
}

// The encodings to try, in order, for text that is not UTF-8: the
// multi-byte encoding (Chinese, Japanese, Korean) that ICU's charset detector
// finds likeliest (GB18030 when it names none), then a single-byte encoding
// only when the detector likes one best of all. Never a second multi-byte
// one: when the likeliest cannot read a byte, another that can (GBK bytes
// often read as Big5) would only show other characters.
std::vector<std::string> candidate_encodings(std::string_view bytes) {
    std::string multi, single;
    bool single_first = false;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status),
                                                                            ucsdet_close);
    if (U_SUCCESS(status)) {
        // The detector looks at the start of the text; that is enough to guess.
        ucsdet_setText(detector.get(), bytes.data(),
                       static_cast<int32_t>(std::min<size_t>(bytes.size(), 1u << 20)), &status);
        int32_t count = 0;
        const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
        for (int32_t i = 0; U_SUCCESS(status) && i < count; ++i) {
            const char* name = ucsdet_getName(matches[i], &status);
            if (U_FAILURE(status) || !name) break;
            const std::string n = name;
            if (starts_with(n, "UTF") || starts_with(n, "ISO-2022") || starts_with(n, "IBM"))
                continue;
            const bool is_multi =
                n == "GB18030" || n == "Big5" || n == "EUC-JP" || n == "EUC-KR" || n == "Shift_JIS";
            if (!is_multi && multi.empty() && single.empty()) single_first = true;
            std::string& slot = is_multi ? multi : single;
            if (slot.empty()) slot = n;
        }
    }
    // A short Chinese text looks like Latin-1 to the detector, and Latin-1
    // reads any bytes: the multi-byte encoding is tried first all the same.
    std::vector<std::string> order{multi.empty() ? "GB18030" : multi};
    if (single_first) order.push_back(single);
    return order;
}

}  // namespace

DecodedText decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source,
                        const std::function<std::string(size_t offset)>& locate) {
    auto where = [&](size_t offset) { return locate ? locate(offset) + ": " : std::string(); };
    size_t bad = 0;
    bool unknown = false;
    DecodedText out;
    if (!encoding.empty()) {
        out.encoding = encoding;
        std::string_view body = bytes;
        const std::string e = lower_ascii(encoding);
        size_t skipped = 0;
        if ((e == "utf-8" || e == "utf8") && starts_with(body, "\xEF\xBB\xBF")) {
            body.remove_prefix(3);
            skipped = 3;
        }
        std::optional<std::string> text = convert(body, encoding, bad, unknown);
        if (unknown) throw DataUnreadable("--encoding " + encoding + ": no such encoding");
        if (!text)
            throw DataUnreadable(source + ": " + where(bad + skipped) + "the bytes " +
                                 hex_bytes(body.substr(bad, 4)) + " at byte " +
                                 std::to_string(bad + skipped) + " of the file are not " +
                                 encoding + " text");
        out.text = std::move(*text);
        return out;
    }
    if (starts_with(bytes, "\xFF\xFE") || starts_with(bytes, "\xFE\xFF")) {
        out.encoding = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        std::optional<std::string> text = convert(bytes.substr(2), out.encoding, bad, unknown);
        if (!text)
            throw DataUnreadable(source + ": not " + out.encoding + " text (bytes at byte " +
                                 std::to_string(bad + 2) + " cannot be read)");
        out.text = std::move(*text);
        return out;
    }
    const bool bom = starts_with(bytes, "\xEF\xBB\xBF");
    const size_t skip = bom ? 3 : 0;
    const std::string_view body = bytes.substr(skip);
    Utf8Scan scan = scan_utf8(body);
    // Nearly all UTF-8 is UTF-8 with a few damaged characters: text in another
    // encoding forms a well-made UTF-8 character only now and then.
    if (bom || scan.bad.empty() ||
        (scan.characters > 0 && scan.characters >= 4 * scan.bad.size())) {
        out.encoding = bom ? "UTF-8 with byte-order mark" : "UTF-8";
        size_t from = 0;
        for (const BadSpan& span : scan.bad) {
            out.text.append(body, from, span.offset - from);
            out.text += "\xEF\xBF\xBD";
            out.bad.emplace_back(span.offset + skip,
                                 std::string(body.substr(span.offset, span.length)));
            from = span.offset + span.length;
        }
        out.text.append(body, from);
        return out;
    }
    const std::vector<std::string> candidates = candidate_encodings(body);
    size_t first_bad = 0;
    for (const std::string& name : candidates) {
        size_t at = 0;
        if (std::optional<std::string> text = convert(body, name, at, unknown)) {
            out.encoding = name;
            out.text = std::move(*text);
            return out;
        }
        if (&name == &candidates.front()) first_bad = at;
    }
    throw DataUnreadable(source + ": " + where(first_bad) + "the bytes " +
                         hex_bytes(body.substr(first_bad, 4)) + " at byte " +
                         std::to_string(first_bad) + " of the file are not " + candidates.front() +
                         " text (the encoding that fits best), and the file is not UTF-8 either; "
                         "give --encoding");
}

namespace {

// Where a byte of delimited text is: its record (0 the header row) and cell.
// The separators, quotes and line ends are ASCII in every encoding read here,
// so the bytes can be walked before they are decoded.
std::pair<size_t, size_t> locate_in_records(std::string_view bytes, size_t offset, char separator) {
    size_t record = 0, cell = 0;
    bool in_quotes = false, cell_start = true;
    for (size_t i = 0; i < offset && i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < bytes.size() && bytes[i + 1] == '"')
                    ++i;
                else
                    in_quotes = false;
            }
            continue;
        }
        if (c == separator) {
            ++cell;
            cell_start = true;
            continue;
        }
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            ++record;
            cell = 0;
            cell_start = true;
            continue;
        }
        if (c == '"' && cell_start) in_quotes = true;
        cell_start = false;
    }
    return {record, cell};
}

std::string place_text(size_t record, size_t cell) {
    return (record == 0 ? std::string("the header row") : "row " + std::to_string(record)) +
           ", column " + column_letters(cell);
}

// Returns the encoding read.
std::string stream_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                             const std::string& source, TableBuilder& builder) {
    DecodedText decoded = decode_text(bytes, encoding, source, [&](size_t offset) {
        auto [record, cell] = locate_in_records(bytes, offset, delimiter);
        return place_text(record, cell);
    });
    std::vector<std::vector<std::string>> records;
    try {
        records = read_csv_records(decoded.text, delimiter);
    } catch (const CsvError& e) {
        // Record 0 is the header row: data rows count from 1 under it.
        throw DataUnreadable(source + ": " + place_text(e.record, e.cell) + ": " + e.what());
    }
    decoded.text = std::string();
    builder.describe(std::string(delimiter == '\t' ? "TSV" : "CSV") + ", " + decoded.encoding);
    for (const auto& [offset, spoilt] : decoded.bad) {
        auto [record, cell] = locate_in_records(bytes, offset, delimiter);
        builder.fault(record, cell,
                      "the bytes " + hex_bytes(spoilt) + " (byte " + std::to_string(offset) +
                          " of the file) are no UTF-8 character, though the rest of the file "
                          "is UTF-8: a damaged character; mend the cell and save the file as "
                          "UTF-8 again");
    }
    for (size_t i = 0; i < records.size(); ++i) builder.record(i, std::move(records[i]));
    return decoded.encoding;
}

}  // namespace

DataTable read_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                         const std::string& source) {
    std::string read;
    DataTable table = collect_table(source, [&](TableBuilder& builder) {
        read = stream_delimited(bytes, delimiter, encoding, source, builder);
    });
    table.encoding = read;
    return table;
}

namespace {

// A whole number of a workbook's part (a row number, an index), or the
// workbook is damaged there.
size_t part_number(Workbook& book, const std::string& text, const std::string& what) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        book.damaged(what + " holds " + single_quoted(text.substr(0, 40)) +
                     " where a whole number belongs");
    return std::stoul(text);
}

// A stored number ("3", "1.5E-3") read exactly as written, or nullopt.
std::optional<double> stored_number(const std::string& text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

// The number format of every cell style (the `s` of a cell) of a workbook.
std::vector<std::string> cell_formats(Workbook& book) {
    std::vector<std::string> formats;
    auto styles_xml = book.part("xl/styles.xml");
    if (!styles_xml) return formats;
    pugi::xml_document styles;
    book.load(styles, "xl/styles.xml", *styles_xml);
    const pugi::xml_node sheet = child(styles, "styleSheet");
    std::map<int, std::string> custom;
    for (pugi::xml_node f : child(sheet, "numFmts").children())
        if (local(f) == "numFmt")
            custom[static_cast<int>(
                part_number(book, attribute(f, "numFmtId"), "xl/styles.xml, a numFmtId,"))] =
                attribute(f, "formatCode");
    for (pugi::xml_node xf : child(sheet, "cellXfs").children()) {
        if (local(xf) != "xf") continue;
        const std::string id_text = attribute(xf, "numFmtId");
        const int id =
            id_text.empty()
                ? 0
                : static_cast<int>(part_number(book, id_text, "xl/styles.xml, a numFmtId,"));
        auto it = custom.find(id);
        formats.push_back(it != custom.end() ? it->second : builtin_number_format(id));
    }
    return formats;
}

// Calls `element` with each child <ELEMENT> of the first <PARENT> of the
// part `path` (a sheet's rows in its <sheetData>, the strings of the shared
// strings), one element parsed at a time as the part is unpacked: a sheet of
// 100,000 rows is never whole in memory. Such elements do not nest and "<"
// cannot stand in XML text, so each ends at the first closing tag of its
// name. False when the workbook has no such part.
bool for_each_element(Workbook& book, const std::string& path, std::string_view parent,
                      std::string_view element,
                      const std::function<void(const pugi::xml_node&)>& each) {
    if (!book.open(path)) return false;
    std::string xml;
    bool ended = false;
    auto more = [&] { return !ended && (book.more(xml) || (ended = true, false)); };
    // Finds from `from`, unpacking more of the part until found or ended.
    auto find = [&](std::string_view needle, size_t from) {
        for (;;) {
            const size_t at = xml.find(needle, from);
            if (at != std::string::npos) return at;
            if (xml.size() >= needle.size()) from = std::max(from, xml.size() - needle.size() + 1);
            if (!more()) return std::string::npos;
        }
    };
    auto find_any = [&](const char* set, size_t from) {
        for (;;) {
            const size_t at = xml.find_first_of(set, from);
            if (at != std::string::npos) return at;
            from = std::max(from, xml.size());
            if (!more()) return std::string::npos;
        }
    };
    auto have = [&](size_t size) {
        while (xml.size() < size)
            if (!more()) return false;
        return true;
    };
    // The rest of the part is unpacked too: its checksum is checked.
    auto drain = [&] {
        xml.clear();
        while (more()) xml.clear();
    };
    auto name_at = [&](size_t at) {  // the element name starting at `at`
        size_t end = find_any(" \t\r\n/>", at);
        if (end == std::string::npos) end = xml.size();
        return xml.substr(at, end - at);
    };
    auto local_name = [](const std::string& qname) {
        const size_t colon = qname.find(':');
        return colon == std::string::npos ? qname : qname.substr(colon + 1);
    };
    size_t at = 0;
    for (;;) {  // to the start tag of the parent
        at = find("<", at);
        if (at == std::string::npos) return true;  // a sheet without data
        if (local_name(name_at(at + 1)) == parent) break;
        ++at;
        if (at > (1u << 20)) {
            xml.erase(0, at);
            at = 0;
        }
    }
    const size_t open_end = find(">", at);
    if (open_end == std::string::npos) book.damaged(path + " is cut short");
    if (xml[open_end - 1] == '/') {  // <sheetData/>
        drain();
        return true;
    }
    at = open_end + 1;
    pugi::xml_document doc;
    for (;;) {
        if (at > (1u << 20)) {  // what has been parsed is dropped
            xml.erase(0, at);
            at = 0;
        }
        at = find("<", at);
        if (at == std::string::npos)
            book.damaged(path + " is cut short (no </" + std::string(parent) + ">)");
        have(at + 4);
        if (xml.compare(at, 4, "<!--") == 0) {
            at = find("-->", at);
            if (at == std::string::npos) book.damaged(path + " is cut short");
            continue;
        }
        if (xml.compare(at, 2, "</") == 0) {  // the parent's end
            drain();
            return true;
        }
        const std::string qname = name_at(at + 1);
        const size_t tag_end = find(">", at);
        if (tag_end == std::string::npos) book.damaged(path + " is cut short");
        size_t end = tag_end + 1;
        if (xml[tag_end - 1] != '/') {
            const size_t close = find("</" + qname + ">", tag_end);
            if (close == std::string::npos)
                book.damaged(path + ": a <" + qname + "> is not closed");
            end = close + qname.size() + 3;
        }
        if (local_name(qname) == element) {
            pugi::xml_parse_result r = doc.load_buffer(
                xml.data() + at, end - at, pugi::parse_default | pugi::parse_ws_pcdata_single);
            if (!r) book.damaged(path + " is not XML (" + r.description() + ")");
            each(doc.first_child());
        }
        at = end;
    }
}

}  // namespace

namespace {

void stream_xlsx(const std::string& bytes, const DataOptions& options, const std::string& source,
                 TableBuilder& builder) {
    const std::string& sheet = options.sheet;
    Workbook book(bytes, source);
    auto workbook_xml = book.part("xl/workbook.xml");
    if (!workbook_xml) book.damaged("xl/workbook.xml is missing");
    pugi::xml_document workbook;
    book.load(workbook, "xl/workbook.xml", *workbook_xml);
    const pugi::xml_node root = child(workbook, "workbook");
    const std::string date1904_text = attribute(child(root, "workbookPr"), "date1904");
    const bool date1904 = date1904_text == "1" || date1904_text == "true";
    std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
    for (pugi::xml_node s : child(root, "sheets").children())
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

    // The sheet's part, by its relationship: never another sheet's.
    std::string target;
    auto rels_xml = book.part("xl/_rels/workbook.xml.rels");
    if (!rels_xml) book.damaged("xl/_rels/workbook.xml.rels is missing");
    pugi::xml_document rels;
    book.load(rels, "xl/_rels/workbook.xml.rels", *rels_xml);
    for (pugi::xml_node r : child(rels, "Relationships").children())
        if (attribute(r, "Id") == sheets[chosen].second) target = attribute(r, "Target");
    if (target.empty())
        book.damaged("xl/_rels/workbook.xml.rels has no relationship " +
                     single_quoted(sheets[chosen].second) + " for the sheet " +
                     single_quoted(sheet_name));

    std::vector<std::string> shared;
    for_each_element(book, "xl/sharedStrings.xml", "sst", "si",
                     [&](const pugi::xml_node& si) { shared.push_back(rich_text(si)); });
    const std::vector<std::string> formats =
        options.raw_values ? std::vector<std::string>{} : cell_formats(book);

    const std::string path = sheet_path(target);
    builder.describe("XLSX, sheet " + single_quoted(sheet_name));
    size_t next_row = 1;
    const bool found =
        for_each_element(book, path, "sheetData", "row", [&](const pugi::xml_node& row) {
            size_t number = next_row;
            if (std::string r = attribute(row, "r"); !r.empty())
                number = part_number(book, r, path + ", a row number,");
            if (number < next_row || number > 1048576) book.damaged("rows out of order in " + path);
            next_row = number + 1;  // rows left out are blank
            const size_t record = number - 1;
            std::vector<std::string> cells;
            for (pugi::xml_node c : row.children()) {
                if (local(c) != "c") continue;
                size_t column = cells.size();
                if (auto at = reference_column(attribute(c, "r"))) column = *at;
                if (column < cells.size() || column > 16384)
                    book.damaged("cells out of order in row " + std::to_string(number) + " of " +
                                 path);
                cells.resize(column);
                const std::string where =
                    path + ", cell " + column_letters(column) + std::to_string(number);
                const std::string type = attribute(c, "t");
                const pugi::xml_node v = child(c, "v");
                const std::string value = v.text().get();
                std::string text;
                if (child(c, "f") && !v && type != "inlineStr") {
                    builder.fault(
                        record, column,
                        "a formula without its saved value (the program that wrote the workbook "
                        "did not compute it): open the workbook in a spreadsheet program and save "
                        "it again (or save it as CSV)");
                } else if (type == "s") {
                    const size_t index = part_number(book, value, where + ",");
                    if (index >= shared.size())
                        book.damaged(where + " names a shared string that is not there");
                    text = shared[index];
                } else if (type == "inlineStr") {
                    text = rich_text(child(c, "is"));
                } else if (type == "b") {
                    text = value == "1" || value == "true" ? "TRUE" : "FALSE";
                } else if (type == "str" || type == "e" || type == "d") {
                    text = unescape_ooxml(value);  // formula texts, errors ("#N/A"), ISO dates
                } else if (!value.empty()) {
                    const std::optional<double> n = stored_number(value);
                    if (!n)
                        book.damaged(where + " holds " + single_quoted(value.substr(0, 40)) +
                                     " where a number belongs");
                    if (options.raw_values) {
                        text = value;
                    } else {
                        const std::string style = attribute(c, "s");
                        const size_t xf =
                            style.empty() ? 0 : part_number(book, style, where + ", its style,");
                        text = format_number(*n, xf < formats.size() ? formats[xf] : "", date1904);
                    }
                }
                cells.push_back(std::move(text));
            }
            builder.record(record, std::move(cells));
        });
    if (!found)
        book.damaged("the sheet " + single_quoted(sheet_name) + " (" + path + ") is missing");
}

}  // namespace

DataTable read_xlsx(const std::string& bytes, const DataOptions& options,
                    const std::string& source) {
    return collect_table(
        source, [&](TableBuilder& builder) { stream_xlsx(bytes, options, source, builder); });
}

// ---- OpenDocument spreadsheets ---------------------------------------------

namespace {

// An attribute by its name without the prefix ("table:name" is "name"):
// OpenDocument puts every attribute in a namespace.
std::string od_attribute(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view n = a.name();
        const size_t colon = n.find(':');
        if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return a.value();
    }
    return "";
}

}  // namespace

namespace {

// The text of an OpenDocument paragraph: spans and links inside, `text:s`
// for runs of blanks, tabs and line breaks.
void paragraph_text(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            out += c.value();
            continue;
        }
        const std::string_view name = local(c);
        if (name == "s") {
            const std::string n = od_attribute(c, "c");
            const size_t count =
                n.empty() || n.size() > 4 || n.find_first_not_of("0123456789") != std::string::npos
                    ? 1
                    : std::stoul(n);
            out.append(count, ' ');
        } else if (name == "tab") {
            out += '\t';
        } else if (name == "line-break") {
            out += '\n';
        } else if (name != "annotation" && name != "note") {
            paragraph_text(c, out);
        }
    }
}

// A repeat count of rows or columns ("table:number-rows-repeated").
size_t repeat_count(const pugi::xml_node& node, std::string_view name, Workbook& book) {
    const std::string text = od_attribute(node, name);
    if (text.empty()) return 1;
    const size_t n = part_number(book, text, "content.xml, a repeat count,");
    return std::max<size_t>(1, n);
}

}  // namespace

namespace {

void stream_ods(const std::string& bytes, const DataOptions& options, const std::string& source,
                TableBuilder& builder) {
    Workbook book(bytes, source, "OpenDocument spreadsheet");
    auto content_xml = book.part("content.xml");
    if (!content_xml) book.damaged("content.xml is missing");
    pugi::xml_document content;
    book.load(content, "content.xml", *content_xml);
    const pugi::xml_node spreadsheet =
        child(child(child(content, "document-content"), "body"), "spreadsheet");
    std::vector<pugi::xml_node> tables;
    for (pugi::xml_node t : spreadsheet.children())
        if (local(t) == "table") tables.push_back(t);
    if (tables.empty()) book.damaged("the spreadsheet holds no sheets");
    size_t chosen = 0;
    if (!options.sheet.empty()) {
        auto it = std::find_if(tables.begin(), tables.end(), [&](const pugi::xml_node& t) {
            return od_attribute(t, "name") == options.sheet;
        });
        if (it == tables.end()) {
            std::string names;
            for (const auto& t : tables)
                names += (names.empty() ? "" : ", ") + single_quoted(od_attribute(t, "name"));
            throw DataUnreadable(source + ": the spreadsheet has no sheet " +
                                 single_quoted(options.sheet) + "; its sheets: " + names);
        }
        chosen = static_cast<size_t>(it - tables.begin());
    }
    const std::string sheet_name = od_attribute(tables[chosen], "name");

    builder.describe("ODS, sheet " + single_quoted(sheet_name));
    size_t next = 0;  // the place of the next row in the sheet (0 the first)
    std::function<void(const pugi::xml_node&)> rows_in = [&](const pugi::xml_node& parent) {
        for (pugi::xml_node row : parent.children()) {
            const std::string_view name = local(row);
            if (name == "table-header-rows" || name == "table-rows" || name == "table-row-group") {
                rows_in(row);
                continue;
            }
            if (name != "table-row") continue;
            std::vector<CellFault> faults;
            std::vector<std::string> cells;
            size_t blank_cells = 0;
            for (pugi::xml_node c : row.children()) {
                const std::string_view kind = local(c);
                if (kind != "table-cell" && kind != "covered-table-cell") continue;
                const size_t repeat = repeat_count(c, "number-columns-repeated", book);
                const std::string type = od_attribute(c, "value-type");
                std::string text;
                if (type.empty() && !od_attribute(c, "formula").empty()) {
                    faults.push_back({next, cells.size() + blank_cells,
                                      "a formula without its saved value: open the spreadsheet in "
                                      "a spreadsheet program and save it again (or save it as "
                                      "CSV)"});
                } else if (type == "boolean") {
                    text = od_attribute(c, "boolean-value") == "true" ? "TRUE" : "FALSE";
                } else if (options.raw_values &&
                           (type == "float" || type == "percentage" || type == "currency")) {
                    text = od_attribute(c, "value");
                } else if (options.raw_values && type == "date") {
                    text = od_attribute(c, "date-value");
                } else if (options.raw_values && type == "time") {
                    text = od_attribute(c, "time-value");
                } else {
                    // What the sheet shows: its paragraphs, one line each.
                    bool first = true;
                    for (pugi::xml_node p : c.children()) {
                        if (local(p) != "p") continue;
                        if (!first) text += '\n';
                        paragraph_text(p, text);
                        first = false;
                    }
                    if (first && (type == "float" || type == "percentage" || type == "currency"))
                        if (auto n = stored_number(od_attribute(c, "value")))
                            text = general_number(*n);
                }
                if (text.empty()) {
                    blank_cells += repeat;
                    continue;
                }
                if (cells.size() + blank_cells + repeat > 16384)
                    book.damaged("a row of content.xml is wider than 16384 columns");
                cells.resize(cells.size() + blank_cells);
                blank_cells = 0;
                for (size_t i = 0; i < repeat; ++i) cells.push_back(text);
            }
            const size_t repeat = repeat_count(row, "number-rows-repeated", book);
            if (cells.empty()) {
                for (const CellFault& f : faults) builder.fault(f.record, f.column, f.message);
                next += repeat;
                continue;
            }
            if (next + repeat > 1048576) book.damaged("content.xml holds more than 1048576 rows");
            // A repeated row repeats its faults.
            for (size_t i = 0; i < repeat; ++i) {
                for (const CellFault& f : faults) builder.fault(f.record + i, f.column, f.message);
                builder.record(next + i, cells);
            }
            next += repeat;
        }
    };
    rows_in(tables[chosen]);
}

}  // namespace

DataTable read_ods(const std::string& bytes, const DataOptions& options,
                   const std::string& source) {
    return collect_table(
        source, [&](TableBuilder& builder) { stream_ods(bytes, options, source, builder); });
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

// Cells as a spreadsheet would show them: numbers with fractions as General
// does (at most 15 significant digits), booleans TRUE and FALSE.
std::string cell_text(const json& value, bool raw_values) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    if (value.is_boolean()) return value.get<bool>() ? "TRUE" : "FALSE";
    if (value.is_number_float() && !raw_values) return general_number(value.get<double>());
    return value.dump();
}

void stream_json_rows(std::string_view bytes, bool lines, const std::string& source,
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

}  // namespace

DataTable read_json_rows(std::string_view bytes, bool lines, const std::string& source,
                         bool raw_values) {
    return collect_table(source, [&](TableBuilder& builder) {
        stream_json_rows(bytes, lines, source, raw_values, builder);
    });
}

void stream_data_file(const fs::path& path, const DataOptions& options, const DataStream& to) {
    const std::string source = path_to_utf8(path);
    TableBuilder builder(source, to);
    std::error_code ec;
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
        throw DataUnreadable(e.what());
    }
    if (ext == ".xls" || ext == ".et" || starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        throw DataUnreadable(source +
                             ": a legacy binary workbook (Excel 97-2003 .xls), which is not read: "
                             "open it in a spreadsheet program and save it as .xlsx (or as CSV "
                             "UTF-8)");
    if (to.read) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        to.read(hash);
    }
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
    for (const char* text : {"CSV, ", "TSV, "})
        if (starts_with(table.description, text)) table.encoding = table.description.substr(5);
    return table;
}

}  // namespace kestrum::cli
