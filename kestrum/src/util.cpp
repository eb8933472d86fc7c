// Helpers of the draft document.
#include "kestrum/util.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"

#if defined(__GNUG__) || defined(__clang__)
#include <cxxabi.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestrum {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string class_name(const std::type_info& type) {
    std::string name = type.name();
#if defined(__GNUG__) || defined(__clang__)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    if (status == 0 && demangled) name = demangled.get();
#endif
    for (std::string_view prefix : {"class ", "struct "}) {
        if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
    }
    // Drop namespaces (but not those inside template arguments).
    size_t angle = name.find('<');
    // The search runs backwards from the first '<'. In "kestrum::Box<std::string>" that is at 12,
    // so the "::" at 7 is found, not the one inside the brackets, and erasing 9 characters leaves
    // "Box<std::string>".
    size_t colon = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    if (colon != std::string::npos) name.erase(0, colon + 2);
    return name;
}

const json& json_member(const json& object, std::string_view key) {
    if (!object.is_object()) {
        throw TypeError("expected a JSON object holding '" + std::string(key) + "', got " +
                        std::string(object.type_name()));
    }
    auto it = object.find(key);
    if (it == object.end()) throw KeyError("'" + std::string(key) + "'");
    return *it;
}

// Accepts integers, floats cut towards zero, booleans as 0 or 1, and text made of an optional sign
// and digits, without the blanks that parse_integer in time_util.cpp allows. Null, arrays and
// objects are a TypeError; unreadable text and numbers out of range are a ValueError.
int64_t json_to_int(const json& value, std::string_view key) {
    switch (value.type()) {
        case json::value_t::number_integer:
            return value.get<int64_t>();
        case json::value_t::number_unsigned: {
            auto u = value.get<uint64_t>();
            if (u > static_cast<uint64_t>(INT64_MAX)) {
                throw ValueError("field '" + std::string(key) + "' is out of range");
            }
            return static_cast<int64_t>(u);
        }
        case json::value_t::number_float: {
            double d = std::trunc(value.get<double>());
            // The bound is 2^63 as a double. It lies one above INT64_MAX, so it is refused with
            // >=, while -2^63 itself fits.
            if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18) {
                throw ValueError("field '" + std::string(key) + "' is out of range");
            }
            return static_cast<int64_t>(d);
        }
        case json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            size_t i = 0;
            bool negative = false;
            if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
                negative = text[0] == '-';
                i = 1;
            }
            // Text that is empty or just a sign leaves the switch for the throw at the end, which
            // can read value as a string because no other case breaks out.
            if (i >= text.size()) break;
            int64_t result = 0;
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (c < '0' || c > '9') {
                    throw ValueError("field '" + std::string(key) + "' is not a whole number: '" +
                                     text + "'");
                }
                // Tests before multiplying that result * 10 plus the digit still fits. With result
                // at 922337203685477580, a digit 7 gives the limit 922337203685477580 and passes;
                // an 8 gives 922337203685477579 and is refused.
                if (result > (INT64_MAX - (c - '0')) / 10) {
                    throw ValueError("field '" + std::string(key) + "' is out of range");
                }
                result = result * 10 + (c - '0');
            }
            return negative ? -result : result;
        }
        default:
            throw TypeError("field '" + std::string(key) + "' must be a number, got " +
                            std::string(value.type_name()));
    }
    throw ValueError("field '" + std::string(key) + "' is not a whole number: '" +
                     value.get<std::string>() + "'");
}

// Null, false, zero and empty text, arrays or objects count as false. A NaN counts as true, since
// it differs from 0.0, and so does text such as "0" or "false".
bool json_truth(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return false;
        case json::value_t::boolean:
            return value.get<bool>();
        case json::value_t::number_integer:
            return value.get<int64_t>() != 0;
        case json::value_t::number_unsigned:
            return value.get<uint64_t>() != 0;
        case json::value_t::number_float:
            return value.get<double>() != 0.0;
        case json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

std::string json_to_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    return dump_compact_json(value);
}

double json_to_float(const json& value, std::string_view key) {
    switch (value.type()) {
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return value.get<double>();
        case json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        default:
            throw TypeError("field '" + std::string(key) + "' must be a number, got " +
                            std::string(value.type_name()));
    }
}

