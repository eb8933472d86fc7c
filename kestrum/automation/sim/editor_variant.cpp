// Editor variants: an updated editor's renamed texts and nested controls,
// read from a file.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kestrum/automation/editor_profile.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/util.hpp"

namespace kestrum::automation::sim {

namespace fs = std::filesystem;

// Renames apply in list order, each to the result of the ones before: with A to B followed by B to
// C, the text "A" ends as "C".
std::string apply_renames(const EditorVariant& variant, std::string text) {
    for (const auto& [from, to] : variant.renames) {
        // An empty text is found at every position, so with a non-empty replacement the loop below
        // would never end.
        if (from.empty()) continue;
        // The search goes on behind the inserted text, so a replacement that contains its own
        // source still ends: "a" to "aa" turns "aba" into "aabaa".
        for (std::size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    }
    return text;
}

// Reads and checks the whole file before returning, so a caller gets either a complete variant or
// an exception naming the file. The ordered JSON type keeps the members in file order, which
// matters because renames and retype prefixes are applied in that order.
EditorVariant load_editor_variant(const fs::path& file) {
    using Json = nlohmann::ordered_json;
    const std::string where = path_to_utf8(file);
    std::string text;
    try {
        text = read_file_bytes(file);  // refuses what is not a regular file
    } catch (const FileNotFoundError& e) {
        // A missing file keeps its own exception type, so callers can tell it from a file that is
        // there but unusable, which becomes a ValueError.
        throw FileNotFoundError(
            fmt::format("editor variant {}: cannot be read ({})", where, e.what()));
    } catch (const Error& e) {
        throw ValueError(fmt::format("editor variant {}: cannot be read ({})", where, e.what()));
    }

    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The parser counts bytes from 1 while the lookup takes an offset from 0: byte 5 becomes
        // offset 4. A count of 0 stays at 0 instead of wrapping round.
        const auto line = text_line_column(text, e.byte > 0 ? e.byte - 1 : 0).first;
        throw ValueError(
            fmt::format("editor variant {}: not JSON (line {}): {}", where, line, e.what()));
    }
    // Throws and never returns normally, so the code after each check may rely on the type it has
    // just tested.
    auto refuse = [&](const std::string& what) {
        throw ValueError(fmt::format("editor variant {}: {}", where, what));
    };
    if (!json.is_object()) refuse("not a JSON object");

    EditorVariant variant;
    for (const auto& [key, value] : json.items()) {
        if (key == "version") {
            if (!value.is_string()) refuse("\"version\" must be a text");
            variant.version = value.get<std::string>();
        } else if (key == "rename") {
            if (!value.is_object()) refuse("\"rename\" must be an object of texts");
            for (const auto& [from, to] : value.items()) {
                if (from.empty()) refuse("\"rename\" has an empty text to rename");
                if (!to.is_string())
                    refuse(fmt::format("\"rename\" member \"{}\" must be a text", from));
                variant.renames.emplace_back(from, to.get<std::string>());
            }
        } else if (key == "nest") {
            if (!value.is_array()) refuse("\"nest\" must be a list of class names");
            for (std::size_t i = 0; i < value.size(); ++i) {
                // Items are counted from 1 in the message, so the first entry of the list is item
                // 1.
                if (!value[i].is_string() || value[i].get<std::string>().empty())
                    refuse(fmt::format("\"nest\" item {} must be a class name", i + 1));
                variant.nest.insert(value[i].get<std::string>());
            }
        } else if (key == "retype") {
            if (!value.is_object()) refuse("\"retype\" must be an object of control types");
            for (const auto& [prefix, type] : value.items()) {
                if (prefix.empty()) refuse("\"retype\" has an empty description to retype");
                // A value that is not a text takes the same path as an unknown type name, so both
                // end in the message listing the accepted names.
                const auto known = type.is_string()
                                       ? control_type_from_name(type.get<std::string>())
                                       : std::nullopt;
                if (!known) {
                    refuse(fmt::format(
                        "\"retype\" member \"{}\" must be a control type (Window, Pane, Group, "
                        "Text, Button, Edit, List, ListItem)",
                        prefix));
                }
                variant.retype.emplace_back(prefix, *known);
            }
        } else {
            // Unknown members are refused so that a misspelt key does not pass as a variant that
            // changes nothing.
            refuse(
                fmt::format("unknown member \"{}\" (known: version, rename, nest, retype)", key));
        }
    }
    return variant;
}

}  // namespace kestrum::automation::sim
