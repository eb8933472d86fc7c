// `kestrum sample`: builds complete sample drafts in a drafts folder.
//
// Each draft holds a track of every kind that carries segments (video,
// audio, text, sticker, effect, filter), video and audio from the media the
// program carries (written into the draft's media folder), a title with intro, loop and outro animations, video effects,
// filters, a transition, a mask, a chroma key, a background filling, a mix
// mode, fades, keyframes and SubRip subtitles. Drafts of the same name are
// replaced. The path of every draft is printed, one per line. A draft that
// fails leaves nothing of itself behind (sample_drafts.hpp).
//
// The sticker track stays empty: a sticker is known only by its resource
// identifier in the editor's store, and none ships with the toolkit.
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "commands.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/kestrum.hpp"
#include "kestrum/util.hpp"
#include "program_paths.hpp"
#include "sample_drafts.hpp"

namespace fs = std::filesystem;

namespace kestrum::cli {

namespace detail {
// The program's media (generated from tools/sample_media by CMake).
extern const SampleMediaFile sample_media[];
extern const std::size_t sample_media_count;
}  // namespace detail

namespace {

constexpr int64_t kMaxCount = 1000;

struct SampleArgs {
    std::string drafts;
    bool drafts_given = false;
    std::string count = "1";
    std::string name = "kestrum_sample";
};

int64_t parse_count(const std::string& text) {
    const std::string message = "--count needs a whole number from 1 to " +
                                std::to_string(kMaxCount) + ", got '" + text + "'";
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(message);
    int64_t count = std::stoll(text);
    if (count < 1 || count > kMaxCount) throw UsageError(message);
    return count;
}

// The program's media, written into `folder` (made here).
void write_sample_media(const fs::path& folder) {
    std::error_code ec;
    fs::create_directory(folder, ec);
    if (ec) throw Error("cannot make " + path_to_utf8(folder) + ": " + ec.message());
    for (const SampleMediaFile& file : sample_media_files())
        write_file_atomically(folder / utf8_to_path(file.name), file.bytes);
}

constexpr const char* kSubtitles =
    "1\n"
    "00:00:00,500 --> 00:00:02,000\n"
    "kestrum 示例草稿\n"
    "\n"
    "2\n"
    "00:00:02,200 --> 00:00:04,000\n"
    "视频、音频、文字、特效、滤镜、转场\n"
    "all made by the toolkit\n"
    "\n"
    "3\n"
    "00:00:04,200 --> 00:00:05,000\n"
    "完\n";

// The subtitles as a SubRip file in the temporary folder, for the time of
// the import.
class SubtitleFile {
  public:
    SubtitleFile()
        : path_(fs::temp_directory_path() /
                ("kestrum_sample_subtitles_" + new_uuid_hex() + ".srt")) {
        write_file_atomically(path_, kSubtitles);
    }
    ~SubtitleFile() {
        std::error_code ec;
        fs::remove(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One complete draft. Only catalogue rows whose identifiers ship with the
// toolkit are used.
void build_draft(ScriptFile& doc, const fs::path& media_folder, const fs::path& subtitle_file) {
    const auto media = [&](const char* file) { return media_folder / file; };
    const TrackRef main = doc.append_track({TrackType::video, "主轨"});
    const TrackRef overlay = doc.append_track({TrackType::video, "画中画"});
    const TrackRef music = doc.append_track({TrackType::audio, "音乐"});
    const TrackRef title = doc.append_track({TrackType::text, "标题"});
    doc.append_tracks({{TrackType::sticker}, {TrackType::effect}, {TrackType::filter}});

    // Main track: three clips, the first with a transition into the second.
    VideoMaterial with_sound(path_to_utf8(media("video_with_sound.mp4")));
    auto opening = std::make_shared<VideoSegment>(with_sound, trange("0s", "2s"),
                                                  VideoSegmentOptions{.speed = 0.5});
    opening->add_animation(IntroType::from_name("Kira游动"), "0.5s")
        .add_filter(FilterType::from_name("1980"), 60)
        .add_mask(MaskType::from_name("圆形"), {.size = 0.8, .feather = 30})
        .add_transition(TransitionType::from_name("中心旋转"))
        .add_fade("0.2s", "0.3s");
    opening->add_keyframe(KeyframeProperty::alpha, 0, 0.2);
    opening->add_keyframe(KeyframeProperty::alpha, "0.5s", 1.0);
    doc.add_segment(opening, main);

    auto middle = std::make_shared<VideoSegment>(path_to_utf8(media("video_no_sound.mp4")),
                                                 trange("2s", "2s"));
    middle->add_effect(VideoSceneEffectType::from_name("1998"))
        .add_background_filling("blur", 0.375)
        .add_animation(OutroType::from_name("向上滑动"));
    middle->add_keyframe(KeyframeProperty::uniform_scale, 0, 1.0);
    middle->add_keyframe(KeyframeProperty::uniform_scale, "2s", 1.2);
    doc.add_segment(middle, main);

    auto still =
        std::make_shared<VideoSegment>(path_to_utf8(media("picture.png")), trange("4s", "1s"));
    still->add_animation(GroupAnimationType::from_name("三分割"));
    doc.add_segment(still, main);

    // Picture in picture: a picture keyed and blended over the main track,
    // then an animated GIF (three frames of 0.1 s).
    ClipSettings corner;
    corner.scale_x = corner.scale_y = 0.35;
    corner.transform_x = 0.6;
    corner.transform_y = 0.55;
    auto picture =
        std::make_shared<VideoSegment>(path_to_utf8(media("picture.jpg")), trange("1s", "2s"),
                                       VideoSegmentOptions{.clip_settings = corner});
    picture->add_chroma("#00FF00FF", {.intensity = 40})
        .set_mix_mode(MixModeType::from_name("滤色"))
        .add_effect(VideoCharacterEffectType::from_name("害羞"));
    doc.add_segment(picture, overlay);
    doc.add_segment(
        std::make_shared<VideoSegment>(path_to_utf8(media("animated.gif")), trange("3.5s", "0.3s"),
                                       VideoSegmentOptions{.clip_settings = corner}),
        overlay);

    // Music: two cuts of the tone, with fades, effects and volume keyframes.
    AudioMaterial tone(path_to_utf8(media("tone.m4a")));
    auto first_cut = std::make_shared<AudioSegment>(tone, trange("0s", "1.5s"),
                                                    AudioSegmentOptions{.volume = 0.8});
    first_cut->add_fade("0.3s", "0.3s")
        .add_effect(ToneEffectType::from_name("大叔"), ParamValues{50.0})
        .add_keyframe(0, 0.5)
        .add_keyframe(SEC, 1.0);
    doc.add_segment(first_cut, music);
    auto second_cut = std::make_shared<AudioSegment>(
        tone, trange("1.5s", "3s"),
        AudioSegmentOptions{.source_timerange = trange("0s", "1.5s"), .speed = 0.5});
    second_cut->add_effect(AudioSceneEffectType::from_name("低保真"));
    doc.add_segment(second_cut, music);

    // Title with a font, stroke, background and shadow, and three animations.
    TextStyle style;
    style.size = 12;
    style.bold = true;
    style.color = {1.0, 0.85, 0.2};
    style.align = 1;
    ClipSettings top;
    top.transform_y = 0.7;
    auto heading = std::make_shared<TextSegment>(
        "kestrum 示例", trange("0s", "5s"),
        TextSegmentOptions{.font = FontType::from_name("Alice_Regular"),
                           .style = style,
                           .clip_settings = top,
                           .border = TextBorder({.width = 30}),
                           .background = TextBackground("#202040", {.alpha = 0.6}),
                           .shadow = TextShadow()});
    heading->add_animation(TextIntro::from_name("打字机 I"))
        .add_animation(TextOutro::from_name("右上弹出"))
        .add_animation(TextLoopAnim::from_name("VHS"));
    doc.add_segment(heading, title);

    // Effects and filters of their own tracks.
    doc.add_effect(VideoCharacterEffectType::from_name("好吃"), trange("1s", "2s"));
    doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("3.5s", "1.5s"));
    doc.add_filter(FilterType::from_name("1980"), trange("0s", "5s"), {}, 50);

    // Subtitles on a track of their own, above the title.
    doc.import_srt(subtitle_file, "字幕");
}

std::vector<std::string> draft_names(const std::string& name, int64_t count) {
    if (count == 1) return {name};
    std::vector<std::string> names;
    for (int64_t i = 1; i <= count; ++i) names.push_back(name + "-" + std::to_string(i));
    return names;
}

// The folders that making `folder` would create, deepest first.
std::vector<fs::path> missing_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = fs::absolute(folder, ec).lexically_normal(); !p.empty();
         p = p.parent_path()) {
        if (fs::exists(fs::symlink_status(p, ec))) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    return missing;
}

// One draft, whole or not at all; an earlier draft of the name is put back
// when the new one fails.
fs::path make_one(const DraftFolder& drafts, const std::string& name, const fs::path& subtitles,
                  const SampleRequest& request) {
    const fs::path path = drafts.draft_path(name);
    std::error_code ec;
    std::optional<fs::path> aside;
    if (fs::exists(fs::symlink_status(path, ec))) {
        aside = drafts.folder_path / utf8_to_path("." + name + ".replaced-" + new_uuid_hex());
        fs::rename(path, *aside, ec);
        if (ec)
            throw Error("cannot move the earlier draft " + path_to_utf8(path) + " aside: " +
                        ec.message());
    }
    try {
        ScriptFile doc = drafts.create_draft(name, 1920, 1080);
        const fs::path media = path / kSampleMediaFolder;
        write_sample_media(media);
        build_draft(doc, media, subtitles);
        if (request.before_save) request.before_save(path);
        doc.save();
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (aside) fs::rename(*aside, path, ignored);
        throw;
    }
    if (aside) fs::remove_all(*aside, ec);
    return path;
}

}  // namespace

std::vector<SampleMediaFile> sample_media_files() {
    std::vector<SampleMediaFile> files;
    for (std::size_t i = 0; i < detail::sample_media_count; ++i)
        files.push_back(detail::sample_media[i]);
    return files;
}

std::vector<fs::path> make_sample_drafts(const SampleRequest& request) {
    const std::vector<fs::path> made_folders = missing_folders(request.folder);
    std::error_code ec;
    fs::create_directories(request.folder, ec);
    if (ec)
        throw FileNotFoundError("cannot make the drafts folder " + path_to_utf8(request.folder) +
                                ": " + ec.message());
    const fs::path folder = fs::absolute(request.folder).lexically_normal();
    std::vector<fs::path> paths;
    try {
        DraftFolder drafts(folder);
        SubtitleFile subtitles;
        for (const std::string& name : request.names) {
            paths.push_back(make_one(drafts, name, subtitles.path(), request));
            if (request.made) request.made(paths.back());
        }
    } catch (...) {
        // Only folders this call made, and only while empty.
        if (paths.empty())
            for (const fs::path& p : made_folders) fs::remove(p, ec);
        throw;
    }
    return paths;
}

namespace {

int run_sample(const SampleArgs& args) {
    const int64_t count = parse_count(args.count);
    if (args.drafts_given && args.drafts.empty()) throw UsageError("--drafts needs a folder");
    fs::path folder = args.drafts_given ? utf8_to_path(args.drafts)
                                        : program_build_folder() / "sample-drafts";
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw UsageError("--drafts " + path_to_utf8(folder) + " is not a folder");
    const std::vector<std::string> names = draft_names(args.name, count);
    // Bad names are refused before anything is made.
    const DraftFolder name_check(fs::temp_directory_path());  // draft_path reads no disk
    for (const std::string& name : names) {
        try {
            name_check.draft_path(name);
        } catch (const ValueError& error) {
            throw UsageError(std::string("--name: ") + error.what());
        }
    }
    SampleRequest request;
    request.folder = folder;
    request.names = names;
    request.made = [](const fs::path& path) {
        std::cout << path_to_utf8(path) << "\n" << std::flush;
    };
    make_sample_drafts(request);
    return kExitSuccess;
}

}  // namespace

void add_sample_command(CLI::App& app, int& status) {
    auto args = std::make_shared<SampleArgs>();
    app.description(
        "Build N complete sample drafts in the drafts folder DIR and print the path of each, one "
        "per line. Drafts of the same name are replaced.");
    app.add_option("--drafts", args->drafts,
                   "Drafts folder (made when missing; default: sample-drafts in the build folder "
                   "of this program)")
        ->type_name("DIR")
        ->each([args](const std::string&) { args->drafts_given = true; });
    app.add_option("--count", args->count, "Number of drafts, 1 to 1000 (default 1)")
        ->type_name("N");
    app.add_option("--name", args->name,
                   "Draft name (default kestrum_sample); with N > 1 the drafts are NAME-1 ... "
                   "NAME-N")
        ->type_name("NAME");
    app.callback([args, &status] { status = run_sample(*args); });
}

}  // namespace kestrum::cli
