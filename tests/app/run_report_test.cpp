// The run queue's file (round trip, corrupt file set aside), the run report in
// JSON and CSV, the report path checks and the rotation of run logs.
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>
#include <fstream>
#include <sstream>

#include "run_report.hpp"

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

// Checks the queue store, the report writer, the report path check and the log rotation against
// real files, with a fresh temporary folder in each test. sample_queue is the shared input: four
// jobs, one each exported, failed, skipped and stopped, and its sizes and seconds come back in the
// expected totals. Reports are read from disk as raw bytes through slurp and then parsed, by
// Json::parse or by read_csv, so the tests judge the file as written and not a value in memory. A
// change to a number in sample_queue must be carried into the JSON and CSV expectations.
RunQueue sample_queue() {
    // Tests index jobs by the order of these names. The second holds a comma and quotes, so it
    // survives the CSV report only if the cell is quoted and its quotes doubled.
    RunQueue q = RunQueue::of({QStringLiteral("片头 A"), QStringLiteral("b,\"quoted\""),
                               QStringLiteral("c"), QStringLiteral("d")});
    q.run_id = QStringLiteral("tavrel-20261215-213000");
    // The zone is a fixed offset of 3600 seconds, so the report shows +01:00 whatever time zone
    // the test machine uses.
    q.started = QDateTime(QDate(2026, 12, 15), QTime(21, 30, 0), QTimeZone(3600));
    q.output_folder = QStringLiteral("/out");
    q.resolution = QStringLiteral("1920x1080");
    q.framerate = QStringLiteral("30");
    Job& a = q.jobs[0];
    a.state = JobState::exported;
    a.started = q.started.addSecs(5);
    a.ended = q.started.addSecs(65);
    a.output_path = QStringLiteral("/out/片头 A/片头 A.mp4");
    // 3145728 is 3 * 1024 * 1024. With the 2000000 bytes of the skipped job the report total
    // becomes 5145728.
    a.output_size = 3145728;
    a.editor_seconds = 40.5;
    a.render_seconds = 12;
    a.attempts = 1;
    Job& b = q.jobs[1];
    b.state = JobState::failed;
    // The line break inside the message must stay within one CSV cell and not start a new row.
    b.message = QStringLiteral("未找到名为b的剪映草稿\nsecond line");
    b.editor_seconds = 2;
    b.attempts = 2;
    q.jobs[2].state = JobState::skipped;
    // A skipped job with a size shows that the byte total counts more than the exported jobs.
    q.jobs[2].output_size = 2000000;
    q.jobs[3].state = JobState::stopped;
    return q;
}

// A small RFC 4180 reader (quotes, doubled quotes, CRLF).
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // One empty row is there from the start, so rows.back() is valid before the first field is
    // pushed.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Two quotes inside a quoted field stand for one. The cell "b,""quoted""" reads as
            // b,"quoted": the comma is kept because quoted is set, the pairs each give one quote
            // and the last single quote closes the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // A row ends at CR LF alone. A bare line feed outside quotes falls through to the last
            // branch and joins the field, so a report with plain line feeds would fail the row
            // count.
            rows.back().push_back(field);
            field.clear();
            rows.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    // The closing CR LF leaves an empty row behind, which is dropped here. A field is pushed at a
    // comma or CR LF, so a last line without CR LF would lose its last cell.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// Binary mode keeps CR LF and the BOM as they are on disk. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending.
class RunReportTest : public QObject {
    Q_OBJECT

  private slots:
    void queue_round_trips_through_its_file() {
        QTemporaryDir dir;
        const QueueStore store(to_path(dir.path()) / "run_queue.json");
        // No file yet means no queue: load returns an empty optional and does not throw.
        QVERIFY(!store.load().has_value());
        const RunQueue q = sample_queue();
        store.save(q);
        const std::optional<RunQueue> back = store.load();
        QVERIFY(back.has_value());
        // Comparing the dumps covers whatever to_json writes; the next check compares a start time
        // as a point in time, apart from its text form.
        QCOMPARE(back->to_json().dump(), q.to_json().dump());
        QCOMPARE(back->jobs[0].started->toSecsSinceEpoch(), q.jobs[0].started->toSecsSinceEpoch());
        QCOMPARE(back->names_in(JobState::failed), QStringList{QStringLiteral("b,\"quoted\"")});
    }

