/*
 * Turns the outcome of each row into text for people and programs: a report in JSON or CSV, and
 * progress on a stream while the work runs. The report is built whole in memory and then handed
 * over in one write. The progress object keeps its own counters and clock times and shares only
 * the row result type with the report. Its caller passes each row as it ends and calls finish
 * last, since a terminal line is left open until then.
 */
#include "fill_report.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "kestrum/csv_text.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

size_t FillReport::count(const std::string& status) const {
    size_t n = 0;
    for (const RowResult& r : rows) n += r.status == status;
    return n;
}

void write_fill_report(const fs::path& path, const FillReport& report) {
    std::string ext = path_to_utf8(path.extension());
    // The extension is UTF-8, whose bytes can be negative as plain chars; tolower is defined only
    // for unsigned char values and EOF, hence the inner cast. ".JSON" and ".json" choose the same
    // format.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string text;
    if (ext == ".json") {
        json rows = json::array();
        for (const RowResult& r : report.rows)
            rows.push_back({{"row", r.row},
                            {"id", r.id},
                            {"name", r.name},
                            {"status", r.status},
                            {"message", r.message}});
        json doc = {{"template", report.template_path}, {"data", report.data_path},
                    {"data_read_as", report.data_kind}, {"drafts", report.drafts_path},
                    {"made", report.count("made")},     {"skipped", report.count("skipped")},
                    {"failed", report.count("failed")}, {"rows", rows}};
        text = dump_json_text(doc, 2) + "\n";
    } else {
        // A spreadsheet program would run a cell starting like a formula: such
        // a text gets a leading apostrophe, which spreadsheets show as text.
        auto cell = [](std::string text) {
            if (!text.empty() &&
                std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
                text.insert(text.begin(), '\'');
            // The apostrophe goes in before the CSV quoting, so it ends up inside the quotes of a
            // quoted cell.
            return csv_cell(text);
        };
        text = "\xEF\xBB\xBFrow,id,name,status,message\r\n";
        for (const RowResult& r : report.rows)
            text += std::to_string(r.row) + "," + cell(r.id) + "," + cell(r.name) + "," + r.status +
                    "," + cell(r.message) + "\r\n";
    }
    write_file_atomically(path, text);
}

FillProgress::FillProgress(std::ostream& out, size_t total, bool terminal)
    : out_(out), total_(total), terminal_(terminal) {}

void FillProgress::row_done(const RowResult& result) {
    ++done_;
    const auto now = std::chrono::steady_clock::now();
    if (!terminal_) {
        out_ << result.status << " " << done_ << "/" << total_ << " row " << result.row << " "
             << result.name << (result.message.empty() ? "" : ": " + result.message) << "\n";
        return;
    }
    // Redraws at most once in 100 ms, except that the last row is drawn whatever the time, so the
    // line ends on the full count.
    if (done_ < total_ && now - shown_ < std::chrono::milliseconds(100)) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done_ / seconds : 0;
    char line[160];
    // With 50 of 200 rows done in 10 s the rate is 5.0, and 150 / 5 + 0.5 cut to a whole number
    // gives "30 s left". The blanks after it cover the tail of a longer earlier line. The
    // temporary string lives until the call ends, so its c_str() stays valid.
    std::snprintf(
        line, sizeof line, "\r%zu/%zu drafts  %.1f/s  %s", done_, total_, rate,
        rate > 0
            ? (std::to_string(static_cast<long long>((total_ - done_) / rate + 0.5)) + " s left   ")
                  .c_str()
            : "");
    out_ << line << std::flush;
}

// With no row done no line was begun, so there is nothing to end.
void FillProgress::finish() {
    if (terminal_ && done_ > 0) out_ << "\n";
}

}  // namespace kestrum::cli
