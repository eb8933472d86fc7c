// Helpers of the draft document: field reading rules, class names and the
// atomic file write.
#include "kestrum/util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/metadata/harvest.hpp"
#include "kestrum/script_file.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// Opened in binary mode so that "\r\n" arrives unchanged on every platform; the line-ending checks
// depend on it.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lies in the unnamed namespace, so its full type name has a qualifier that class_name_of must
// drop.
struct Sample {};

TEST(UtilTest, IntegerFieldsTakeTheIntegerPart) {
    struct Case {
        json value;
        int64_t expected;
    };
    // The fraction is cut off towards zero, so -29.97 gives -29 where rounding down would give
    // -30. Booleans count as numbers, and a string must hold a whole integer.
    const std::vector<Case> cases = {{29.97, 29}, {-29.97, -29}, {30, 30},  {30.0, 30},
                                     {true, 1},   {"42", 42},    {"-7", -7}};
    for (const auto& c : cases) {
        EXPECT_EQ(kestrum::json_to_int(c.value, "fps"), c.expected) << c.value.dump();
    }
    // A value of the wrong kind is a TypeError; one of an accepted kind that cannot be turned into
    // an integer is a ValueError. So the number 29.97 is taken, but the string "29.97" is not.
    EXPECT_THROW(kestrum::json_to_int(json(nullptr), "fps"), kestrum::TypeError);
    EXPECT_THROW(kestrum::json_to_int(json::array(), "fps"), kestrum::TypeError);
    EXPECT_THROW(kestrum::json_to_int(json("29.97"), "fps"), kestrum::ValueError);
    // Both this and the string of twenty nines exceed the int64_t maximum of about 9.2e18.
    // Converting such a double directly is undefined behaviour in C++, so the range has to be
    // checked first.
    EXPECT_THROW(kestrum::json_to_int(json(1e300), "fps"), kestrum::ValueError);
    EXPECT_THROW(kestrum::json_to_int(json("99999999999999999999"), "fps"), kestrum::ValueError);
}

TEST(UtilTest, TruthAndMembers) {
    for (const json& falsy : {json(nullptr), json(false), json(0), json(0.0), json(""),
                              json::array(), json::object()}) {
        EXPECT_FALSE(kestrum::json_truth(falsy)) << falsy.dump();
    }
    // A container is judged by its size, not its contents: an array holding a single 0 is true.
    for (const json& truthy : {json(true), json(2), json("x"), json::array({0})}) {
        EXPECT_TRUE(kestrum::json_truth(truthy)) << truthy.dump();
    }
    json object = {{"a", 1}};
    EXPECT_EQ(kestrum::json_member(object, "a"), 1);
    // Caught by hand because the text matters here: it is the missing key in single quotes and
    // nothing more.
    try {
        kestrum::json_member(object, "duration");
        FAIL();
    } catch (const kestrum::KeyError& e) {
        EXPECT_STREQ(e.what(), "'duration'");
    }
    EXPECT_THROW(kestrum::json_member(json::array(), "a"), kestrum::TypeError);
}

TEST(UtilTest, ClassNamesAreShortForMessages) {
    EXPECT_EQ(kestrum::class_name_of<Sample>(), "Sample");
    EXPECT_EQ(kestrum::class_name_of(kestrum::ValueError("x")), "ValueError");
    // Only the first twelve characters are compared, since the template arguments that may follow
    // are spelled differently by different standard libraries.
    EXPECT_EQ(kestrum::class_name_of<std::string>().substr(0, 12), "basic_string");
}

class AtomicWriteTest : public testing::Test {
  protected:
    void SetUp() override {
        // A new folder name for each test keeps parallel runs apart and lets entries() count
        // exactly what the test itself left behind.
        dir_ = fs::temp_directory_path() / ("kestrum_write_" + kestrum::new_uuid_hex());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Counts the direct entries of the folder, including names with a leading dot, so a forgotten
    // temporary file shows up. A subfolder counts as one.
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(AtomicWriteTest, ReplacesTheFileAndLeavesNothingElse) {
    fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "old");
    kestrum::write_file_atomically(target, "new\ntext");
    EXPECT_EQ(read(target), "new\ntext");
    kestrum::write_file_atomically(target, "a\nb", /*crlf=*/true);
    EXPECT_EQ(read(target), "a\r\nb");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, AWriteFailingHalfwayLeavesTheOldFileIntact) {
    fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "the old draft");
    // Must be larger than one block: if all the text went out in a single call, the failing writer
    // below would never reach its throw.
    std::string big(3 << 20, 'x');  // several blocks
    size_t written = 0;
    auto failing = [&](std::FILE* f, const char* data, size_t n) {
        // The first block goes through and the second call throws, so the failure comes when the
        // temporary file already holds data.
        if (written > 0) throw kestrum::Error("disk full");
        std::fwrite(data, 1, n, f);
        written += n;
    };
    EXPECT_THROW(kestrum::write_file_atomically(target, big, false, failing), kestrum::Error);
    EXPECT_GT(written, 0u) << "the writer failed part-way, not at once";
    EXPECT_EQ(read(target), "the old draft");
    EXPECT_EQ(entries(), 1u) << "the temporary file is removed";
}

