// Reading draft content files.
#include "kestrum/draft_content_loader.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"

namespace kestrum {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    // In C++20 u8string yields char8_t, which does not convert to std::string, so the bytes are
    // copied over one by one.
    return std::string(u8.begin(), u8.end());
}

[[noreturn]] void throw_too_deep(const std::string& path) {
    throw DraftContentLoadFailed("草稿内容 '" + path + "' 嵌套超过 " +
                                 std::to_string(kMaxContentDepth) + " 层");
}

bool has_bom(const std::string& bytes) {
    // The casts matter where char is signed: there the byte 0xEF would compare as -17 and never
    // match.
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
           static_cast<unsigned char>(bytes[1]) == 0xBB &&
           static_cast<unsigned char>(bytes[2]) == 0xBF;
}

// Parses a JSON text strictly (no byte-order mark). Raises ValueError for
// text that is not JSON or starts with a byte-order mark. Text nested too
// deeply is refused with DraftContentLoadFailed before parsing.
json parse_strict(const std::string& text, const std::string& path) {
    if (has_bom(text)) throw ValueError("text starts with a byte-order mark");
    try {
        return parse_json_text(text);
    } catch (const JsonTooDeep&) {
        // Turned into DraftContentLoadFailed so that parse_draft_content passes it on instead of
        // trying the fallback loader.
        throw_too_deep(path);
    }
}

// Gives Python type names for the wrong-type message, which itself speaks of str and dict.
std::string python_type_name(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "NoneType";
        case json::value_t::boolean:
            return "bool";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "int";
        case json::value_t::number_float:
            return "float";
        case json::value_t::string:
            return "str";
        case json::value_t::array:
            return "list";
        case json::value_t::object:
            return "dict";
        case json::value_t::binary:
            return "bytes";
        default:
            return "NoneType";
    }
}

}  // namespace

// Returns the file's whole content unchanged, byte-order mark and line ends included. A missing
// file raises FileNotFoundError; the other failures raise Error.
std::string read_file_bytes(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);  // follows symbolic links
    if (!fs::exists(status)) {
        throw FileNotFoundError("No such file or directory: '" + path_text(path) + "'");
    }
    if (fs::is_directory(status)) {
        throw Error("Is a directory: '" + path_text(path) + "'");
    }
    // A FIFO would block the read for ever, a device such as /dev/zero would
    // never end: only regular files are read.
    if (!fs::is_regular_file(status)) {
        throw Error("Not a regular file: '" + path_text(path) + "'");
    }
#ifdef _WIN32
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open '" + path_text(path) + "': " + std::strerror(errno));
    std::string bytes;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0, std::ios::beg);
        in.read(bytes.data(), size);
        // Fewer bytes than the measured size may arrive, for instance when the file shrank
        // meanwhile; the unfilled tail is cut off.
        if (in.gcount() != size) bytes.resize(static_cast<size_t>(in.gcount()));
    } else {
        // Reached when the size is zero or tellg failed with -1. The error state is cleared first,
        // since a stream in a failed state would read nothing.
        in.clear();
        in.seekg(0, std::ios::beg);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) throw Error("Cannot read '" + path_text(path) + "'");
    return bytes;
#else
    // Opened without blocking and checked again on the open file, so that a
    // FIFO put in the file's place after the check above cannot block either.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        int err = errno;
        // The file can vanish between the status check and the open; the caller then gets the same
        // exception as for a file that was never there.
        if (err == ENOENT) {
            throw FileNotFoundError("No such file or directory: '" + path_text(path) + "'");
        }
        throw Error("Cannot open '" + path_text(path) + "': " + std::strerror(err));
    }
    // Closes the descriptor on every way out, including the throws below, so it is set up directly
    // after the open succeeds.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        throw Error("Cannot read '" + path_text(path) + "': " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) throw Error("Not a regular file: '" + path_text(path) + "'");
    int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was needed for the open alone; the reads below go back to ordinary
    // blocking.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Read straight into the text, growing it should the file grow meanwhile.
    std::string bytes(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
    // The buffer is one byte larger than the reported size, so the end can be noticed without
    // growing: 100 bytes get a buffer of 101, the first read may take 100, and the next finds one
    // free byte and returns 0.
    size_t used = 0;
    while (true) {
        // A read into zero free bytes would return 0 and look like the end of the file. The extra
        // byte also means the size is never 0, so doubling does make room.
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            throw Error("Cannot read '" + path_text(path) + "': " + std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    return bytes;
#endif
}

// Tries the bytes as plain JSON first and calls the fallback loader only when that fails. Failures
// leave as DraftContentLoadFailed, carrying the underlying exception where there is one.
json parse_draft_content(const std::string& bytes, const std::string& path,
                         const FallbackLoader& fallback_loader) {
    std::exception_ptr parse_failure;
    try {
        return parse_strict(bytes, path);
    } catch (const DraftContentLoadFailed&) {
        // Content nested too deeply ends here; the fallback is not asked, as the limit would hold
        // for its result too.
        throw;
    } catch (...) {
        // Kept so that, with no fallback loader, the error can still carry the reason the plain
        // parse failed.
        parse_failure = std::current_exception();
    }
    if (!fallback_loader) {
        throw DraftContentLoadFailed(
            "草稿内容 '" + path +
                "' 不是合法的明文 JSON；如需读取本机特殊格式草稿，请通过 DraftFolder(..., "
                "fallback_loader=...) 提供后备读取器",
            parse_failure);
    }
    FallbackResult result;
    try {
        // The loader gets the original bytes, not a partly parsed form. Whatever it throws is
        // wrapped below with the path added.
        result = fallback_loader(bytes);
    } catch (...) {
        throw DraftContentLoadFailed("fallback_loader 处理草稿内容 '" + path + "' 时失败",
                                     std::current_exception());
    }
    auto wrong_type = [&](const std::string& type) {
        return DraftContentLoadFailed("fallback_loader 为草稿内容 '" + path + "' 返回了错误类型 '" +
                                      type + "'；仅支持 str 或 dict");
    };
    auto parse_text = [&](const std::string& text) {
        try {
            return parse_strict(text, path);
        } catch (const DraftContentLoadFailed&) {
            // The too-deep error already has its own message and would otherwise be reported as
            // invalid JSON by the next handler.
            throw;
        } catch (...) {
            throw DraftContentLoadFailed(
                "fallback_loader 为草稿内容 '" + path + "' 返回的字符串不是合法 JSON",
                std::current_exception());
        }
    };
    if (auto* text = std::get_if<std::string>(&result)) return parse_text(*text);
    if (auto* value = std::get_if<json>(&result)) {
        // A JSON value that is a string is taken as JSON text and parsed, just like a plain string
        // result.
        if (value->is_string()) return parse_text(value->get_ref<const std::string&>());
        // Objects alone pass as ready values; an array, for example, is refused as 'list'.
        if (!value->is_object()) throw wrong_type(python_type_name(*value));
        // A ready-made object never went through parse_strict, so the depth limit has to be
        // applied here.
        if (json_value_depth(*value, kMaxContentDepth) > kMaxContentDepth) throw_too_deep(path);
        // The explicit move is needed to avoid copying the whole tree, since *value lives inside
        // result and is not moved automatically on return.
        return std::move(*value);
    }
    throw wrong_type("bytes");
}

json load_draft_content(const fs::path& path, const FallbackLoader& fallback_loader) {
    std::string bytes = read_file_bytes(path);
    // The path is passed on as text for error messages; the parsing itself works on the bytes
    // already read.
    return parse_draft_content(bytes, path_text(path), fallback_loader);
}

}  // namespace kestrum
