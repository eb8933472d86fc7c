// The drafts a run is to take, named in a file: one draft name per line, or
// the report of `kestrum fill` (JSON or CSV), whose made and skipped rows are
// the drafts that stand in the drafts folder. No Qt: the window, the
// unattended runs and the tests read the same list.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrel {

// The file cannot be read, or names no draft. The message (Chinese, as the
// tool's texts) names the file and, for a report, the row at fault.
class DraftSelectionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Selection files larger than this are refused before they are read.
inline constexpr size_t kMaxSelectionBytes = 64u << 20;

// The names in the order of the file, each once. UTF-8, with or without a
// byte-order mark. A plain list: one name per line, blanks around a name
// dropped, blank lines skipped. A JSON report (an object with "rows"), or a
// CSV report (a header row with "name" and "status"): the names of the rows
// whose status is "made" or "skipped".
std::vector<std::string> read_draft_selection(const std::filesystem::path& path);

// The same from the file's bytes; `source` names it in messages.
std::vector<std::string> parse_draft_selection(std::string bytes, const std::string& source);

}  // namespace tavrel
