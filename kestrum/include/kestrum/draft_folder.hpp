// A drafts folder of the editor: one subfolder per draft, named after it.
// Lists, removes, creates and duplicates drafts and opens them as templates.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "kestrum/draft_content_loader.hpp"
#include "kestrum/script_file.hpp"

namespace kestrum {

struct CreateDraftOptions {
    int64_t fps = 30;
    bool maintrack_adsorb = true;
    bool allow_replace = false;
};

class DraftFolder {
  public:
    // FileNotFoundError "根文件夹 {folder_path} 不存在" when the folder does not
    // exist, "根文件夹 {folder_path} 不是文件夹" when it is a file. Every failure
    // of the operations below is one of the toolkit's error types.
    explicit DraftFolder(std::filesystem::path folder_path,
                         FallbackLoader fallback_loader = nullptr);

    std::filesystem::path folder_path;
    FallbackLoader fallback_loader;

    // Names of all subfolders, in the order the file system lists them.
    std::vector<std::string> list_drafts() const;
    bool has_draft(const std::string& draft_name) const;

    // Deletes the draft's folder. FileNotFoundError "草稿文件夹 {name} 不存在".
    void remove(const std::string& draft_name) const;

    // A new draft holding only draft_meta_info.json; its content file is
    // written by the returned document's save(). FileExistsError "草稿文件夹
    // {name} 已存在且不允许覆盖" unless allow_replace (which deletes the old
    // draft first).
    ScriptFile create_draft(const std::string& draft_name, int64_t width, int64_t height,
                            const CreateDraftOptions& options = {}) const;

    // The draft opened in template mode; save() overwrites it in place.
    // FileNotFoundError "草稿文件夹 {name} 不存在".
    ScriptFile load_template(const std::string& draft_name) const;

    // Copies a draft folder (merging into an existing one with allow_replace)
    // and opens the copy. FileNotFoundError "模板草稿 {name} 不存在";
    // FileExistsError "新草稿 {name} 已存在且不允许覆盖".
    ScriptFile duplicate_as_template(const std::string& template_name,
                                     const std::string& new_draft_name,
                                     bool allow_replace = false) const;

    // Opens the draft as a template and writes its sticker, bubble and
    // flower-text resources (ScriptFile::inspect_material) to `out`.
    // FileNotFoundError "草稿文件夹 {name} 不存在".
    void inspect_material(const std::string& draft_name, std::ostream& out) const;
    void inspect_material(const std::string& draft_name) const;

    // Every name is checked before anything on disk changes: ValueError for
    // an empty name, "." or "..", an absolute path, or a name holding a path
    // separator (or any other character that would reach elsewhere).
    std::filesystem::path draft_path(const std::string& draft_name) const;
};

}  // namespace kestrum
