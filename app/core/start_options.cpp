/*
 * Turns an argument list into a ParsedStart, which holds either the options to start with or a
 * text and the action that goes with it. The options form a table whose rows each carry their own
 * check and store function; parse_start_options registers the rows with Qt's parser, hands it the
 * arguments without Qt's own options, and then applies the rows that were given. Rules between
 * options are checked only once all given values are stored, and the simulator's environment
 * variable is read last. Failures come back as a result; no step here ends the program.
 */
#include "start_options.hpp"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QtGlobal>
#include <functional>
#include <vector>

#include "kestrum/automation/pacing.hpp"
#include "kestrum/automation/platform.hpp"
#include "kestrum/version.hpp"

namespace tavrel {
namespace {

// The text is trimmed first, so " 0 " counts as off. FALSE is off too, as case is ignored there,
// while other text such as "no" switches the simulator on.
bool simulator_from_environment() {
    const QString value = qEnvironmentVariable("TAVREL_EDITOR_SIMULATOR").trimmed();
    return !value.isEmpty() && value != QLatin1String("0") &&
           value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// One option of the command line and how it lands in StartOptions. A new
// option is one more row here.
struct OptionRow {
    // Written without dashes; the first name is the one shown in error messages.
    QStringList names;
    QString description;
    QString value_name;  // empty: a switch
    // Stores the value (or the switch); returns an error text, or empty.
    std::function<QString(StartOptions&, const QString&)> apply;
};

// Builds the table afresh on each call, with the platform's current choices in the --when-done
// description. The two lambdas below make the apply functions of plain rows, so such a row only
// names the field it fills; rows with a narrower range of values bring their own function.
std::vector<OptionRow> option_rows() {
    auto text = [](std::optional<QString> StartOptions::*member) {
        // The member pointer is captured by value, because this function lives on in the row after
        // option_rows has returned.
        return [member](StartOptions& o, const QString& v) -> QString {
            // Blank text is refused, so a field filled here never holds only spaces. Other text is
            // stored as given, with any spaces around it.
            if (v.trimmed().isEmpty()) return QStringLiteral("empty value");
            o.*member = v;
            return {};
        };
    };
    auto flag = [](bool StartOptions::*member) {
        // The value is ignored, and a repeated switch just sets true again.
        return [member](StartOptions& o, const QString&) -> QString {
            o.*member = true;
            return {};
        };
    };
    return {
        {{QStringLiteral("drafts")},
         QStringLiteral("Drafts folder of the editor for this session (not saved)."),
         QStringLiteral("DIR"),
         text(&StartOptions::drafts)},
        {{QStringLiteral("export")},
         QStringLiteral("Output folder for this session (not saved)."),
         QStringLiteral("DIR"),
         text(&StartOptions::export_folder)},
        {{QStringLiteral("jianying")},
         QStringLiteral("The editor's program JianyingPro.exe for this session (not saved)."),
         QStringLiteral("PATH"),
         text(&StartOptions::jianying)},
        {{QStringLiteral("simulator")},
         QStringLiteral("Drive the built-in editor simulator instead of the editor "
                        "(also TAVREL_EDITOR_SIMULATOR=1)."),
         {},
         flag(&StartOptions::simulator)},
        {{QStringLiteral("auto-run")},
         QStringLiteral("Scan, tick every draft, export, quit; never waits on a dialog "
                        "(refusals go to stderr and the log)."),
         {},
         flag(&StartOptions::auto_run)},
        {{QStringLiteral("headless")},
         QStringLiteral("Like --auto-run, without any window: needs no display."),
         {},
         flag(&StartOptions::headless)},
        {{QStringLiteral("report")},
         QStringLiteral("Write the run report to FILE (.json or .csv), after every draft."),
         QStringLiteral("FILE"),
         text(&StartOptions::report)},
        {{QStringLiteral("resume")},
         QStringLiteral("Continue the last run that did not end, skipping drafts already "
                        "exported and verified."),
         {},
         flag(&StartOptions::resume)},
        {{QStringLiteral("retry-failed")},
         QStringLiteral("Export again exactly the drafts that failed in the last run."),
         {},
         flag(&StartOptions::retry_failed)},
        {{QStringLiteral("skip-existing")},
         QStringLiteral("Skip drafts whose output already exists and passes the output check."),
         {},
         flag(&StartOptions::skip_existing)},
        {{QStringLiteral("when-done")},
         QStringLiteral("What to do after the run: %1.")
             .arg(when_done_choices().join(QStringLiteral(", "))),
         QStringLiteral("ACTION"),
         [](StartOptions& o, const QString& v) -> QString {
             // The match is exact: "Quit" is refused, and so is "shutdown" where the platform
             // cannot power off.
             if (!when_done_choices().contains(v))
                 return QStringLiteral("expected one of %1")
                     .arg(when_done_choices().join(QStringLiteral(", ")));
             o.when_done = v;
             return {};
         }},
        {{QStringLiteral("retries")},
         QStringLiteral("Tries again after a failed draft, once the editor is brought back "
                        "(0-5, default 1)."),
         QStringLiteral("N"),
         [](StartOptions& o, const QString& v) -> QString {
             bool ok = false;
             const int n = v.trimmed().toInt(&ok);
             // toInt gives 0 for text that is no number, so `ok` is needed to tell it from a real
             // 0: "0" and " 3 " are stored as 0 and 3, "two" and "6" are refused.
             if (!ok || n < 0 || n > 5) return QStringLiteral("expected a whole number 0-5");
             o.retries = n;
             return {};
         }},
        {{QStringLiteral("select")},
         QStringLiteral("Tick exactly the drafts named in FILE: one name per line, or the "
                        "report of kestrum fill (.json or .csv)."),
         QStringLiteral("FILE"),
         text(&StartOptions::select)},
        {{QStringLiteral("farm")},
         QStringLiteral("Work as a worker of the export farm whose queue is the PostgreSQL "
                        "database at URL (no password in it: PGPASSWORD or a password file "
                        "gives it); with --headless, without a window."),
         QStringLiteral("URL"),
         [](StartOptions& o, const QString& v) -> QString {
             if (v.trimmed().isEmpty()) return QStringLiteral("empty value");
             o.farm = v.trimmed();
             return {};
         }},
        {{QStringLiteral("worker-name")},
         QStringLiteral("This worker's name in the farm (default: the computer's name)."),
         QStringLiteral("NAME"),
         text(&StartOptions::worker_name)},
        {{QStringLiteral("until-done")},
         QStringLiteral("As a farm worker, stop once the farm's queue holds no job to do."),
         {},
         flag(&StartOptions::until_done)},
        {{QStringLiteral("editor-profile")},
         QStringLiteral("The editor profile (JSON) for this start: what the editor's window "
                        "holds, key by key over the built-in one. Default: editor_profile.json "
                        "in the settings folder when there is one."),
         QStringLiteral("FILE"),
         text(&StartOptions::editor_profile)},
        {{QStringLiteral("inspect-editor")},
         QStringLiteral("Write the editor's window as it is now (every control's type, name, "
                        "class, description, place) to FILE (.json, or .txt as indented "
                        "text) and quit."),
         QStringLiteral("FILE"),
         text(&StartOptions::inspect_editor)},
        {{QStringLiteral("check-editor")},
         QStringLiteral("Check every control of the editor profile on the editor's screen "
                        "and quit: 0 all found, 1 something missing, 2 could not start."),
         {},
         flag(&StartOptions::check_editor)},
        {{QStringLiteral("walk")},
         QStringLiteral("With --check-editor: open DRAFT, the export dialog and both option "
                        "lists, check each screen, close the dialog and go home; exports "
                        "nothing."),
         QStringLiteral("DRAFT"),
         text(&StartOptions::walk)},
        {{QStringLiteral("suggest-profile")},
         QStringLiteral("With --check-editor: write the changes the check suggests (only the "
                        "keys that differ from the built-in profile) to FILE, for review."),
         QStringLiteral("FILE"),
         text(&StartOptions::suggest_profile)},
        {{QStringLiteral("test-export")},
         QStringLiteral("With --walk: also export a one-second draft of the check's own, to "
                        "see the OK button, the success button and the completion window "
                        "work; the draft and its video are removed afterwards."),
         {},
         flag(&StartOptions::test_export)},
        {{QStringLiteral("pacing")},
         QStringLiteral("How the run waits on the editor for this session: conservative "
                        "(fixed pauses) or adaptive (until the editor is ready, the fixed "
                        "pause as the bound). Default: the stored setting."),
         QStringLiteral("MODE"),
         [](StartOptions& o, const QString& v) -> QString {
             // The mode is parsed only to check it; the field keeps the text.
             if (!kestrum::pacing_from_string(v.toStdString()))
                 return QStringLiteral("expected conservative or adaptive");
             o.pacing = v;
             return {};
         }},
    };
}

// Qt's own options, which QApplication takes from the same command line: they
// are left to Qt, with their value, and not read as Tavrel's.
const QStringList kQtValueOptions = {
    QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),    QStringLiteral("session"),
    QStringLiteral("display"),         QStringLiteral("geometry"),
    QStringLiteral("style"),           QStringLiteral("stylesheet"),
};
// These take no value, so only the word itself is dropped. Moving a name from one list to the
// other changes whether the argument after it is dropped as well.
const QStringList kQtSwitches = {
    QStringLiteral("reverse"), QStringLiteral("nograb"),      QStringLiteral("dograb"),
    QStringLiteral("sync"),    QStringLiteral("widgetcount"),
};

// `arguments` without Qt's own options ("-platform offscreen" or
// "--platform offscreen", "-reverse", ...).
QStringList without_qt_options(const QStringList& arguments) {
    // Example: {tavrel, -platform, offscreen, --drafts, D} becomes {tavrel, --drafts, D}.
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        // Index 0 is the program name, which the parser expects in first place, so it is always
        // kept.
        if (i > 0 && a.startsWith(QLatin1Char('-'))) {
            const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            // As the last argument, with no value after it, such an option is kept, and the parser
            // then reports it as unknown.
            if (kQtValueOptions.contains(name) && i + 1 < arguments.size()) {
                // Left in the list, "offscreen" would later be refused as an unexpected argument.
                ++i;  // its value too
                continue;
            }
            if (kQtSwitches.contains(name)) continue;
        }
        out << a;
    }
    return out;
}

}  // namespace