TEST_F(AtomicWriteTest, MissingFolderIsAnError) {
    // The folder "no" is not created on the way; the caller has to make it first.
    EXPECT_THROW(kestrum::write_file_atomically(dir_ / "no" / "file.json", "x"), kestrum::Error);
}

TEST_F(AtomicWriteTest, StreamedContentIsWrittenInBlocksAndAFailingProducerKeepsTheOldFile) {
    fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "old");
    std::vector<size_t> blocks;
    auto counting = [&](std::FILE* f, const char* data, size_t n) {
        blocks.push_back(n);
        std::fwrite(data, 1, n, f);
    };
    // 3 MB in pieces of 1000 bytes reach the file in blocks of about 1 MB.
    kestrum::write_file_atomically(
        target,
        [](const kestrum::ContentSink& sink) {
            // 999 characters and a newline are 1000 bytes in and 1001 bytes out, since crlf adds a
            // "\r" to each line.
            const std::string piece(999, 'x');
            for (int i = 0; i < 3000; ++i) {
                sink(piece);
                sink("\n");
            }
        },
        /*crlf=*/true, counting);
    EXPECT_EQ(fs::file_size(target), 3000u * 1001u);
    // 3,003,000 bytes in blocks of about 1 MB make three writes, although the producer called the
    // sink 6000 times. The small pieces are gathered before they reach the file.
    EXPECT_EQ(blocks.size(), 3u);
    // The first line ends at offset 999, so these three bytes are its line ending and the first
    // character of the next line.
    EXPECT_EQ(read(target).substr(999, 3), "\r\nx");

    EXPECT_THROW(kestrum::write_file_atomically(target,
                                                [](const kestrum::ContentSink& sink) {
                                                    // More than one block, so the producer gives up
                                                    // after output has already begun.
                                                    sink(std::string(3 << 20, 'y'));
                                                    throw kestrum::ValueError("no more");
                                                }),
                 kestrum::ValueError);
    // The previous content is still there at its full size, and the exception of the producer
    // reached the caller with its own type.
    EXPECT_EQ(fs::file_size(target), 3000u * 1001u);
    EXPECT_EQ(entries(), 1u);
}

#ifndef _WIN32

// Every writer of the toolkit saves through the one atomic writer.
struct Writer {
    const char* name;
    std::function<void(const fs::path&)> write;
};
// Each entry writes some content of its own that differs from "old"; the test compares against
// that word only and so needs no knowledge of the formats.
std::vector<Writer> writers() {
    return {
        {"write_file_atomically",
         [](const fs::path& p) { kestrum::write_file_atomically(p, "new text"); }},
        {"write_json_file",
         [](const fs::path& p) { kestrum::write_json_file(p, json{{"new", true}}); }},
        {"ScriptFile::save",
         [](const fs::path& p) {
             kestrum::ScriptFile doc(1920, 1080);
             // save() takes no path, so the target has to be set on the document beforehand.
             doc.save_path = p;
             doc.save();
         }},
        {"write_catalogue_rows",
         [](const fs::path& p) {
             kestrum::write_catalogue_rows({json{{"table", "IntroType"}, {"title", "x"}}}, p);
         }},
    };
}

mode_t mode_of(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type. As stat
    // follows links, the mode of a link would be that of the file it leads to.
    return info.st_mode & 07777;
}

