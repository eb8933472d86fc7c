// Text at the Windows API boundary: UTF-8 inside the toolkit, UTF-16 for the
// API; error texts of the system; command lines that programs split back into
// exactly the arguments they were given.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum::automation::win {

// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code (GetLastError, an HRESULT), trimmed,
// followed by the code itself, e.g. "Access is denied. (error 5)".
std::string error_text(std::uint32_t code);
// The same for the calling thread's last error.
std::string last_error_text();

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Console programs write in the OEM code page (GetOEMCP). Output that is not
// well-formed UTF-8 already is read in that code page and returned as UTF-8;
// UTF-8 (and so plain ASCII) is returned unchanged.
std::string console_output_to_utf8(std::string bytes, unsigned code_page);

// One argument quoted so that CommandLineToArgvW and the C runtime of the
// started program read it back unchanged (spaces, tabs, quotes, backslashes
// before quotes, empty arguments).
std::wstring quote_argument(std::wstring_view argument);
// A whole command line: the program followed by its arguments, each quoted.
std::wstring command_line(std::wstring_view program, const std::vector<std::string>& arguments);

}  // namespace kestrum::automation::win

#endif  // _WIN32
