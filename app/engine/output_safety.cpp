/*
 * Decides which paths inside an output folder may be touched, and moves a draft's earlier outputs
 * aside for the length of an export. Names are tested first as text and then against the disk, by
 * resolving both the folder and the child. HeldOutput::hold checks the places it might move before
 * it moves the first one, renames what it finds into one stamped folder and records each move in
 * items_; commit or restore then uses up that list. If the process ended in between,
 * restore_leftover_holds works out the moves again from the names found on disk.
 */
#include "output_safety.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/draft_names.hpp"

namespace fs = std::filesystem;
using kestrum::trim_unicode_blanks;
using kestrum::unicode_lower;
using kestrum::automation::path_from_utf8;
using kestrum::automation::path_to_utf8;

namespace tavrel {
namespace {

// Letter case folded as Windows' file systems fold it (every script, not only
// ASCII letters), the path as it is otherwise.
std::string folded(const fs::path& p, bool windows) {
    // Both sides of a comparison need the same `windows` flag: with it "Clip" and "CLIP" are one
    // name, without it they are two.
    std::string text = path_to_utf8(p);
    return windows ? unicode_lower(text) : text;
}

// Compares the text of the paths and resolves nothing, so "a/../b" and "b" count as different
// here.
bool same_name(const fs::path& a, const fs::path& b, bool windows) {
    return folded(a, windows) == folded(b, windows);
}

// The resolved path as a list of components (no trailing empty one).
std::vector<std::string> components(const fs::path& p, bool windows, std::error_code& ec) {
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so
    // an output folder that has not been created yet can still be compared.
    fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
    std::vector<std::string> out;
    if (ec) return out;
    // Whole components are compared later, not text prefixes: /data/out is a prefix of
    // /data/output as text, but the lists differ at "out" and "output".
    for (const fs::path& part : real.lexically_normal()) {
        std::string s = folded(part, windows);
        // A path written with a trailing slash ends in an empty component; kept, it would make
        // /data/out/ one level deeper than /data/out.
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

// Looks at the entry itself and not at a link's target, so a link pointing nowhere still counts as
// occupying its place.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// A link to a directory gives false. Holding folders must be real ones, or outputs moved into them
// would leave the output folder.
bool is_real_directory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

// Why `entry` (at a place named after the draft) is not only what an export
// of the draft writes; nothing when it is. `file_slot`: the place of the video
// file itself (R/X.mp4), else of the folder holding the videos (R/X).
std::optional<std::string> foreign_content(const fs::path& entry, bool file_slot,
                                           const std::vector<fs::path>& videos, bool windows,
                                           fs::path& offending) {
    std::error_code ec;
    // The status is that of the entry itself, so a link is reported as a link even when it points
    // to a proper video or folder.
    const fs::file_status st = fs::symlink_status(entry, ec);
    offending = entry;
    if (ec) return "无法读取：" + ec.message();
    if (fs::is_symlink(st)) return "是一个链接，不是本工具写出的";
    if (file_slot) {
        if (fs::is_regular_file(st)) return std::nullopt;
        return "不是视频文件";
    }
    if (!fs::is_directory(st)) return "是一个同名文件，不是本工具写出的文件夹";
    fs::directory_iterator it(entry, ec);
    if (ec) return "无法读取：" + ec.message();
    // An empty folder passes, as the loop finds nothing to object to. The first unexpected entry
    // ends the scan and stays in `offending` for the message.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return "无法读取：" + ec.message();
        offending = it->path();
        const fs::file_status s = it->symlink_status(ec);
        if (ec) return "无法读取：" + ec.message();
        if (fs::is_directory(s)) return "含有子文件夹";
        if (!fs::is_regular_file(s)) return "含有不是视频文件的内容";
        const fs::path name = it->path().filename();
        // With videos {S.mp4}, a file s.MP4 in the folder is accepted under Windows rules and is
        // foreign without them.
        const bool video = std::any_of(videos.begin(), videos.end(), [&](const fs::path& v) {
            return same_name(name, v, windows);
        });
        if (!video) return "含有不是本工具导出的文件";
    }
    offending = entry;
    return std::nullopt;
}

// A folder `base`/`stamp`, `stamp`-2, … that did not exist before.
std::optional<fs::path> fresh_folder(const fs::path& base, const std::string& stamp,
                                     std::string& why) {
    std::error_code ec;
    // Tested before create_directories, which accepts a link to a directory as an existing folder.
    if (present(base) && !is_real_directory(base)) {
        why = path_to_utf8(base) + " 不是文件夹";
        return std::nullopt;
    }
    fs::create_directories(base, ec);
    if (ec) {
        why = "无法创建 " + path_to_utf8(base) + "：" + ec.message();
        return std::nullopt;
    }
    // create_directory returns true only when it made the folder itself, so creating the folder
    // also claims the name. If "S" and "S-2" exist, both calls return false without an error and
    // the third makes "S-3".
    for (int k = 1; k < 10000; ++k) {
        const fs::path candidate =
            base / path_from_utf8(k == 1 ? stamp : stamp + "-" + std::to_string(k));
        if (fs::create_directory(candidate, ec)) return candidate;
        if (ec) {
            why = "无法创建 " + path_to_utf8(candidate) + "：" + ec.message();
            return std::nullopt;
        }
    }
    why = "无法在 " + path_to_utf8(base) + " 中建立暂存文件夹";
    return std::nullopt;
}

void remove_if_empty(const fs::path& dir) {
    std::error_code ec;
    // fs::remove does not delete a directory that has content, so an entry that appears after the
    // is_empty test is not lost.
    if (is_real_directory(dir) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

}  // namespace

// Judges the text alone. The trimmed form is used only to recognise blank, "." and ".." names; the
// other tests see the name as given.
bool is_plain_child_name(const fs::path& name, bool windows) {
    const std::string text = path_to_utf8(name);
    if (text.empty()) return false;
    const std::string trimmed = trim_unicode_blanks(text);
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return false;
    if (text.find('/') != std::string::npos || text.find('\0') != std::string::npos) return false;
    if (windows) {
        // Windows drops dots and blanks at the end of a name, so "X." would land on the same entry
        // as "X".
        if (text.back() == '.' || text.back() == ' ') return false;
        for (char c : text) {
            // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and
            // would fall below 0x20 without this cast, refusing such names.
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || std::string_view("<>:\"\\|?*").find(c) != std::string_view::npos)
                return false;
        }
        if (kestrum::is_windows_device_name(text)) return false;
    }
    return true;
}

// Runs from the most specific cause to the most general, so that the user reads the precise
// reason. The disk is consulted last, once the text has passed.
std::optional<std::string> child_name_problem(const fs::path& root, const fs::path& name,
                                              bool windows) {
    const std::string text = path_to_utf8(name);
    const std::string quoted = "「" + text + "」";
    if (text.empty()) return std::string("名称为空");
    const std::string trimmed = trim_unicode_blanks(text);
    if (trimmed.empty()) return "名称" + quoted + "只有空白";
    if (trimmed == "." || trimmed == "..")
        return "名称" + quoted + "去掉空白后是「" + trimmed + "」，会指向导出目录本身或其上级";
    if (!is_plain_child_name(name, windows)) {
        if (text.find('/') != std::string::npos ||
            (windows && text.find('\\') != std::string::npos))
            return "名称" + quoted + "含有路径分隔符";
        return "名称" + quoted + "在 Windows 上会被改写或当作设备名";
    }
    if (same_name(name, kHeldFolderName, windows) || same_name(name, kKeptFolderName, windows))
        return "名称" + quoted + "是本工具暂存旧输出用的文件夹";
    std::error_code ec;
    const fs::path real_root = fs::weakly_canonical(fs::absolute(root, ec), ec);
    if (ec) return "无法解析导出目录：" + ec.message();
    const fs::path real_child = fs::weakly_canonical(fs::absolute(root / name, ec), ec);
    if (ec) return "无法解析路径" + quoted + "：" + ec.message();
    // Both halves are needed. With root /out, a link /out/clip to /data/x fails on the parent; a
    // link to /out/other has the right parent and fails on the last component.
    if (!same_name(real_child.parent_path(), real_root, windows) ||
        !same_name(real_child.filename(), name, windows))
        return "路径" + quoted + "实际指向 " + path_to_utf8(real_child) + "，不是导出目录中的一项";
    return std::nullopt;
}

// Returns root / name as given, not the resolved form that the check worked with.
std::optional<fs::path> safe_child_path(const fs::path& root, const fs::path& name, bool windows) {
    if (child_name_problem(root, name, windows)) return std::nullopt;
    return root / name;
}

// The shorter list must match the start of the longer one. For a = /d and b = /d/out, two
// components match and b has three, which gives 2; with the arguments swapped it gives 3.
int path_relation(const fs::path& a, const fs::path& b, bool windows) {
    std::error_code ec_a, ec_b;
    const auto ca = components(a, windows, ec_a);
    const auto cb = components(b, windows, ec_b);
    if (ec_a || ec_b || ca.empty() || cb.empty()) return 0;
    const std::size_t n = std::min(ca.size(), cb.size());
    if (!std::equal(ca.begin(), ca.begin() + static_cast<std::ptrdiff_t>(n), cb.begin())) return 0;
    if (ca.size() == cb.size()) return 1;
    return cb.size() > ca.size() ? 2 : 3;
}

std::optional<std::string> folder_overlap_message(const fs::path& drafts, const fs::path& output,
                                                  bool windows) {
    if (drafts.empty() || output.empty()) return std::nullopt;
    // The real location is added only when it differs from the path as given, so that an overlap
    // caused by a link can be understood from the message.
    const auto shown = [](const fs::path& p) {
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(fs::absolute(p, ec), ec);
        std::string text = path_to_utf8(p);
        if (!ec && real.lexically_normal() != fs::absolute(p, ec).lexically_normal())
            text += "（实际位置：" + path_to_utf8(real) + "）";
        return text;
    };
    // The drafts folder is passed first, so 2 means the output lies inside the drafts and 3 the
    // reverse; swapping the arguments would swap the two messages.
    switch (path_relation(drafts, output, windows)) {
        case 1:
            return "导出目录就是草稿目录：" + shown(output) +
                   "\n导出前的清理会改动草稿，请另选一个导出目录";
        case 2:
            return "导出目录位于草稿目录之内：\n导出目录：" + shown(output) + "\n草稿目录：" +
                   shown(drafts) + "\n请另选一个不在草稿目录中的导出目录";
        case 3:
            return "草稿目录位于导出目录之内：\n草稿目录：" + shown(drafts) + "\n导出目录：" +
                   shown(output) + "\n请另选一个不包含草稿目录的导出目录";
        default:
            return std::nullopt;
    }
}

// ---- HeldOutput --------------------------------------------------------------

HeldOutput HeldOutput::hold(const fs::path& root, const std::vector<fs::path>& names,
                            const std::vector<fs::path>& videos, const std::string& stamp,
                            bool windows) {
    HeldOutput h;
    h.root_ = root;
    h.videos_ = videos;
    h.windows_ = windows;

    // The places an earlier export of the draft may occupy: R/X and R/X.mp4.
    struct Slot {
        fs::path path;
        bool file;
    };
    std::vector<Slot> slots;
    // Names that would leave R are never touched; a link at a plain name is
    // looked at (and refused) like any other entry that is not ours.
    const auto add = [&](const fs::path& name, bool file) {
        // The tool's own folders are skipped too: holding .tavrel-held would mean moving it into
        // itself.
        if (!is_plain_child_name(name, windows) || same_name(name, kHeldFolderName, windows) ||
            same_name(name, kKeptFolderName, windows))
            return;
        const fs::path p = root / name;
        // The safe and the typed name are often equal. A second slot for the same place would be
        // found missing once the first had been moved, and the hold would fail.
        for (const Slot& s : slots)
            if (same_name(s.path, p, windows)) return;
        slots.push_back({p, file});
    };
    for (const fs::path& name : names) {
        add(name, false);
        add(path_from_utf8(path_to_utf8(name) + ".mp4"), true);
    }

    // Checking is finished for all slots before anything is moved, so a refusal leaves the output
    // folder as it was.
    std::vector<Slot> taken;
    for (const Slot& s : slots) {
        if (!present(s.path)) continue;
        fs::path offending;
        if (auto why = foreign_content(s.path, s.file, videos, windows, offending)) {
            h.status_ = Status::refused;
            h.offending_ = offending;
            h.reason_ = *why;
            return h;
        }
        taken.push_back(s);
    }
    if (taken.empty()) return h;

    std::string why;
    auto folder = fresh_folder(root / kHeldFolderName, stamp, why);
    if (!folder) {
        h.status_ = Status::failed;
        h.offending_ = root / kHeldFolderName;
        h.reason_ = why;
        return h;
    }
    h.folder_ = *folder;
    for (const Slot& s : taken) {
        // X and X.mp4 keep their names and sit side by side under one stamp.
        // restore_leftover_holds relies on this, since the name is all it has to find the original
        // place.
        const fs::path to = *folder / s.path.filename();
        std::error_code ec;
        fs::rename(s.path, to, ec);
        if (ec) {
            h.status_ = Status::failed;
            h.offending_ = s.path;
            h.reason_ = "无法移走：" + ec.message();
            h.restore();  // whatever moved already goes back
            h.status_ = Status::failed;
            return h;
        }
        // Recorded only after the rename has succeeded, so the restore on a later failure handles
        // just the entries that really moved.
        h.items_.push_back({s.path, to});
    }
    return h;
}

HoldReport HeldOutput::commit(bool keep) {
    HoldReport report;
    if (items_.empty()) return report;
    std::error_code ec;
    if (keep) {
        std::string why;
        // The stamp is read back from the folder and so includes a suffix given by fresh_folder:
        // held as "S-2", it is kept as "S-2", or as "S-2-2" if that is taken.
        const std::string stamp = path_to_utf8(folder_.filename());
        auto kept = fresh_folder(root_ / kKeptFolderName, stamp, why);
        if (kept) {
            fs::remove(*kept, ec);  // the rename below takes its place
            fs::rename(folder_, *kept, ec);
        }
        // One rename moves the whole folder, so its items share one outcome: either all are done
        // or all are left in the held folder.
        for (const HeldItem& item : items_) {
            if (kept && !ec)
                report.done.push_back({item.original, *kept / item.held.filename()});
            else
                report.left.push_back({item, kept ? "无法保留：" + ec.message() : why});
        }
    } else {
        fs::remove_all(folder_, ec);
        for (const HeldItem& item : items_) {
            if (ec)
                report.left.push_back({item, "无法删除：" + ec.message()});
            else
                report.done.push_back(item);
        }
    }
    remove_if_empty(root_ / kHeldFolderName);
    // Emptying the list makes a later commit or restore on this object do nothing.
    items_.clear();
    return report;
}

HoldReport HeldOutput::restore() {
    HoldReport report;
    for (const HeldItem& item : items_) {
        std::error_code ec;
        if (present(item.original)) {
            // What the failed export left there goes, if it is only the draft's video.
            fs::path offending;
            // HeldItem does not say which kind of slot it came from, so the kind is read from the
            // held copy: a regular file means X.mp4, otherwise the folder X.
            const bool file_slot = fs::is_regular_file(fs::symlink_status(item.held, ec));
            if (auto why =
                    foreign_content(item.original, file_slot, videos_, windows_, offending)) {
                report.left.push_back({item, "原位置已有其他内容（" + *why + "）"});
                continue;
            }
            fs::remove_all(item.original, ec);
            if (ec) {
                report.left.push_back({item, "无法移除失败的输出：" + ec.message()});
                continue;
            }
        }
        fs::rename(item.held, item.original, ec);
        if (ec)
            report.left.push_back({item, "无法放回：" + ec.message()});
        else
            report.done.push_back(item);
    }
    // An item that could not go back keeps its stamp folder from being empty, so the folder stays
    // where restore_leftover_holds looks for it.
    if (!folder_.empty()) remove_if_empty(folder_);
    remove_if_empty(root_ / kHeldFolderName);
    items_.clear();
    return report;
}

HoldReport restore_leftover_holds(const fs::path& root) {
    HoldReport report;
    const fs::path base = root / kHeldFolderName;
    if (!is_real_directory(base)) return report;
    std::error_code ec;
    std::vector<fs::path> stamps;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
        if (is_real_directory(it->path())) stamps.push_back(it->path());
    // Gives a fixed order when several stamps hold the same name: the first one gets the place
    // back, and the later ones find it taken and are reported in `left`.
    std::sort(stamps.begin(), stamps.end());
    for (const fs::path& stamp : stamps) {
        // The names are collected before any move, because renaming entries out of a directory
        // while iterating over it may or may not affect what the iterator returns.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(stamp, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        ec.clear();
        for (const fs::path& held : entries) {
            const HeldItem item{root / held.filename(), held};
            // The names come from the disk and not from hold, so they pass the full check again
            // before they are joined to the root.
            if (child_name_problem(root, held.filename())) {
                report.left.push_back({item, "名称不能放回导出目录"});
                continue;
            }
            if (present(item.original)) {
                report.left.push_back({item, "原位置已有新的内容"});
                continue;
            }
            std::error_code mv;
            fs::rename(held, item.original, mv);
            if (mv)
                report.left.push_back({item, "无法放回：" + mv.message()});
            else
                report.done.push_back(item);
        }
        remove_if_empty(stamp);
    }
    remove_if_empty(base);
    return report;
}

}  // namespace tavrel