QString window_title() {
    return QStringLiteral("Tavrel V2.0 (%1)").arg(tavrel_version());
}

QStringList when_done_choices() {
    return when_done_choices(kestrum::automation::native_platform()->can_power_off());
}

// The power actions are appended to the three basic choices, so true gives five and false three.
// The help text and the check of --when-done both draw on this list, which keeps them in
// agreement.
QStringList when_done_choices(bool can_power_off) {
    QStringList choices = {QStringLiteral("nothing"), QStringLiteral("quit"),
                           QStringLiteral("notify")};
    if (can_power_off) choices << QStringLiteral("shutdown") << QStringLiteral("sleep");
    return choices;
}

// The steps run in a fixed order: syntax, help, version, stray arguments, single values, then
// rules between options, and the first failure ends the parse. So "--help --bogus" is a usage
// error, while "--help --retries 9" still shows the help.
ParsedStart parse_start_options(const QStringList& arguments) {
    ParsedStart out;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tavrel exports drafts of the video editor 剪映 (JianyingPro.exe) to MP4 in one batch.\n"
        "Exit codes: 0 every draft exported and checked, 1 at least one draft failed,\n"
        "2 bad usage or the run could not start, 130 stopped (Ctrl+C, SIGTERM), 129 SIGHUP.\n"
        "Qt's own options (-platform NAME, -style NAME, -reverse, ...) are passed to Qt."));
    // With this, -drafts means --drafts; by default Qt would read it as the short options -d, -r,
    // -a and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // This also registers --help-all, which has no option object here and is therefore looked up
    // by name below.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const std::vector<OptionRow> rows = option_rows();
    // Runs parallel to `rows`: options[i] is made from rows[i], and the loop that applies the
    // values relies on the shared index.
    std::vector<QCommandLineOption> options;
    for (const OptionRow& row : rows) {
        options.emplace_back(row.names, row.description, row.value_name);
        parser.addOption(options.back());
    }

    // Chinese first; the parser's English detail follows in parentheses.
    auto fail = [&](const QString& explained, const QString& detail) {
        // Writes into the shared result and returns a copy, so "return fail(...)" ends the parse.
        // Values applied before the failure stay in out.options, which is why the action has to be
        // looked at before the options.
        out.action = ParsedStart::Action::usage_error;
        out.text =
            QStringLiteral("tavrel: 命令行参数有误：%1（%2）\n运行 tavrel --help 查看全部选项。\n")
                .arg(explained, detail);
        return out;
    };
    // parse() reports a failure through its return value, whereas QCommandLineParser::process()
    // would print the message and exit by itself.
    if (!parser.parse(without_qt_options(arguments))) {
        const QString detail = parser.errorText();
        // The cases are told apart by the start of Qt's English message, and "Unknown option" also
        // matches the plural "Unknown options". Any other wording gets the general text, with Qt's
        // message still in the detail.
        const QString explained =
            detail.startsWith(QLatin1String("Unknown option"))  ? QStringLiteral("未知的选项")
            : detail.startsWith(QLatin1String("Missing value")) ? QStringLiteral("选项缺少值")
            : detail.startsWith(QLatin1String("Unexpected value")) ? QStringLiteral("该选项不带值")
                                                                   : QStringLiteral("无法解析");
        return fail(explained, detail);
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        out.action = ParsedStart::Action::help;
        // Parsed before the application exists, Qt cannot name the program:
        // the usage line names it as users type it.
        const QString text = parser.helpText();
        out.text = QStringLiteral("Usage: tavrel [options]") + text.mid(text.indexOf('\n'));
        if (parser.isSet(QStringLiteral("help-all"))) {
            // The parser never learns of these options, so they are listed from the same two lists
            // that filter them out.
            out.text += QStringLiteral("\nQt's own options, passed to Qt:\n");
            for (const QString& name : kQtValueOptions)
                out.text += QStringLiteral("  -%1 <VALUE>\n").arg(name);
            for (const QString& name : kQtSwitches) out.text += QStringLiteral("  -%1\n").arg(name);
        }
        return out;
    }
    if (parser.isSet(version)) {
        out.action = ParsedStart::Action::version;
        out.text = QStringLiteral("Tavrel %1\n").arg(tavrel_version());
        return out;
    }
    // Bare arguments have no meaning here, so "tavrel D" with --drafts left out is refused instead
    // of ignored.
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("多余的参数「%1」").arg(parser.positionalArguments().first()),
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // Rows are applied in table order, not in the order typed: of two bad values, the one whose
    // row comes first is reported.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!parser.isSet(options[i])) continue;
        const QStringList values = parser.values(options[i]);
        // Two values would leave open which one counts, so "--report a.json --report b.json" stops
        // here. A repeated switch has no values and passes.
        if (!rows[i].value_name.isEmpty() && values.size() > 1)
            return fail(QStringLiteral("选项 --%1 只能给出一次").arg(rows[i].names[0]),
                        QStringLiteral("option '--%1' given more than once").arg(rows[i].names[0]));
        const QString error =
            rows[i].apply(out.options, values.isEmpty() ? QString() : values.first());
        if (!error.isEmpty())
            return fail(
                QStringLiteral("选项 --%1 的值「%2」无效")
                    .arg(rows[i].names[0], values.isEmpty() ? QString() : values.first()),
                QStringLiteral("option '--%1': %2 (got '%3')")
                    .arg(rows[i].names[0], error, values.isEmpty() ? QString() : values.first()));
    }
    // From here on the rules look at stored fields, so the order in which the options were typed
    // makes no difference.
    if (out.options.resume && out.options.retry_failed)
        return fail(QStringLiteral("--resume 与 --retry-failed 不能同时使用"),
                    QStringLiteral("--resume and --retry-failed cannot be combined"));
    // Resuming and retrying take their drafts from the last run, while --select names them in a
    // file; only one source can decide.
    if (out.options.select && (out.options.resume || out.options.retry_failed))
        return fail(QStringLiteral("--select 不能与 --resume 或 --retry-failed 同时使用："
                                   "后两者沿用上次运行的草稿"),
                    QStringLiteral("--select cannot be combined with --resume or --retry-failed"));
    // A worker takes its jobs from the queue in the database, so options that pick the drafts on
    // this side are refused, and --report with them.
    if (out.options.farm && (out.options.resume || out.options.retry_failed || out.options.select ||
                             out.options.report))
        return fail(QStringLiteral("--farm 不能与 --resume、--retry-failed、--select 或 --report "
                                   "同时使用：农场的队列在数据库里"),
                    QStringLiteral("--farm cannot be combined with --resume, --retry-failed, "
                                   "--select or --report"));
    if ((out.options.worker_name || out.options.until_done) && !out.options.farm)
        return fail(QStringLiteral("--worker-name 与 --until-done 只用于 --farm"),
                    QStringLiteral("--worker-name and --until-done need --farm"));
    if ((out.options.walk || out.options.suggest_profile) && !out.options.check_editor)
        return fail(QStringLiteral("--walk 与 --suggest-profile 只用于 --check-editor"),
                    QStringLiteral("--walk and --suggest-profile need --check-editor"));
    // Testing `walk` is enough, because the rule above has already made sure that --walk comes
    // with --check-editor. That rule must therefore stay before this one.
    if (out.options.test_export && !out.options.walk)
        return fail(QStringLiteral("--test-export 只用于 --check-editor --walk"),
                    QStringLiteral("--test-export needs --check-editor --walk"));
    if (out.options.inspect_editor && out.options.check_editor)
        return fail(QStringLiteral("--inspect-editor 与 --check-editor 不能同时使用"),
                    QStringLiteral("--inspect-editor and --check-editor cannot be combined"));
    // `headless` is tested by itself because it is turned into auto_run only further down. The
    // simulator is not in the list, so a tool may be used together with it.
    if (out.options.editor_tool() &&
        (out.options.farm || out.options.auto_run || out.options.headless || out.options.resume ||
         out.options.retry_failed || out.options.select || out.options.report))
        return fail(QStringLiteral("--inspect-editor 与 --check-editor 不开始导出，不能与 "
                                   "--auto-run、--headless、--farm 或运行的选项同时使用"),
                    QStringLiteral("--inspect-editor and --check-editor cannot be combined with "
                                   "--auto-run, --headless, --farm or a run's options"));
    // After this, auto_run alone tells that a run is unattended, with or without a window.
    if (out.options.headless) out.options.auto_run = true;
    // The variable can only add the simulator; setting it to 0 does not undo --simulator.
    out.options.simulator = out.options.simulator || simulator_from_environment();
    return out;
}

// Searches the raw list without parsing it, so mistakes in other options have no effect here.
// mid(1) leaves out the program name, and the environment is asked only when the switch is absent.
bool editor_simulator_requested(const QStringList& arguments) {
    if (arguments.mid(1).contains(QStringLiteral("--simulator"))) return true;
    return simulator_from_environment();
}

}  // namespace tavrel
