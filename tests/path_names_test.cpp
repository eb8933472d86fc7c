// Drafts, media and written files in folders whose names hold Chinese text
// and spaces, nested past 260 characters: on Windows every such path crosses
// the system as UTF-16 (and the C runtime's narrow code page cannot spell
// it), so this is where a narrow conversion anywhere in the chain shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kestrum/draft_folder.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "kestrum/util.hpp"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PathNamesTest : ::testing::Test {
    fs::path root;
    void SetUp() override {
        root = fs::temp_directory_path() / utf8_to_path("kestrum 路径 " + new_uuid_hex());
        fs::create_directories(root);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A folder below `root` whose full path is longer than `length` characters.
    fs::path deep_folder(std::size_t length) const {
        fs::path folder = root;
        for (int i = 0; path_to_utf8(folder).size() < length; ++i)
            folder /= utf8_to_path("剪映 草稿 文件夹 " + std::to_string(i));
        return folder;
    }
};

}  // namespace

TEST_F(PathNamesTest, DraftsAndMediaInChineseFoldersWithSpacesAndLongPaths) {
    const struct {
        const char* what;
        std::size_t length;  // least length of the drafts folder's path
    } cases[] = {{"short", 0}, {"past 260 characters", 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path drafts = deep_folder(c.length) / utf8_to_path("我的 草稿");
        fs::create_directories(drafts);
        ASSERT_GE(path_to_utf8(drafts).size(), c.length);

        // Media probed from a folder of the same kind.
        const fs::path media = drafts.parent_path() / utf8_to_path("素材 media");
        fs::create_directories(media);
        fs::copy_file(fs::path(KESTRUM_FIXTURES_DIR) / "media" / "video_with_sound.mp4",
                      media / utf8_to_path("视频 一.mp4"));
        fs::copy_file(fs::path(KESTRUM_FIXTURES_DIR) / "media" / "tone.wav",
                      media / utf8_to_path("声音 一.wav"));
        const std::string video_path = path_to_utf8(media / utf8_to_path("视频 一.mp4"));
        VideoMaterial video(video_path);
        EXPECT_EQ(video.width, 64);
        EXPECT_EQ(video.height, 36);
        EXPECT_EQ(video.duration, 1000000);
        EXPECT_EQ(video.material_name, "视频 一.mp4");
        EXPECT_EQ(utf8_to_path(video.path), media / utf8_to_path("视频 一.mp4"));
        AudioMaterial audio(path_to_utf8(media / utf8_to_path("声音 一.wav")));
        EXPECT_EQ(audio.duration, 500000);

        DraftFolder folder(drafts);
        ScriptFile script = folder.create_draft("样片 一", 1920, 1080);
        script.append_track({TrackType::video});
        script.add_segment(std::make_shared<VideoSegment>(video, Timerange(0, 1000000)));
        script.save();

        EXPECT_EQ(folder.list_drafts(), std::vector<std::string>{"样片 一"});
        const fs::path content = drafts / utf8_to_path("样片 一") / "draft_content.json";
        ASSERT_TRUE(fs::is_regular_file(content));
        // The media path is written as the system spells it, in UTF-8.
        const auto written = nlohmann::ordered_json::parse(read_all(content));
        EXPECT_EQ(written["materials"]["videos"][0]["path"],
                  path_to_utf8(media / utf8_to_path("视频 一.mp4")));
        // ...and reads back through the template loader.
        ScriptFile again = folder.load_template("样片 一");
        EXPECT_EQ(again.dumps(), script.dumps());

        ScriptFile copy = folder.duplicate_as_template("样片 一", "副本 二");
        EXPECT_TRUE(folder.has_draft("副本 二"));
        folder.remove("副本 二");
        EXPECT_FALSE(folder.has_draft("副本 二"));

        // Atomic replacement of a file there.
        const fs::path note = drafts / utf8_to_path("说明 note.txt");
        write_file_atomically(note, "一\n二\n");
        write_file_atomically(note, "三\n");
        EXPECT_EQ(read_all(note), "三\n");
    }
}
