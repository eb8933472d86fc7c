// UTF-8/UTF-16 conversion, system error texts and command-line quoting.
#ifdef _WIN32

#include "win_text.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

namespace kestrum::automation::win {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The length is passed explicitly, so zero characters inside the text survive and no
    // terminator is added to the result. Invalid bytes do not fail the call; they become
    // replacement characters.
    const int size = static_cast<int>(utf8.size());
    int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring result(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, result.data(), length);
    return result;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    // An empty result stands for a failed conversion as well as for an empty text; callers cannot
    // tell the two apart.
    if (length <= 0) return {};
    std::string result(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, result.data(), length, nullptr, nullptr);
    return result;
}

std::string error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; it has to be freed with LocalFree.
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer) text = narrow(std::wstring_view(buffer, length));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    char number[32];
    // Plain Windows codes are shown in decimal and larger ones, such as HRESULTs, in hexadecimal:
    // 5 gives "(error 5)", 0x80070005 gives "(error 0x80070005)".
    if (code > 0xFFFF)
        std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    else
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
    if (text.empty()) return std::string("error ") + number;
    return text + " (error " + number + ")";
}

std::string last_error_text() {
    // Call this right after the failing function, because any other system call in between may
    // replace the thread's last error.
    return error_text(::GetLastError());
}

bool is_valid_utf8(std::string_view bytes) {
    if (bytes.empty()) return true;
    // The flag makes the conversion fail with 0 at the first invalid sequence, and no output is
    // written since only the size is asked for.
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                 static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

std::string console_output_to_utf8(std::string bytes, unsigned code_page) {
    // UTF-8 is tried first because text in another code page rarely happens to be valid UTF-8,
    // while plain ASCII passes unchanged either way.
    if (is_valid_utf8(bytes)) return bytes;
    const int size = static_cast<int>(bytes.size());
    int length = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
    if (length <= 0) return bytes;  // an unknown code page: keep what we have
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), length);
    return narrow(wide);
}

std::wstring quote_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    // Backslashes count only before a quote: there they are doubled, and the
    // quote itself is escaped; the closing quote needs its preceding
    // backslashes doubled too.
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // One backslash before a quote becomes three: two stand for the backslash itself and
            // the third escapes the quote. So a\"b turns into "a\\\"b".
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring command_line(std::wstring_view program, const std::vector<std::string>& arguments) {
    // The program name is read by different rules (no escapes): quote it
    // whole; a quote cannot be part of a Windows file name anyway.
    std::wstring line = L"\"" + std::wstring(program) + L"\"";
    for (const std::string& argument : arguments) {
        line += L' ';
        line += quote_argument(widen(argument));
    }
    return line;
}

}  // namespace kestrum::automation::win

#endif  // _WIN32
