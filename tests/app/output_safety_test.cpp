// The output folder's safety rules on real folders: which names may be used
// inside it, when the drafts and output folders overlap, and holding earlier
// outputs aside and putting them back.
#include "output_safety.hpp"

#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <fstream>

#include "kestrum/automation/platform.hpp"
#include "support/draft_name_cases.hpp"
#include "video_files.hpp"

namespace fs = std::filesystem;
using namespace tavrel;
using kestrum::automation::path_from_utf8;

namespace {

// Creates any missing parent folders, so a test can name a nested path such as out/A/A.mp4 in one
// call. Binary mode keeps the bytes as given on every system, and the temporary stream closes at
// the end of the statement, so the content is on disk before the next step reads or moves the
// file.
void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A file that can't be opened yields an empty string rather than an error. The comparisons below
// expect non-empty text, so a missing file still fails them.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below `root` with its content, as "relative path=content" lines.
QStringList tree_of(const fs::path& root) {
    QStringList out;
    // The iterator doesn't descend into directory links by default, so the listing stays inside
    // `root` even when a test plants a link that points elsewhere.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const QString rel = QString::fromStdString(fs::relative(e.path(), root).generic_string());
        // Links have to be tested first: is_regular_file() follows a link, so a link to a file
        // would otherwise be listed as a file with its target's content.
        if (e.is_symlink())
            out << rel + QStringLiteral(" -> link");
        else if (e.is_regular_file())
            out << rel + QLatin1Char('=') + QString::fromStdString(read_text(e.path()));
        else
            out << rel + QLatin1Char('/');
    }
    // Directory iteration order is unspecified. Sorting makes two listings equal exactly when the
    // trees hold the same entries, so a test can compare a snapshot taken before an operation with
    // one taken after it.
    out.sort();
    return out;
}

// A fresh temporary folder for each test or data row, deleted with its content when the object
// goes out of scope. The members initialise in declaration order and each builds on the one
// before, so `dir`, `root` and `out` must keep this order. `out` is the output folder under test;
// what lies beside it in `root` counts as outside.
struct Folder {
    QTemporaryDir dir;
    fs::path root{dir.path().toStdString()};
    fs::path out = root / "out";
    Folder() { fs::create_directories(out); }
};

}  // namespace

// Qt Test runs the private slots in declaration order. A slot with the suffix _data fills a table
// first, and its partner then runs once per row, reading the columns with QFETCH by the names
// given in addColumn. Those names and types have to match on both sides, or the row aborts.
class OutputSafetyTest : public QObject {
    Q_OBJECT

  private slots:
    void trims_unicode_blanks_data();
    void trims_unicode_blanks();
    void child_names_data();
    void child_names();
    void links_out_of_the_folder_are_refused();
    void names_the_toolkit_accepts_are_exported();
    void overlap_data();
    void overlap();
    void hold_then_restore_or_commit_data();
    void hold_then_restore_or_commit();
    void hold_refuses_what_the_tool_did_not_write_data();
    void hold_refuses_what_the_tool_did_not_write();
    void restore_after_a_failed_export_data();
    void restore_after_a_failed_export();
    void leftovers_of_an_interrupted_run_go_back();
};

void OutputSafetyTest::trims_unicode_blanks_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("ascii") << " \t a b \n"
                           << "a b";
    // Trimming must expose the two dots here: a name that looks harmless because of wide blanks
    // would otherwise get past a check for the parent folder. The table for child_names() has the
    // same name and expects a refusal.
    QTest::newRow("ideographic space") << "\u3000..\u3000"
                                       << "..";
    QTest::newRow("no-break and thin spaces") << "\u00a0\u2009x\u202f"
                                              << "x";
    QTest::newRow("only blanks") << "\u3000 \u2028"
                                 << "";
    // Blanks are removed at the two ends only, so the ideographic space between two characters
    // survives.
    QTest::newRow("inner blanks kept") << "草\u3000稿"
                                       << "草\u3000稿";
}

void OutputSafetyTest::trims_unicode_blanks() {
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(QString::fromStdString(trim_unicode_blanks(in.toStdString())), out);
    // The same set as Qt's own trimming (the window's safe-name step).
    QCOMPARE(in.trimmed(), out);
}

