// A draft's text as `ScriptFile::dump` puts it in a file: each line ended by the
// system's line end (CR LF on Windows, LF elsewhere).
#pragma once

#include <string>

namespace test_support {

inline std::string with_system_line_ends(const std::string& text) {
#ifdef _WIN32
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

}  // namespace test_support
