// Pacing benchmark: runs N drafts through Tavrel's own export run (the window
// offscreen, the real worker thread, render monitor and completion-dialog
// closer) against a slow, uneven simulated editor in virtual time, once per
// pacing profile with the same seed, and prints where each draft's time
// outside the render went: the part the editor itself needed (its reaction
// times) and the rest, which the tool adds. Then it runs every fault switch of
// the simulator under both profiles and compares each draft's final result
// and message.
//
// Usage: tavrel_pacing_bench [--drafts N] [--seed S] [--no-faults]
//
// A draft's cycle runs from its OK click in the editor's export dialog to the
// next draft's OK click: the render, the return to the home page, the move,
// the render monitor, the dialog closer, the pause between drafts, the
// clean-up and the opening of the next draft with its settings. One draft
// more than asked is exported so that the last measured cycle is closed.
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/pacing.hpp"
#include "main_app.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace sim = kestrum::automation::sim;
using tavrel::MainApp;

namespace {

// No boxes in a benchmark: every prompt is answered "no" and noted.
class QuietPrompts : public tavrel::UiPrompts {
  public:
    // Prompts are gathered here as "title: text" instead of opening a box, so none of them can
    // hold up the run by waiting for a click.
    QStringList shown;
    void info(const QString& t, const QString& x) override { shown << t + ": " + x; }
    void warning(const QString& t, const QString& x) override { shown << t + ": " + x; }
    void error(const QString& t, const QString& x) override { shown << t + ": " + x; }
    bool ask_yes_no(const QString& t, const QString& x) override {
        shown << t + ": " + x;
        return false;
    }
    std::optional<QString> choose_folder(const QString&) override { return std::nullopt; }
    std::optional<QString> choose_file(const QString&, const QStringList&) override {
        return std::nullopt;
    }
};

// A snapshot taken at one OK click: the virtual time and the editor's running time totals. A
// single sample says little; the figures come from subtracting one sample from the next.
struct Sample {
    kestrum::Clock::time_point at;
    sim::EditorTimeSpent spent;
};

struct RunResult {
    // The three vectors run in parallel: index i is the same cycle in each, and outside[i] equals
    // editor[i] + tool[i] apart from rounding.
    std::vector<double> outside, editor, tool;  // seconds per measured cycle
    // succeeded + failed always adds up to drafts, since drafts without a final line are added to
    // failed. wrong_settings counts exports, and such an export may also be among the succeeded
    // ones.
    int drafts = 0, succeeded = 0, failed = 0, wrong_settings = 0;
    int lost_clicks = 0, ignored_clicks = 0;
    double total = 0;                    // virtual seconds of the whole run
    std::map<QString, QString> outcome;  // draft -> final line without its timings
};

// The final line of each draft, without the time figures in it.
std::map<QString, QString> outcomes(const QStringList& lines) {
    // Walks the log once, remembering which draft was started last. A second final line for the
    // same draft replaces the first.
    std::map<QString, QString> out;
    QString current;
    for (QString line : lines) {
        // Drops a leading time stamp: eight characters plus " | " make eleven, so "12:00:05 | ✅ x"
        // becomes "✅ x". Without this the startsWith tests below would never match a stamped line.
        if (line.size() > 11 && line.mid(8, 3) == QLatin1String(" | ")) line = line.mid(11);
        if (line.startsWith(QStringLiteral("📄 开始处理【"))) {
            // The name is whatever follows the first closing bracket, so "📄 开始处理【1】draft_001"
            // gives "draft_001".
            current = line.mid(line.indexOf(QStringLiteral("】")) + 1);
            continue;
        }
        if (current.isEmpty()) continue;
        // The success and failure lines must carry the current draft's name, but the exception
        // line holds none and is therefore credited to the draft started last.
        const bool final_line = line.startsWith(QStringLiteral("✅ ") + current + " 导出成功") ||
                                line.startsWith(QStringLiteral("❌ ") + current + " 导出失败") ||
                                line.startsWith(QStringLiteral("❌ 导出异常："));
        if (!final_line) continue;
        // The total time differs between pacing profiles even when the result is the same, so
        // leaving it in would make the outcome comparison in main report false differences. A line
        // without the suffix is kept whole.
        const int cut = line.lastIndexOf(QStringLiteral(" (总耗时"));
        out[current] = cut >= 0 ? line.left(cut) : line;
    }
    return out;
}

// Everything one run owns. Declaration order matters: root is computed from dir, and destruction
// goes in reverse, so the app goes before the editor, the editor before its clock, and the
// temporary folder last.
struct Bed {
    QTemporaryDir dir;
    fs::path root{dir.path().toStdString()};
    std::shared_ptr<kestrum::VirtualClock> clock = std::make_shared<kestrum::VirtualClock>();
    std::unique_ptr<sim::EditorSimulator> editor;
    std::unique_ptr<MainApp> app;
    std::vector<Sample> ok_clicks;
};

// Performs one complete export in a fresh folder with a new clock, editor and app, so no state
// passes from one profile or fault case to the next. It returns only after the worker has
// finished.
RunResult run(kestrum::Pacing pacing, int drafts, std::uint64_t seed,
              const std::function<void(sim::EditorOptions&)>& fault = {}) {
    Bed bed;
    const fs::path drafts_root = bed.root / "drafts", output = bed.root / "output",
                   editor_out = bed.root / "editor", exe = bed.root / "JianyingPro.exe";
    for (int i = 1; i <= drafts; ++i) {
        char name[32];
        // Gives draft_001, draft_002 and so on; the "draft without tile" fault refers to one of
        // these names. From 1000 on the number has four digits, so name order no longer follows
        // number order.
        std::snprintf(name, sizeof name, "draft_%03d", i);
        fs::create_directories(drafts_root / name);
    }
    fs::create_directories(output);
    fs::create_directories(editor_out);
    std::ofstream(exe) << "editor";

    sim::EditorOptions options;
    options.drafts_root = drafts_root;
    options.export_folder = editor_out;
    // Both profiles are run with the same seed, so they start from the same random source and
    // their rows can be compared.
    options.random_timings = sim::RandomTimings{.seed = seed};
    options.timings.export_size = 3 * 1024 * 1024;
    // The editor starts on other settings than the run asks for, so that a
    // lost option click shows as a wrong export.
    options.resolution = "720P";
    options.framerate = "25fps";
    // The sink keeps a plain pointer to the local bed, which stays valid because the editor is
    // destroyed before run returns.
    Bed* b = &bed;
    options.log_sink = [b](const std::string& line) {
        // rfind with position 0 is a starts-with test. The editor pointer is checked because a
        // line logged while the simulator is still being constructed would arrive before
        // bed.editor is assigned.
        if (line.rfind("editor simulator: exporting ", 0) == 0 && b->editor)
            b->ok_clicks.push_back({b->clock->now(), b->editor->time_spent()});
    };
    // Applied after the defaults, so a fault can override any of them, and before the simulator is
    // built from these options.
    if (fault) fault(options);
    bed.editor = std::make_unique<sim::EditorSimulator>(*bed.clock, options);

    fs::create_directories(bed.root / "config");
    tavrel::MainAppOptions app_options;
    app_options.config_dir = bed.root / "config";
    app_options.prompts = std::make_shared<QuietPrompts>();
    // The app drives the simulator through these two interfaces and shares its virtual clock,
    // which is why the editor has to exist first.
    app_options.platform = bed.editor->platform();
    app_options.automation = bed.editor->automation();
    app_options.clock = bed.clock;
    app_options.editor_simulator = true;
    bed.app = std::make_unique<MainApp>(app_options);
    MainApp& app = *bed.app;
    // The event loop below would otherwise let this timer fire in the middle of the run; the path
    // is set by hand instead.
    app.auto_search_timer->stop();
    // The profile is passed as its text name and has to be in place before start_export.
    app.timeout_config.set("pacing", std::string(kestrum::to_string(pacing)));
    app.set_jianying_path(QString::fromStdString(exe.string()));
    app.set_drafts_root(QString::fromStdString(drafts_root.string()));
    app.set_export_folder(QString::fromStdString(output.string()));
    // Scanning needs the drafts root set above, and selecting needs the scanned list, so these
    // calls keep this order.
    app.scan_drafts();
    app.select_all();

    const auto started = bed.clock->now();
    app.start_export();
    std::shared_future<void> finished = app.worker_finished();
    // Waiting on a future without shared state is undefined, so an invalid one is skipped. Any
    // draft that then has no final line is counted as failed below.
    if (finished.valid()) {
        // This thread has to keep handling events, because whatever the worker posts to the window
        // is delivered only here. The 1 ms sleep is real time and merely avoids a busy loop; it
        // adds nothing to the virtual figures.
        while (finished.wait_for(0ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(1ms);
        }
    }
    // Events posted just before the worker ended may still be queued, so they are delivered before
    // the log text is read.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    // Being set is enough, even to an empty value, to print the app's log and the simulator's log
    // for this run.
    if (qEnvironmentVariableIsSet("TAVREL_PACING_BENCH_LOG")) {
        std::printf("%s\n", qPrintable(app.log_text->toPlainText()));
        for (const std::string& line : bed.editor->log()) std::printf("  %s\n", line.c_str());
    }
    RunResult result;
    result.drafts = drafts;
    result.total = kestrum::duration_to_seconds(bed.clock->now() - started);
    result.outcome = outcomes(app.log_text->toPlainText().split(QLatin1Char('\n')));
    for (const auto& [name, line] : result.outcome) {
        if (line.startsWith(QStringLiteral("✅ ")))
            ++result.succeeded;
        else
            ++result.failed;
    }
    // With 3 drafts and 2 final lines, for example, 3 - 2 = 1 more is counted as failed.
    result.failed += drafts - static_cast<int>(result.outcome.size());  // never reached
    // An export with either setting off counts once. The editor starts on 720P and 25fps, so a
    // setting that was never applied is caught here.
    for (const auto& e : bed.editor->exports())
        if (e.resolution != "1080P" || e.framerate != "30fps") ++result.wrong_settings;
    const sim::EditorTimeSpent spent = bed.editor->time_spent();
    result.lost_clicks = spent.lost_clicks;
    result.ignored_clicks = spent.ignored_clicks;
    // n clicks give n - 1 cycles, and writing i + 1 < size avoids unsigned wrap-around when there
    // are none. A draft that never reaches its OK click adds no sample, so its time falls into the
    // cycle around it.
    for (std::size_t i = 0; i + 1 < bed.ok_clicks.size(); ++i) {
        const Sample& a = bed.ok_clicks[i];
        const Sample& z = bed.ok_clicks[i + 1];
        const double cycle = kestrum::duration_to_seconds(z.at - a.at);
        // The totals only grow, so a difference is this cycle's share. A 40 s cycle with 30 s of
        // render and 6 s of reactions gives 10 s outside, 6 s editor and 4 s tool.
        const double render = kestrum::duration_to_seconds(z.spent.renders - a.spent.renders);
        const double editor = kestrum::duration_to_seconds(z.spent.reactions - a.spent.reactions);
        result.outside.push_back(cycle - render);
        result.editor.push_back(editor);
        result.tool.push_back(cycle - render - editor);
    }
    // The app goes first because it was given the editor's platform and automation.
    bed.app.reset();
    bed.editor.reset();
    return result;
}

// Takes a copy because it sorts. An even count averages the middle pair, so {1, 2, 3, 10} gives
// 2.5; no cycles give 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double worst(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// A label for the report and the change it makes to otherwise default options.
struct FaultCase {
    const char* name;
    std::function<void(sim::EditorOptions&)> apply;
};

}  // namespace

int main(int argc, char** argv) {
    // Qt reads this variable while QApplication is constructed, so it has to be set before. A
    // platform chosen by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    int drafts = 200;
    std::uint64_t seed = 2026;
    bool faults = true;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        bool ok = true;
        // An option given last without its value fails the size test, falls through to the final
        // else and ends in the usage text. The ++i consumes the value.
        if (args[i] == QLatin1String("--drafts") && i + 1 < args.size()) {
            drafts = args[++i].toInt(&ok);
        } else if (args[i] == QLatin1String("--seed") && i + 1 < args.size()) {
            seed = args[++i].toULongLong(&ok);
        } else if (args[i] == QLatin1String("--no-faults")) {
            faults = false;
        } else if (args[i] == QLatin1String("--help")) {
            std::printf("usage: tavrel_pacing_bench [--drafts N] [--seed S] [--no-faults]\n");
            return 0;
        } else {
            ok = false;
        }
        if (!ok || drafts < 1) {
            std::fprintf(stderr,
                         "usage: tavrel_pacing_bench [--drafts N] [--seed S] [--no-faults]\n");
            return 2;
        }
    }

