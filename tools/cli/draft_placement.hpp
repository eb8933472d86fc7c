// Putting a whole draft folder into a drafts folder at once: the draft is
// written into a hidden scratch folder beside the others and renamed into
// place only when complete, so the editor (and a user) never sees half a
// draft. Used by `kestrum build` and `kestrum fill`. The scratch folders of a
// process that was killed are found and cleared by the next run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrum::cli {

// Fills the scratch folder (which exists, and is empty but for the marker
// file the placement keeps there) with the draft's files.
using DraftWriter = std::function<void(const std::filesystem::path& scratch)>;

// Writes the draft `name` into `drafts` through `write` and renames it into
// place. `tool` ("build", "fill") names the scratch folder. With `replace`, a
// draft of that name is moved aside first and put back if the new one cannot
// take its place; it is removed only once the new draft stands.
// FileExistsError without `replace` when the draft exists; ValueError for a
// name that would reach outside `drafts`. Returns the draft's folder.
std::filesystem::path place_draft_folder(const std::filesystem::path& drafts,
                                         const std::string& name, bool replace,
                                         const std::string& tool, const DraftWriter& write);

// Clears what placements of processes that no longer run left in `drafts`:
// scratch folders are removed, and a draft that was moved aside for a
// replacement is put back when the new one never took its place (removed
// when it did). Only folders of exactly the placement's own names (and, for
// scratch folders, holding its marker) are touched. Returns one line per
// folder handled.
std::vector<std::string> clear_interrupted_placements(const std::filesystem::path& drafts);

}  // namespace kestrum::cli
