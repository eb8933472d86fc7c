// XLSX and ODS workbooks (fill_readers.hpp): zip archives of XML parts,
// their cells read as the sheet shows them.
#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "fill_readers.hpp"
#include "minizip/unzip.h"
#include "number_format.hpp"

namespace kestrum::cli {

using namespace fill_detail;

namespace {

// ---- XLSX -----------------------------------------------------------------

// minizip reading from memory: the file is read once as bytes (which also
// spares minizip the file names that Windows' narrow functions cannot open).
struct MemoryZip {
    // Borrowed, not copied: the string must outlive the Workbook that reads it.
    const std::string* bytes;
    uint64_t position = 0;
};

// The opaque pointer is the MemoryZip itself. Returning it as the stream hands the same object to
// the read, tell and seek callbacks, so the file name is ignored and nothing needs to be opened or
// closed.
voidpf zip_open(voidpf opaque, const void*, int) {
    return opaque;
}
uLong zip_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* z = static_cast<MemoryZip*>(stream);
    // The position is capped at the size before the subtraction, so the unsigned result cannot
    // wrap. Near the end fewer bytes than asked for are returned: with 10 bytes left, a request
    // for 64 gives 10.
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
    // The target is checked before the position changes, so a refused seek leaves the reader where
    // it was. The end itself is a valid place, from which a read returns 0 bytes.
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

// One open archive and at most one open part in it. Parts are read whole with part(), or piece by
// piece with open() followed by more() until it returns false. The minizip handle, the part's name
// and its byte count are shared by both ways, so a second part must not be opened while a first is
// still being read. Failures leave through damaged(), which throws.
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
        // minizip keeps this address for as long as the archive is open, so zip_ has to be a
        // member and the object must stay in place. This is also why copying is deleted: a copy
        // would point into the original's zip_ and close the same handle twice.
        functions.opaque = &zip_;
        file_ = unzOpen2_64("workbook", &functions);
        // If this throws, the destructor does not run, but there is no handle to close either.
        if (!file_) damaged("it is not a zip archive");
    }
    ~Workbook() {
        if (file_) unzClose(file_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Names the source and the kind of workbook in front of the reason, so callers pass only the
    // reason. It does not return, which lets them go on without a check after it.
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
        // The last argument asks for an exact comparison of names, upper and lower case included.
        if (unzLocateFile(file_, name.c_str(), 1) != UNZ_OK) return false;
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(file_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            damaged(name + " cannot be read");
        // The size the archive declares is tested first, which refuses a large part before
        // unpacking any of it. more() counts the real bytes as well, because the declared size
        // need not be true.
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
        // One call unpacks up to 64 KiB. A negative count is an error, zero is the end of the
        // part, and a positive count is added to the running total before the bytes are appended,
        // so `out` does not grow past the limit. The part is closed on the error paths before the
        // exception is thrown.
        char buffer[65536];
        const int n = unzReadCurrentFile(file_, buffer, sizeof buffer);
        if (n < 0) {
            unzCloseCurrentFile(file_);
            damaged(open_ + " is damaged");
        }
        if (n == 0) {
            // minizip compares the checksum when a fully read part is closed, so damage to the
            // contents may show up only here, after the earlier pieces have been handed out.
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
        // pugixml by default drops text made of white space alone. The extra flag keeps it where
        // it is the only child, so that <t> </t> still yields a blank.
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
    // The view points into the document's own memory and is valid only while that document is
    // loaded.
    std::string_view name = node.name();
    size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
// Looks at direct children and returns the first match, or an empty node. An empty pugixml node
// can be queried like any other and has no children, so calls can be nested without testing each
// level.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node c : node.children())
        if (local(c) == name) return c;
    return {};
}
// Names must match exactly, except that "id" is also found behind a prefix, as in "r:id", which
// ties a sheet to its relationship. A missing attribute and an empty one both give an empty
// string.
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
        // An escape is seven characters: "_x", four hexadecimal digits and "_". The length is
        // tested before the digits are touched, so a cut-off escape at the end of the text is
        // copied as it stands.
        if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_' &&
            std::all_of(text.begin() + i + 2, text.begin() + i + 6,
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
            char32_t code = static_cast<char32_t>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
            icu::UnicodeString(static_cast<UChar32>(code)).toUTF8String(out);
            // Together with the loop's own step this moves seven characters on. What was decoded
            // is not looked at again: "_x005F_x000D_" becomes "_" followed by the plain "x000D_",
            // which is how a literal "_x000D_" is stored.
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
            // Letters are digits of base 26 that run from 1 to 26, not from 0. For "BC12", B gives
            // 2 and C gives 2 * 26 + 3 = 55; the subtraction at the end makes it the zero-based
            // 54.
            n = n * 26 + static_cast<size_t>(c - 'A' + 1);
            ++letters;
        } else {
            break;
        }
    }
    if (letters == 0 || letters > 3) return std::nullopt;
    return n - 1;
}

// Turns a relationship's target into a name as the archive holds it, without a leading slash and
// under "xl/". Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become
// "xl/worksheets/sheet1.xml".
std::string sheet_path(std::string target) {
    if (starts_with(target, "/")) return target.substr(1);
    if (starts_with(target, "xl/")) return target;
    return "xl/" + target;
}

}  // namespace

namespace {

// A whole number of a workbook's part (a row number, an index), or the
// workbook is damaged there.
size_t part_number(Workbook& book, const std::string& text, const std::string& what) {
    // Nine digits at most keep the value at or below 999999999, so stoul cannot overflow and
    // callers may cast the result to int. Signs, blanks and decimal points are refused. The quoted
    // text is cut to 40 bytes to keep the message short.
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
    // strtod stops quietly at the first character it cannot use and would read "12abc" as 12.
    // Demanding that it reached the end of the text refuses such values.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

// The number format of every cell style (the `s` of a cell) of a workbook.
std::vector<std::string> cell_formats(Workbook& book) {
    std::vector<std::string> formats;
    auto styles_xml = book.part("xl/styles.xml");
    // A workbook without a styles part is accepted. The list is then empty, and stream_xlsx
    // formats its numbers with an empty format code.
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
        // The place in the list is the style number that cells refer to, so only real <xf>
        // elements may add an entry, and each of them must add one.
        if (local(xf) != "xf") continue;
        const std::string id_text = attribute(xf, "numFmtId");
        const int id =
            id_text.empty()
                ? 0
                : static_cast<int>(part_number(book, id_text, "xl/styles.xml, a numFmtId,"));
        // A format defined in the workbook wins over the built-in one with the same number. An
        // <xf> that names no format counts as format 0.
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
    // Once the part has ended, `ended` stops further calls: Workbook::more has closed the part by
    // then and must not be asked again. The comma expression sets the flag and yields false in one
    // step.
    auto more = [&] { return !ended && (book.more(xml) || (ended = true, false)); };
    // Finds from `from`, unpacking more of the part until found or ended.
    auto find = [&](std::string_view needle, size_t from) {
        for (;;) {
            const size_t at = xml.find(needle, from);
            if (at != std::string::npos) return at;
            // Steps back by one less than the needle's length, so a needle split between two
            // pieces is still found. With 100 bytes searched for "-->", the next search begins at
            // 98, not at 100. The search works with offsets because appending may move the
            // string's memory.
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
        // Clearing after each piece keeps only one piece in memory while the rest is run through.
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
        // A closing tag gives an empty name here, since the name stops at "/", and so cannot be
        // taken for the parent.
        if (local_name(name_at(at + 1)) == parent) break;
        ++at;
        // Erasing moves the remaining bytes to the front, so it is done only after more than 1 MiB
        // has been passed, not after every tag. Offsets taken before an erase are worthless after
        // it, which is why `at` is reset with it.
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
        // Makes sure that the four characters of "<!--" are unpacked before they are compared, as
        // a piece may end right after the "<". At the end of the part there may be fewer, and the
        // comparison then simply fails.
        have(at + 4);
        if (xml.compare(at, 4, "<!--") == 0) {
            // The position is left on the "-->" itself; it contains no "<", so the next search
            // passes over it.
            at = find("-->", at);
            if (at == std::string::npos) book.damaged(path + " is cut short");
            continue;
        }
        // Each child is skipped up to and including its own closing tag, so a closing tag met at
        // this level can only belong to the parent.
        if (xml.compare(at, 2, "</") == 0) {  // the parent's end
            drain();
            return true;
        }
        const std::string qname = name_at(at + 1);
        const size_t tag_end = find(">", at);
        if (tag_end == std::string::npos) book.damaged(path + " is cut short");
        size_t end = tag_end + 1;
        if (xml[tag_end - 1] != '/') {
            // The closing tag is searched with the full name, prefix included, because "x:row" is
            // closed by "</x:row>". The 3 added to the length below stands for "</" and ">": for
            // "row" that makes the 6 characters of "</row>".
            const size_t close = find("</" + qname + ">", tag_end);
            if (close == std::string::npos)
                book.damaged(path + ": a <" + qname + "> is not closed");
            end = close + qname.size() + 3;
        }
        // Children with another name are stepped over without being parsed.
        if (local_name(qname) == element) {
            pugi::xml_parse_result r = doc.load_buffer(
                xml.data() + at, end - at, pugi::parse_default | pugi::parse_ws_pcdata_single);
            if (!r) book.damaged(path + " is not XML (" + r.description() + ")");
            // The next load replaces the document's contents, so the node is valid only during
            // this call. The callback must copy what it wants to keep, and it must not open
            // another part of the workbook.
            each(doc.first_child());
        }
        at = end;
    }
}

}  // namespace

// Finds the sheet in the workbook part, follows its relationship to the sheet's own part, and
// loads the shared strings and cell formats before the rows, because cells refer to both by index
// and only one part can be read at a time. The rows then go to the builder one by one as they are
// unpacked. Rows passed on before damage is noticed are not taken back: the exception simply ends
// the reading.
void fill_detail::stream_xlsx(const std::string& bytes, const DataOptions& options,
                              const std::string& source, TableBuilder& builder) {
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
    // When no sheet is asked for, the first one listed is read.
    size_t chosen = 0;
    if (!sheet.empty()) {
        auto it = std::find_if(sheets.begin(), sheets.end(),
                               [&](const auto& s) { return s.first == sheet; });
        if (it == sheets.end()) {
            std::string names;
            for (const auto& s : sheets)
                names += (names.empty() ? "" : ", ") + single_quoted(s.first);
            // Thrown directly and not through damaged(), since the workbook itself is readable.
            // The message lists the sheets there are, so that the user can pick one.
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
    // The result is ignored on purpose: a workbook may have no shared strings. If a cell names one
    // all the same, the index check further down refuses it. Every <si> adds an entry, even an
    // empty one, as its place is its index.
    for_each_element(book, "xl/sharedStrings.xml", "sst", "si",
                     [&](const pugi::xml_node& si) { shared.push_back(rich_text(si)); });
    // Raw values are passed on as stored, so the styles part need not be read for them.
    const std::vector<std::string> formats =
        options.raw_values ? std::vector<std::string>{} : cell_formats(book);

    const std::string path = sheet_path(target);
    builder.describe("XLSX, sheet " + single_quoted(sheet_name));
    size_t next_row = 1;
    const bool found =
        for_each_element(book, path, "sheetData", "row", [&](const pugi::xml_node& row) {
            // Rows are numbered from 1, records from 0. A row without a number follows the one
            // before it. If row 2 is followed by row 5, number 5 is not below next_row 3, so the
            // row becomes record 4 and next_row becomes 6. A repeated or smaller number is
            // refused.
            size_t number = next_row;
            if (std::string r = attribute(row, "r"); !r.empty())
                number = part_number(book, r, path + ", a row number,");
            if (number < next_row || number > 1048576) book.damaged("rows out of order in " + path);
            next_row = number + 1;  // rows left out are blank
            const size_t record = number - 1;
            std::vector<std::string> cells;
            for (pugi::xml_node c : row.children()) {
                if (local(c) != "c") continue;
                // The size of `cells` is the next free column, and a cell without a usable
                // reference goes there. After A and B the size is 2; a cell "E7" has column 4, so
                // the resize below adds blanks for C and D and the cell becomes the fifth. A
                // reference to a column already filled is refused.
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
                // Formulas are not computed here; the value saved beside them is what gets read.
                // Without one the cell is reported as a fault and stays blank, which keeps the
                // later cells in their columns. An inline string is exempt because its text is in
                // <is>, not in <v>.
                if (child(c, "f") && !v && type != "inlineStr") {
                    builder.fault(
                        record, column,
                        "a formula without its saved value (the program that wrote the workbook "
                        "did not compute it): open the workbook in a spreadsheet program and save "
                        "it again (or save it as CSV)");
                } else if (type == "s") {
                    const size_t index = part_number(book, value, where + ",");
                    // Valid indexes run from 0 to one below the number of strings, so with no
                    // strings loaded even index 0 is refused.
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
                    // Reached by cells marked as numbers and by those with no type or an
                    // unfamiliar one. The value must be a number even when it is passed on raw. A
                    // cell with no value at all skips this branch and stays blank.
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
                        // A cell without a style uses style 0. A style number beyond the list
                        // gives an empty format code and is not treated as damage.
                        text = format_number(*n, xf < formats.size() ? formats[xf] : "", date1904);
                    }
                }
                cells.push_back(std::move(text));
            }
            builder.record(record, std::move(cells));
        });
    // A relationship that leads to no part is an error, whereas a sheet part without rows counts
    // as found and yields no records.
    if (!found)
        book.damaged("the sheet " + single_quoted(sheet_name) + " (" + path + ") is missing");
}

// Uses the streaming reader with a builder that gathers the table, so both ways of reading apply
// the same checks and the same cell rules.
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
        // The prefix is dropped for any name, unlike in attribute(), which does so for "id" alone.
        // Attributes that differ only in their prefix are not told apart: the first one in the
        // element wins.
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
            // A missing count means one blank, and so does one that is not a number or has more
            // than four digits. At most 9999 blanks can therefore come from one element: a count
            // of "3" gives three, "99999" gives one.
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
            // Any other element is entered for its text, so spans and links may be nested to any
            // depth. Comments and notes attached to the text are left out, as they are not part of
            // the cell's own text.
            paragraph_text(c, out);
        }
    }
}

// A repeat count of rows or columns ("table:number-rows-repeated").
size_t repeat_count(const pugi::xml_node& node, std::string_view name, Workbook& book) {
    const std::string text = od_attribute(node, name);
    if (text.empty()) return 1;
    const size_t n = part_number(book, text, "content.xml, a repeat count,");
    // A count of 0 is read as 1, so an element stands for itself at least once. The upper bound is
    // left to the callers, which know whether they count rows or columns.
    return std::max<size_t>(1, n);
}

}  // namespace