    std::printf(
        "pacing benchmark: %d drafts (one more exported to close the last cycle), "
        "seed %llu, randomised editor timings, virtual time\n",
        drafts, static_cast<unsigned long long>(seed));
    std::printf(
        "seconds per draft outside the render: total = editor (its own reaction times) "
        "+ tool (the rest)\n\n");
    std::printf("%-13s %7s %7s %7s %7s | %15s | %15s | %15s | %9s | %6s %6s\n", "profile", "drafts",
                "ok", "failed", "wrong", "outside med/max", "editor med/max", "tool med/max",
                "total h", "lost", "extra");
    std::map<kestrum::Pacing, RunResult> results;
    for (kestrum::Pacing pacing : {kestrum::Pacing::conservative, kestrum::Pacing::adaptive}) {
        // The extra draft is included in the counts of the row: the default 200 shows as 201
        // drafts but yields at most 200 measured cycles.
        RunResult r = run(pacing, drafts + 1, seed);
        std::printf(
            "%-13s %7d %7d %7d %7d | %7.2f %7.2f | %7.2f %7.2f | %7.2f %7.2f | %9.2f | %6d %6d\n",
            std::string(kestrum::to_string(pacing)).c_str(), r.drafts, r.succeeded, r.failed,
            r.wrong_settings, median(r.outside), worst(r.outside), median(r.editor),
            worst(r.editor), median(r.tool), worst(r.tool), r.total / 3600.0, r.lost_clicks,
            r.ignored_clicks);
        // First means first in name order, as the map is sorted. Drafts that never got a final
        // line are missing from the map, so they appear in the failed column only.
        for (const auto& [name, line] : r.outcome) {
            if (line.startsWith(QStringLiteral("✅ "))) continue;
            std::printf("%13s first failure: %s: %s\n", "", qPrintable(name), qPrintable(line));
            break;
        }
        std::fflush(stdout);
        results[pacing] = std::move(r);
    }
    const RunResult& con = results[kestrum::Pacing::conservative];
    const RunResult& ada = results[kestrum::Pacing::adaptive];
    int lost_by_adaptive = 0;
    // The check goes one way: a draft that only adaptive managed to export is not counted. A draft
    // missing from the adaptive map counts as lost.
    for (const auto& [name, line] : con.outcome) {
        auto it = ada.outcome.find(name);
        if (line.startsWith(QStringLiteral("✅ ")) &&
            (it == ada.outcome.end() || !it->second.startsWith(QStringLiteral("✅ "))))
            ++lost_by_adaptive;
    }
    std::printf(
        "\nwrong: exports made with settings other than those asked (a lost option "
        "click); lost/extra: clicks the editor lost (not ready) or ignored (still "
        "reacting)\n");
    std::printf("drafts exported by conservative but not by adaptive: %d\n", lost_by_adaptive);

