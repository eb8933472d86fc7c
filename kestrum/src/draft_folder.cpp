// Drafts folder management.
#include "kestrum/draft_folder.hpp"

#include <iostream>
#include <system_error>

#include "kestrum/assets.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/util.hpp"

namespace kestrum {

namespace fs = std::filesystem;

namespace {

// Turns a failed file system call into an Error made of the attempted action and the system's
// message. It does not return, so callers need no code after it.
[[noreturn]] void throw_fs(const std::string& what, const std::error_code& ec) {
    throw Error(what + ": " + ec.message());
}

// symlink_status does not follow links, so a dangling link counts as present and its name as
// taken. A status that cannot be read counts as absent.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// Copies folder `source` into `target` (made when missing); a file of the same
// name there is replaced by a copy made beside it and renamed over it. Not
// fs::copy with overwrite_existing: libstdc++ on Windows refuses to replace
// any file there ("File exists"), taking the two files for the same one.
void copy_merging(const fs::path& source, const fs::path& target, std::error_code& ec) {
    // A folder that is there already is no error here, which is what lets two trees merge.
    fs::create_directories(target, ec);
    if (ec) return;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path to = target / it->path().filename();
        std::error_code kind;
        // is_directory follows links, so a linked folder is walked and copied as a real one.
        if (it->is_directory(kind)) {
            copy_merging(it->path(), to, ec);
        } else if (!fs::exists(fs::symlink_status(to, kind))) {
            fs::copy_file(it->path(), to, ec);
        } else {
            fs::path temp = to;
            // The random suffix keeps the temporary name clear of files already there. Being in
            // the same folder, it can be renamed over the target without crossing file systems.
            temp += ".copy-" + new_uuid_hex();
            fs::copy_file(it->path(), temp, ec);
            if (!ec) fs::rename(temp, to, ec);
            // The clean-up has its own error code, because reusing ec would overwrite the failure
            // that the caller must see.
            std::error_code ignored;
            if (ec) fs::remove(temp, ignored);
        }
        // The first failure ends the whole copy. What was copied up to then stays in the target;
        // nothing is rolled back.
        if (ec) return;
    }
}

}  // namespace

DraftFolder::DraftFolder(fs::path folder_path_, FallbackLoader fallback_loader_)
    : folder_path(std::move(folder_path_)), fallback_loader(std::move(fallback_loader_)) {
    std::error_code ec;
    // status follows links, so a link to a folder is accepted as the root.
    fs::file_status status = fs::status(folder_path, ec);
    if (!fs::exists(status)) {
        throw FileNotFoundError("根文件夹 " + path_to_utf8(folder_path) + " 不存在");
    }
    // A plain file (or anything else that is not a folder) would only fail
    // later, in the middle of listing or creating drafts.
    if (!fs::is_directory(status)) {
        throw FileNotFoundError("根文件夹 " + path_to_utf8(folder_path) + " 不是文件夹");
    }
}

// Maps a draft name to a direct child of the root folder. remove, create_draft, load_template and
// duplicate_as_template all pass their names through here, so a name such as "../x" is refused
// before the disk is touched.
fs::path DraftFolder::draft_path(const std::string& draft_name) const {
    // This lambda always throws, so the checks below run in order and the first one that fails
    // decides the message.
    auto refuse = [&](const std::string& why) {
        throw ValueError("草稿名称 '" + draft_name + "' 无效: " + why);
    };
    if (draft_name.empty()) refuse("名称为空");
    if (draft_name == "." || draft_name == "..") refuse("不能是 '.' 或 '..'");
    // The backslash is refused on every platform, also where the file system would take it as an
    // ordinary character.
    if (draft_name.find('/') != std::string::npos || draft_name.find('\\') != std::string::npos) {
        refuse("不能包含路径分隔符");
    }
    if (draft_name.find('\0') != std::string::npos) refuse("不能包含空字符");
    // Drive-relative and drive-absolute names on Windows ("C:x", "C:").
    if (draft_name.find(':') != std::string::npos) refuse("不能包含 ':'");
    fs::path name = utf8_to_path(draft_name);
    if (name.is_absolute() || name.has_root_path() || name.has_parent_path()) {
        refuse("必须是草稿文件夹下的一个文件夹名");
    }
    return folder_path / name;
}

