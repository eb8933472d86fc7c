// Local media materials: probing real files, the probing rules on reported
// fields, the coercion helpers, bad input and the two material records.
#include "kestrum/local_materials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "kestrum/exceptions.hpp"
#include "support/errors.hpp"
#include "support/masked_json.hpp"

using namespace kestrum;
using kestrum::testing::masked;
using kestrum::testing::record_text;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

using kestrum::testing::message_of;

// Ends in a slash so that file names can simply be appended.
const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

std::string media(const std::string& name) {
    return kMedia + name;
}

// Builds the form a material is expected to store: absolute, with "." and ".." removed as text.
// This needs no file on disk, so it also serves for the names of absent files in error messages.
std::string abs_media(const std::string& name) {
    return fs::absolute(fs::path(media(name))).lexically_normal().string();
}

// A probe that reports what a test tells it to and remembers what it was asked.
class FakeProbe : public MediaProbe {
  public:
    // Set to false to play a library that can't be used.
    bool usable = true;
    MediaInfoReport report;
    // The default stands for 3 frames of 100 ms each, which a material turns into 300000
    // microseconds.
    GifTiming gif{100, 3};
    // Mutable, as is the counter below, because the probe's methods are const and still have to
    // record their calls. Each inspect overwrites the options of the one before.
    mutable std::vector<std::pair<std::string, std::string>> last_options;
    mutable int gif_reads = 0;

    bool available() const override { return usable; }
    // The path is ignored, so the report alone decides what streams a file appears to have. The
    // file named in a test still has to exist and supplies the extension.
    MediaInfoReport inspect(
        const std::string&,
        const std::vector<std::pair<std::string, std::string>>& options) const override {
        last_options = options;
        return report;
    }
    GifTiming gif_timing(const std::string&) const override {
        ++gif_reads;
        return gif;
    }
};

// Returns the concrete type, so a test can change the report between two builds and read the
// recorded calls while the material shares the same probe.
std::shared_ptr<FakeProbe> fake(MediaInfoReport report) {
    auto probe = std::make_shared<FakeProbe>();
    probe->report = std::move(report);
    return probe;
}