// The rule set is a column, not taken from the system the test runs on, so Windows rules are also
// exercised on Linux. `reason` is a fragment looked up in the message, which leaves the rest of
// the wording free to change.
void OutputSafetyTest::child_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason");  // part of the reason when refused
    const QString up = QStringLiteral("上级");
    QTest::newRow("plain") << "draft 1" << false << false << "";
    QTest::newRow("empty") << "" << false << true << "为空";
    QTest::newRow("dot") << "." << false << true << up;
    QTest::newRow("dot dot") << ".." << false << true << up;
    // Dots are judged after blanks are trimmed: " ." counts as "." and "\t.." as "..", and both
    // get the same reason as the bare form.
    QTest::newRow("blank dot") << " ." << false << true << up;
    QTest::newRow("blank dot dot") << " .." << false << true << up;
    QTest::newRow("tab dot dot") << "\t.." << false << true << up;
    QTest::newRow("ideographic spaces around dot dot") << "\u3000..\u3000" << false << true << up;
    QTest::newRow("ideographic spaces on windows") << "\u3000..\u3000" << true << true << up;
    // Has its own reason, distinct from the empty name above, although trimming leaves nothing in
    // either case.
    QTest::newRow("only blanks") << " \u3000 " << false << true << "空白";
    QTest::newRow("separator") << "a/b" << false << true << "分隔符";
    QTest::newRow("backslash on windows") << "a\\b" << true << true << "分隔符";
    // The same name appears under both rule sets: a colon is an ordinary character in a Linux file
    // name but is refused under Windows rules.
    QTest::newRow("colon on linux") << "a:b" << false << false << "";
    QTest::newRow("colon on windows") << "a:b" << true << true << "Windows";
    QTest::newRow("trailing dot on windows") << "name." << true << true << "Windows";
    QTest::newRow("trailing blank on windows") << "name " << true << true << "Windows";
    // A device name stays reserved when an extension follows it, so "con.txt" is refused just like
    // "con" would be, and letter case doesn't matter.
    QTest::newRow("device name") << "con.txt" << true << true << "Windows";
    QTest::newRow("COM1") << "COM1" << true << true << "Windows";
    // Guards against matching by prefix: "COM1" is a device, but "COM10" merely begins like one
    // and must stay usable.
    QTest::newRow("COM10 is a name") << "COM10" << true << false << "";
    // A draft with the name of one of the tool's own working folders would mix its output with the
    // held files, so these names are refused even though they are well formed. The next row checks
    // that a different letter case doesn't get round this.
    QTest::newRow("holding folder") << ".tavrel-held" << false << true << "暂存";
    QTest::newRow("kept folder any case") << ".Tavrel-Replaced" << true << true << "暂存";
    // Two dots within a longer name don't lead to the parent folder, so a plain search for ".."
    // would refuse too much.
    QTest::newRow("dots inside") << "a..b" << false << false << "";
}

void OutputSafetyTest::child_names() {
    QFETCH(QString, name);
    QFETCH(bool, windows);
    QFETCH(bool, refused);
    QFETCH(QString, reason);
#ifdef _WIN32
    // Among the rows above, "colon on linux" is the one that meets this condition. QSKIP ends that
    // row alone; the others still run.
    if (!windows && name.contains(QLatin1Char(':')))
        QSKIP("Linux rules against a real folder: Windows has no file named with a colon");
#endif
    Folder f;
    const fs::path n = path_from_utf8(name.toStdString());
    // An empty optional means the name may be used; otherwise it holds the message for the user.
    // safe_child_path() is the reverse, with a value just when there is no problem, and the two
    // must agree on every row.
    const auto problem = child_name_problem(f.out, n, windows);
    QCOMPARE(problem.has_value(), refused);
    QCOMPARE(safe_child_path(f.out, n, windows).has_value(), !refused);
    if (refused) {
        QVERIFY2(QString::fromStdString(*problem).contains(reason),
                 qPrintable(QString::fromStdString(*problem)));
        // is_plain_child_name() looks at the name without a folder. For the reserved working
        // folders this test makes no demand on it, since their refusal is asserted through
        // child_name_problem() alone.
        if (reason != QStringLiteral("暂存")) QVERIFY(!is_plain_child_name(n, windows));
    } else {
        QVERIFY(is_plain_child_name(n, windows));
        // An accepted name is joined to the folder unchanged: nothing is trimmed or replaced on
        // the way, so the caller gets exactly the path it asked for.
        QCOMPARE(*safe_child_path(f.out, n, windows), f.out / n);
    }
}

