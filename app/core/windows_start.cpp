/*
 * Two of these functions answer with a text in which empty means "nothing to do", and the Wine
 * probe answers yes or no. The platform choice takes the probe's answer and the environment value
 * as parameters, so it reads no global state.
 */
#include "windows_start.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrel {

bool running_under_wine() {
#ifdef _WIN32
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

QString qt_platform_choice(bool under_wine, const QStringList& arguments,
                           const QString& qt_qpa_platform) {
    if (!under_wine || !qt_qpa_platform.trimmed().isEmpty()) return {};
    // Counting starts at 1 because entry 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("-platform") || a == QLatin1String("--platform") ||
            a.startsWith(QLatin1String("-platform=")) || a.startsWith(QLatin1String("--platform=")))
            return {};
    }
    return QStringLiteral("windows:fontengine=freetype");
}

QString console_twin_refusal(const StartOptions& options) {
    if (options.unattended() || options.editor_tool()) return {};
    return QStringLiteral(
        "tavrel-cli: tavrel-cli 是 Tavrel 的控制台版本，只做无人值守运行：请加 --headless（无窗口）"
        "或 --auto-run（显示窗口）；要使用窗口请运行 tavrel.exe。\n"
        "运行 tavrel-cli --help 查看全部选项。\n");
}

}  // namespace tavrel
