/*
 * Runs the editor check and the interface dump, and manages the profiles that describe the editor.
 * run_editor_tool and check_editor_once each start a worker thread, open a COM scope on it and
 * call run_tool, which picks a profile, sets up a real or simulated backend and then either writes
 * the inspection or goes on to check_tool. Results come back as an exit status, as lines through
 * two callbacks and, for check_editor_once, in an outcome record. The process-wide profile behind
 * set_editor_profile and editor_profile is separate: run_tool loads its own and leaves that one
 * alone.
 */
#include "editor_tools.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>
#include <thread>

#include "app_settings.hpp"
#include "config_paths.hpp"
#include "editor_tree.hpp"
#include "headless_run.hpp"
#include "kestrum/automation/editor_check.hpp"
#include "kestrum/automation/editor_inspector.hpp"
#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/draft_folder.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/time_util.hpp"
#include "kestrum/util.hpp"
#include "run_services.hpp"
#include "settings_file.hpp"
#include "simulator_setup.hpp"
#include "timeout_config.hpp"

namespace fs = std::filesystem;

namespace tavrel {

namespace {

// Guards the pointer below, which is replaced and read through the two accessor functions. It
// stays null until one of them fills it.
std::mutex profile_mutex;
std::shared_ptr<const kestrum::EditorProfile> current_profile;

// The editor as the tools see it: the real one through UI Automation, or the
// simulator over the drafts folder.
struct ToolBackend {
    std::shared_ptr<kestrum::automation::Platform> platform;
    std::shared_ptr<kestrum::automation::UiAutomation> automation;
    // Declared ahead of the simulator because members are destroyed in reverse order: the
    // simulator goes first, and only then are its temporary folders removed.
    std::unique_ptr<QTemporaryDir> exports, program;
    std::unique_ptr<kestrum::automation::sim::EditorSimulator> simulator;
    QString editor_path;
    QString drafts_root;
    fs::path config_dir;
};

// The drafts folder and the editor program of this start: the options, else
// the saved settings, else the defaults.
void read_paths(const StartOptions& start, const fs::path& config_dir, ToolBackend& b) {
    b.config_dir = config_dir;
    // Settings that cannot be read are treated like settings that do not exist, so the tool can
    // still run on its options and defaults.
    std::optional<AppConfig> saved;
    try {
        saved = read_app_config(config_dir / "app_config.json");
    } catch (const std::exception&) {
    }
    // What counts is whether an option was given, not whether it has text: an option given as an
    // empty text still wins over the saved value.
    b.drafts_root = start.drafts                  ? *start.drafts
                    : saved && saved->drafts_root ? *saved->drafts_root
                                                  : default_drafts_root();
    b.editor_path = start.jianying                  ? *start.jianying
                    : saved && saved->jianying_path ? *saved->jianying_path
                                                    : QString();
}

// Sets up the backend; an empty text when it is ready, else why not.
QString set_up_backend(const StartOptions& start, const fs::path& config_dir, ToolBackend& b) {
    read_paths(start, config_dir, b);
    b.platform = kestrum::automation::native_platform();
    // The simulator replaces the editor path from read_paths with a program file in its own
    // temporary folder, but works over the drafts folder chosen there. It returns before the UI
    // Automation test, so this branch does not depend on the system having it.
    if (start.simulator) {
        b.exports = simulator_export_folder();
        b.program = simulator_export_folder();
        b.editor_path = write_simulator_editor(b.program->path());
        b.simulator = make_editor_simulator(kestrum::real_clock(),
                                            program_simulator_options(to_path(b.exports->path())),
                                            to_path(b.drafts_root.trimmed()));
        // The native platform is passed in and the simulator's takes its place, so later calls
        // through b.platform reach the simulator's version.
        b.platform = b.simulator->platform(b.platform);
        b.automation = b.simulator->automation();
        return {};
    }
    // The platform's own explanation is preferred; the general text is used only when it gives
    // none.
    if (!b.platform->has_ui_automation()) {
        const QString why = QString::fromStdString(b.platform->ui_automation_problem());
        return why.isEmpty() ? QStringLiteral(
                                   "这个系统没有 UI Automation：只能在 Windows 上检查剪映，"
                                   "或加 --simulator 检查模拟器")
                             : QStringLiteral("无法使用 UI Automation：%1").arg(why);
    }
    b.automation = kestrum::automation::native_ui_automation();
    if (!b.automation) return QStringLiteral("无法使用 UI Automation");
    return {};
}

// The draft folders of the drafts root (their names are what the home page shows).
std::vector<std::string> draft_names(const QString& root) {
    std::vector<std::string> out;
    // A folder that does not exist gives an empty list, not an error.
    const QDir dir(root);
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        out.push_back(entry.fileName().toStdString());
    return out;
}

// The run's choice of pacing: --pacing, else the stored setting.
kestrum::Pacing tool_pacing(const StartOptions& start, const fs::path& config_dir) {
    // A context holding only the settings is built for this one question, so that the pacing is
    // worked out by the same RunServices code a run uses. A missing option is passed as an empty
    // text.
    RunContext context;
    context.settings = std::make_shared<ConsoleSettings>(
        std::make_shared<TimeoutConfig>(config_dir / "timeout_config.json"),
        start.pacing.value_or(QString()));
    return RunServices(std::move(context)).pacing();
}

}  // namespace

void set_editor_profile(std::shared_ptr<const kestrum::EditorProfile> profile) {
    std::lock_guard lock(profile_mutex);
    // Setting a null pointer is a reset: the next call of editor_profile fills in the built-in
    // profile again.
    current_profile = std::move(profile);
}

// The caller gets shared ownership, so a profile it holds stays valid after set_editor_profile has
// installed another. The built-in one is created on first use, under the lock, so two threads
// cannot both create it.
std::shared_ptr<const kestrum::EditorProfile> editor_profile() {
    std::lock_guard lock(profile_mutex);
    if (!current_profile)
        current_profile =
            std::make_shared<kestrum::EditorProfile>(kestrum::EditorProfile::built_in());
    return current_profile;
}

ProfileChoice choose_editor_profile(const StartOptions& start, const fs::path& config_dir) {
    ProfileChoice choice;
    fs::path file;
    if (start.editor_profile) {
        file = to_path(*start.editor_profile);
    } else {
        std::error_code ec;
        const fs::path beside = config_dir / "editor_profile.json";
        // Without the test for an empty folder, the bare file name would be looked up in the
        // current working directory.
        if (!config_dir.empty() && fs::exists(beside, ec)) file = beside;
    }
    if (file.empty()) {
        choice.profile =
            std::make_shared<kestrum::EditorProfile>(kestrum::EditorProfile::built_in());
        return choice;
    }
    try {
        choice.profile =
            std::make_shared<kestrum::EditorProfile>(kestrum::load_editor_profile(file));
    } catch (const std::exception& e) {
        // On failure the profile stays null and only the problem is set. Callers must look at
        // problem before they use the profile; the built-in one is not put in its place.
        choice.problem = QString::fromUtf8(e.what());
    }
    return choice;
}

namespace {

// The check's own draft for a test export: one second of text, made by the
// toolkit in the drafts folder under a name no draft there has. The draft's
// folder and every file its export left are removed with it; nothing else.
class TestExportDraft {
  public:
    explicit TestExportDraft(const QString& drafts_root) {
        kestrum::DraftFolder drafts(to_path(drafts_root));
        const QString base =
            QStringLiteral("Tavrel 自检 %1").arg(QCoreApplication::applicationPid());
        // The process number keeps two running checks apart, and the loop deals with leftovers.
        // For process 4321 the names tried are "Tavrel 自检 4321", then "Tavrel 自检 4321 (2)", and so
        // on.
        for (int n = 1; name_.empty(); ++n) {
            const QString candidate = n == 1 ? base : QStringLiteral("%1 (%2)").arg(base).arg(n);
            if (!drafts.has_draft(candidate.toStdString())) name_ = candidate.toStdString();
        }
        // The path is kept so that the destructor can remove exactly this folder without looking
        // the draft up again.
        folder_ = drafts.draft_path(name_);
        kestrum::ScriptFile doc = drafts.create_draft(name_, 1280, 720);
        const kestrum::TrackRef text = doc.append_track({kestrum::TrackType::text, "text"});
        doc.add_segment(
            std::make_shared<kestrum::TextSegment>("Tavrel 自检", kestrum::trange("0s", "1s")),
            text);
        doc.save();
        if (!output_.isValid()) throw kestrum::Error("无法建立试导出的临时文件夹");
    }
    ~TestExportDraft() {
        // The error is dropped on purpose, since a destructor must not throw. A folder that cannot
        // be removed stays behind.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    TestExportDraft(const TestExportDraft&) = delete;
    TestExportDraft& operator=(const TestExportDraft&) = delete;

    const std::string& name() const { return name_; }
    // The folder is removed when this object is destroyed, so the path is good only while the
    // object lives.
    fs::path output() const { return to_path(output_.path()); }

  private:
    std::string name_;
    fs::path folder_;
    QTemporaryDir output_;
};

// --check-editor on a backend that is set up; with `outcome`, its result is
// also kept there.
int check_tool(const StartOptions& start, ToolBackend& backend,
               const kestrum::EditorProfile& profile,
               const std::function<void(const QString&)>& out,
               const std::function<void(const QString&)>& err, EditorCheckOutcome* outcome) {
    // There must be an editor to check.
    if (!kestrum::editor_screen(backend.automation, profile) &&
        !kestrum::automation::is_process_running(*backend.platform, "JianyingPro.exe")) {
        // Reached only when no screen is recognised and no editor process is listed. A running
        // editor with an unknown screen goes on, since that is a case the check can report on.
        err(QStringLiteral("tavrel: 剪映没有运行：请先打开剪映，停在首页，再检查"));
        return exit_not_started;
    }
    kestrum::CheckOptions options;
    options.known_drafts = draft_names(backend.drafts_root);
    options.editor_processes = editor_processes(*backend.platform);
    if (start.walk) {
        const std::string draft = start.walk->toStdString();
        // The name must match a folder name exactly, including case. The search covers the folders
        // that exist before a test draft is made.
        if (std::find(options.known_drafts.begin(), options.known_drafts.end(), draft) ==
            options.known_drafts.end()) {
            err(QStringLiteral("tavrel: 草稿文件夹 %1 中没有名为 %2 的草稿")
                    .arg(QDir::toNativeSeparators(backend.drafts_root), *start.walk));
            return exit_not_started;
        }
        options.walk_draft = draft;
    }
    options.controller.pacing = tool_pacing(start, backend.config_dir);
    // Held outside the try block, so the test draft also outlives the handler and goes only when
    // the function returns.
    std::unique_ptr<TestExportDraft> test_draft;
    try {
        if (start.test_export) {
            test_draft = std::make_unique<TestExportDraft>(backend.drafts_root);
            out(QStringLiteral("试导出用的草稿：%1（检查后删除）")
                    .arg(QString::fromStdString(test_draft->name())));
            options.test_export = kestrum::TestExport{test_draft->name(), test_draft->output()};
            // known_drafts was filled before this draft existed, so its name has to be added by
            // hand.
            options.known_drafts.push_back(test_draft->name());
        }
        const kestrum::EditorCheck check =
            kestrum::check_editor(backend.automation, profile, options);
        const std::string version = editor_program_version(*backend.platform, backend.editor_path);
        if (!version.empty())
            out(QStringLiteral("剪映版本：%1").arg(QString::fromStdString(version)));
        for (const QString& line : QString::fromStdString(check.report()).split(QLatin1Char('\n')))
            if (!line.isEmpty()) out(line);
        // Stays null when the check proposes no changes; the null test below uses that to tell
        // "nothing to write" from a document.
        nlohmann::ordered_json suggestion;
        if (!check.changes.empty()) {
            suggestion = check.suggestion_document();
            // The version is recorded only when it could be read, so the suggestion never carries
            // an empty one.
            if (!version.empty()) suggestion["editor_versions"] = version;
        }
        if (start.suggest_profile) {
            if (suggestion.is_null()) {
                out(QStringLiteral("没有建议的修改，未写出 %1")
                        .arg(QDir::toNativeSeparators(*start.suggest_profile)));
            } else {
                kestrum::write_file_atomically(to_path(*start.suggest_profile),
                                               suggestion.dump(2) + "\n");
                out(QStringLiteral("已写出建议的修改：%1（只含与内置配置不同的键，请核对后使用）")
                        .arg(QDir::toNativeSeparators(*start.suggest_profile)));
            }
        }
        // Three results are kept apart: everything found, a finished check with something not
        // found, and, from the handler below, a check that broke off.
        const int status = check.all_found() ? exit_ok : exit_failures;
        // Filled last, after any file has been written, because the suggestion is moved away here.
        // If the check throws before this point, these fields keep their defaults.
        if (outcome) {
            outcome->changes = check.changes;
            outcome->mend_passed = check.mend_passed;
            outcome->suggestion = std::move(suggestion);
        }
        return status;
    } catch (const std::exception& e) {
        err(QStringLiteral("tavrel: 检查中断：%1").arg(QString::fromUtf8(e.what())));
        return exit_not_started;
    }
}

int run_tool(const StartOptions& start, const fs::path& config_dir,
             const std::function<void(const QString&)>& out,
             const std::function<void(const QString&)>& err,
             EditorCheckOutcome* outcome = nullptr) {
    const ProfileChoice choice = choose_editor_profile(start, config_dir);
    if (!choice.problem.isEmpty()) {
        err(QStringLiteral("tavrel: %1").arg(choice.problem));
        return exit_not_started;
    }
    // Refers into choice, which has to outlive the backend and both tools. The problem test above
    // ensures that the pointer is set.
    const kestrum::EditorProfile& profile = *choice.profile;
    ToolBackend backend;
    if (const QString problem = set_up_backend(start, config_dir, backend); !problem.isEmpty()) {
        err(QStringLiteral("tavrel: %1").arg(problem));
        return exit_not_started;
    }
    if (start.simulator) out(simulator_warning());
    out(QStringLiteral("编辑器配置：%1").arg(QString::fromStdString(profile.source())));

    // The dump takes precedence: both ways out of this block return, so a start that asks for it
    // does not run the check and leaves the outcome's check results unset.
    if (start.inspect_editor) {
        try {
            const kestrum::EditorInspection dump = inspect_editor_window(
                backend.automation, profile, *backend.platform, backend.editor_path);
            kestrum::write_inspection(dump, to_path(*start.inspect_editor));
            // A dump without a recognised screen is still written and counts as success; the line
            // just says that no editor window was found.
            out(QStringLiteral("已写出剪映的界面结构：%1（%2 个控件，当前界面：%3）")
                    .arg(QDir::toNativeSeparators(*start.inspect_editor),
                         QString::number(dump.controls),
                         dump.screen.empty() ? QStringLiteral("未找到剪映窗口")
                                             : QString::fromStdString(dump.screen)));
            return exit_ok;
        } catch (const std::exception& e) {
            err(QStringLiteral("tavrel: %1").arg(QString::fromUtf8(e.what())));
            return exit_not_started;
        }
    }

    return check_tool(start, backend, profile, out, err, outcome);
}

}  // namespace

int run_editor_tool(const StartOptions& start, const fs::path& config_dir,
                    const std::function<void(const QString&)>& out,
                    const std::function<void(const QString&)>& err) {
    // UI Automation is used only from a thread of COM's multi-threaded
    // apartment, as the export worker does: the tool runs on one of its own.
    int status = exit_not_started;
    // Capturing by reference is sound because join follows at once, and it also makes status
    // readable here without a lock. The callbacks run on the worker thread, so they must not rely
    // on the caller's thread.
    std::thread worker([&] {
        // Opened before run_tool and closed after it, so the backend and its automation objects
        // are released while COM is still available on this thread.
        kestrum::automation::ComScope com(*kestrum::automation::native_platform());
        status = run_tool(start, config_dir, out, err);
    });
    worker.join();
    return status;
}

EditorCheckOutcome check_editor_once(const StartOptions& start, const fs::path& config_dir) {
    EditorCheckOutcome outcome;
    std::mutex lines;
    const auto out = [&](const QString& line) {
        std::lock_guard lock(lines);
        outcome.lines << line;
    };
    const auto err = [&](const QString& line) {
        std::lock_guard lock(lines);
        outcome.lines << line;
        // The prefix "tavrel: " is 8 characters long and is cut for display, while lines keeps the
        // full text. With several error lines, the last one becomes the problem.
        outcome.problem = line.startsWith(QStringLiteral("tavrel: ")) ? line.mid(8) : line;
    };
    std::thread worker([&] {
        kestrum::automation::ComScope com(*kestrum::automation::native_platform());
        // Unlike run_editor_tool, this passes the outcome on, so check_tool also stores the
        // changes and the suggestion there.
        outcome.status = run_tool(start, config_dir, out, err, &outcome);
    });
    worker.join();
    return outcome;
}

QString save_suggested_profile(const fs::path& config_dir,
                               const nlohmann::ordered_json& suggestion) {
    const fs::path file = config_dir / "editor_profile.json";
    // What is saved must read back as a profile.
    kestrum::EditorProfile check = kestrum::EditorProfile::built_in();
    // Applied to a scratch profile before anything on disk is touched: if apply rejects the
    // suggestion by throwing, the existing file stays as it was.
    check.apply(suggestion, "建议的修改");
    QString kept;
    std::error_code ec;
    fs::create_directories(config_dir, ec);
    if (fs::exists(file, ec)) {
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // The stamp is exact only to the second, so a second save within it finds the name taken
        // and goes on to the one ending in "-2".
        for (int n = 1;; ++n) {
            const QString name =
                n == 1 ? QStringLiteral("editor_profile.before-%1.json").arg(stamp)
                       : QStringLiteral("editor_profile.before-%1-%2.json").arg(stamp).arg(n);
            const fs::path beside = config_dir / to_path(name);
            if (fs::exists(beside, ec)) continue;
            fs::copy_file(file, beside, ec);
            // Throwing here stops the save before the old profile is overwritten without a copy.
            if (ec)
                throw kestrum::Error(kestrum::path_to_utf8(beside) + " 无法写入：" + ec.message());
            kept = name;
            break;
        }
    }
    // The new file holds the suggestion alone; keys of the earlier profile are not merged in and
    // remain only in the copy.
    kestrum::write_file_atomically(file, suggestion.dump(2) + "\n");
    // Empty when there was no earlier profile, otherwise the name of its copy without the folder.
    return kept;
}

}  // namespace tavrel
