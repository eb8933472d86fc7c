// What `kestrum fill` tells about its rows: the progress while it works (a
// line rewritten in place on a terminal, one line per row otherwise) and the
// report of every row (JSON or CSV), which `tavrel --select` reads.
#pragma once

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace kestrum::cli {

struct RowResult {
    size_t row = 0;
    std::string id;
    std::string name;
    std::string status;  // "made", "skipped" or "failed"
    std::string message;
};

struct FillReport {
    std::string template_path;
    std::string data_path;
    std::string data_kind;  // "CSV, GB18030", "XLSX, sheet 'Sheet1'": how the data was read
    std::string drafts_path;
    std::vector<RowResult> rows;
    size_t count(const std::string& status) const;
};

// Writes the report atomically: JSON for a .json file, CSV (UTF-8 with a
// byte-order mark, for spreadsheet programs) for any other.
void write_fill_report(const std::filesystem::path& path, const FillReport& report);

class FillProgress {
  public:
    FillProgress(std::ostream& out, size_t total, bool terminal);
    // After each row (made, skipped or failed).
    void row_done(const RowResult& result);
    // Ends the line on a terminal.
    void finish();

  private:
    std::ostream& out_;
    size_t total_;
    size_t done_ = 0;
    bool terminal_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

}  // namespace kestrum::cli
