// Where the media of filled drafts live, so that each draft stands on its
// own: a file of the template's folder or of a cell goes into the draft's
// own folder (a hard link where the file system allows one, else a copy), or
// once into a media folder the user names that every draft points to. No
// draft points into the template's folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrum::cli {

class MediaPlacement {
  public:
    // `media_folder`: the folder every draft's media go to (made when
    // missing); none: each draft's own folder. `template_paths`: the paths
    // the template's materials name.
    MediaPlacement(std::filesystem::path template_folder,
                   std::optional<std::filesystem::path> media_folder,
                   const std::vector<std::string>& template_paths);

    // The files of one draft: source -> the path inside the draft's folder.
    struct DraftFiles {
        std::filesystem::path folder;  // the draft's folder, where it will stand
        std::map<std::filesystem::path, std::filesystem::path> files;
        std::map<std::filesystem::path, std::filesystem::path> taken;  // inside -> source
    };

    // The files of a draft that will stand at `folder`: the template's files
    // keep their places in it.
    DraftFiles start(const std::filesystem::path& folder) const;

    // The path a material of the draft should name for the file `source`:
    // inside the draft's folder (recorded in `draft`, written by `write`) or
    // in the media folder (placed there now, once per source).
    std::string place(const std::filesystem::path& source, DraftFiles& draft);

    // The template's own file `source` (inside its folder), or nullopt for
    // a path outside it. Understands the editor's draft-path placeholder.
    std::optional<std::filesystem::path> template_file(const std::string& path) const;

    // Puts the draft's files into `scratch` (the folder being written that
    // becomes `draft.folder`).
    void write(const DraftFiles& draft, const std::filesystem::path& scratch);

    // How the media were placed, for the summary: "hard links", "copies"...
    std::string summary() const;

    const std::optional<std::filesystem::path>& media_folder() const { return media_folder_; }

  private:
    void put(const std::filesystem::path& source, const std::filesystem::path& target);

    std::filesystem::path template_folder_;
    std::vector<std::filesystem::path> template_files_;  // inside the folder, but its content file
    std::vector<std::filesystem::path> template_media_;  // those the template's materials name
    std::optional<std::filesystem::path> media_folder_;
    std::map<std::filesystem::path, std::filesystem::path> in_media_folder_;  // source -> there
    std::map<std::filesystem::path, std::filesystem::path> media_taken_;      // there -> source
    size_t links_ = 0;
    size_t copies_ = 0;
    std::string link_failure_;  // why the first hard link could not be made
};

}  // namespace kestrum::cli
