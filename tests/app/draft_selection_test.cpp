// The selection files of `tavrel --select`: plain lists of names, and the
// JSON and CSV reports of `kestrum fill` (only made and skipped rows are
// chosen), read with a byte-order mark or without, and clear errors for files
// that name nothing or cannot be read.
#include "draft_selection.hpp"

#include <QTemporaryDir>
#include <QtTest>
#include <fstream>

using namespace tavrel;
namespace fs = std::filesystem;

// Feeds raw bytes to the selection reader and compares the names or the error text that come back.
// Each `_data` slot fills a table and Qt Test runs the slot of the same name once per row, so a
// new case is a new row. Rows that must succeed go through a real file and read_draft_selection;
// the others go straight to parse_draft_selection, which gets the file's name as an argument. The
// declarations here let std::string and its vector serve as table columns.
Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(std::vector<std::string>)

class DraftSelectionTest : public QObject {
    Q_OBJECT

  private slots:
    void reads_the_names_a_file_selects_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<std::vector<std::string>>("names");
        const std::string bom = "\xEF\xBB\xBF";
        // \r\n and \n both end a name, even mixed in one file. Blank and whitespace-only lines
        // yield nothing, and "third one  " loses its outer blanks but keeps the inner one.
        QTest::newRow("plain list") << std::string("片头 1\n片头 2\r\n\n  \nthird one  \n")
                                    << std::vector<std::string>{"片头 1", "片头 2", "third one"};
        // Were the mark left on the first name, the first and third lines would differ and the
        // result would hold three entries, not two.
        QTest::newRow("plain list with BOM, repeats once") << bom + "a\r\nb\r\na\r\n"
                                                           << std::vector<std::string>{"a", "b"};
        QTest::newRow("JSON report")
            << std::string(
                   "{\"template\": \"/d/T\", \"rows\": [\n"
                   "                {\"row\": 1, \"id\": \"1\", \"name\": \"T 1\", \"status\": "
                   "\"made\", \"message\": \"\"},\n"
                   "                {\"row\": 2, \"id\": \"2\", \"name\": \"T 2\", \"status\": "
                   "\"failed\", \"message\": \"disk full\"},\n"
                   "                {\"row\": 3, \"id\": \"x\", \"name\": \"T,\\\"3\\\"\", "
                   "\"status\": \"skipped\", \"message\": \"the draft exists\"}]}")
            << std::vector<std::string>{"T 1", "T,\"3\""};
        // Line breaks inside quotes belong to their field: \r\n ends a record here, while the \n
        // in "no\nspace" and "line\nbreak" does not. Splitting the text by lines would cut both
        // rows apart.
        QTest::newRow("CSV report with BOM, a name with a comma and a line break")
            << bom +
                   "row,id,name,status,message\r\n1,1,\"a, "
                   "b\",made,\r\n2,2,c,failed,\"no\nspace\"\r\n"
                   "3,3,\"line\nbreak\",skipped,the draft exists\r\n"
            << std::vector<std::string>{"a, b", "line\nbreak"};
    }
    void reads_the_names_a_file_selects() {
        QFETCH(std::string, bytes);
        QFETCH(std::vector<std::string>, names);
        QTemporaryDir dir;
        const fs::path file = fs::path(dir.path().toStdString()) / "选择.txt";
        std::ofstream(file, std::ios::binary) << bytes;
        QCOMPARE(read_draft_selection(file), names);
    }

    void refuses_files_that_select_nothing_data() {
        QTest::addColumn<std::string>("bytes");
        QTest::addColumn<std::string>("message");
        QTest::newRow("empty") << std::string() << std::string("中没有可选的草稿名称");
        QTest::newRow("blank lines")
            << std::string("\n \r\n") << std::string("中没有可选的草稿名称");
        QTest::newRow("report with every row failed")
            << std::string("{\"rows\": [{\"name\": \"a\", \"status\": \"failed\"}]}")
            << std::string("中没有可选的草稿名称");
        QTest::newRow("damaged JSON report")
            << std::string("{\"rows\": [{\"name\": ") << std::string("不是合法的 JSON");
        QTest::newRow("JSON without rows")
            << std::string("{\"drafts\": []}") << std::string("缺少 \"rows\"");
        // Rows are counted from 1, and one good row does not rescue the file: the first is
        // complete, the second lacks a status, so the message names row 2.
        QTest::newRow("JSON row without status")
            << std::string(
                   "{\"rows\": [{\"name\": \"a\", \"status\": \"made\"}, {\"name\": \"b\"}]}")
            << std::string("的第 2 行缺少");
        // The brackets are not closed either, so the depth has to be noticed before the end of the
        // text for this message to come instead of the one for damaged JSON.
        QTest::newRow("deep JSON")
            << "{\"rows\": " + std::string(5000, '[') << std::string("嵌套过深");
        QTest::newRow("CSV report with an open quote")
            << std::string("row,id,name,status,message\n1,1,\"a,made,\n")
            << std::string("无法读取");
    }
    void refuses_files_that_select_nothing() {
        QFETCH(std::string, bytes);
        QFETCH(std::string, message);
        try {
            parse_draft_selection(bytes, "sel.json");
            QFAIL("no error");
        } catch (const DraftSelectionError& e) {
            const std::string what = e.what();
            QVERIFY2(what.find(message) != std::string::npos, what.c_str());
            QVERIFY2(what.find("sel.json") != std::string::npos, what.c_str());
        }
    }

    void refuses_a_missing_file() {
        QTemporaryDir dir;
        try {
            read_draft_selection(fs::path(dir.path().toStdString()) / "none.txt");
            QFAIL("no error");
        } catch (const DraftSelectionError& e) {
            QVERIFY2(std::string(e.what()).find("不存在") != std::string::npos, e.what());
        }
    }
};

QTEST_APPLESS_MAIN(DraftSelectionTest)
#include "draft_selection_test.moc"
