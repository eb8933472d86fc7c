// CSV and TSV (fill_readers.hpp): the bytes decoded from their encoding,
// then read as records.
#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>

#include "fill_readers.hpp"
#include "kestrum/csv_text.hpp"

namespace kestrum::cli {

using namespace fill_detail;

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

}  // namespace

std::string fill_detail::stream_delimited(std::string_view bytes, char delimiter,
                                          const std::string& encoding, const std::string& source,
                                          TableBuilder& builder) {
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

DataTable read_delimited(std::string_view bytes, char delimiter, const std::string& encoding,
                         const std::string& source) {
    std::string read;
    DataTable table = collect_table(source, [&](TableBuilder& builder) {
        read = stream_delimited(bytes, delimiter, encoding, source, builder);
    });
    table.encoding = read;
    return table;
}

}  // namespace kestrum::cli