// Has to be called from within a catch handler: the bare throw raises the exception being handled,
// and with none active it ends the program. The matching handler throws the same listed type
// again, with context put in front and the original attached. Exceptions that match none of the
// handlers pass through unchanged.
void rethrow_with_context(const std::string& context) {
    try {
        throw;
    } catch (const KeyError& e) {
        throw KeyError(context + e.what(), std::current_exception());
    } catch (const TypeError& e) {
        throw TypeError(context + e.what(), std::current_exception());
    } catch (const NameError& e) {
        throw NameError(context + e.what(), std::current_exception());
    } catch (const IndexError& e) {
        throw IndexError(context + e.what(), std::current_exception());
    } catch (const ValueError& e) {
        throw ValueError(context + e.what(), std::current_exception());
    } catch (const Error& e) {
        throw Error(context + e.what(), std::current_exception());
    }
}

namespace detail {

void throw_unsupported_parameter(const std::string& type_name) {
    throw ValueError("Unsupported parameter type: " + type_name);
}

}  // namespace detail

namespace {

// The code points of UTF-8 text, ASCII letters lower-cased; a byte that
// starts no valid sequence stands for itself.
std::vector<char32_t> folded_code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the length: 0 for one byte, 110 for two, 1110 for three,
        // 11110 for four. A continuation byte or other pattern gets 0 and so counts as invalid.
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3
                                        : (lead >> 3) == 30 ? 4 : 0;
        char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F)
                                          : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 2) valid = false;
            // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes 3 * 64 + 41 =
            // 233, which is U+00E9.
            cp = (cp << 6) | (next & 0x3F);
        }
        if (!valid) {
            cp = lead;
            length = 1;
        }
        if (cp >= U'A' && cp <= U'Z') cp += U'a' - U'A';
        out.push_back(cp);
        i += length;
    }
    return out;
}

}  // namespace

