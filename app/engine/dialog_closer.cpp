/*
 * Looks under the desktop for a window with one of the profile's titles, then for a close button
 * in it, and clicks the button or sends Escape. Both searches run in one of two ways, depending on
 * the pacer: adaptive looks for the candidates together, otherwise they are tried one after
 * another with a second each. The result is false when automation is missing, no window was found
 * or an exception was caught, so trouble here reaches the caller as a plain false.
 */
#include "dialog_closer.hpp"

#include <optional>
#include <vector>

using kestrum::automation::Control;
using kestrum::automation::ControlType;

namespace tavrel {

bool DialogCloser::close_export_complete_dialog() {
    if (!run_.context().automation) {
        run_.log(QStringLiteral(
                     "⚠️ 缺少 UI Automation 支持，无法自动关闭导出完成弹窗"),
                 QStringLiteral("warning"));
        return false;
    }
    try {
        using namespace std::chrono_literals;
        run_.log(QStringLiteral("🔍 查找'导出完成'弹窗..."), QStringLiteral("debug"));
        const Control desktop = Control::desktop(run_.context().automation);
        kestrum::Pacer paced = run_.pacer();
        std::optional<Control> window;
        namespace keys = kestrum::profile_keys;
        const kestrum::Selector& windows = run_.profile().at(keys::closer_windows);
        const kestrum::Selector& buttons = run_.profile().at(keys::closer_buttons);
        const auto& titles = windows.names;
        // The profile may set how deep below the desktop to search; 3 levels is the default.
        const int depth = windows.depth_or(3);
        if (paced.adaptive()) {
            // One look for the three names at once; the editor has already
            // settled on its home page, so a window that comes shows by now.
            paced.pause(
                "导出完成弹窗", 300ms,
                [&] {
                    // The pause's own result is not used. The search reports through window, which
                    // stays empty when no title matched.
                    for (const std::string& title : titles) {
                        Control w = desktop.find_by_name(*windows.type, title, depth);
                        if (w.exists()) {
                            window = w;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else {
            for (const std::string& title : titles) {
                Control w = desktop.find_by_name(*windows.type, title, depth);
                // Each title has its own limit of one second, so with three titles and no dialog
                // this branch can take about three seconds.
                if (w.exists(1s)) {
                    window = w;
                    break;
                }
            }
        }
        if (!window) {
            run_.log(QStringLiteral("⚠️ 未找到'导出完成'弹窗"),
                     QStringLiteral("debug"));
            return false;
        }
        run_.log(QStringLiteral("✅ 找到'导出完成'弹窗"), QStringLiteral("debug"));
        // The named close buttons anywhere in the window, in the profile's
        // order, then a direct child whose name holds one of the names.
        std::vector<Control> choices;
        for (const std::string& name : buttons.names)
            choices.push_back(
                window->find_by_name(*buttons.type, name, kestrum::automation::kAnyDepth));
        // The last resort matches part of a name, so a button whose caption has extra text around
        // a profile name is still found. Depth 1 keeps this loose match to direct children. The
        // names are copied into the callback, so it does not depend on the profile's list.
        choices.push_back(window->find(
            *buttons.type,
            [names = buttons.names](kestrum::automation::Element& e, int) {
                const std::string name = e.name();
                for (const std::string& part : names)
                    if (name.find(part) != std::string::npos) return true;
                return false;
            },
            1));
        // The list has at least the partial match above, even when the profile gives no button
        // names, so front() is valid.
        Control button = choices.front();
        if (paced.adaptive()) {
            // The choices in their order, looked for together.
            paced.pause(
                "关闭按钮", 1s,
                [&] {
                    for (Control& c : choices) {
                        if (c.exists()) {
                            button = c;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else {
            // Leaves the last choice unchecked for the test below. With two names there are three
            // choices: if 0 and 1 are both missing, button ends as choice 2, which then gets its
            // own second.
            for (size_t i = 0; i + 1 < choices.size(); ++i) {
                if (choices[i].exists(1s)) break;
                button = choices[i + 1];
            }
        }
        // In adaptive mode the looking is already done, so this asks once without waiting. If
        // nothing was found, button is still the first choice and the test fails.
        if (button.exists(paced.adaptive() ? 0s : 1s)) {
            button.click(kestrum::automation::PointerMotion::move);
            run_.log(QStringLiteral("✅ 已点击'关闭'按钮"), QStringLiteral("success"));
            return true;
        }
        // The window is brought forward first because the key goes to whatever has the focus. True
        // then means that the key was sent.
        window->activate();
        window->send_escape();
        run_.log(QStringLiteral("✅ 已按 ESC 键关闭弹窗"), QStringLiteral("success"));
        return true;
    } catch (const std::exception& e) {
        run_.log(QStringLiteral("关闭弹窗异常：%1").arg(QString::fromUtf8(e.what())),
                 QStringLiteral("debug"));
        return false;
    }
}

}  // namespace tavrel