// The function-level try turns an exception from the throwing filesystem calls below into an
// ordinary test failure with its message. The first link uses an error code instead, because
// failing there means that links are unavailable and the test should be skipped.
void OutputSafetyTest::links_out_of_the_folder_are_refused() try {
    Folder f;
    fs::create_directories(f.root / "elsewhere");
    std::error_code ec;
    fs::create_directory_symlink(f.root / "elsewhere", f.out / "away", ec);
    if (ec)
        QSKIP(qPrintable("no symbolic links here (Windows without the privilege to make them): " +
                         QString::fromStdString(ec.message())));
    fs::create_directories(f.out / "sibling");
    // This link stays within the output folder and is refused all the same. Writing to "alias"
    // would really write into "sibling", so two different names would share one place.
    fs::create_directory_symlink(f.out / "sibling", f.out / "alias");
    QVERIFY(child_name_problem(f.out, "away", false));
    QVERIFY(QString::fromStdString(*child_name_problem(f.out, "alias", false))
                .contains(QStringLiteral("实际指向")));
    QVERIFY(!child_name_problem(f.out, "sibling", false));
    // The output folder itself reached through a link is fine.
    fs::create_directory_symlink(f.out, f.root / "out-link");
    // Only the child is held to the no-link rule. Users may reach their output folder through a
    // link, so the comparison must allow for the folder's own path resolving to somewhere else.
    QVERIFY(!child_name_problem(f.root / "out-link", "sibling", false));
} catch (const std::exception& e) {
    QFAIL(e.what());
}

// A name that `kestrum fill` and `kestrum build` accept is one the exporter
// places in the output folder as it is, and names that the toolkit's key puts
// together are the ones the exporter refuses as colliding.
void OutputSafetyTest::names_the_toolkit_accepts_are_exported() {
    QTemporaryDir tmp;
    const fs::path out = fs::path(tmp.path().toStdString());
    // Both rule sets run on every system. Each shared case carries a separate expected fault for
    // each of them.
    for (bool windows : {false, true}) {
        for (const auto& c : test_support::draft_name_cases()) {
            const auto fault = windows ? c.fault_windows : c.fault;
            // A fault means that the toolkit itself rejects the name, so it says nothing about
            // what the exporter has to accept.
            if (fault) continue;
            const QString name = QString::fromStdString(c.name);
            const QString safe = safe_filename(name);
            // The exporter's cleaning step must leave an accepted name untouched; otherwise the
            // output would appear under a different name from the one the toolkit approved.
            QVERIFY2(safe == name, c.label);
            // The folder on this disk for this system's rules; the name alone
            // for the other system's (this disk may not hold such a name).
            if (windows == kWindowsPaths)
                QVERIFY2(!child_name_problem(out, path_from_utf8(c.name), windows), c.label);
            QVERIFY2(is_plain_child_name(path_from_utf8(c.name), windows), c.label);
            QVERIFY2(!output_name_too_long(safe, windows), c.label);
        }
        // Too long for the exporter exactly when too long for the toolkit.
        for (const auto& c : test_support::draft_name_cases()) {
            const auto fault = windows ? c.fault_windows : c.fault;
            // Passes over names without a fault as well as names with another fault, leaving the
            // too-long ones. Together with the length check in the loop above, this pins the limit
            // from both sides.
            if (fault != kestrum::DraftNameFault::too_long) continue;
            QVERIFY2(output_name_too_long(QString::fromStdString(c.name), windows), c.label);
        }
        // The names form three pairs, at indexes 0-1, 2-3 and 4-5: a leading blank, letter case,
        // and a replaced character. Keep the pairs adjacent when adding names, because the loop
        // below relies on odd and even positions.
        const QStringList names = {QStringLiteral("旅行"),   QStringLiteral(" 旅行"),
                                   QStringLiteral("Travel"), QStringLiteral("TRAVEL"),
                                   QStringLiteral("a:b"),    QStringLiteral("a_b")};
        // Gives one entry per name: the index of the earlier name it collides with, or a negative
        // number when there is none.
        const std::vector<int> collisions = output_name_collisions(names, windows);
        for (int i = 1; i < names.size(); ++i) {
            const bool same_key = kestrum::export_name_key(names[i].toStdString(), windows) ==
                                  kestrum::export_name_key(names[i - 1].toStdString(), windows);
            // An odd index is the second half of a pair and must collide exactly when the
            // toolkit's keys are equal. An even index starts a new pair, so no collision is
            // expected: at i = 2, "Travel" is unrelated to " 旅行".
            QCOMPARE(collisions[static_cast<std::size_t>(i)] >= 0, i % 2 == 1 && same_key);
        }
        // Fixed expectations, so the test can't pass merely because both sides are wrong in the
        // same way. The blank and the replaced character collide under both rule sets, with
        // entries 0 and 4; the pair that differs in letter case does so under Windows rules only.
        QCOMPARE(collisions[1], 0);
        QCOMPARE(collisions[3] >= 0, windows);
        QCOMPARE(collisions[5], 4);
    }
}

