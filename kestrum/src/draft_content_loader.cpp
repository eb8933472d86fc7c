// Reading draft content files.
#include "kestrum/draft_content_loader.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "kestrum/exceptions.hpp"

namespace kestrum {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string path_text(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

// Deepest nesting of arrays and objects in a JSON text, stopping early once it
// passes `limit`. Brackets inside strings do not count.
int text_depth(const std::string& text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    for (size_t i = 0, n = text.size(); i < n; ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit) return deepest;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Deepest nesting of a value, stopping once it passes `limit` (so the
// recursion is bounded).
int value_depth(const json& value, int limit, int depth = 0) {
    if (!value.is_structured()) return depth;
    if (depth + 1 > limit) return depth + 1;
    int deepest = depth + 1;
    for (const auto& item : value) {
        int d = value_depth(item, limit, depth + 1);
        if (d > deepest) deepest = d;
        if (deepest > limit) break;
    }
    return deepest;
}

[[noreturn]] void throw_too_deep(const std::string& path) {
    throw DraftContentLoadFailed("草稿内容 '" + path + "' 嵌套超过 " +
                                 std::to_string(kMaxContentDepth) + " 层");
}

bool has_bom(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
           static_cast<unsigned char>(bytes[1]) == 0xBB &&
           static_cast<unsigned char>(bytes[2]) == 0xBF;
}

// Parses a JSON text strictly (no byte-order mark). Raises the parser's error,
// or std::invalid_argument for a byte-order mark. Text nested too deeply is
// refused with DraftContentLoadFailed before parsing.
json parse_strict(const std::string& text, const std::string& path) {
    if (has_bom(text)) throw std::invalid_argument("text starts with a byte-order mark");
    if (text_depth(text, kMaxContentDepth) > kMaxContentDepth) throw_too_deep(path);
    return json::parse(text);
}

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

std::string read_file_bytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        throw FileNotFoundError("No such file or directory: '" + path_text(path) + "'");
    }
    if (fs::is_directory(path, ec)) {
        throw Error("Is a directory: '" + path_text(path) + "'");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot open '" + path_text(path) + "': " + std::strerror(errno));
    std::string bytes;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size > 0) {
        bytes.resize(static_cast<size_t>(size));
        in.seekg(0, std::ios::beg);
        in.read(bytes.data(), size);
        if (in.gcount() != size) bytes.resize(static_cast<size_t>(in.gcount()));
    } else {
        in.clear();
        in.seekg(0, std::ios::beg);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (in.bad()) throw Error("Cannot read '" + path_text(path) + "'");
    return bytes;
}

json parse_draft_content(const std::string& bytes, const std::string& path,
                         const FallbackLoader& fallback_loader) {
    std::exception_ptr parse_failure;
    try {
        return parse_strict(bytes, path);
    } catch (const DraftContentLoadFailed&) {
        throw;
    } catch (...) {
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
            throw;
        } catch (...) {
            throw DraftContentLoadFailed(
                "fallback_loader 为草稿内容 '" + path + "' 返回的字符串不是合法 JSON",
                std::current_exception());
        }
    };
    if (auto* text = std::get_if<std::string>(&result)) return parse_text(*text);
    if (auto* value = std::get_if<json>(&result)) {
        if (value->is_string()) return parse_text(value->get_ref<const std::string&>());
        if (!value->is_object()) throw wrong_type(python_type_name(*value));
        if (value_depth(*value, kMaxContentDepth) > kMaxContentDepth) throw_too_deep(path);
        return std::move(*value);
    }
    throw wrong_type("bytes");
}

json load_draft_content(const fs::path& path, const FallbackLoader& fallback_loader) {
    std::string bytes = read_file_bytes(path);
    return parse_draft_content(bytes, path_text(path), fallback_loader);
}

}  // namespace kestrum
