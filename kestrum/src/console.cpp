// The console's output code page, set to UTF-8 for the program's life.
#include "kestrum/console.hpp"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace kestrum {

namespace {
// The code page found at start when it was changed; 0 when nothing is due.
std::atomic<unsigned> earlier_code_page{0};
std::atomic<bool> started{false};
}  // namespace

unsigned console_output_code_page() {
#ifdef _WIN32
    return ::GetConsoleOutputCP();
#else
    return 0;
#endif
}

void use_utf8_console() {
    if (started.exchange(true)) return;
#ifdef _WIN32
    const UINT earlier = ::GetConsoleOutputCP();
    if (earlier == 0 || earlier == CP_UTF8) return;  // no console, or already UTF-8
    if (!::SetConsoleOutputCP(CP_UTF8)) return;
    earlier_code_page = earlier;
    std::atexit(restore_console);
#endif
}

void restore_console() {
    const unsigned earlier = earlier_code_page.exchange(0);
    if (earlier == 0) return;
#ifdef _WIN32
    ::SetConsoleOutputCP(earlier);
#endif
}

}  // namespace kestrum