void OutputSafetyTest::overlap_data() {
    QTest::addColumn<QString>("drafts");  // relative to the temporary folder
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("message");  // start of the message; empty: no overlap
    QTest::newRow("same") << "d"
                          << "d" << false << "导出目录就是草稿目录：";
    // The paths must be compared after resolving them: "d/sub/.." is spelled differently from "d"
    // but is the same folder.
    QTest::newRow("same through ..") << "d"
                                     << "d/sub/.." << false << "导出目录就是草稿目录：";
    QTest::newRow("same with trailing slash") << "d/"
                                              << "d" << false << "导出目录就是草稿目录：";
    QTest::newRow("output inside drafts") << "d"
                                          << "d/sub" << false << "导出目录位于草稿目录之内";
    QTest::newRow("drafts inside output") << "d/sub"
                                          << "d" << false << "草稿目录位于导出目录之内";
    QTest::newRow("output is a link to drafts") << "d"
                                                << "link-to-d" << false << "导出目录就是草稿目录：";
    QTest::newRow("output inside a link to drafts")
        << "d"
        << "link-to-d/sub" << false << "导出目录位于草稿目录之内";
    QTest::newRow("siblings") << "d"
                              << "e" << false << "";
    // "d2" starts with the text "d" yet is a sibling. Containment has to be decided by whole path
    // components, not by a string prefix.
    QTest::newRow("name prefix is not inside") << "d"
                                               << "d2" << false << "";
    QTest::newRow("letter case on windows") << "d"
                                            << "D" << true << "导出目录就是草稿目录：";
    // These folders are not among those the test creates, so the comparison must also work for
    // paths that don't exist yet. The accented and Greek letters show that folding ASCII letters
    // alone would not be enough.
    QTest::newRow("letter case of every script on windows")
        << "vidéo Δ"
        << "VIDÉO δ" << true << "导出目录就是草稿目录：";
    QTest::newRow("letter case elsewhere") << "d"
                                           << "D" << false << "";
}

void OutputSafetyTest::overlap() {
    QFETCH(QString, drafts);
    QFETCH(QString, output);
    QFETCH(bool, windows);
    QFETCH(QString, message);
    Folder f;
    // Where the disk tells letter cases apart, "d" and "D" become two real folders. The Windows
    // row must still report them as the same, and the row with the other rules must not.
    for (const char* d : {"d/sub", "e", "d2", "D"}) fs::create_directories(f.root / d);
    std::error_code ec;
    fs::create_directory_symlink(f.root / "d", f.root / "link-to-d", ec);
    // The link is attempted for every row, but a failure matters just to the rows whose output
    // path goes through it; the rest run on.
    if (ec && output.startsWith(QStringLiteral("link")))
        QSKIP(qPrintable("no symbolic links here (Windows without the privilege to make them): " +
                         QString::fromStdString(ec.message())));
    const auto got = folder_overlap_message(f.root / path_from_utf8(drafts.toStdString()),
                                            f.root / path_from_utf8(output.toStdString()), windows);
    if (message.isEmpty()) {
        QVERIFY2(!got, got ? got->c_str() : "");
    } else {
        QVERIFY(got);
        QVERIFY2(QString::fromStdString(*got).startsWith(message), got->c_str());
        // When a link hides the overlap, the two paths the user typed look unrelated, so the
        // message must also give the real location.
        if (output.startsWith(QStringLiteral("link")))
            QVERIFY(QString::fromStdString(*got).contains(QStringLiteral("实际位置")));
    }
    // An empty drafts path means there is nothing to overlap with, whatever the output folder is.
    // Without this rule an unset folder could block an export.
    QVERIFY(!folder_overlap_message({}, f.root / path_from_utf8(output.toStdString()), windows));
}

