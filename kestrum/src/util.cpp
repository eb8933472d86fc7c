// Helpers of the draft document.
#include "kestrum/util.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"

#if defined(__GNUG__) || defined(__clang__)
#include <cxxabi.h>
#endif
#ifdef _WIN32
#include <io.h>
#else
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
            if (i >= text.size()) break;
            int64_t result = 0;
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (c < '0' || c > '9') {
                    throw ValueError("field '" + std::string(key) + "' is not a whole number: '" +
                                     text + "'");
                }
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

std::string path_to_utf8(const fs::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path utf8_to_path(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

namespace {

void default_write(std::FILE* file, const char* data, size_t count) {
    if (count && std::fwrite(data, 1, count, file) != count) {
        throw Error(std::string("write failed: ") + std::strerror(errno));
    }
}

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

}  // namespace

void write_file_atomically(const fs::path& path, std::string_view data, bool crlf,
                           const ChunkWriter& writer) {
    const ChunkWriter& write = writer ? writer : ChunkWriter(default_write);
    fs::path target = path;
    fs::path folder = target.parent_path();
    fs::path temp = (folder.empty() ? fs::path(".") : folder) /
                    utf8_to_path("." + path_to_utf8(target.filename()) + "." +
                                 new_uuid_hex().substr(0, 12) + ".tmp");
    try {
#ifdef _WIN32
        std::unique_ptr<std::FILE, FileCloser> file(_wfopen(temp.c_str(), L"wb"));
#else
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temp.c_str(), "wb"));
#endif
        if (!file) {
            throw Error("cannot create '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
        constexpr size_t kBlock = size_t{1} << 20;
        if (!crlf) {
            for (size_t at = 0; at < data.size(); at += kBlock) {
                write(file.get(), data.data() + at, std::min(kBlock, data.size() - at));
            }
        } else {
            std::string block;
            block.reserve(kBlock + kBlock / 8);
            for (char c : data) {
                if (c == '\n') block.push_back('\r');
                block.push_back(c);
                if (block.size() >= kBlock) {
                    write(file.get(), block.data(), block.size());
                    block.clear();
                }
            }
            write(file.get(), block.data(), block.size());
        }
        if (std::fflush(file.get()) != 0) {
            throw Error("cannot write '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
#ifdef _WIN32
        _commit(_fileno(file.get()));
#else
        ::fsync(fileno(file.get()));
#endif
        std::FILE* raw = file.release();
        if (std::fclose(raw) != 0) {
            throw Error("cannot write '" + path_to_utf8(temp) + "': " + std::strerror(errno));
        }
        std::error_code ec;
        fs::rename(temp, target, ec);
        if (ec) {
            throw Error("cannot replace '" + path_to_utf8(target) + "': " + ec.message());
        }
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
}

}  // namespace kestrum