// Unlike the XLSX reader, this one parses the whole of content.xml before the first row, so memory
// grows with the document and not with the longest row. The table nodes belong to `content`, which
// must stay alive until the rows are done. Rows still reach the builder one at a time and in sheet
// order.
void fill_detail::stream_ods(const std::string& bytes, const DataOptions& options,
                             const std::string& source, TableBuilder& builder) {
    Workbook book(bytes, source, "OpenDocument spreadsheet");
    auto content_xml = book.part("content.xml");
    if (!content_xml) book.damaged("content.xml is missing");
    pugi::xml_document content;
    book.load(content, "content.xml", *content_xml);
    // If any level is missing, the result is an empty node without children, and the check for an
    // empty list of sheets below reports it.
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
    // Held in a std::function so that it can call itself for header rows and row groups, which may
    // be nested. `next` lives outside it, so the numbering runs on through the groups.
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
            // Blanks are counted here and turned into cells only when text follows. For "a", a
            // blank repeated 3 times and "b", the count reaches 3, the resize makes 4 cells and
            // "b" becomes the fifth. Blanks at the end of a row are dropped, however often they
            // are repeated.
            size_t blank_cells = 0;
            for (pugi::xml_node c : row.children()) {
                const std::string_view kind = local(c);
                if (kind != "table-cell" && kind != "covered-table-cell") continue;
                const size_t repeat = repeat_count(c, "number-columns-repeated", book);
                const std::string type = od_attribute(c, "value-type");
                std::string text;
                // A formula with no value type has no saved result. The column counts the pending
                // blanks too, so the fault points at the cell's place in the sheet. The faults
                // wait in a list because the row's repeat count is read only after its cells.
                if (type.empty() && !od_attribute(c, "formula").empty()) {
                    faults.push_back({next, cells.size() + blank_cells,
                                      "a formula without its saved value: open the spreadsheet in "
                                      "a spreadsheet program and save it again (or save it as "
                                      "CSV)"});
                } else if (type == "boolean") {
                    text = od_attribute(c, "boolean-value") == "true" ? "TRUE" : "FALSE";
                } else if (options.raw_values &&
                           (type == "float" || type == "percentage" || type == "currency")) {
                    // Numbers, dates and times have their stored value in an attribute, apart from
                    // the shown text. Strings have no such branch and take their paragraphs even
                    // when raw values are asked for.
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
                    // A number without a paragraph has no shown text, so its stored value is
                    // written in the general form. A paragraph that is present but empty is
                    // respected and leaves the cell blank.
                    if (first && (type == "float" || type == "percentage" || type == "currency"))
                        if (auto n = stored_number(od_attribute(c, "value")))
                            text = general_number(*n);
                }
                if (text.empty()) {
                    blank_cells += repeat;
                    continue;
                }
                // Checked before anything is added, so a huge repeat count is refused without
                // using memory for it. Blanks still pending count toward the width, because text
                // after them makes them real cells.
                if (cells.size() + blank_cells + repeat > 16384)
                    book.damaged("a row of content.xml is wider than 16384 columns");
                cells.resize(cells.size() + blank_cells);
                blank_cells = 0;
                for (size_t i = 0; i < repeat; ++i) cells.push_back(text);
            }
            const size_t repeat = repeat_count(row, "number-rows-repeated", book);
            // A row of blanks makes no record and only moves the place on. With `next` at 3, a
            // blank row repeated 1048573 times brings it to 1048576 without a loop and without
            // meeting the row limit, which is tested only for rows with text.
            if (cells.empty()) {
                for (const CellFault& f : faults) builder.fault(f.record, f.column, f.message);
                next += repeat;
                continue;
            }
            // `next` counts the rows before this one, so the sum is the number of the last
            // repeated row; exactly 1048576 is still accepted.
            if (next + repeat > 1048576) book.damaged("content.xml holds more than 1048576 rows");
            // A repeated row repeats its faults.
            for (size_t i = 0; i < repeat; ++i) {
                for (const CellFault& f : faults) builder.fault(f.record + i, f.column, f.message);
                // The cells are passed without a move, since the next repetition needs them again.
                // The faults of a record go to the builder before the record itself, as in the
                // XLSX reader.
                builder.record(next + i, cells);
            }
            next += repeat;
        }
    };
    rows_in(tables[chosen]);
}

// Gathers the table through the streaming reader, so its limits and faults are the same here.
DataTable read_ods(const std::string& bytes, const DataOptions& options,
                   const std::string& source) {
    return collect_table(
        source, [&](TableBuilder& builder) { stream_ods(bytes, options, source, builder); });
}

}  // namespace kestrum::cli
