#include "draft_placement.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>

#include "kestrum/draft_folder.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/util.hpp"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace {

// Inside every scratch folder while it is being written; holds the folder's
// own name, so that nothing but a scratch folder of ours matches.
constexpr const char* kMarker = ".kestrum-scratch";
// Longest hexadecimal draft name kept in the name of a folder moved aside.
constexpr size_t kMaxAsideHex = 200;

std::string hex_of(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string text_of_hex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(256, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

#ifndef _WIN32
// A stop by SIGINT or SIGTERM while a draft is being written removes the
// scratch folder being written before the process ends as the signal says.
// The handler may only make system calls: the folder's path is kept in a
// fixed buffer, and the removal reads and unlinks with file descriptors.
char g_scratch[4096];
volatile sig_atomic_t g_scratch_set = 0;

// Removes the entries of the open folder `dir` (closed here), depth first.
// The listing is read with the getdents64 system call into a buffer on the
// stack: opendir and readdir allocate, and the handler may have interrupted
// the allocator itself (a deadlock, seen under AddressSanitizer).
struct DirEntry64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

void remove_entries(int dir, int depth) {
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const DirEntry64*>(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (unlinkat(dir, name, 0) == 0) continue;
            if (depth < 16) {
                const int sub = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
                if (sub >= 0) remove_entries(sub, depth + 1);
            }
            unlinkat(dir, name, AT_REMOVEDIR);
        }
    }
    close(dir);
}

extern "C" void remove_scratch_and_stop(int sig) {
    if (g_scratch_set) {
        int dir = open(g_scratch, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (dir >= 0) remove_entries(dir, 0);
        rmdir(g_scratch);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Arms the removal for `scratch` (disarmed with an empty path). The handlers
// are installed once, and only where the program left the default action.
void arm_scratch_removal(const fs::path& scratch) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction now {};
            if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = remove_scratch_and_stop;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    });
    g_scratch_set = 0;
    const std::string path = scratch.string();
    if (path.empty() || path.size() >= sizeof g_scratch) return;
    std::memcpy(g_scratch, path.c_str(), path.size() + 1);
    g_scratch_set = 1;
}
#else
void arm_scratch_removal(const fs::path&) {}
#endif

// Keeps the removal armed while a scratch folder exists.
struct ArmedScratch {
    explicit ArmedScratch(const fs::path& scratch) { arm_scratch_removal(scratch); }
    ~ArmedScratch() { arm_scratch_removal({}); }
};

}  // namespace

PreparedDraft prepare_draft_folder(const fs::path& drafts, const std::string& name, bool replace,
                                   const std::string& tool, const DraftWriter& write) {
    DraftFolder folder(drafts);
    const fs::path target = folder.draft_path(name);  // refuses names that reach elsewhere
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (exists && !replace)
        throw FileExistsError("the draft " + name + " exists in " + path_to_utf8(drafts) +
                              " (give --replace to replace it)");
    if (exists && !fs::is_directory(fs::symlink_status(target, ec)))
        throw FileExistsError(path_to_utf8(target) + " is not a draft folder; not replaced");

    const std::string pid = std::to_string(current_process_id());
    const std::string scratch_name = ".kestrum-" + tool + "-" + pid + "-" + new_uuid_hex();
    const fs::path scratch = folder.draft_path(scratch_name);
    ArmedScratch armed(fs::absolute(scratch));
    try {
        fs::create_directory(scratch);
        std::ofstream(scratch / kMarker, std::ios::binary) << scratch_name;
        write(scratch);
    } catch (...) {
        fs::remove_all(scratch, ec);
        throw;
    }
    return {drafts, name, replace, scratch, target};
}

void discard_prepared_draft(const PreparedDraft& prepared) {
    std::error_code ignored;
    fs::remove_all(prepared.scratch, ignored);
}

fs::path put_draft_in_place(const PreparedDraft& prepared) {
    const fs::path& scratch = prepared.scratch;
    const fs::path& target = prepared.target;
    const std::string& name = prepared.name;
    DraftFolder folder(prepared.drafts);
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(target, ec));
    if (exists && !prepared.replace) {
        discard_prepared_draft(prepared);
        throw FileExistsError("the draft " + name + " exists in " + path_to_utf8(prepared.drafts) +
                              " (give --replace to replace it)");
    }
    fs::remove(scratch / kMarker, ec);
    if (!exists) {
        fs::rename(scratch, target, ec);
        if (ec) {
            discard_prepared_draft(prepared);
            throw Error("cannot put the draft in place at " + path_to_utf8(target) + ": " +
                        ec.message());
        }
        return target;
    }
    // Replacing: the old draft steps aside and comes back if the new one
    // cannot take its place. Its hidden name says which draft it was, so that
    // a run killed in between can be undone by the next one.
    const std::string pid = std::to_string(current_process_id());
    const std::string hex = hex_of(name);
    const fs::path aside = folder.draft_path(
        ".kestrum-old-" + pid + "-" + (hex.size() <= kMaxAsideHex ? hex : "x" + new_uuid_hex()));
    fs::rename(target, aside, ec);
    if (ec) {
        discard_prepared_draft(prepared);
        throw Error("cannot move the old draft " + path_to_utf8(target) +
                    " aside: " + ec.message());
    }
    fs::rename(scratch, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(aside, target, ignored);
        discard_prepared_draft(prepared);
        throw Error("cannot put the draft in place at " + path_to_utf8(target) + ": " +
                    ec.message() + " (the old draft is back)");
    }
    fs::remove_all(aside, ec);
    return target;
}

fs::path place_draft_folder(const fs::path& drafts, const std::string& name, bool replace,
                            const std::string& tool, const DraftWriter& write) {
    return put_draft_in_place(prepare_draft_folder(drafts, name, replace, tool, write));
}

void sync_file_system(const fs::path& folder) {
#ifdef __linux__
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
#else
    (void)folder;
#endif
}

void sync_folder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)folder;
#endif
}

std::vector<std::string> clear_interrupted_placements(const fs::path& drafts) {
    static const std::regex scratch_form(R"(\.kestrum-(build|fill)-([0-9]{1,10})-[0-9a-f]{32})");
    static const std::regex aside_form(R"(\.kestrum-old-([0-9]{1,10})-((?:[0-9a-f]{2})+))");
    std::vector<std::string> done;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(drafts, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const std::string name = path_to_utf8(entry.filename());
        std::smatch m;
        std::error_code e;
        if (!fs::is_directory(fs::symlink_status(entry, e))) continue;
        if (std::regex_match(name, m, scratch_form)) {
            if (!process_text_is_gone(m[2].str()) || read_small_file(entry / kMarker) != name)
                continue;
            fs::remove_all(entry, e);
            if (!e) done.push_back("removed " + name + ", left by an interrupted " + m[1].str());
        } else if (std::regex_match(name, m, aside_form)) {
            if (!process_text_is_gone(m[1].str())) continue;
            const std::string draft = text_of_hex(m[2].str());
            fs::path target;
            try {
                target = DraftFolder(drafts).draft_path(draft);
            } catch (const Error&) {
                continue;  // not a name a placement would have made
            }
            if (fs::exists(fs::symlink_status(target, e))) {
                // The replacement stood; only the removal of the old draft was missing.
                fs::remove_all(entry, e);
                if (!e) done.push_back("removed " + name + ", the replaced draft " + draft);
            } else {
                fs::rename(entry, target, e);
                if (!e) done.push_back("put the draft " + draft + " back from " + name);
            }
        }
    }
    return done;
}

}  // namespace kestrum::cli
