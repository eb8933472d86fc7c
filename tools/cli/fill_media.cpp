/*
 * Gives each media file a place in a filled draft or in one shared media folder, by hard link or
 * else by copy. The constructor lists the template's files once; each draft then goes through
 * start, place for each file it names, and write. With a media folder, place puts the file there
 * at once and leaves the draft's own file map untouched. Without one, place only picks a name and
 * records it, and the file appears when write runs. The media folder's name maps and the link and
 * copy counts are shared by all drafts of one object.
 */
#include "fill_media.hpp"

#include <algorithm>
#include <fstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace {

// The editor writes paths inside a draft as this mark, the draft's folder
// and the rest of the path.
constexpr std::string_view kDraftPathMark = "##_draftpath_placeholder_";

bool same_bytes(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Two hard links to one file are equivalent, so a link placed by an earlier run matches
    // without being read.
    if (fs::equivalent(a, b, ec)) return true;
    // A failed size query yields the largest value, so it cannot match a real size; if both fail,
    // ec is set and the answer is false.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    char bx[65536], by[65536];
    while (x && y) {
        x.read(bx, sizeof bx);
        y.read(by, sizeof by);
        // The last read may be short, so only gcount bytes count: 70000 bytes arrive as 65536 and
        // then 4464.
        if (x.gcount() != y.gcount() || !std::equal(bx, bx + x.gcount(), by)) return false;
    }
    return x.eof() && y.eof();
}

// "clip.mp4", "clip (2).mp4", ...: the n-th name for a file.
fs::path numbered(const fs::path& name, int n) {
    if (n == 1) return name;
    return utf8_to_path(path_to_utf8(name.stem()) + " (" + std::to_string(n) + ")" +
                        path_to_utf8(name.extension()));
}

}  // namespace

MediaPlacement::MediaPlacement(fs::path template_folder, std::optional<fs::path> media_folder,
                               const std::vector<std::string>& template_paths)
    : template_folder_(std::move(template_folder)), media_folder_(std::move(media_folder)) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(template_folder_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Directories are entered but not listed, so empty ones are not recorded. The iterator
        // does not follow a link to a directory, so such a link is listed like a file.
        if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
        const fs::path rel = it->path().lexically_relative(template_folder_);
        if (rel == "draft_content.json") continue;
        template_files_.push_back(rel);
    }
    // A listing that stops early must not pass for a complete one, as the drafts would lack files.
    if (ec)
        throw Error("cannot list the template's folder " + path_to_utf8(template_folder_) + ": " +
                    ec.message());
    for (const std::string& path : template_paths)
        if (auto file = template_file(path)) template_media_.push_back(*file);
}

std::optional<fs::path> MediaPlacement::template_file(const std::string& path) const {
    fs::path p;
    if (path.rfind(kDraftPathMark, 0) == 0) {
        const size_t end = path.find("_##", kDraftPathMark.size());
        if (end == std::string::npos) return std::nullopt;
        std::string rest = path.substr(end + 3);
        // Leading slashes must go once the backslashes are turned, because joining an absolute
        // path would discard the template's folder. A rest of "\media\a.mp4" becomes
        // "media/a.mp4".
        std::replace(rest.begin(), rest.end(), '\\', '/');
        while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        p = template_folder_ / utf8_to_path(rest);
    } else {
        p = utf8_to_path(path);
        if (!p.is_absolute()) return std::nullopt;
    }
    // Normalized before the test below, so that "media/../../x" is seen to leave the folder.
    p = p.lexically_normal();
    const fs::path rel = p.lexically_relative(template_folder_);
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    return p;
}

MediaPlacement::DraftFiles MediaPlacement::start(const fs::path& folder) const {
    DraftFiles draft;
    draft.folder = folder;
    // Seeding the taken names keeps new media from landing on a template file's place.
    for (const fs::path& rel : template_files_) draft.taken[rel] = template_folder_ / rel;
    return draft;
}

