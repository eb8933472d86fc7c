#include "dialog_closer.hpp"

#include <optional>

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
        const char* const titles[] = {"导出完成", "导出成功", "Export Complete"};
        if (paced.adaptive()) {
            // One look for the three names at once; the editor has already
            // settled on its home page, so a window that comes shows by now.
            paced.pause(
                "导出完成弹窗", 300ms,
                [&] {
                    for (const char* title : titles) {
                        Control w = desktop.find_by_name(ControlType::window, title, 3);
                        if (w.exists()) {
                            window = w;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else {
            for (const char* title : titles) {
                Control w = desktop.find_by_name(ControlType::window, title, 3);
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
        Control named_close =
            window->find_by_name(ControlType::button, "关闭", kestrum::automation::kAnyDepth);
        Control named_close_en =
            window->find_by_name(ControlType::button, "Close", kestrum::automation::kAnyDepth);
        Control child_close = window->find(
            ControlType::button,
            [](kestrum::automation::Element& e, int) {
                const std::string name = e.name();
                return name.find("关闭") != std::string::npos ||
                       name.find("Close") != std::string::npos;
            },
            1);
        Control button = named_close;
        if (paced.adaptive()) {
            // The three choices in their order, looked for together.
            paced.pause(
                "关闭按钮", 1s,
                [&] {
                    for (Control* c : {&named_close, &named_close_en, &child_close}) {
                        if (c->exists()) {
                            button = *c;
                            return true;
                        }
                    }
                    return false;
                },
                0s);
        } else if (!button.exists(1s)) {
            button = named_close_en;
            if (!button.exists(1s)) button = child_close;
        }
        if (button.exists(paced.adaptive() ? 0s : 1s)) {
            button.click(kestrum::automation::PointerMotion::move);
            run_.log(QStringLiteral("✅ 已点击'关闭'按钮"), QStringLiteral("success"));
            return true;
        }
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