// A draft name as typed with a blank that the export name drops: trailing on
// Linux, leading on Windows (whose file names cannot end in a blank).
#ifdef _WIN32
const std::string kRawA = " A";
#else
const std::string kRawA = "A ";
#endif

// Earlier outputs of draft "A" (also "A " as typed), held and then either put
// back (failure) or dropped/kept (success).
void OutputSafetyTest::hold_then_restore_or_commit_data() {
    QTest::addColumn<int>("ending");  // 0 restore, 1 commit, 2 commit keeping
    QTest::newRow("restore") << 0;
    QTest::newRow("commit") << 1;
    QTest::newRow("commit keeping") << 2;
}

// `before` is the reference for a full undo. Draft "B" and notes.txt are not named in the call to
// hold() and have to stay where they are throughout.
void OutputSafetyTest::hold_then_restore_or_commit() {
    QFETCH(int, ending);
    Folder f;
    write_text(f.out / "A" / "A.mp4", "old folder video");
    write_text(f.out / "A.mp4", "old file video");
    write_text(f.out / kRawA / (kRawA + ".mp4"), "old raw-name video");
    write_text(f.out / "B" / "B.mp4", "another draft");
    write_text(f.out / "notes.txt", "user");
    const QStringList before = tree_of(f.out);

    HeldOutput held =
        HeldOutput::hold(f.out, {"A", kRawA}, {"A.mp4", kRawA + ".mp4"}, "stamp", false);
    QCOMPARE(held.status(), HeldOutput::Status::ok);
    // Four names are requested but three exist: the folder "A", the file "A.mp4" and the raw-name
    // folder. There is no raw-name video directly under out/, and a name without an entry is
    // passed over rather than treated as an error.
    QCOMPARE(held.items().size(), std::size_t{3});
    QCOMPARE(held.folder(), f.out / kHeldFolderName / "stamp");
    // Holding moves the entries instead of copying them, which frees the original names for the
    // new export.
    QVERIFY(!fs::exists(f.out / "A"));
    QVERIFY(!fs::exists(f.out / "A.mp4"));
    QVERIFY(!fs::exists(f.out / kRawA));
    QCOMPARE(read_text(held.folder() / "A" / "A.mp4"), std::string("old folder video"));
    QVERIFY(fs::exists(f.out / "B" / "B.mp4"));

    if (ending == 0) {
        const HoldReport r = held.restore();
        QCOMPARE(r.done.size(), std::size_t{3});
        QVERIFY(r.left.empty());
        QCOMPARE(tree_of(f.out), before);  // exactly as before, no holding folder left
        return;
    }
    // The new export.
    write_text(f.out / "A" / "A.mp4", "new video");
    const HoldReport r = held.commit(ending == 2);
    QCOMPARE(r.done.size(), std::size_t{3});
    QVERIFY(!fs::exists(f.out / kHeldFolderName));
    QCOMPARE(read_text(f.out / "A" / "A.mp4"), std::string("new video"));
    QVERIFY(fs::exists(f.out / "notes.txt"));
    if (ending == 2) {
        QCOMPARE(read_text(f.out / kKeptFolderName / "stamp" / "A" / "A.mp4"),
                 std::string("old folder video"));
        // After a commit that keeps the old files, the report's `held` path points to their new
        // place under the kept folder, so a caller can tell the user where to find them.
        QCOMPARE(r.done[0].held.parent_path(), f.out / kKeptFolderName / "stamp");
    } else {
        QVERIFY(!fs::exists(f.out / kKeptFolderName));
    }
    // A second settle does nothing.
    QVERIFY(held.restore().done.empty());
}

