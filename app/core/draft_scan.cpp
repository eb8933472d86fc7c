#include "draft_scan.hpp"

#include <algorithm>
#include <chrono>

#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {

DraftScan scan_draft_folder(const fs::path& root) {
    DraftScan scan;
    std::error_code& ec = scan.error;
    fs::directory_iterator it(root, ec);
    if (ec) return scan;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const QString entry_name = from_path(it->path().filename());
        if (entry_name.startsWith(QLatin1Char('.'))) continue;
        std::error_code type_ec;
        if (!it->is_directory(type_ec)) continue;
        const auto t = it->last_write_time(type_ec);
        scan.drafts.push_back(
            {entry_name,
             type_ec ? 0
                     : std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch())
                           .count()});
    }
    if (ec) scan.drafts.clear();
    return scan;
}

void sort_newest_first(std::vector<DraftEntry>& drafts) {
    std::stable_sort(drafts.begin(), drafts.end(), [](const DraftEntry& a, const DraftEntry& b) {
        return a.modified_ms > b.modified_ms;
    });
}

}  // namespace tavrel
