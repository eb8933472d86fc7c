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

// The same in two steps, so that many drafts can be made durable by one
// sync: prepare_draft_folder writes the scratch folder (not yet synced),
// put_draft_in_place renames it into place (with the replacement's steps).
// Between them the scratch folder keeps its marker, so a killed run's
// prepared drafts are cleared by the next run, never seen as drafts.
struct PreparedDraft {
    std::filesystem::path drafts;
    std::string name;
    bool replace = false;
    std::filesystem::path scratch;
    std::filesystem::path target;
};
PreparedDraft prepare_draft_folder(const std::filesystem::path& drafts, const std::string& name,
                                   bool replace, const std::string& tool, const DraftWriter& write);
std::filesystem::path put_draft_in_place(const PreparedDraft& prepared);
// Removes a prepared draft that will not be put in place.
void discard_prepared_draft(const PreparedDraft& prepared);

// Makes what was written under `folder`'s file system durable: one sync of
// the whole file system where the system has one (Linux), else nothing (the
// files were committed as they were written).
void sync_file_system(const std::filesystem::path& folder);
// Makes the entries of `folder` (renames into it) durable.
void sync_folder(const std::filesystem::path& folder);

// Clears what placements of processes that no longer run left in `drafts`:
// scratch folders are removed, and a draft that was moved aside for a
// replacement is put back when the new one never took its place (removed
// when it did). Only folders of exactly the placement's own names (and, for
// scratch folders, holding its marker) are touched. Returns one line per
// folder handled.
std::vector<std::string> clear_interrupted_placements(const std::filesystem::path& drafts);

}  // namespace kestrum::cli