void MediaPlacement::put(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    // An error from making the folders is overwritten here; if the folder is lacking, the link
    // fails and the copy below throws.
    fs::create_hard_link(source, target, ec);
    if (!ec) {
        ++links_;
        return;
    }
    // Another file system, or one without hard links: a copy.
    if (link_failure_.empty()) link_failure_ = ec.message();
    fs::copy_file(source, target);
    ++copies_;
}

std::string MediaPlacement::place(const fs::path& source_in, DraftFiles& draft) {
    const fs::path source = fs::absolute(source_in).lexically_normal();
    if (media_folder_) {
        auto known = in_media_folder_.find(source);
        if (known != in_media_folder_.end()) return path_to_utf8(known->second);
        for (int n = 1;; ++n) {
            const fs::path there = *media_folder_ / numbered(source.filename(), n);
            // A name given to another source in this run is passed over without comparing bytes:
            // a/clip.mp4 and b/clip.mp4 become "clip.mp4" and "clip (2).mp4".
            if (media_taken_.count(there)) continue;
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link also counts as occupying
            // the name.
            if (fs::exists(fs::symlink_status(there, ec))) {
                // A file that is there already serves when it holds the same
                // bytes; it is never replaced.
                if (!fs::is_regular_file(there, ec) || !same_bytes(there, source)) continue;
            } else if (fs::exists(source, ec)) {
                put(source, there);
            }  // (a file the template names but lacks stays missing)
            // Recorded even when nothing was placed, so later drafts get the same path for this
            // source.
            media_taken_[there] = source;
            in_media_folder_[source] = there;
            return path_to_utf8(there);
        }
    }
    auto known = draft.files.find(source);
    if (known != draft.files.end()) return path_to_utf8(draft.folder / known->second);
    fs::path rel;
    const fs::path in_template = source.lexically_relative(template_folder_);
    if (!in_template.empty() && *in_template.begin() != ".." && draft.taken.count(in_template)) {
        rel = in_template;  // the template's file keeps its place
    } else {
        for (int n = 1;; ++n) {
            rel = fs::path("media") / numbered(source.filename(), n);
            if (!draft.taken.count(rel)) break;
        }
    }
    draft.taken[rel] = source;
    draft.files[source] = rel;
    return path_to_utf8(draft.folder / rel);
}

void MediaPlacement::write(const DraftFiles& draft, const fs::path& scratch) {
    std::error_code ec;
    for (const fs::path& rel : template_files_) {
        const fs::path source = template_folder_ / rel;
        // The template's media: where this draft still uses them, below.
        if (std::find(template_media_.begin(), template_media_.end(), source) !=
            template_media_.end())
            continue;
        fs::create_directories((scratch / rel).parent_path());
        // Links are copied as links, not as the files they point to.
        if (fs::is_symlink(fs::symlink_status(source, ec)))
            fs::copy_symlink(source, scratch / rel);
        else
            fs::copy_file(source, scratch / rel);
    }
    for (const auto& [source, rel] : draft.files) {
        // A file the template names but lacks stays missing, as in the
        // template (lint names it); the draft does not fail for it.
        if (!fs::exists(source, ec) && std::find(template_media_.begin(), template_media_.end(),
                                                 source) != template_media_.end())
            continue;
        put(source, scratch / rel);
    }
}

std::string MediaPlacement::summary() const {
    // Counts only what put placed: one link and two copies read "1 hard link, 2 copies". Files
    // reused in the media folder and the template's other files are not included.
    std::string out = std::to_string(links_) + " hard link" + (links_ == 1 ? "" : "s") + ", " +
                      std::to_string(copies_) + " cop" + (copies_ == 1 ? "y" : "ies");
    if (!link_failure_.empty())
        out += " (hard links are not possible there: " + link_failure_ +
               (media_folder_ ? ")" : "; --media-folder keeps one copy of each file)");
    return out;
}

}  // namespace kestrum::cli
