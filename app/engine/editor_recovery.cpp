/*
 * Recovery climbs from the mildest step to the hardest. A running editor is first led back to its
 * home page through its own windows; if that fails its process is ended, and a new one is started
 * and polled until the home page shows. The caller's controller pointer is shared by all steps:
 * the gentle way reuses or fills it, while a relaunch empties it and sets it again once a
 * controller has seen the home page. Waiting goes through the run's clock.
 */
#include "editor_recovery.hpp"

namespace tavrel {

using kestrum::AppStatus;

bool EditorRecovery::launch_editor_and_wait() {
    // The callback may be unset, which counts as a failed launch.
    const auto& launch = run_.context().launch_editor;
    return launch && launch();
}

bool EditorRecovery::recover_editor(std::unique_ptr<kestrum::JianyingController>& controller) {
    kestrum::Clock& clock = run_.clock();
    // First the gentle way: back to the home page from where the editor is.
    if (run_.is_jianying_running()) {
        if (back_to_home_page(controller)) return true;
        // Then the hard way: close it.
        run_.log(QStringLiteral("🩹 关闭剪映..."), QStringLiteral("warning"));
        try {
            run_.context().platform->end_process("JianyingPro.exe");
        } catch (const std::exception& e) {
            run_.log(QStringLiteral("❌ 无法关闭剪映：%1").arg(QString::fromUtf8(e.what())),
                     QStringLiteral("error"));
            return false;
        }
        // Gives the process up to 15 seconds to disappear, asking once a second. The relaunch
        // follows in either case.
        for (int i = 0; i < 15 && run_.is_jianying_running(); ++i) clock.sleep_seconds(1);
    } else {
        run_.log(QStringLiteral("🩹 剪映没有运行"), QStringLiteral("warning"));
    }
    return relaunch(controller);
}

bool EditorRecovery::back_to_home_page(std::unique_ptr<kestrum::JianyingController>& controller) {
    try {
        // A controller made here goes straight into the caller's pointer and stays there even when
        // this way fails.
        if (!controller)
            controller = std::make_unique<kestrum::JianyingController>(run_.context().automation,
                                                                       run_.controller_options);
        controller->get_window();
        // The status is asked again before each test, so one pass can walk the whole way: export
        // window, Escape, two seconds, edit page, switch to home, home page, true. Testing for the
        // edit page first would leave the editor there after the export window closed.
        if (controller->app_status() == AppStatus::pre_export) {
            run_.log(QStringLiteral("🩹 关闭剪映导出窗口..."));
            controller->app().send_escape();
            run_.clock().sleep_seconds(2);
            // The window is looked up again because closing the export window changes what the
            // controller has to work with.
            controller->get_window();
        }
        if (controller->app_status() == AppStatus::edit) {
            run_.log(QStringLiteral("🩹 剪映停在编辑界面，返回首页..."));
            controller->switch_to_home();
        }
        if (controller->app_status() == AppStatus::home) {
            run_.log(QStringLiteral("✅ 剪映已在首页"), QStringLiteral("success"));
            return true;
        }
    } catch (const std::exception& e) {
        // An exception is logged and ends in false, which sends recover_editor on to the hard way.
        run_.log(
            QStringLiteral("⚠️ 无法返回剪映首页：%1").arg(QString::fromUtf8(e.what())),
            QStringLiteral("warning"));
    }
    return false;
}

bool EditorRecovery::relaunch(std::unique_ptr<kestrum::JianyingController>& controller) {
    kestrum::Clock& clock = run_.clock();
    // Dropped before the launch, since it belongs to the editor that is gone. It stays empty on
    // each failing return below.
    controller.reset();
    run_.log(QStringLiteral("🔄 重新启动剪映..."));
    // Taken before the launch, so the time the launch itself needs counts towards the 120 seconds
    // and the logged duration.
    const auto launch_start = clock.now();
    if (!launch_editor_and_wait()) return false;
    // Wait for its home page (up to two minutes).
    while (clock.seconds_since(launch_start) < 120) {
        clock.sleep_seconds(2);
        // Asked after each sleep, so a stopped run does not sit out the two minutes.
        if (!run_.running()) return false;
        try {
            // Each round builds a new controller. While the editor is still starting this may
            // throw, which just leads to the next round; one that sees another page is discarded.
            auto fresh = std::make_unique<kestrum::JianyingController>(run_.context().automation,
                                                                       run_.controller_options);
            if (fresh->app_status() == AppStatus::home) {
                controller = std::move(fresh);
                run_.log(QStringLiteral("✅ 剪映已重新启动并回到首页 (耗时: %1秒)")
                             .arg(run_.elapsed_seconds(launch_start)),
                         QStringLiteral("success"));
                // A page that has just appeared may not take clicks yet, and
                // the adaptive profile clicks a draft's tile once more only
                // once: let the home page settle first. (The conservative
                // profile keeps its fixed steps.)
                kestrum::Pacer paced = run_.pacer();
                if (paced.adaptive()) {
                    paced.pause("剪映首页就绪", std::chrono::seconds(2),
                                [&] { return controller->shows(AppStatus::home); });
                }
                return true;
            }
        } catch (const std::exception&) {
            // not there yet
        }
    }
    run_.log(QStringLiteral("❌ 剪映重新启动后未回到首页"), QStringLiteral("error"));
    return false;
}

}  // namespace tavrel