// A temporary folder removed at the end of the test.
class TempDir {
  public:
    TempDir() {
        // The test's name is part of the folder name, which keeps tests of one run out of each
        // other's files.
        path_ =
            fs::temp_directory_path() /
            ("kestrum_media_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Being a destructor, this also runs when a failed ASSERT returns early or an exception leaves
    // the test body.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// u8string() returns a string of char8_t, which doesn't convert to std::string, so the bytes are
// copied over. The result is UTF-8 whatever the platform's own path encoding is.
std::string utf8(const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

}  // namespace

// ---------------------------------------------------------------------------
// Real files through MediaInfo and giflib.

TEST(VideoMaterialProbe, RealFixturesGiveKindDurationAndSize) {
    // Durations are in microseconds. A picture gets a fixed three hours: 3 x 3600 s x 1000000 =
    // 10800000000. The upper-case GIF must get its frame timing too, so the extension is matched
    // without regard to case.
    struct Case {
        const char* file;
        const char* type;
        int64_t duration;
        int64_t width, height;
    } cases[] = {
        {"video_with_sound.mp4", "video", 1000000, 64, 36},
        {"video_no_sound.mp4", "video", 2000000, 48, 32},
        {"animated.gif", "video", 300000, 16, 12},  // 3 frames of 100 ms
        {"ANIMATED_UPPER.GIF", "video", 300000, 16, 12},
        {"picture.png", "photo", 10800000000, 20, 10},
        {"picture.jpg", "photo", 10800000000, 30, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // No probe is passed, so this goes through the real libraries.
        VideoMaterial m(media(c.file));
        EXPECT_EQ(m.material_type, c.type);
        EXPECT_EQ(m.duration, c.duration);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
        EXPECT_EQ(m.path, abs_media(c.file));
        EXPECT_EQ(m.material_name, c.file);
    }
}

TEST(AudioMaterialProbe, RealFixturesGiveDuration) {
    struct Case {
        const char* file;
        int64_t duration;
    } cases[] = {{"tone.wav", 500000}, {"tone.m4a", 1500000}};
    // 500000 is half a second and 1500000 is one and a half. The stored path and the default name
    // follow the same rules as for video materials.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        AudioMaterial m(media(c.file));
        EXPECT_EQ(m.duration, c.duration);
        EXPECT_EQ(m.path, abs_media(c.file));
        EXPECT_EQ(m.material_name, c.file);
    }
}

TEST(VideoMaterialProbe, BadFilesGiveTypedErrorsWithTheirMessages) {
    // An audio file, an empty file and a file that isn't media at all get the same message,
    // because the deciding fact is the same: no video stream and no picture stream was reported.
    struct Case {
        const char* file;
        std::string message;
    } cases[] = {
        {"not_a_video.mp4",
         "输入的素材文件 " + abs_media("not_a_video.mp4") + " 没有视频轨道或图片轨道"},
        {"empty.mp4", "输入的素材文件 " + abs_media("empty.mp4") + " 没有视频轨道或图片轨道"},
        // The header of this MP4 is cut off before its stream descriptions.
        {"truncated.mp4",
         "输入的素材文件 " + abs_media("truncated.mp4") + " 没有视频轨道或图片轨道"},
        {"tone.wav", "输入的素材文件 " + abs_media("tone.wav") + " 没有视频轨道或图片轨道"},
        // Frames with a delay of 0, and a single frame without any timing.
        {"animated_no_timing.gif",
         "GIF 文件 " + abs_media("animated_no_timing.gif") + " 没有帧时长"},
        {"still_no_timing.gif", "GIF 文件 " + abs_media("still_no_timing.gif") + " 没有帧时长"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The whole message is compared, including the normalised absolute path, so a change of
        // wording or of path handling shows up here.
        EXPECT_EQ(message_of<ValueError>([&] { VideoMaterial m(media(c.file)); }), c.message);
    }
}

TEST(VideoMaterialProbe, CorruptGifIsRefusedByTheImageReader) {
    TempDir dir;
    std::ifstream in(media("animated.gif"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    fs::path cut = dir.path() / "cut.gif";
    // The unnamed stream closes at the end of this statement, so the 100 bytes are on disk before
    // the material opens the file. A named stream could still hold them in its buffer.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 100);  // stops inside frame 2
    std::string msg = message_of<ValueError>([&] { VideoMaterial m(utf8(cut)); });
    // rfind with position 0 tests only for the beginning. What follows the colon is the reader's
    // own reason and is left open; the full message is printed if the check fails.
    EXPECT_EQ(msg.rfind("无法读取 GIF 文件 " + utf8(cut) + ": ", 0), 0u) << msg;
}

TEST(AudioMaterialProbe, BadFilesGiveTypedErrorsWithTheirMessages) {
    // The MP4 has sound, yet it is refused for its picture, with a message of its own that names
    // no file. The others have no audio stream and share one message.
    struct Case {
        const char* file;
        std::string message;
    } cases[] = {
        {"video_with_sound.mp4", "音频素材不应包含视频轨道"},
        {"picture.png", "给定的素材文件 " + abs_media("picture.png") + " 没有音频轨道"},
        {"not_a_video.mp4", "给定的素材文件 " + abs_media("not_a_video.mp4") + " 没有音频轨道"},
        {"empty.mp4", "给定的素材文件 " + abs_media("empty.mp4") + " 没有音频轨道"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(message_of<ValueError>([&] { AudioMaterial m(media(c.file)); }), c.message);
    }
}

TEST(MaterialPaths, MissingFileAndFolderAreRefused) {
    std::string missing = abs_media("no_such_file.mp4");
    // The path is checked before any probing, so an absent file gives FileNotFoundError and not a
    // complaint about streams.
    EXPECT_EQ(message_of<FileNotFoundError>([&] { VideoMaterial m(missing); }),
              "找不到 " + missing);
    EXPECT_EQ(message_of<FileNotFoundError>([&] { AudioMaterial m(missing); }),
              "找不到 " + missing);
    // parent_path() gives the media folder without a trailing slash. The audio case passes the
    // folder with one and expects the message without it.
    std::string folder = fs::path(abs_media("x")).parent_path().string();
    EXPECT_EQ(message_of<ValueError>([&] { VideoMaterial m(folder); }),
              "素材路径 " + folder + " 不是文件");
    EXPECT_EQ(message_of<ValueError>([&] { AudioMaterial m(folder + "/"); }),
              "素材路径 " + folder + " 不是文件");
}

TEST(MaterialPaths, NonAsciiNamesAndSpacesWork) {
    TempDir dir;
    // The u8 prefix makes std::filesystem read the literal as UTF-8 on every platform. A plain
    // literal would be read in the platform's narrow encoding.
    fs::path folder = dir.path() / fs::path(u8"素材 目录");
    fs::create_directories(folder);
    fs::copy_file(media("video_with_sound.mp4"), folder / fs::path(u8"视频 片段.mp4"));
    fs::copy_file(media("animated.gif"), folder / fs::path(u8"动图 ü.gif"));
    fs::copy_file(media("tone.wav"), folder / fs::path(u8"声音 ♪.wav"));

    VideoMaterial video(utf8(folder / fs::path(u8"视频 片段.mp4")));
    EXPECT_EQ(video.material_name, "视频 片段.mp4");
    EXPECT_EQ(video.path, utf8(folder / fs::path(u8"视频 片段.mp4")));
    EXPECT_EQ(video.duration, 1000000);
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.height, 36);

    // A GIF needs more than the stream report, since its timing comes from reading the frames. The
    // path with blanks and an umlaut must therefore work in both readers.
    VideoMaterial gif(utf8(folder / fs::path(u8"动图 ü.gif")));
    EXPECT_EQ(gif.duration, 300000);
    EXPECT_EQ(gif.width, 16);

    AudioMaterial audio(utf8(folder / fs::path(u8"声音 ♪.wav")));
    EXPECT_EQ(audio.material_name, "声音 ♪.wav");
    EXPECT_EQ(audio.duration, 500000);
    EXPECT_NE(record_text(audio.export_json()).find("\"name\": \"声音 ♪.wav\""), std::string::npos);
}

TEST(MaterialPaths, RelativePathBecomesAbsoluteAndNamesDefaultToTheFileName) {
    fs::path before = fs::current_path();
    // The working folder belongs to the whole process. It is put back before the checks, because
    // abs_media resolves against it and later tests rely on it.
    fs::current_path(kMedia);
    // The detour through sub must vanish from the stored path, which ends up the same as for a
    // plain picture.png.
    VideoMaterial relative("./sub/../picture.png");
    AudioMaterial audio("tone.wav", {.material_name = ""});
    fs::current_path(before);

    EXPECT_EQ(relative.path, abs_media("picture.png"));
    EXPECT_EQ(relative.material_name, "picture.png");
    EXPECT_EQ(audio.path, abs_media("tone.wav"));
    EXPECT_EQ(audio.material_name, "tone.wav");  // an empty name counts as none

    // A given name replaces the file name, as the path alone no longer decides it.
    VideoMaterial named(media("picture.png"), {.material_name = "封面"});
    EXPECT_EQ(named.material_name, "封面");
}

TEST(MaterialIdentity, EachBuildGetsItsOwnIdentifier) {
    VideoMaterial a(media("picture.png"));
    // The same file is built twice on purpose: the identifier belongs to the build and must not be
    // derived from the path or the content.
    VideoMaterial b(media("picture.png"));
    AudioMaterial c(media("tone.wav"));
    AudioMaterial d(media("tone.wav"));
    std::regex form("[0-9a-f]{32}");
    for (const auto* id : {&a.material_id, &b.material_id, &c.material_id, &d.material_id}) {
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    }
    // A set drops duplicates, so a size of 4 means that all four differ, across video and audio
    // materials too.
    EXPECT_EQ(
        (std::set<std::string>{a.material_id, b.material_id, c.material_id, d.material_id}).size(),
        4u);
}

// ---------------------------------------------------------------------------
// Probing rules, on what the library reports.

TEST(VideoMaterialRules, VideoMaterialsTurnOffPictureSequencesAudioMaterialsSetNothing) {
    // The fields of a stream stand in the order duration, width, height. An empty {} is a JSON
    // null, meaning the library reported nothing for that field.
    auto probe = fake(
        {.general = {{json("1000"), {}, {}}}, .video = {{json("1000"), json("4"), json("2")}}});
    VideoMaterial m(media("video_no_sound.mp4"), {.probe = probe});
    using Options = std::vector<std::pair<std::string, std::string>>;
    // The whole list is compared, so any further option would fail as well.
    EXPECT_EQ(probe->last_options, (Options{{"File_TestContinuousFileNames", "0"}}));

    // The report is replaced because an audio material refuses a file with a video stream. The
    // probe still holds the option from the build above, so the empty list below proves that the
    // audio build asked again and passed none.
    probe->report = {.audio = {{json("1000"), {}, {}}}};
    AudioMaterial a(media("tone.wav"), {.probe = probe});
    EXPECT_TRUE(probe->last_options.empty());
}

TEST(VideoMaterialRules, FieldsOfTheFirstStreamsAreRead) {
    // Reported durations are milliseconds and the results microseconds: "2500" from the container
    // gives 2500000, and " 1234.5 " gives 1234500. Sizes are rounded with halves going to the even
    // number, so 1080.5 becomes 1080 and 1921.5 becomes 1922.
    struct Case {
        const char* name;
        MediaInfoReport report;
        const char* file;
        const char* type;
        int64_t duration, width, height;
    } cases[] = {
        {"video duration missing: the container's is used",
         {.general = {{json("2500"), {}, {}}},
          .video = {{json(nullptr), json("640"), json("360")}}},
         "video_no_sound.mp4",
         "video",
         2500000,
         640,
         360},
        {"duration as text with blanks, in milliseconds",
         {.general = {{json("9"), {}, {}}}, .video = {{json(" 1234.5 "), json("8"), json("6")}}},
         "video_no_sound.mp4",
         "video",
         1234500,
         8,
         6},
        {"width of 1080.5 goes to the even neighbour",
         {.video = {{json(40.0), json("1080.5"), json("1921.5")}}},
         "video_no_sound.mp4",
         "video",
         40000,
         1080,
         1922},
        {"numbers reported as numbers",
         {.video = {{json(12), json(100), json(50)}}},
         "video_no_sound.mp4",
         "video",
         12000,
         100,
         50},
        {"only the first video stream counts; sound beside it is fine",
         {.video = {{json("1"), json("3"), json("2")}, {json("9"), json("99"), json("99")}},
          .audio = {{json("5"), {}, {}}}},
         "video_with_sound.mp4",
         "video",
         1000,
         3,
         2},
        {"a video stream wins over pictures, also for a GIF",
         {.video = {{json("700"), json("10"), json("10")}}, .image = {{{}, json("5"), json("5")}}},
         "animated.gif",
         "video",
         700000,
         10,
         10},
        {"a GIF without video stream reads frames: 100 ms x 3",
         {.image = {{{}, json("16"), json("12")}}},
         "ANIMATED_UPPER.GIF",
         "video",
         300000,
         16,
         12},
        {"a picture lasts three hours",
         {.image = {{{}, json("7"), json("5")}, {{}, json("1"), json("1")}}},
         "picture.png",
         "photo",
         10800000000,
         7,
         5},
        {"the kind is decided by the content: a .png with a video stream",
         {.video = {{json("40"), json("2"), json("2")}}},
         "picture.png",
         "video",
         40000,
         2,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = fake(c.report);
        // The real file only satisfies the existence check and supplies the name. Its true size
        // and length play no part, as the last row shows by turning a .png into a video.
        VideoMaterial m(media(c.file), {.probe = probe});
        EXPECT_EQ(m.material_type, c.type);
        EXPECT_EQ(m.duration, c.duration);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, c.height);
    }
}

TEST(VideoMaterialRules, BadFieldsAreRefusedWithTheFieldName) {
    // A duration has two sources, the stream and then the container, and is reported as not
    // existing when both are absent. A width or height has one source, and its absence is reported
    // as empty. Zero passes the conversion and is refused afterwards as an invalid value.
    struct Case {
        const char* name;
        MediaInfoReport report;
        const char* file;
        // Picks the exception to expect: TypeError for a value of an unsupported kind such as a
        // boolean, ValueError for the rest.
        bool type_error;
        std::string message;
    } cases[] = {
        {"no duration anywhere",
         {.video = {{{}, json("4"), json("4")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video duration' 不存在"},
        {"blank durations: the last refusal is raised",
         {.general = {{json("  "), {}, {}}}, .video = {{json(" "), json("4"), json("4")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video duration' 为空字符串"},
        {"width missing",
         {.video = {{json("4"), {}, json("4")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video width' 为空"},
        {"height not a number",
         {.video = {{json("4"), json("4"), json("4x")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video height' 不是数字: '4x'"},
        {"width of another kind",
         {.video = {{json("4"), json(true), json("4")}}},
         "video_no_sound.mp4",
         true,
         "媒体字段 'video width' 的类型不受支持: boolean"},
        {"zero width",
         {.video = {{json("4"), json("0"), json("4")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video width' 的值无效: 0"},
        {"zero duration",
         {.video = {{json("0"), json("4"), json("4")}}},
         "video_no_sound.mp4",
         false,
         "媒体字段 'video duration' 的值无效: 0 微秒"},
        {"gif width missing",
         {.image = {{{}, {}, json("4")}}},
         "animated.gif",
         false,
         "媒体字段 'gif width' 为空"},
        {"picture height missing",
         {.image = {{{}, json("4"), {}}}},
         "picture.png",
         false,
         "媒体字段 'image height' 为空"},
        {"a GIF without image stream",
         {.general = {{{}, {}, {}}}},
         "animated.gif",
         false,
         "输入的素材文件 " + abs_media("animated.gif") + " 没有视频轨道或图片轨道"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = fake(c.report);
        auto build = [&] { VideoMaterial m(media(c.file), {.probe = probe}); };
        // The same build runs in either case, and only the expected exception type differs.
        std::string msg =
            c.type_error ? message_of<TypeError>(build) : message_of<ValueError>(build);
        EXPECT_EQ(msg, c.message);
    }
}

TEST(VideoMaterialRules, GifWithoutFramesOrTimingIsRefused) {
    auto probe = fake({.image = {{{}, json("16"), json("12")}}});
    // The first number is the frame delay in milliseconds, the second the count of frames. Each
    // being zero has its own message, so the two are tried one at a time.
    probe->gif = {0, 3};
    EXPECT_EQ(
        message_of<ValueError>([&] { VideoMaterial m(media("animated.gif"), {.probe = probe}); }),
        "GIF 文件 " + abs_media("animated.gif") + " 没有帧时长");
    probe->gif = {100, 0};
    EXPECT_EQ(
        message_of<ValueError>([&] { VideoMaterial m(media("animated.gif"), {.probe = probe}); }),
        "GIF 文件 " + abs_media("animated.gif") + " 没有图像帧");
    // Two builds, two reads: each build asks for the timing once, also when it ends in a refusal.
    EXPECT_EQ(probe->gif_reads, 2);
}

TEST(AudioMaterialRules, DurationFieldsAndStreamKinds) {
    // The stream's duration comes before the container's: 1500.25 ms gives 1500250 although the
    // container says 9. A duration of 0.0025 ms is 2.5 microseconds and rounds to the even 2. A
    // video stream leads to a refusal even with an audio stream beside it.
    struct Case {
        const char* name;
        MediaInfoReport report;
        int64_t duration;  // 0: refused
        std::string message;
    } cases[] = {
        {"audio stream duration",
         {.general = {{json("9"), {}, {}}}, .audio = {{json("1500.25"), {}, {}}}},
         1500250,
         ""},
        {"container duration when the stream has none",
         {.general = {{json("321"), {}, {}}}, .audio = {{{}, {}, {}}}},
         321000,
         ""},
        {"a half microsecond goes to the even neighbour",
         {.audio = {{json("0.0025"), {}, {}}}},
         2,
         ""},
        {"no duration at all",
         {.general = {{{}, {}, {}}}, .audio = {{{}, {}, {}}}},
         0,
         "媒体字段 'audio duration' 不存在"},
        {"a video stream",
         {.video = {{json("1"), json("1"), json("1")}}, .audio = {{json("1"), {}, {}}}},
         0,
         "音频素材不应包含视频轨道"},
        {"pictures only",
         {.image = {{{}, json("1"), json("1")}}},
         0,
         "给定的素材文件 " + abs_media("tone.wav") + " 没有音频轨道"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = fake(c.report);
        // A positive duration marks a row that must succeed. The other rows compare the refusal
        // message instead.
        if (c.duration > 0) {
            AudioMaterial m(media("tone.wav"), {.probe = probe});
            EXPECT_EQ(m.duration, c.duration);
        } else {
            EXPECT_EQ(message_of<ValueError>(
                          [&] { AudioMaterial m(media("tone.wav"), {.probe = probe}); }),
                      c.message);
        }
    }
}

TEST(MaterialRules, UnusableLibraryIsReportedByExtension) {
    auto probe = std::make_shared<FakeProbe>();
    // The report stays empty and doesn't matter: the messages name the extension, not an absent
    // stream. The video message puts the extension in quotes and the audio message does not.
    probe->usable = false;
    EXPECT_EQ(message_of<ValueError>(
                  [&] { VideoMaterial m(media("video_no_sound.mp4"), {.probe = probe}); }),
              "不支持的视频素材类型 '.mp4'");
    EXPECT_EQ(message_of<ValueError>([&] { AudioMaterial m(media("tone.m4a"), {.probe = probe}); }),
              "不支持的音频素材类型 .m4a");
    // The file is looked for before the library.
    EXPECT_THROW(VideoMaterial(media("absent.mp4"), {.probe = probe}), FileNotFoundError);
}

// ---------------------------------------------------------------------------
// Coercion helpers.

TEST(CoerceNumeric, AcceptsNumbersAndDecimalTexts) {
    // Surrounding blanks, tabs and line breaks are dropped. A leading plus sign, a bare decimal
    // point and an exponent are all accepted, and signed and unsigned JSON integers are treated
    // alike.
    struct Case {
        json value;
        double out;
    } cases[] = {{json(5), 5.0},        {json(2.5), 2.5},       {json("  1234.5 "), 1234.5},
                 {json("1e3"), 1000.0}, {json("+7"), 7.0},      {json("-0.25"), -0.25},
                 {json(".5"), 0.5},     {json("\t42\n"), 42.0}, {json(uint64_t{9}), 9.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(_coerce_numeric(c.value, "f"), c.out) << c.value;
}

TEST(CoerceNumeric, RefusalsNameTheField) {
    // A null and a text of blanks are told apart by their messages, because the first means the
    // field is absent and the second that it was reported without content.
    EXPECT_EQ(message_of<ValueError>([] { _coerce_numeric(json(), "video width"); }),
              "媒体字段 'video width' 为空");
    EXPECT_EQ(message_of<ValueError>([] { _coerce_numeric(json(" \t"), "w"); }),
              "媒体字段 'w' 为空字符串");
    // The C function strtod would take "0x10", "inf" and "nan" as numbers and would read 12 from
    // "12px". The conversion has to be stricter: plain decimal notation over the whole text.
    for (const char* text : {"abc", "12px", "0x10", "inf", "nan", "1,5", "--1"}) {
        EXPECT_EQ(message_of<ValueError>([&] { _coerce_numeric(json(text), "w"); }),
                  std::string("媒体字段 'w' 不是数字: '") + text + "'");
    }
    // The message ends with the JSON name of the kind, so arrays and objects give different texts
    // under the same exception type.
    EXPECT_EQ(message_of<TypeError>([] { _coerce_numeric(json::array({1}), "h"); }),
              "媒体字段 'h' 的类型不受支持: array");
    EXPECT_EQ(message_of<TypeError>([] { _coerce_numeric(json::object(), "h"); }),
              "媒体字段 'h' 的类型不受支持: object");
}

TEST(CoerceInt, RoundsHalvesToEven) {
    // With std::round, 1080.5 would become 1081, since it rounds halves away from zero. Here it
    // goes to 1080 and 1081.5 to 1082, and -0.5 becomes 0. A text is converted to a number first
    // and then follows the same rule.
    struct Case {
        json value;
        int64_t out;
    } cases[] = {{json("1080.5"), 1080},
                 {json("1081.5"), 1082},
                 {json(2.4), 2},
                 {json(-0.5), 0},
                 {json("7"), 7}};
    for (const auto& c : cases) EXPECT_EQ(_coerce_int(c.value, "f"), c.out) << c.value;
}

TEST(PickFirstNumeric, SkipsAbsentTakesFirstUsableReraisesLastRefusal) {
    // A null is passed over silently, and the search stops at the first usable value: the 4 after
    // the 3 is not used.
    EXPECT_DOUBLE_EQ(_pick_first_numeric({json(), json("3"), json("4")}, "d"), 3.0);
    // A refused value doesn't end the search. The error for "x" is dropped once a later candidate
    // converts.
    EXPECT_DOUBLE_EQ(_pick_first_numeric({json("x"), json(" 4 ")}, "d"), 4.0);
    EXPECT_EQ(message_of<ValueError>([] {
                  _pick_first_numeric({json(), json()}, "audio duration");
              }),
              "媒体字段 'audio duration' 不存在");
    // An empty list counts the same as a list of nulls: nothing was refused, so there is no
    // earlier error to raise again and the field is reported as not existing.
    EXPECT_EQ(message_of<ValueError>([] { _pick_first_numeric({}, "d"); }), "媒体字段 'd' 不存在");
    // When nothing is usable, the last refusal decides the exception type as well as the text.
    // Here the boolean comes last and gives TypeError; the next check has the order reversed and
    // gives ValueError.
    EXPECT_EQ(message_of<TypeError>([] {
                  _pick_first_numeric({json("x"), json(false)}, "d");
              }),
              "媒体字段 'd' 的类型不受支持: boolean");
    EXPECT_EQ(message_of<ValueError>([] {
                  _pick_first_numeric({json(false), json(" ")}, "d");
              }),
              "媒体字段 'd' 为空字符串");
}

// ---------------------------------------------------------------------------
// Records.

TEST(CropSettingsRecord, DefaultsKeepTheWholePictureInFieldOrder) {
    // Comparing the dumped text fixes the member order. Sorted keys would put the lower_ members
    // ahead of the upper_ ones.
    EXPECT_EQ(CropSettings{}.export_json().dump(),
              R"({"upper_left_x":0.0,"upper_left_y":0.0,"upper_right_x":1.0,"upper_right_y":0.0,)"
              R"("lower_left_x":0.0,"lower_left_y":1.0,"lower_right_x":1.0,"lower_right_y":1.0})");
    // The values pass through unchanged, even 2.0, which lies beyond the default corner. A caller
    // that needs a range has to enforce it before building the settings.
    CropSettings some{.upper_right_x = 0.5, .lower_right_y = 2.0};  // not clamped
    EXPECT_EQ(some.export_json().dump(),
              R"({"upper_left_x":0.0,"upper_left_y":0.0,"upper_right_x":0.5,"upper_right_y":0.0,)"
              R"("lower_left_x":0.0,"lower_left_y":1.0,"lower_right_x":1.0,"lower_right_y":2.0})");
}

TEST(VideoMaterialRecord, GoldenText) {
    // Only one crop corner is set, so the record also shows that the remaining ones keep their
    // defaults.
    VideoMaterial m(media("video_with_sound.mp4"),
                    {.material_name = "片头", .crop_settings = {.upper_left_x = 0.25}});
    // The identifier changes with each build and the path with the machine, so both are replaced
    // by markers before comparing. The identifier appears twice, as id and as material_id, while
    // local_material_id stays empty.
    std::string text =
        masked(record_text(m.export_json()), {{m.material_id, "<material>"}, {m.path, "<path>"}});
    EXPECT_EQ(text, R"({
    "audio_fade": null,
    "category_id": "",
    "category_name": "local",
    "check_flag": 63487,
    "crop": {
        "upper_left_x": 0.25,
        "upper_left_y": 0.0,
        "upper_right_x": 1.0,
        "upper_right_y": 0.0,
        "lower_left_x": 0.0,
        "lower_left_y": 1.0,
        "lower_right_x": 1.0,
        "lower_right_y": 1.0
    },
    "crop_ratio": "free",
    "crop_scale": 1.0,
    "duration": 1000000,
    "height": 36,
    "id": "<material>",
    "local_material_id": "",
    "material_id": "<material>",
    "material_name": "片头",
    "media_path": "",
    "path": "<path>",
    "type": "video",
    "width": 64
})");
    // A photo is checked only for its type and duration, the two values that depend on the kind of
    // material.
    VideoMaterial photo(media("picture.jpg"));
    EXPECT_EQ(photo.export_json()["type"], "photo");
    // Three hours in microseconds don't fit in 32 bits, so the number is read as int64_t.
    EXPECT_EQ(photo.export_json()["duration"].get<int64_t>(), 10800000000);
}

TEST(AudioMaterialRecord, GoldenText) {
    AudioMaterial m(media("tone.m4a"));
    // Here the identifier fills three members: id, local_material_id and music_id. The video
    // record leaves local_material_id empty, so the two records can't share that part. The name
    // falls back to the file name because none was given.
    std::string text =
        masked(record_text(m.export_json()), {{m.material_id, "<material>"}, {m.path, "<path>"}});
    EXPECT_EQ(text, R"({
    "app_id": 0,
    "category_id": "",
    "category_name": "local",
    "check_flag": 3,
    "copyright_limit_type": "none",
    "duration": 1500000,
    "effect_id": "",
    "formula_id": "",
    "id": "<material>",
    "local_material_id": "<material>",
    "music_id": "<material>",
    "name": "tone.m4a",
    "path": "<path>",
    "source_platform": 0,
    "type": "extract_music",
    "wave_points": []
})");
}