// Levenshtein distance in code points, ignoring ASCII case, with one row instead of a full table.
// After round i, row[j] is the cost of turning the first i points of a into the first j of b. For
// "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
size_t text_distance(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = folded_code_points(a_text);
    const std::vector<char32_t> b = folded_code_points(b_text);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as it is the diagonal value for the next column.
            const size_t up = row[j];
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Length of the longest series of code points found in both texts in the same order, gaps allowed:
// "abc" and "axc" give 2. row[0] stays 0, as an empty prefix shares nothing.
size_t common_subsequence(std::string_view a_text, std::string_view b_text) {
    const std::vector<char32_t> a = folded_code_points(a_text);
    const std::vector<char32_t> b = folded_code_points(b_text);
    std::vector<size_t> row(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = 0;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = a[i - 1] == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::pair<size_t, size_t> text_line_column(std::string_view text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < std::min(offset, text.size()); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

std::string path_to_utf8(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// The char8_t string tells fs::path that the bytes are UTF-8; from plain chars Windows would read
// them in its own code page.
fs::path utf8_to_path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

#ifdef _WIN32
unsigned long current_process_id() {
    return GetCurrentProcessId();
}
bool process_is_running(unsigned long pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    // Access denied means that the process exists but may not be opened, so it counts as running.
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}
#else
unsigned long current_process_id() {
    return static_cast<unsigned long>(::getpid());
}
bool process_is_running(unsigned long pid) {
    // kill gives 0 and negative numbers a meaning of their own, so 0 and values that would not fit
    // in pid_t are kept out.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // Signal 0 runs the checks without sending a signal. EPERM means that the process exists but
    // may not be signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
#endif

// False for text that is not a process number, so true means a well-formed number with no such
// process running. The limit of ten digits keeps stoull in range and still admits the largest
// 32-bit number, 4294967295.
bool process_text_is_gone(std::string_view pid_text) {
    if (pid_text.empty() || pid_text.size() > 10 ||
        !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long long pid = std::stoull(std::string(pid_text));
    if (pid > std::numeric_limits<std::uint32_t>::max()) return false;
    return pid != current_process_id() && !process_is_running(static_cast<unsigned long>(pid));
}

namespace {

void default_write(std::FILE* file, const char* data, size_t count) {
    if (count && std::fwrite(data, 1, count, file) != count) {
        throw Error(std::string("write failed: ") + std::strerror(errno));
    }
}

// Ignores the result of fclose, which suits clean-up after an error; the successful path in
// write_file_atomically closes the file itself and checks.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};


// Temporary files this process is writing now, so that a save of the same
// target on another thread does not take them for left-overs.
std::mutex& open_temps_mutex() {
    static std::mutex m;
    return m;
}
std::set<fs::path>& open_temps() {
    static std::set<fs::path> temps;
    return temps;
}

// The temporary file of a save of `target`: hidden, beside it, naming the
// process that writes it: ".{name}.{pid}-{12 hex digits}.tmp".
fs::path temp_path_for(const fs::path& target) {
    fs::path folder = target.parent_path();
    // Beside the target, so that the final rename does not have to move data between file systems.
    return (folder.empty() ? fs::path(".") : folder) /
           utf8_to_path("." + path_to_utf8(target.filename()) + "." +
                        std::to_string(current_process_id()) + "-" +
                        new_uuid_hex().substr(0, 12) + ".tmp");
}

// Upper-case digits do not count, and an empty text passes, so callers check the length as well.
bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Whether `name` is the name of a temporary file of a save of the file
// named `target_name` whose writer is gone: the writing process has ended
// (or the name is of the older form that named no process), or it is this
// process and no save here is writing it.
bool is_stale_temp(const std::string& name, const std::string& target_name,
                   const fs::path& path) {
    const std::string prefix = "." + target_name + ".";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    std::string_view middle(name);
    // For the target "a.json", the name ".a.json.4711-0123456789ab.tmp" leaves
    // "4711-0123456789ab", which splits into process 4711 and 12 hex digits.
    middle = middle.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    size_t dash = middle.find('-');
    if (dash == std::string_view::npos) return middle.size() == 12 && all_hex(middle);
    std::string_view pid_text = middle.substr(0, dash);
    std::string_view hex = middle.substr(dash + 1);
    if (hex.size() != 12 || !all_hex(hex) || pid_text.empty() || pid_text.size() > 10 ||
        !std::all_of(pid_text.begin(), pid_text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    unsigned long pid = std::stoul(std::string(pid_text));
    // The file may belong to a save on another thread, or to an ended process that had the same
    // number; the set of open temporary files tells the two apart.
    if (pid == current_process_id()) {
        std::lock_guard guard(open_temps_mutex());
        return open_temps().count(path) == 0;
    }
    return !process_is_running(pid);
}

// Removes the temporary files that saves of `target` left behind when they
// were killed part-way (each can be as large as the file itself). Only
// regular files of exactly that name form are touched.
void remove_stale_temps(const fs::path& target) {
    fs::path folder = target.parent_path();
    // Spelled as in temp_path_for, so that the paths found here can equal those in open_temps.
    if (folder.empty()) folder = ".";
    const std::string target_name = path_to_utf8(target.filename());
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        // is_regular_file follows links, so links need a test of their own.
        if (!it->is_regular_file(kind) || it->is_symlink(kind)) continue;
        if (!is_stale_temp(path_to_utf8(it->path().filename()), target_name, it->path())) {
            continue;
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

// Passes pieces on to the file in blocks of about 1 MB, turning "\n" into
// "\r\n" when asked.
class BlockWriter {
  public:
    // Keeps a reference to write, which must live as long as this object. The spare eighth leaves
    // room for added '\r' characters.
    BlockWriter(std::FILE* file, bool crlf, const ChunkWriter& write)
        : file_(file), crlf_(crlf), write_(write) {
        block_.reserve(kBlock + kBlock / 8);
    }

    void add(std::string_view piece) {
        // Large pieces go straight to the writer without a copy, but only while nothing is
        // buffered, or they would overtake earlier text.
        if (!crlf_ && block_.empty() && piece.size() >= kBlock) {
            for (size_t at = 0; at < piece.size(); at += kBlock) {
                write_(file_, piece.data() + at, std::min(kBlock, piece.size() - at));
            }
            return;
        }
        for (size_t at = 0; at < piece.size();) {
            size_t room = kBlock > block_.size() ? kBlock - block_.size() : 0;
            std::string_view part = piece.substr(at, std::max<size_t>(room, 1));
            if (crlf_) {
                for (char c : part) {
                    if (c == '\n') block_.push_back('\r');
                    block_.push_back(c);
                }
            } else {
                block_.append(part);
            }
            at += part.size();
            if (block_.size() >= kBlock) flush();
        }
    }

    // Has to be called once more after the last add, as there is no destructor that writes out the
    // rest.
    void flush() {
        if (!block_.empty()) write_(file_, block_.data(), block_.size());
        block_.clear();
    }

  private:
    static constexpr size_t kBlock = size_t{1} << 20;
    std::FILE* file_;
    bool crlf_;
    const ChunkWriter& write_;
    std::string block_;
};

}  // namespace

// Follows links by hand, so the chain may end at a file that does not exist yet. The limit of
// forty hops turns a loop of links into an error.
fs::path resolve_save_target(const fs::path& path) {
    fs::path current = path;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        fs::file_status status = fs::symlink_status(current, ec);
        if (ec || !fs::is_symlink(status)) return current;
        fs::path link = fs::read_symlink(current, ec);
        if (ec) {
            throw Error("cannot read the link '" + path_to_utf8(current) + "': " + ec.message());
        }
        // A relative link counts from the folder of the link: "/a/b/link" holding "../c" leads to
        // "/a/b/../c".
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    throw Error("too many levels of symbolic links: '" + path_to_utf8(path) + "'");
}

void write_file_atomically(const fs::path& path, std::string_view data, bool crlf,
                           const ChunkWriter& writer) {
    write_file_atomically(
        path, [data](const ContentSink& sink) { sink(data); }, crlf, writer);
}

// Writes to a temporary file beside the target and renames it over the target as the last step, so
// a failure on the way leaves the old file in place. produce gets a sink that it may call many
// times; the pieces pass through BlockWriter to the chunk writer.
void write_file_atomically(const fs::path& path, const ContentProducer& produce, bool crlf,
                           const ChunkWriter& writer) {
    // Binds to a temporary that lives until the function returns, so the reference held by
    // BlockWriter stays valid.
    const ChunkWriter& write = writer ? writer : ChunkWriter(default_write);
    // Saving through a link replaces the file it leads to, not the link.
    const fs::path target = resolve_save_target(path);
    std::error_code ec;
    fs::file_status existing = fs::symlink_status(target, ec);
    const bool replacing = fs::exists(existing);
    if (replacing && !fs::is_regular_file(existing)) {
        throw Error("cannot replace '" + path_to_utf8(target) + "': not a regular file");
    }
    remove_stale_temps(target);
    const fs::path temp = temp_path_for(target);
    {
        // Registered before the file is created, so a sweep on another thread cannot come upon it
        // unregistered.
        std::lock_guard guard(open_temps_mutex());
        open_temps().insert(temp);
    }
    // Takes the entry out again on return and on exceptions, by which time the file has been
    // renamed or its removal tried.
    struct Forget {
        fs::path temp;
        ~Forget() {
            std::lock_guard guard(open_temps_mutex());
            open_temps().erase(temp);
        }
    } forget{temp};
    try {
#ifdef _WIN32
        std::unique_ptr<std::FILE, FileCloser> file(_wfopen(temp.c_str(), L"wb"));
        if (!file) {
            throw Error("cannot create '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
#else
        struct stat old_info {};
        const bool have_old = replacing && ::stat(target.c_str(), &old_info) == 0;
        // A new file gets the usual mode (less the umask); a replaced one
        // keeps its own, set before anything is written so that a private
        // file is never readable by others, not even while it is written.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        have_old ? 0600 : 0666);
        if (fd < 0) {
            throw Error("cannot create '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
        if (have_old) {
            if (old_info.st_uid != ::geteuid() || old_info.st_gid != ::getegid()) {
                // Only possible with the privilege to; otherwise the file
                // becomes the saver's, as any new file would.
                if (::fchown(fd, old_info.st_uid, old_info.st_gid) != 0 &&
                    ::fchown(fd, static_cast<uid_t>(-1), old_info.st_gid) != 0) {
                    // Neither owner nor group could be kept.
                }
            }
            // Set after the owner, because changing that can clear the set-user-ID and
            // set-group-ID bits. The mask drops the file type: 0100640 becomes 0640.
            if (::fchmod(fd, old_info.st_mode & 07777) != 0) {
                int err = errno;
                ::close(fd);
                throw Error("cannot set the mode of '" + path_to_utf8(temp) +
                            "': " + std::strerror(err));
            }
        }
        // On success the FILE owns fd and closes it; if fdopen fails, fd is still open and is
        // closed by hand.
        std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "wb"));
        if (!file) {
            int err = errno;
            ::close(fd);
            throw Error("cannot write '" + path_to_utf8(temp) + "': " + std::strerror(err));
        }
#endif
        BlockWriter blocks(file.get(), crlf, write);
        produce([&](std::string_view piece) { blocks.add(piece); });
        // The buffers are emptied in turn: the block to stdio, stdio to the system, the system to
        // disk. This comes before the rename, so that the new name does not lead to missing
        // content after a crash.
        blocks.flush();
        if (std::fflush(file.get()) != 0) {
            throw Error("cannot write '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
#ifdef _WIN32
        _commit(_fileno(file.get()));
#else
        ::fsync(fileno(file.get()));
#endif
        // Released first, so the deleter does not close it a second time. fclose can still report
        // a write error.
        std::FILE* raw = file.release();
        if (std::fclose(raw) != 0) {
            throw Error("cannot write '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
#ifdef _WIN32
        if (replacing) {
            std::error_code perms_ec;
            fs::permissions(temp, fs::status(target, perms_ec).permissions(), perms_ec);
        }
#endif
        fs::rename(temp, target, ec);
        if (ec) {
            throw Error("cannot replace '" + path_to_utf8(target) + "': " + ec.message());
        }
    } catch (...) {
        // The file is closed by now, as its owner went out of scope with the try block. The
        // separate error code keeps a failed removal from hiding the original exception.
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace kestrum