TEST_F(AtomicWriteTest, SavingThroughLinksReplacesWhatTheyLeadToAndKeepsItsMode) {
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.name);
        // Starts each writer from an empty folder; the entry counts and the links below would
        // otherwise meet what the previous writer left.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "real");
        const fs::path real = dir_ / "real" / "draft_content.json";
        kestrum::write_file_atomically(real, "old");
        // 0600 here and 0640 below differ from the 0644 that a new file gets under the common
        // umask of 022, so a replacement that did not copy the mode would be noticed.
        ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        // The link text is relative and has to be resolved from the folder of the link, not from
        // the working directory. chain.json adds a second link on top, so one step of following is
        // not enough.
        fs::create_symlink("real/draft_content.json", dir_ / "link.json");
        fs::create_symlink("link.json", dir_ / "chain.json");
        fs::path plain = dir_ / "plain.json";
        kestrum::write_file_atomically(plain, "old");
        ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);

        writer.write(plain);
        EXPECT_NE(read(plain), "old");
        EXPECT_EQ(mode_of(plain), 0640u);

        for (const char* link : {"link.json", "chain.json"}) {
            // Puts the old text back for each link. This write keeps the mode as well, so the 0600
            // check below still holds in the second round.
            kestrum::write_file_atomically(real, "old");
            writer.write(dir_ / link);
            // Renaming the temporary file onto the link itself would turn the link into a regular
            // file and leave the real one with its old text.
            EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
            EXPECT_NE(read(real), "old") << link;
            EXPECT_EQ(mode_of(real), 0600u) << link;
        }
        EXPECT_EQ(fs::read_symlink(dir_ / "link.json"), "real/draft_content.json");
        EXPECT_EQ(fs::read_symlink(dir_ / "chain.json"), "link.json");
        // No temporary file is left beside the link or the file.
        EXPECT_EQ(entries(), 4u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);

        // A dangling link gets the file it names.
        fs::create_symlink("real/new.json", dir_ / "dangling.json");
        writer.write(dir_ / "dangling.json");
        EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
        EXPECT_TRUE(fs::is_regular_file(dir_ / "real" / "new.json"));

        // A link to something that is not a regular file is refused.
        ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
        fs::create_symlink("fifo", dir_ / "to_fifo.json");
        // Refused with an error instead of being opened, as opening a FIFO for writing normally
        // blocks until someone reads from it.
        EXPECT_THROW(writer.write(dir_ / "to_fifo.json"), kestrum::Error);
        EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
        EXPECT_TRUE(fs::is_symlink(dir_ / "to_fifo.json"));
    }
}

TEST_F(AtomicWriteTest, TemporaryFilesOfAKilledSaveAreRemovedByTheNextSave) {
    const fs::path target = dir_ / "draft_content.json";
    kestrum::write_file_atomically(target, "old");

    // A save killed part-way, for real: the child writes a first block of a
    // large text, tells the parent and waits to be killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // Stands in for the block writer in the child. It flushes first and reports afterwards, so
        // when the parent hears from it the temporary file exists and holds data. Then it sleeps
        // until the signal comes.
        auto stall = [&](std::FILE* f, const char* data, size_t n) {
            std::fwrite(data, 1, n, f);
            std::fflush(f);
            char c = 'w';
            // _exit leaves without running destructors or the TearDown of the fixture, which in
            // the child would delete the folder the parent is still using.
            if (::write(ready[1], &c, 1) != 1) ::_exit(2);
            while (true) ::pause();
        };
        kestrum::write_file_atomically(target, std::string(3 << 20, 'x'), false, stall);
        ::_exit(1);
    }
    ::close(ready[1]);
    char c = 0;
    // Waits for the report of the child. The parent has closed its own write end, so if the child
    // ends early the read returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // SIGKILL cannot be caught, so no cleanup code of the child gets to run.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    // Reaping is needed before the next save: until then the killed child remains as a zombie and
    // its process id still counts as existing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(entries(), 2u) << "the killed save left its temporary file";

    // Left-overs of the older form, which named no process, and files that
    // are not left-overs of this target: a save still running in another
    // process (pid 1 is always running), another file's, and a user's file.
    std::ofstream(dir_ / ".draft_content.json.0123456789ab.tmp") << "left over";
    std::ofstream(dir_ / ".draft_content.json.1-0123456789ab.tmp") << "still writing";
    // Kept because of its name, whatever the state of process 99999999: a save clears up only
    // after its own target.
    std::ofstream(dir_ / ".other.json.99999999-0123456789ab.tmp") << "another file's";
    std::ofstream(dir_ / "draft_content.json.tmp") << "the user's";
    // The target and the file of the killed save, plus the four made just now.
    ASSERT_EQ(entries(), 6u);

    // This save removes two of the six, the file of the killed child and the one without a process
    // id, which leaves the four names listed below.
    kestrum::write_file_atomically(target, "new");
    EXPECT_EQ(read(target), "new");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is read in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".draft_content.json.1-0123456789ab.tmp",
                                               ".other.json.99999999-0123456789ab.tmp",
                                               "draft_content.json", "draft_content.json.tmp"}));
}

#endif

}  // namespace