// In `layout`, a leading '@' makes a link to a file outside the output folder, an ending "/x"
// makes folders, and anything else becomes a file with content. The draft is "keepme" in every
// row.
void OutputSafetyTest::hold_refuses_what_the_tool_did_not_write_data() {
    QTest::addColumn<QString>("layout");     // entries to create under out/, ';'-separated
    QTest::addColumn<QString>("offending");  // relative path named in the refusal
    QTest::addColumn<QString>("reason");
    // The top-level keepme.mp4 would qualify by itself, but the subfolder must stop the whole
    // hold. This row therefore shows that a refusal is all or nothing.
    QTest::newRow("user's notes in a folder named like the draft")
        << "keepme.mp4;keepme/2019 holiday/notes.txt"
        << "keepme/2019 holiday"
        << "子文件夹";
    QTest::newRow("user's file beside the video") << "keepme/keepme.mp4;keepme/notes.txt"
                                                  << "keepme/notes.txt"
                                                  << "不是本工具导出";
    // A video extension is not enough: the file's name has to belong to the draft as well, or a
    // user's own video would be moved away.
    QTest::newRow("another video in the folder") << "keepme/holiday.mp4"
                                                 << "keepme/holiday.mp4"
                                                 << "不是本工具导出";
    QTest::newRow("a file named like the draft") << "keepme"
                                                 << "keepme"
                                                 << "同名文件";
    QTest::newRow("a folder named like the video") << "keepme.mp4/x"
                                                   << "keepme.mp4"
                                                   << "不是视频文件";
    QTest::newRow("a link named like the draft") << "@keepme"
                                                 << "keepme"
                                                 << "链接";
    // The expected reason is the one for something that isn't a video file, not the one for a
    // foreign name, so the entry is refused for being a link.
    QTest::newRow("a link inside the folder") << "keepme/keepme.mp4;@keepme/keepme 2.mp4"
                                              << "keepme/keepme 2.mp4"
                                              << "不是视频文件";
}

void OutputSafetyTest::hold_refuses_what_the_tool_did_not_write() {
    QFETCH(QString, layout);
    QFETCH(QString, offending);
    QFETCH(QString, reason);
    Folder f;
    write_text(f.root / "elsewhere" / "precious.txt", "precious");
    for (const QString& entry : layout.split(QLatin1Char(';'))) {
        if (entry.startsWith(QLatin1Char('@'))) {
            fs::create_directories((f.out / entry.mid(1).toStdString()).parent_path());
            std::error_code ec;
            fs::create_symlink(f.root / "elsewhere" / "precious.txt",
                               f.out / entry.mid(1).toStdString(), ec);
            if (ec)
                QSKIP(qPrintable(
                    "no symbolic links here (Windows without the privilege to make them): " +
                    QString::fromStdString(ec.message())));
        } else if (entry.endsWith(QStringLiteral("/x"))) {
            // Creates "keepme.mp4" as a folder with "x" inside it, so an entry that has the
            // video's name is not a file.
            fs::create_directories(f.out / entry.toStdString());
        } else {
            write_text(f.out / entry.toStdString(), "user data");
        }
    }
    // Taken from `root`, not `out`, so the comparison also covers the file outside that the links
    // point to.
    const QStringList before = tree_of(f.root);
    HeldOutput held = HeldOutput::hold(f.out, {"keepme"}, {"keepme.mp4"}, "s", false);
    QCOMPARE(held.status(), HeldOutput::Status::refused);
    QCOMPARE(held.offending(), f.out / offending.toStdString());
    QVERIFY2(QString::fromStdString(held.reason()).contains(reason), held.reason().c_str());
    // Nothing moved, not even the video that would have qualified.
    QCOMPARE(tree_of(f.root), before);
    // A refused hold owns nothing, so there is nothing for a later restore or commit to act on.
    QVERIFY(held.empty());
}

// The failed export left something where the held copy belongs.
void OutputSafetyTest::restore_after_a_failed_export_data() {
    QTest::addColumn<QString>("left_behind");  // what the failed export left at out/A/
    QTest::addColumn<bool>("restored");
    QTest::newRow("nothing") << "" << true;
    QTest::newRow("a partial video") << "A.mp4" << true;
    QTest::newRow("an empty folder") << "/" << true;
    QTest::newRow("something else appeared") << "other.txt" << false;
}