// Returns the names of the direct subfolders in the order the directory iterator gives them, which
// is unspecified. Plain files are left out.
std::vector<std::string> DraftFolder::list_drafts() const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder_path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // An entry whose kind cannot be read is skipped. A separate error code keeps that from
        // ending the loop.
        std::error_code kind;
        if (it->is_directory(kind)) names.push_back(path_to_utf8(it->path().filename()));
    }
    // Covers a failure to open the folder as well as one while stepping through it, so a partial
    // list is not returned as if it were complete.
    if (ec) throw_fs("cannot list '" + path_to_utf8(folder_path) + "'", ec);
    return names;
}

// Compares the exact bytes against a fresh listing. A malformed name is simply not found, where
// draft_path would throw.
bool DraftFolder::has_draft(const std::string& draft_name) const {
    for (const std::string& name : list_drafts()) {
        if (name == draft_name) return true;
    }
    return false;
}

void DraftFolder::remove(const std::string& draft_name) const {
    fs::path path = draft_path(draft_name);
    if (!path_exists(path)) throw FileNotFoundError("草稿文件夹 " + draft_name + " 不存在");
    std::error_code ec;
    // Deletes the whole tree. If the draft is itself a link, the link goes and its target stays.
    fs::remove_all(path, ec);
    if (ec) throw_fs("cannot remove '" + path_to_utf8(path) + "'", ec);
}

ScriptFile DraftFolder::create_draft(const std::string& draft_name, int64_t width, int64_t height,
                                     const CreateDraftOptions& options) const {
    fs::path path = draft_path(draft_name);
    if (path_exists(path) && !options.allow_replace) {
        throw FileExistsError("草稿文件夹 " + draft_name + " 已存在且不允许覆盖");
    }
    // Both templates are read before anything on disk changes, so that a
    // missing override template never leaves a replaced draft removed.
    std::string meta = asset_text("DRAFT_META_TEMPLATE");
    ScriptFile script(width, height, options.fps, options.maintrack_adsorb);
    if (path_exists(path)) {
        std::error_code ec;
        // The old folder is removed whole, so none of its files survive into the new draft.
        // duplicate_as_template merges instead.
        fs::remove_all(path, ec);
        if (ec) throw_fs("cannot remove '" + path_to_utf8(path) + "'", ec);
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw_fs("cannot create '" + path_to_utf8(path) + "'", ec);
    write_file_atomically(path / "draft_meta_info.json", meta);
    // Only the meta file is written by this method itself; the content file's path is handed to
    // the caller inside the script.
    script.save_path = path / "draft_content.json";
    return script;
}

ScriptFile DraftFolder::load_template(const std::string& draft_name) const {
    fs::path path = draft_path(draft_name);
    if (!path_exists(path)) throw FileNotFoundError("草稿文件夹 " + draft_name + " 不存在");
    return ScriptFile::_load_template(path / "draft_content.json", fallback_loader);
}

ScriptFile DraftFolder::duplicate_as_template(const std::string& template_name,
                                              const std::string& new_draft_name,
                                              bool allow_replace) const {
    fs::path source = draft_path(template_name);
    fs::path target = draft_path(new_draft_name);
    if (!path_exists(source)) throw FileNotFoundError("模板草稿 " + template_name + " 不存在");
    if (path_exists(target) && !allow_replace) {
        throw FileExistsError("新草稿 " + new_draft_name + " 已存在且不允许覆盖");
    }
    std::error_code ec;
    // With allow_replace, files found only in the target are kept and those of the same name are
    // replaced. A failure part-way leaves the target partly merged.
    copy_merging(source, target, ec);
    if (ec) throw_fs("cannot copy '" + path_to_utf8(source) + "'", ec);
    return load_template(new_draft_name);
}

void DraftFolder::inspect_material(const std::string& draft_name, std::ostream& out) const {
    load_template(draft_name).inspect_material(out);
}

void DraftFolder::inspect_material(const std::string& draft_name) const {
    inspect_material(draft_name, std::cout);
}

}  // namespace kestrum