    // A queue file that is not a queue is set aside with its bytes intact and
    // reported; a later save does not overwrite it.
    void corrupt_queue_file_is_kept_aside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("broken json") << QByteArray("{\"format\": \"tavrel-run-queue\", ");
        QTest::newRow("a list") << QByteArray("[1, 2]");
        // This is valid JSON with the same header values as the next row, so the unknown state
        // name is what must be refused.
        QTest::newRow("bad state") << QByteArray(
            "{\"format\":\"tavrel-run-queue\",\"format_version\":1,\"finished\":false,"
            "\"stopped\":false,\"jobs\":[{\"position\":1,\"name\":\"a\",\"state\":\"dancing\"}]}");
        QTest::newRow("job without name") << QByteArray(
            "{\"format\":\"tavrel-run-queue\",\"format_version\":1,\"finished\":false,"
            "\"stopped\":false,\"jobs\":[{\"position\":1,\"state\":\"failed\"}]}");
    }
    void corrupt_queue_file_is_kept_aside() {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const fs::path file = to_path(dir.path()) / "run_queue.json";
        // The unnamed stream closes at the end of this statement, so the bytes are on disk before
        // load reads them.
        std::ofstream(file, std::ios::binary) << content.toStdString();
        const QueueStore store(file);
        fs::path kept;
        try {
            store.load();
            // QFAIL returns from the test when load accepts the file. An exception of another type
            // is not caught below and fails the test too.
            QFAIL("a corrupt queue file was accepted");
        } catch (const QueueFileCorrupt& e) {
            kept = e.kept_as();
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("运行队列文件无法读取")));
            QVERIFY(QString::fromUtf8(e.what()).contains(from_path(kept)));
        }
        // The file is moved, not copied, which frees its name for the save that follows.
        QVERIFY(!fs::exists(file));
        QCOMPARE(QByteArray::fromStdString(slurp(kept)), content);
        store.save(sample_queue());
        QCOMPARE(QByteArray::fromStdString(slurp(kept)), content);
        QVERIFY(store.load().has_value());
    }

    void json_report_has_every_draft_and_the_totals() {
        QTemporaryDir dir;
        // The upper-case ending shows that the format is chosen without regard to case.
        const fs::path file = to_path(dir.path()) / "run.JSON";
        write_report(file, sample_queue());
        const Json j = Json::parse(slurp(file));
        QCOMPARE(j["run_id"].get<std::string>(), std::string("tavrel-20261215-213000"));
        QCOMPARE(j["started"].get<std::string>(), std::string("2026-12-15T21:30:00+01:00"));
        QCOMPARE(j["drafts"].size(), std::size_t{4});
        const Json& a = j["drafts"][0];
        QCOMPARE(a["name"].get<std::string>(), std::string("片头 A"));
        QCOMPARE(a["position"].get<int>(), 1);
        QCOMPARE(a["result"].get<std::string>(), std::string("exported"));
        QCOMPARE(a["output_size"].get<std::uint64_t>(), std::uint64_t{3145728});
        QCOMPARE(a["editor_seconds"].get<double>(), 40.5);
        QCOMPARE(a["render_seconds"].get<double>(), 12.0);
        // The start of the run, 21:30:00, plus 65 seconds.
        QCOMPARE(a["ended"].get<std::string>(), std::string("2026-12-15T21:31:05+01:00"));
        QCOMPARE(j["drafts"][1]["result"].get<std::string>(), std::string("failed"));
        QVERIFY(j["drafts"][1]["output_path"].is_null());
        QCOMPARE(j["drafts"][2]["result"].get<std::string>(), std::string("skipped"));
        QCOMPARE(j["drafts"][3]["result"].get<std::string>(), std::string("stopped"));
        const Json& t = j["totals"];
        QCOMPARE(t["drafts"].get<int>(), 4);
        QCOMPARE(t["exported"].get<int>(), 1);
        QCOMPARE(t["failed"].get<int>(), 1);
        QCOMPARE(t["skipped"].get<int>(), 1);
        QCOMPARE(t["stopped"].get<int>(), 1);
        QCOMPARE(t["output_bytes"].get<std::uint64_t>(), std::uint64_t{5145728});
        QCOMPARE(t["editor_seconds"].get<double>(), 42.5);
    }

    void csv_report_reads_back_in_a_spreadsheet_way() {
        QTemporaryDir dir;
        const fs::path file = to_path(dir.path()) / "run.csv";
        write_report(file, sample_queue());
        std::string text = slurp(file);
        // Searching backwards from position 0 can match only there, so this asks whether the text
        // starts with the BOM. The three bytes are cut off below, or they would stick to the first
        // header cell.
        QVERIFY(text.rfind("\xEF\xBB\xBF", 0) == 0);  // BOM for spreadsheets
        const auto rows = read_csv(text.substr(3));
        QCOMPARE(rows.size(), std::size_t{6});  // header, 4 drafts, totals
        // The totals row has the full width as well. A comma that escaped its quotes would show up
        // here as an extra cell.
        for (const auto& row : rows) QCOMPARE(row.size(), std::size_t{11});
        QCOMPARE(rows[0][0], std::string("position"));
        QCOMPARE(rows[0][2], std::string("result"));
        QCOMPARE(rows[1][1], std::string("片头 A"));
        QCOMPARE(rows[1][7], std::string("3145728"));
        QCOMPARE(rows[2][1], std::string("b,\"quoted\""));
        QCOMPARE(rows[2][2], std::string("failed"));
        QCOMPARE(rows[2][3], std::string("未找到名为b的剪映草稿\nsecond line"));
        QCOMPARE(rows[5][1], std::string("TOTAL"));
        // The four jobs are all in an end state, so none is left to count as waiting.
        QCOMPARE(rows[5][2], std::string("exported=1 failed=1 skipped=1 stopped=1 waiting=0"));
    }

    // Cells that a spreadsheet program would run as a formula are written as
    // text; the rest as they are.
    void csv_cells_never_start_a_formula() {
        const std::pair<QString, std::string> cases[] = {
            {QStringLiteral("=HYPERLINK(\"http://x\")"), "'=HYPERLINK(\"http://x\")"},
            {QStringLiteral("+1+2"), "'+1+2"},
            {QStringLiteral("-3"), "'-3"},
            {QStringLiteral("@SUM(A1)"), "'@SUM(A1)"},
            {QStringLiteral("\t=1"), "'\t=1"},
            {QStringLiteral("旅行 = 1"), "旅行 = 1"},
            {QStringLiteral("a-b"), "a-b"},
        };
        QTemporaryDir dir;
        const fs::path file = to_path(dir.path()) / "run.csv";
        QStringList names;
        for (const auto& c : cases) names << c.first;
        RunQueue q = RunQueue::of(names);
        // The message column needs the same protection as the name, since its text can also begin
        // with an equals sign.
        q.jobs[0].message = QStringLiteral("=cmd|' /C calc'!A0");
        write_report(file, q);
        const auto rows = read_csv(slurp(file).substr(3));
        // Row 0 is the header, so case i is found in row i + 1.
        for (std::size_t i = 0; i < std::size(cases); ++i)
            QCOMPARE(rows[i + 1][1], cases[i].second);
        QCOMPARE(rows[1][3], std::string("'=cmd|' /C calc'!A0"));
        QCOMPARE(rows[1][0], std::string("1"));  // numbers stay numbers
    }

    void report_paths_are_checked_before_a_run() {
        QTemporaryDir dir;
        const fs::path root = to_path(dir.path());
        // An empty string means that the path can be used; otherwise the text tells the reason.
        QVERIFY(report_path_problem(root / "r.json").isEmpty());
        QVERIFY(report_path_problem(root / "r.csv").isEmpty());
        QVERIFY(report_path_problem(root / "r.txt").contains(QStringLiteral(".json 或 .csv")));
        QVERIFY(report_path_problem(root / "missing" / "r.json").contains(QStringLiteral("不存在")));
        // The folder has an accepted ending and an existing parent, so its being a folder is the
        // one reason left to refuse it.
        fs::create_directories(root / "d.json");
        QVERIFY(report_path_problem(root / "d.json").contains(QStringLiteral("文件夹")));
        // write_report refuses the ending by itself, even when the caller did not ask
        // report_path_problem first.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_report(root / "r.txt", sample_queue()));
    }

    // The newest 20 runs keep their log and report copy; other files stay.
    void run_logs_are_rotated() {
        QTemporaryDir dir;
        const RunLogFolder logs(to_path(dir.path()));
        fs::create_directories(logs.dir());
        for (int i = 0; i < 25; ++i) {
            // The number is padded to two digits, 00 to 24, so the ids sort by name in the order
            // of the runs.
            const QString id = QStringLiteral("tavrel-20261215-2100%1").arg(i, 2, 10, QLatin1Char('0'));
            std::ofstream(logs.log_file(id)) << "log";
            // Every second run has a report, which makes 25 logs and 13 reports. The limit of 20
            // must count runs, not files.
            if (i % 2 == 0) std::ofstream(logs.report_file(id)) << "{}";
        }
        std::ofstream(logs.dir() / "notes.txt") << "mine";
        logs.rotate();
        int kept_logs = 0;
        for (int i = 0; i < 25; ++i) {
            const QString id = QStringLiteral("tavrel-20261215-2100%1").arg(i, 2, 10, QLatin1Char('0'));
            const bool kept = fs::exists(logs.log_file(id));
            // 25 runs less the 20 kept leaves 00 to 04 to delete; the reports of 00, 02 and 04
            // must go with their logs.
            QCOMPARE(kept, i >= 5);
            if (i % 2 == 0) QCOMPARE(fs::exists(logs.report_file(id)), i >= 5);
            kept_logs += kept;
        }
        QCOMPARE(kept_logs, RunLogFolder::kKeep);
        QVERIFY(fs::exists(logs.dir() / "notes.txt"));
    }
};

// No test here needs a window, so a core application without a GUI is enough. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(RunReportTest)
#include "run_report_test.moc"