void OutputSafetyTest::restore_after_a_failed_export() {
    QFETCH(QString, left_behind);
    QFETCH(bool, restored);
    Folder f;
    write_text(f.out / "A" / "A.mp4", "old good video");
    HeldOutput held = HeldOutput::hold(f.out, {"A"}, {"A.mp4"}, "s", false);
    QCOMPARE(held.items().size(), std::size_t{1});
    if (left_behind == QStringLiteral("/"))
        fs::create_directories(f.out / "A");
    else if (!left_behind.isEmpty())
        write_text(f.out / "A" / left_behind.toStdString(), "partial");
    const HoldReport r = held.restore();
    // One folder was held, so it must turn up in exactly one list: `done` when it went back,
    // `left` when it could not. An item missing from both would be lost without a word to the
    // user.
    QCOMPARE(r.done.size(), std::size_t{restored ? 1u : 0u});
    QCOMPARE(r.left.size(), std::size_t{restored ? 0u : 1u});
    if (restored) {
        QCOMPARE(read_text(f.out / "A" / "A.mp4"), std::string("old good video"));
        QVERIFY(!fs::exists(f.out / kHeldFolderName));
    } else {
        // Neither the newcomer nor the held copy is touched; the report says where it is.
        QCOMPARE(read_text(f.out / "A" / "other.txt"), std::string("partial"));
        // Each entry in `left` pairs the item with the reason it stayed. The item's `held` path
        // must still lead to the old content, since it is now the sole copy.
        QCOMPARE(read_text(r.left[0].first.held / "A.mp4"), std::string("old good video"));
        QVERIFY(QString::fromStdString(r.left[0].second).contains(QStringLiteral("原位置")));
    }
}

void OutputSafetyTest::leftovers_of_an_interrupted_run_go_back() {
    Folder f;
    write_text(f.out / "A" / "A.mp4", "old A");
    write_text(f.out / "B.mp4", "old B");
    {
        // A run that ends without commit or restore (a crash).
        HeldOutput a = HeldOutput::hold(f.out, {"A"}, {"A.mp4"}, "run1", false);
        // Uses the same stamp as the hold above. The folder "run1" is taken, so the second hold
        // gets "run1-2" and can't mix its files with the first.
        HeldOutput b = HeldOutput::hold(f.out, {"B"}, {"B.mp4"}, "run1", false);
        QCOMPARE(b.folder(), f.out / kHeldFolderName / "run1-2");
    }
    // Both objects are gone by now, and neither was settled. Their destructors leave the held
    // files in place, just as a killed process would.
    QVERIFY(fs::exists(f.out / kHeldFolderName / "run1" / "A" / "A.mp4"));
    // Meanwhile B got a new video: its held copy stays where it is.
    write_text(f.out / "B.mp4", "new B");
    // Works from the output folder alone, with no HeldOutput object, because a new run knows
    // nothing but what it finds on disk. A's place is free, so it returns; B.mp4 exists again, so
    // the old B stays held and is reported in `left`.
    const HoldReport r = restore_leftover_holds(f.out);
    QCOMPARE(r.done.size(), std::size_t{1});
    QCOMPARE(r.done[0].original, f.out / "A");
    QCOMPARE(read_text(f.out / "A" / "A.mp4"), std::string("old A"));
    QCOMPARE(r.left.size(), std::size_t{1});
    QCOMPARE(read_text(f.out / "B.mp4"), std::string("new B"));
    QCOMPARE(read_text(r.left[0].first.held), std::string("old B"));
    // A holding folder is removed once it is emptied. The one for B remains, because it still
    // contains the old video.
    QVERIFY(!fs::exists(f.out / kHeldFolderName / "run1"));
    // Nothing left to do the second time.
    QVERIFY(restore_leftover_holds(f.out).done.empty());
}

// Generates main() for this test class. The .moc file is included below because the Q_OBJECT class
// is defined in this source file rather than in a header.
QTEST_MAIN(OutputSafetyTest)
#include "output_safety_test.moc"
