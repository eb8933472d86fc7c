// Tavrel's command line: every option in both forms, help and version, and
// the errors that end a start with exit code 2.
#include <QtTest>

#include "kestrum/version.hpp"
#include "start_options.hpp"
#include "windows_start.hpp"

using namespace tavrel;

// Feeds argument lists straight to parse_start_options and checks the ParsedStart that comes back:
// which action it chose, the options it read and the text it would print. No program is started,
// so a list stands for a whole command line, with the program's name as its first entry. Slots
// ending in _data fill a table, and Qt Test then runs the slot of the same name once for each row.
// Parsed options also go on to console_twin_refusal, while qt_platform_choice is tested on raw
// arguments. The tests share nothing but the process environment, which init resets.
class StartOptionsTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this before every test function and every data row. The variable alone can
    // turn the simulator on, so a value inherited from the shell, or left set by
    // simulator_from_the_environment, would break the checks that expect options.simulator to be
    // false.
    void init() { qunsetenv("TAVREL_EDITOR_SIMULATOR"); }

    // Both rows give the same eight options with the same values, so a single body can check them
    // and any difference between the two forms shows up as a failing row.
    void values_in_both_forms_data() {
        QTest::addColumn<QStringList>("arguments");
        // "D 1" is one list entry: the words are already split when they reach the parser, and a
        // space inside a value must survive.
        QTest::newRow("separate") << QStringList{"tavrel", "--drafts", "D 1", "--export", "E",
                                                 "--jianying", "J.exe", "--report", "r.csv",
                                                 "--when-done", "notify", "--retries", "2",
                                                 "--pacing", "adaptive", "--select", "S.json"};
        QTest::newRow("equals") << QStringList{"tavrel", "--drafts=D 1", "--export=E",
                                               "--jianying=J.exe", "--report=r.csv",
                                               "--when-done=notify", "--retries=2",
                                               "--pacing=adaptive", "--select=S.json"};
    }
    void values_in_both_forms() {
        // The type and name must match a column added in the _data slot; Qt Test looks the value
        // up by that name.
        QFETCH(QStringList, arguments);
        const ParsedStart p = parse_start_options(arguments);
        QCOMPARE(p.action, ParsedStart::Action::run);
        // value_or turns an option that was not read into an empty text, so the comparison fails
        // with a readable message rather than reading an empty optional.
        QCOMPARE(p.options.drafts.value_or(QString()), QStringLiteral("D 1"));
        QCOMPARE(p.options.export_folder.value_or(QString()), QStringLiteral("E"));
        QCOMPARE(p.options.jianying.value_or(QString()), QStringLiteral("J.exe"));
        QCOMPARE(p.options.report.value_or(QString()), QStringLiteral("r.csv"));
        QCOMPARE(p.options.when_done.value_or(QString()), QStringLiteral("notify"));
        // The text "2" arrives as a number. The fallback -1 differs from the expected value, so a
        // lost option cannot pass.
        QCOMPARE(p.options.retries.value_or(-1), 2);
        QCOMPARE(p.options.pacing.value_or(QString()), QStringLiteral("adaptive"));
        QCOMPARE(p.options.select.value_or(QString()), QStringLiteral("S.json"));
        // Options that carry values must not turn on any of these switches as a side effect.
        QVERIFY(!p.options.auto_run && !p.options.headless && !p.options.simulator);
    }

    void switches() {
        const ParsedStart p = parse_start_options(
            {"tavrel", "--simulator", "--headless", "--skip-existing", "--resume"});
        QCOMPARE(p.action, ParsedStart::Action::run);
        QVERIFY(p.options.simulator);
        QVERIFY(p.options.headless);
        QVERIFY(p.options.auto_run);  // headless is unattended too
        QVERIFY(p.options.unattended());
        QVERIFY(p.options.skip_existing);
        QVERIFY(p.options.resume);
        // --resume must not set its counterpart: the two exclude each other, as the "resume and
        // retry" row of usage_errors shows.
        QVERIFY(!p.options.retry_failed);
        // The program's name alone is a valid start: an ordinary run for a user at the window,
        // with nothing unattended.
        const ParsedStart none = parse_start_options({"tavrel"});
        QCOMPARE(none.action, ParsedStart::Action::run);
        QVERIFY(!none.options.unattended());
        // The optionals keep "not given" apart from a given value, so the caller can tell when to
        // fall back on something else.
        QVERIFY(!none.options.drafts.has_value());
        QVERIFY(!none.options.pacing.has_value());  // the stored setting decides
        QVERIFY(!none.options.farm.has_value());
    }

    // --worker-name and --until-done are accepted here because --farm is present; without it each
    // is a usage error.
    void farm_worker() {
        const ParsedStart p = parse_start_options({"tavrel", "--headless", "--farm",
                                                   " postgresql://tavrel@db/farm ", "--worker-name",
                                                   "pc-1", "--until-done", "--simulator"});
        QCOMPARE(p.action, ParsedStart::Action::run);
        // The argument was given with a space at either end and is expected without them, so the
        // parser trims this value.
        QCOMPARE(p.options.farm.value_or(QString()), QStringLiteral("postgresql://tavrel@db/farm"));
        QCOMPARE(p.options.worker_name.value_or(QString()), QStringLiteral("pc-1"));
        QVERIFY(p.options.until_done);
        QVERIFY(p.options.headless);
    }

    // The editor tools: one-shot starts of their own.
    void editor_tools() {
        // The value of --walk holds a space and non-ASCII characters and must come through
        // unchanged as a single value.
        const ParsedStart check = parse_start_options(
            {"tavrel", "--check-editor", "--walk", "旅行 Vlog", "--suggest-profile", "s.json",
             "--editor-profile", "p.json", "--simulator"});
        QCOMPARE(check.action, ParsedStart::Action::run);
        QVERIFY(check.options.check_editor);
        QVERIFY(check.options.editor_tool());
        QCOMPARE(check.options.walk.value_or(QString()), QStringLiteral("旅行 Vlog"));
        QCOMPARE(check.options.suggest_profile.value_or(QString()), QStringLiteral("s.json"));
        QCOMPARE(check.options.editor_profile.value_or(QString()), QStringLiteral("p.json"));
        // A tool start does not count as unattended, yet the console twin accepts it below. The
        // twin's rule therefore cannot rest on unattended() alone.
        QVERIFY(!check.options.unattended());
        // The console twin runs them.
        QVERIFY(console_twin_refusal(check.options).isEmpty());
        const ParsedStart inspect = parse_start_options({"tavrel", "--inspect-editor=tree.txt"});
        // The output file is the value of the option itself, so a value being present is what
        // marks this start as an inspection.
        QCOMPARE(inspect.options.inspect_editor.value_or(QString()), QStringLiteral("tree.txt"));
        QVERIFY(inspect.options.editor_tool());
        // A profile goes with a run as well.
        const ParsedStart run =
            parse_start_options({"tavrel", "--headless", "--editor-profile", "p.json"});
        QCOMPARE(run.action, ParsedStart::Action::run);
        // --editor-profile by itself does not make a start an editor tool, so it can accompany
        // both a check and a normal run.
        QVERIFY(!run.options.editor_tool());
    }

    // QApplication reads its own options from the same command line.
    void qt_options_are_left_to_qt() {
        // Qt's options are mixed in on purpose, with one dash and with two, with a value and
        // without. "offscreen" and "Fusion" have to be skipped along with their options, or they
        // would be refused as unexpected arguments; "-reverse" takes no value, so it must not
        // swallow the --drafts after it.
        const ParsedStart p = parse_start_options({"tavrel", "-platform", "offscreen", "--auto-run",
                                                   "--style", "Fusion", "-reverse", "--drafts",
                                                   "D"});
        QCOMPARE(p.action, ParsedStart::Action::run);
        QVERIFY(p.options.auto_run);
        QCOMPARE(p.options.drafts.value_or(QString()), QStringLiteral("D"));
        // As Qt reads it: the word after "-platform" is its value.
        const ParsedStart q = parse_start_options({"tavrel", "-platform", "--headless"});
        QCOMPARE(q.action, ParsedStart::Action::run);
        QVERIFY(!q.options.headless);
    }

    void help_and_version() {
        const ParsedStart help = parse_start_options({"tavrel", "--help"});
        QCOMPARE(help.action, ParsedStart::Action::help);
        QVERIFY2(help.text.startsWith(QStringLiteral("Usage: tavrel [options]\n")),
                 qPrintable(help.text));
        // The option doubles as the failure message, so a failing run names the one the help text
        // lacks.
        for (const char* option : {"--drafts", "--export", "--jianying", "--simulator",
                                   "--auto-run", "--headless", "--report", "--resume",
                                   "--retry-failed", "--skip-existing", "--when-done",
                                   "--retries", "--pacing", "--select", "--version"})
            QVERIFY2(help.text.contains(QString::fromLatin1(option)), option);
        const ParsedStart all = parse_start_options({"tavrel", "--help-all"});
        QCOMPARE(all.action, ParsedStart::Action::help);
        // The long help is the short one with more after it. The next two checks show that Qt's
        // own options appear in the addition only.
        QVERIFY(all.text.startsWith(help.text));
        QVERIFY(all.text.contains(QStringLiteral("  -platform <VALUE>\n")));
        QVERIFY(!help.text.contains(QStringLiteral("-platform <VALUE>")));
        const ParsedStart version = parse_start_options({"tavrel", "--version"});
        QCOMPARE(version.action, ParsedStart::Action::version);
        // The macro has to be a string literal, since it is joined to its neighbours at compile
        // time.
        QCOMPARE(version.text, QStringLiteral("Tavrel " KESTRUM_VERSION_STRING "\n"));
        // The window shows the same version.
        QCOMPARE(window_title(), QStringLiteral("Tavrel V2.0 (" KESTRUM_VERSION_STRING ")"));
        // Compares with the library's function rather than the macro used above, so the two
        // sources of the version have to agree.
        QCOMPARE(tavrel_version(), QString::fromLatin1(kestrum::version()));
    }

    void usage_errors_data() {
        // Each row holds a command line that must be refused, a fragment that may stand anywhere
        // in the message (says), and the Chinese text that must open it right after the fixed
        // prefix (explained).
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("explained");
        QTest::newRow("unknown option") << QStringList{"tavrel", "--frobnicate"}
                                        << QStringLiteral("frobnicate")
            << QStringLiteral("未知的选项");
        QTest::newRow("missing value") << QStringList{"tavrel", "--drafts"}
                                       << QStringLiteral("drafts")
            << QStringLiteral("选项缺少值");
        // An empty value after "=" is a different error from no value at all: this message names
        // the option and shows the empty value in its brackets, where the row above only reports
        // that a value is missing.
        QTest::newRow("empty value") << QStringList{"tavrel", "--export="}
                                     << QStringLiteral("--export")
            << QStringLiteral("选项 --export 的值「」无效");
        QTest::newRow("bad when-done") << QStringList{"tavrel", "--when-done", "explode"}
                                       << QStringLiteral("--when-done")
            << QStringLiteral("选项 --when-done 的值「explode」无效");
        QTest::newRow("bad retries") << QStringList{"tavrel", "--retries=many"}
                                     << QStringLiteral("--retries")
            << QStringLiteral("选项 --retries 的值「many」无效");
        // 9 is a valid number but outside the accepted range, and it gets the same message as the
        // word "many".
        QTest::newRow("retries out of range") << QStringList{"tavrel", "--retries", "9"}
                                              << QStringLiteral("--retries")
            << QStringLiteral("选项 --retries 的值「9」无效");
        QTest::newRow("bad pacing") << QStringList{"tavrel", "--pacing=fast"}
                                    << QStringLiteral("--pacing")
            << QStringLiteral("选项 --pacing 的值「fast」无效");
        // Values are case-sensitive: "adaptive" passes in values_in_both_forms, "Adaptive" does
        // not. The message must also list the accepted words.
        QTest::newRow("pacing in capitals") << QStringList{"tavrel", "--pacing", "Adaptive"}
                                            << QStringLiteral("conservative or adaptive")
            << QStringLiteral("选项 --pacing 的值「Adaptive」无效");
        QTest::newRow("missing pacing") << QStringList{"tavrel", "--pacing"}
                                        << QStringLiteral("pacing")
            << QStringLiteral("选项缺少值");
        QTest::newRow("positional") << QStringList{"tavrel", "drafts"}
                                    << QStringLiteral("unexpected argument 'drafts'")
            << QStringLiteral("多余的参数「drafts」");
        // A repeated option is refused; neither the first nor the last value silently wins.
        QTest::newRow("twice") << QStringList{"tavrel", "--drafts=a", "--drafts=b"}
                               << QStringLiteral("more than once")
            << QStringLiteral("选项 --drafts 只能给出一次");
        QTest::newRow("resume and retry") << QStringList{"tavrel", "--resume", "--retry-failed"}
                                          << QStringLiteral("cannot be combined")
            << QStringLiteral("--resume 与 --retry-failed 不能同时使用");
        QTest::newRow("farm and resume")
            << QStringList{"tavrel", "--farm", "postgresql://db/farm", "--resume"}
            << QStringLiteral("--farm cannot be combined")
            << QStringLiteral("--farm 不能与 --resume、--retry-failed、--select 或 --report");
        QTest::newRow("farm and report")
            << QStringList{"tavrel", "--farm=postgresql://db/farm", "--report", "r.json"}
            << QStringLiteral("--farm cannot be combined")
            << QStringLiteral("--farm 不能与 --resume、--retry-failed、--select 或 --report");
        QTest::newRow("worker name without farm")
            << QStringList{"tavrel", "--worker-name", "pc-1"} << QStringLiteral("need --farm")
            << QStringLiteral("--worker-name 与 --until-done 只用于 --farm");
        // Being unattended is not enough for --until-done; it still needs a farm.
        QTest::newRow("until done without farm")
            << QStringList{"tavrel", "--headless", "--until-done"} << QStringLiteral("need --farm")
            << QStringLiteral("--worker-name 与 --until-done 只用于 --farm");
        QTest::newRow("select and resume")
            << QStringList{"tavrel", "--select", "s.txt", "--resume"}
            << QStringLiteral("--select cannot be combined")
            << QStringLiteral("--select 不能与 --resume 或 --retry-failed 同时使用");
        // Here --select comes second, while in the row above it comes first: the conflict is found
        // in either order and worded the same.
        QTest::newRow("select and retry")
            << QStringList{"tavrel", "--retry-failed", "--select=s.txt"}
            << QStringLiteral("--select cannot be combined")
            << QStringLiteral("--select 不能与 --resume 或 --retry-failed 同时使用");
        QTest::newRow("walk without check")
            << QStringList{"tavrel", "--walk", "A"} << QStringLiteral("need --check-editor")
            << QStringLiteral("--walk 与 --suggest-profile 只用于 --check-editor");
        QTest::newRow("suggestion without check")
            << QStringList{"tavrel", "--suggest-profile=s.json", "--simulator"}
            << QStringLiteral("need --check-editor")
            << QStringLiteral("--walk 与 --suggest-profile 只用于 --check-editor");
        QTest::newRow("inspect and check")
            << QStringList{"tavrel", "--inspect-editor", "t.json", "--check-editor"}
            << QStringLiteral("cannot be combined")
            << QStringLiteral("--inspect-editor 与 --check-editor 不能同时使用");
        // The message speaks of --auto-run although --headless was given; headless implies
        // auto-run, as the switches test shows.
        QTest::newRow("check and a run")
            << QStringList{"tavrel", "--check-editor", "--headless"}
            << QStringLiteral("cannot be combined with --auto-run")
            << QStringLiteral("--inspect-editor 与 --check-editor 不开始导出");
        QTest::newRow("inspect on a farm")
            << QStringList{"tavrel", "--inspect-editor=t.txt", "--farm", "postgresql://db/farm"}
            << QStringLiteral("cannot be combined with --auto-run")
            << QStringLiteral("--inspect-editor 与 --check-editor 不开始导出");
        QTest::newRow("empty select") << QStringList{"tavrel", "--select="}
                                      << QStringLiteral("--select")
            << QStringLiteral("选项 --select 的值「」无效");
    }
    void usage_errors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, says);
        QFETCH(QString, explained);
        const ParsedStart p = parse_start_options(arguments);
        QCOMPARE(p.action, ParsedStart::Action::usage_error);
        QVERIFY2(p.text.contains(says), qPrintable(p.text));
        // The Chinese explanation comes first, the detail after it.
        QVERIFY2(p.text.startsWith(QStringLiteral("tavrel: 命令行参数有误：") + explained),
                 qPrintable(p.text));
        QVERIFY(p.text.contains(QStringLiteral("tavrel --help")));
        // Checks the value of the constant only, as nothing exits here. The cast gives both sides
        // the type int, which QCOMPARE needs.
        QCOMPARE(int(exit_not_started), 2);
    }

    void simulator_from_the_environment() {
        qputenv("TAVREL_EDITOR_SIMULATOR", "1");
        QVERIFY(parse_start_options({"tavrel"}).options.simulator);
        // The variable is set but says "false", so its content decides and not its mere presence.
        qputenv("TAVREL_EDITOR_SIMULATOR", "false");
        QVERIFY(!parse_start_options({"tavrel"}).options.simulator);
    }

    // tavrel-cli, the console twin, runs only unattended: a start that would
    // open the window for a user is refused and points at both ways.
    void console_twin_runs_only_unattended_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("refused");
        QTest::newRow("headless") << QStringList{"tavrel-cli", "--headless", "--simulator"} << false;
        QTest::newRow("auto-run") << QStringList{"tavrel-cli", "--auto-run"} << false;
        QTest::newRow("resume headless") << QStringList{"tavrel-cli", "--resume", "--headless"}
                                         << false;
        QTest::newRow("nothing") << QStringList{"tavrel-cli"} << true;
        // Neither --simulator nor --resume makes a start unattended; "resume headless" passes only
        // because of --headless.
        QTest::newRow("window options") << QStringList{"tavrel-cli", "--simulator", "--resume"}
                                        << true;
    }
    void console_twin_runs_only_unattended() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, refused);
        const ParsedStart p = parse_start_options(arguments);
        // The parser accepts even the starts that are refused below. The refusal is a separate
        // step on the parsed options, not a usage error.
        QCOMPARE(p.action, ParsedStart::Action::run);
        const QString refusal = console_twin_refusal(p.options);
        // An empty text means the start may go ahead, so emptiness is turned into a bool to match
        // the column.
        QCOMPARE(!refusal.isEmpty(), refused);
        if (refused) {
            QVERIFY(refusal.contains(QStringLiteral("--headless")));
            QVERIFY(refusal.contains(QStringLiteral("--auto-run")));
            QVERIFY(refusal.contains(QStringLiteral("tavrel.exe")));
        }
    }

    // Under Wine Qt's Windows platform gets the FreeType font engine (its
    // default one crashes there), unless the start names a platform itself;
    // on Windows nothing changes.
    void qt_platform_under_wine_data() {
        // Wine, the arguments and the environment value are plain inputs, so every case can be
        // tested on any system. An empty "chosen" means that the platform is left as it is.
        QTest::addColumn<bool>("wine");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("chosen");
        const QString freetype = QStringLiteral("windows:fontengine=freetype");
        QTest::newRow("Windows") << false << QStringList{"tavrel"} << QString() << QString();
        QTest::newRow("Wine") << true << QStringList{"tavrel", "--simulator"} << QString()
                              << freetype;
        QTest::newRow("Wine, -platform given")
            << true << QStringList{"tavrel", "-platform", "offscreen"} << QString() << QString();
        // The double dash and the "=" form must be recognised as well as "-platform" with a
        // separate value, or the user's choice would be overridden.
        QTest::newRow("Wine, --platform= given")
            << true << QStringList{"tavrel", "--platform=offscreen"} << QString() << QString();
        QTest::newRow("Wine, QT_QPA_PLATFORM set")
            << true << QStringList{"tavrel"} << QStringLiteral("offscreen") << QString();
        // The program's own name is not an option, whatever it is.
        QTest::newRow("Wine, program named -platform")
            << true << QStringList{"-platform"} << QString() << freetype;
    }
    void qt_platform_under_wine() {
        QFETCH(bool, wine);
        QFETCH(QStringList, arguments);
        QFETCH(QString, environment);
        QFETCH(QString, chosen);
        QCOMPARE(qt_platform_choice(wine, arguments, environment), chosen);
    }
};

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(StartOptionsTest)
#include "start_options_test.moc"