    if (!faults) return lost_by_adaptive == 0 ? 0 : 1;

    const std::vector<FaultCase> cases = {
        {"draft without tile", [](auto& o) { o.faults.drafts_without_tile = {"draft_002"}; }},
        {"no export button", [](auto& o) { o.faults.no_export_button = true; }},
        {"no export path field", [](auto& o) { o.faults.no_export_path_field = true; }},
        {"no export path value", [](auto& o) { o.faults.no_export_path_value = true; }},
        {"no settings group", [](auto& o) { o.faults.no_settings_group = true; }},
        {"no resolution list", [](auto& o) { o.faults.no_resolution_list = true; }},
        {"no frame-rate list", [](auto& o) { o.faults.no_framerate_list = true; }},
        {"missing 1080P option", [](auto& o) { o.faults.missing_options = {"1080P"}; }},
        {"no OK button", [](auto& o) { o.faults.no_ok_button = true; }},
        {"no success button", [](auto& o) { o.faults.no_success_button = true; }},
        {"exits during render", [](auto& o) { o.faults.exits_during_render = true; }},
        {"export writes nothing", [](auto& o) { o.faults.export_writes_nothing = true; }},
        {"process list unreadable", [](auto& o) { o.faults.process_list_unreadable = true; }},
        {"no window", [](auto& o) { o.faults.no_window = true; }},
    };
    std::printf("\nfault switches, 3 drafts each, same seed: final result and message per draft\n");
    int differing = 0;
    for (const FaultCase& c : cases) {
        // Three drafts without an extra one are enough, since the cycle times are not used here.
        const RunResult a = run(kestrum::Pacing::conservative, 3, seed, c.apply);
        const RunResult b = run(kestrum::Pacing::adaptive, 3, seed, c.apply);
        // Comparing the maps covers the message text as well as success or failure, so two
        // failures with different reasons count as different.
        const bool same = a.outcome == b.outcome && a.failed == b.failed;
        differing += !same;
        std::printf("  %-24s %s  (ok %d/%d, failed %d/%d)\n", c.name, same ? "same" : "DIFFERENT",
                    a.succeeded, b.succeeded, a.failed, b.failed);
        if (!same) {
            for (const auto& [name, line] : a.outcome)
                std::printf("      conservative %s: %s\n", qPrintable(name), qPrintable(line));
            for (const auto& [name, line] : b.outcome)
                std::printf("      adaptive     %s: %s\n", qPrintable(name), qPrintable(line));
        }
    }
    std::printf("fault switches with a different outcome: %d of %zu\n", differing, cases.size());
    // Exit status 0 means adaptive lost no draft and matched every fault case, 1 means a
    // difference, and 2 is kept for bad arguments.
    return lost_by_adaptive == 0 && differing == 0 ? 0 : 1;
}
