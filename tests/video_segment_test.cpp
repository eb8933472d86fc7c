// Video and sticker segments: range settling, every attaching operation with
// its checks and unit conversions, refusals that leave the segment unchanged,
// and the exact records.
#include "kestrum/video_segment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "kestrum/exceptions.hpp"
#include "kestrum/json_text.hpp"
#include "support/errors.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

using kestrum::testing::message_of;

// A probe that reports one video stream of a chosen size and duration.
class FixedProbe : public MediaProbe {
  public:
    // The stream fields hold text, so the numbers are converted to strings. The same stream is
    // filed under both the video and the general section, so size and duration read the same from
    // either. The duration is in milliseconds: 10000 becomes a material of 10000000 microseconds.
    FixedProbe(int64_t width, int64_t height, int64_t duration_ms) {
        MediaStreamInfo stream;
        stream.duration = std::to_string(duration_ms);
        stream.width = std::to_string(width);
        stream.height = std::to_string(height);
        report_.video.push_back(stream);
        report_.general.push_back(stream);
    }
    bool available() const override { return true; }
    MediaInfoReport inspect(
        const std::string&,
        const std::vector<std::pair<std::string, std::string>>&) const override {
        return report_;
    }
    // Timing can't be had from this probe as it could from a real GIF, so a call fails loudly
    // instead of returning invented numbers.
    GifTiming gif_timing(const std::string&) const override { throw ValueError("not a GIF"); }

  private:
    MediaInfoReport report_;
};

// A file that exists; its content does not matter to the fixed probe. It is
// removed when the test program ends.
struct StandInFile {
    // The process id in the name keeps test programs that run at the same time from removing each
    // other's file. As a member, the path is initialised before the constructor body writes to it.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("kestrum_video_segment_test_" + std::to_string(::getpid()) + ".mp4");
    StandInFile() { std::ofstream(path) << "stand-in"; }
    ~StandInFile() {
        // The overload taking an error_code reports failure without throwing. A destructor is
        // noexcept by default, so an exception from a failed removal would end the program.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& stand_in_file() {
    // Function-local statics are built on the first call, so the file exists before any material
    // names it. The text copy is declared second because it reads the first, and the returned
    // reference stays valid until the program ends.
    static const StandInFile file;
    static const std::string path = file.path.string();
    return path;
}

// The defaults describe a 1920x1080 clip of 10 seconds. Each call builds a new material with its
// own probe, though all of them name the same file on disk.
VideoMaterial material(int64_t width = 1920, int64_t height = 1080, int64_t duration_ms = 10000) {
    return VideoMaterial(stand_in_file(),
                         {.material_name = "clip.mp4",
                          .probe = std::make_shared<FixedProbe>(width, height, duration_ms)});
}

// The default argument is evaluated anew on each call, so segments made this way do not share a
// material. The temporary may die after the call because the segment keeps its own copy. Five
// seconds of a ten-second clip start at 0, at speed 1.
VideoSegment five_seconds(const VideoMaterial& m = material()) {
    return VideoSegment(m, Timerange(0, 5 * SEC));
}

// Everything a segment holds that an operation may change.
json snapshot(const VideoSegment& s) {
    // An attachment that is absent is stored as null, so gaining or losing one changes the
    // snapshot. The exported records contain identifiers, so replacing an attachment with an equal
    // one would show as well. The segment record also includes the reference list.
    json j;
    j["segment"] = s.export_json();
    j["animations"] = s.animations_instance ? s.animations_instance->export_json() : json();
    j["fade"] = s.fade ? s.fade->export_json() : json();
    j["effects"] = json::array();
    for (const auto& e : s.effects) j["effects"].push_back(e->export_json());
    j["filters"] = json::array();
    for (const auto& f : s.filters) j["filters"].push_back(f->export_json());
    j["mix_modes"] = json::array();
    for (const auto& m : s.mix_modes) j["mix_modes"].push_back(m->export_json());
    j["mask"] = s.mask ? s.mask->export_json() : json();
    j["transition"] = s.transition ? s.transition->export_json() : json();
    j["canvas"] = s.background_filling ? s.background_filling->export_json() : json();
    j["chroma"] = s.chroma ? s.chroma->export_json() : json();
    return j;
}

}  // namespace

// ------------------------------------------------------------ construction

TEST(VideoSegmentRanges, SettledFromSourceTargetAndSpeed) {
    // Timerange takes a start and a duration, not an end. When source and speed are both given,
    // the target's duration is recomputed and only its start survives: 3 s at speed 1.5 turns a
    // requested 7 s into 2 s. With a source alone the speed is source over target, 4 s / 2 s = 2.
    // Exact halves go to the even neighbour: 1000001 / 2 = 500000.5 gives 500000, 1000003 / 2 =
    // 500001.5 gives 500002, and 3 * 0.5 = 1.5 gives 2.
    struct Case {
        const char* what;
        Timerange target;
        std::optional<Timerange> source;
        std::optional<double> speed;
        Timerange want_target;
        Timerange want_source;
        double want_speed;
    } cases[] = {
        {"no source, speed 2", Timerange(0, 5 * SEC), std::nullopt, 2.0, Timerange(0, 5 * SEC),
         Timerange(0, 10 * SEC), 2.0},
        {"source and speed: target follows", Timerange(SEC, 7 * SEC), Timerange(0, 3 * SEC), 1.5,
         Timerange(SEC, 2 * SEC), Timerange(0, 3 * SEC), 1.5},
        {"source only: speed follows", Timerange(0, 2 * SEC), Timerange(SEC, 4 * SEC), std::nullopt,
         Timerange(0, 2 * SEC), Timerange(SEC, 4 * SEC), 2.0},
        {"nothing: speed 1", Timerange(3, 4 * SEC), std::nullopt, std::nullopt,
         Timerange(3, 4 * SEC), Timerange(0, 4 * SEC), 1.0},
        {"half rounds to even (down)", Timerange(0, 1), Timerange(0, 1000001), 2.0,
         Timerange(0, 500000), Timerange(0, 1000001), 2.0},
        {"half rounds to even (up)", Timerange(0, 1), Timerange(0, 1000003), 2.0,
         Timerange(0, 500002), Timerange(0, 1000003), 2.0},
        {"source from speed rounds to even", Timerange(0, 3), std::nullopt, 0.5, Timerange(0, 3),
         Timerange(0, 2), 0.5},
    };
    VideoMaterial m = material();
    for (const auto& c : cases) {
        // One material serves all cases because the longest source range, 10 s, is exactly as long
        // as the clip.
        VideoSegment s(m, c.target, {.source_timerange = c.source, .speed = c.speed});
        EXPECT_EQ(s.target_timerange, c.want_target) << c.what;
        // A fatal assertion, because the next line dereferences the optional.
        ASSERT_TRUE(s.source_timerange.has_value()) << c.what;
        EXPECT_EQ(*s.source_timerange, c.want_source) << c.what;
        // The speed stays as requested even where the duration was rounded. Recomputing it from
        // 1000001 / 500000 would give slightly more than 2.
        EXPECT_DOUBLE_EQ(s.speed->speed, c.want_speed) << c.what;
        json record = s.export_json();
        EXPECT_DOUBLE_EQ(record["speed"].get<double>(), c.want_speed) << c.what;
    }
}

// A range may end exactly at the material's end, and one microsecond more is refused. The limit
// applies to start plus duration: 4 s + 6 s fits a 10 s clip. The message prints that computed
// end, not the duration.
TEST(VideoSegmentRanges, SourceMustEndWithinTheMaterial) {
    VideoMaterial m = material(1920, 1080, 10000);  // 10 s
    EXPECT_NO_THROW(VideoSegment(m, Timerange(0, 10 * SEC)));
    EXPECT_NO_THROW(
        VideoSegment(m, Timerange(0, 1), {.source_timerange = Timerange(4 * SEC, 6 * SEC)}));
    EXPECT_EQ(message_of<ValueError>([&] { VideoSegment(m, Timerange(0, 10 * SEC + 1)); }),
              "截取的素材时间范围 [start=0, end=10000001] 超出了素材时长(10000000)");
    EXPECT_EQ(message_of<ValueError>([&] {
                  VideoSegment(m, Timerange(0, 1),
                               {.source_timerange = Timerange(4 * SEC, 6 * SEC + 1)});
              }),
              "截取的素材时间范围 [start=4000000, end=10000001] 超出了素材时长(10000000)");
    // At speed 2, five seconds of timeline need ten of material.
    EXPECT_NO_THROW(VideoSegment(m, Timerange(0, 5 * SEC), {.speed = 2.0}));
    // The check uses the source range derived from the speed, not the timeline length: 5000001 * 2
    // = 10000002 microseconds, two more than the clip has.
    EXPECT_THROW(VideoSegment(m, Timerange(0, 5 * SEC + 1), {.speed = 2.0}), ValueError);
}

TEST(VideoSegmentRanges, UnsettlableSpeedsAreRefused) {
    VideoMaterial m = material();
    EXPECT_THROW(VideoSegment(m, Timerange(0, SEC), {.speed = 0.0}), ValueError);
    EXPECT_THROW(VideoSegment(m, Timerange(0, SEC), {.speed = -1.0}), ValueError);
    // NaN needs care because each ordered comparison with it is false, so a test such as "speed <=
    // 0" alone would let it through.
    EXPECT_THROW(VideoSegment(m, Timerange(0, SEC), {.speed = std::nan("")}), ValueError);
    // Without a given speed, the speed would be source over target, here a division by a zero
    // duration.
    EXPECT_THROW(VideoSegment(m, Timerange(0, 0), {.source_timerange = Timerange(0, SEC)}),
                 ValueError);
    // With a source and a speed, the target's duration is the source divided by the speed, so 0
    // can't be settled in this direction either.
    EXPECT_THROW(
        VideoSegment(m, Timerange(0, SEC), {.source_timerange = Timerange(0, SEC), .speed = 0.0}),
        ValueError);
}

TEST(VideoSegment, KeepsItsOwnCopyOfTheMaterial) {
    VideoMaterial m = material(1280, 720);
    VideoSegment s(m, Timerange(0, SEC), {.volume = 0.5, .change_pitch = true});
    // Changing the caller's material after construction must not reach the segment. The identifier
    // is still shared, because the segment's record names its material by it.
    m.material_name = "renamed";
    m.width = 1;
    EXPECT_EQ(s.material_instance.material_name, "clip.mp4");
    EXPECT_EQ(s.material_size, (std::pair<int64_t, int64_t>{1280, 720}));
    EXPECT_EQ(s.material_id, m.material_id);
    json record = s.export_json();
    EXPECT_EQ(record["material_id"], m.material_id);
    EXPECT_DOUBLE_EQ(record["volume"].get<double>(), 0.5);
    EXPECT_EQ(record["is_tone_modify"], true);
    // A new segment already holds one reference, its speed record. Other tests rely on this when
    // they expect exactly one reference after a refusal.
    EXPECT_EQ(record["extra_material_refs"], json::array({s.speed->global_id}));
}

TEST(VideoSegment, PathThatDoesNotExistIsRefused) {
    // A path can be passed in place of a material; the error shows that the file is looked for
    // during construction.
    EXPECT_THROW(VideoSegment("/nonexistent/kestrum/clip.mp4", Timerange(0, SEC)),
                 FileNotFoundError);
}

// -------------------------------------------------------------- animations

TEST(VideoSegmentAnimation, StartsAndDurations) {
    auto kira = IntroType::from_name("Kira游动");      // 2.267 s
    auto slide_up = OutroType::from_name("向上滑动");  // 0.5 s
    auto split = GroupAnimationType::from_name("三分割");
    // An outro is placed so that it ends with the segment: 5000000 - 500000 = 4500000. Its start
    // is not clamped, so 6 s on a 5 s segment begins at -1000000. Intros and groups start at 0. A
    // duration of 0 counts as not given, which means the row's own duration, or the whole segment
    // for a group. This differs from transitions, where 0 is kept. Plain numbers are microseconds,
    // and 1000.5 rounds to the even 1000.
    struct Case {
        const char* what;
        std::function<void(VideoSegment&)> add;
        const char* type;
        int64_t start;
        int64_t duration;
    } cases[] = {
        {"intro, row duration", [&](VideoSegment& s) { s.add_animation(kira); }, "in", 0, 2267000},
        {"intro, 0 means the row's", [&](VideoSegment& s) { s.add_animation(kira, 0); }, "in", 0,
         2267000},
        {"intro, text duration", [&](VideoSegment& s) { s.add_animation(kira, "1.5s"); }, "in", 0,
         1500000},
        {"intro, fractional microseconds round to even",
         [&](VideoSegment& s) { s.add_animation(kira, 1000.5); }, "in", 0, 1000},
        {"outro, row duration", [&](VideoSegment& s) { s.add_animation(slide_up); }, "out", 4500000,
         500000},
        {"outro, 0 means the row's", [&](VideoSegment& s) { s.add_animation(slide_up, 0); }, "out",
         4500000, 500000},
        {"outro, given", [&](VideoSegment& s) { s.add_animation(slide_up, 2 * SEC); }, "out",
         3000000, 2000000},
        {"outro longer than the segment starts before it",
         [&](VideoSegment& s) { s.add_animation(slide_up, "6s"); }, "out", -1000000, 6000000},
        {"group covers the whole segment", [&](VideoSegment& s) { s.add_animation(split); },
         "group", 0, 5000000},
        {"group, 0 covers the whole segment", [&](VideoSegment& s) { s.add_animation(split, 0); },
         "group", 0, 5000000},
        {"group, given", [&](VideoSegment& s) { s.add_animation(split, "1s"); }, "group", 0,
         1000000},
    };
    for (const auto& c : cases) {
        // Each case needs a new segment, since a group can't share one with other animations.
        VideoSegment s = five_seconds();
        c.add(s);
        ASSERT_TRUE(s.animations_instance) << c.what;
        ASSERT_EQ(s.animations_instance->animations.size(), 1u) << c.what;
        const Animation& a = s.animations_instance->animations[0];
        EXPECT_EQ(a.animation_type, c.type) << c.what;
        EXPECT_EQ(a.start, c.start) << c.what;
        EXPECT_EQ(a.duration, c.duration) << c.what;
    }
}

TEST(VideoSegmentAnimation, OneSetNamedOnceAndItsRulesApply) {
    VideoSegment s = five_seconds();
    s.add_animation(IntroType::from_name("Kira游动"))
        .add_animation(OutroType::from_name("向上滑动"));
    ASSERT_TRUE(s.animations_instance);
    EXPECT_EQ(s.animations_instance->animations.size(), 2u);
    // Intro and outro live in one animation set, so the segment refers to that set's identifier
    // once and not to each animation.
    EXPECT_EQ(s.extra_material_refs,
              (std::vector<std::string>{s.speed->global_id, s.animations_instance->animation_id}));
    EXPECT_EQ(
        message_of<ValueError>([&] { s.add_animation(GroupAnimationType::from_name("三分割")); }),
        "当前片段已存在动画时, 不能添加组合动画");

    VideoSegment g = five_seconds();
    g.add_animation(GroupAnimationType::from_name("三分割"));
    // The rule holds in both directions: a group can't join other animations, and nothing can join
    // a group. Each direction has its own message.
    EXPECT_EQ(message_of<ValueError>([&] { g.add_animation(IntroType::from_name("Kira游动")); }),
              "当前片段已存在组合动画, 此时不能添加其它动画");
}

TEST(VideoSegmentAnimation, AnimationOfAnotherTableIsATypeError) {
    VideoSegment s = five_seconds();
    std::string message =
        message_of<TypeError>([&] { s.add_animation(TextIntro::from_name("打字机 I")); });
    EXPECT_EQ(message.rfind("Invalid animation type ", 0), 0u) << message;
    EXPECT_NE(message.find("TextIntro"), std::string::npos) << message;
    // The row's table has to be checked before the set is created and referenced. Otherwise a
    // refused call would leave an empty set behind.
    EXPECT_FALSE(s.animations_instance);
    EXPECT_EQ(s.extra_material_refs.size(), 1u);
}

// ------------------------------------------------------ effects and filters

TEST(VideoSegmentEffect, AddsRecordsInOrderAndRefusesSurplusValues) {
    VideoSegment s = five_seconds();
    auto y1998 = VideoSceneEffectType::from_name("1998");  // two parameters
    // The same row may be added more than once, and each call appends its own record and
    // reference. The value 50 lies on the 0 to 100 scale and arrives as 0.5 in the first
    // parameter.
    s.add_effect(y1998, ParamValues{50.0})
        .add_effect(VideoCharacterEffectType::from_name("害羞"))
        .add_effect(y1998);
    ASSERT_EQ(s.effects.size(), 3u);
    EXPECT_EQ(s.effects[0]->apply_target_type, 0);
    EXPECT_EQ(s.effects[1]->effect_type, "face_effect");
    EXPECT_DOUBLE_EQ(s.effects[0]->adjust_params[0].value, 0.5);
    EXPECT_EQ(s.extra_material_refs,
              (std::vector<std::string>{s.speed->global_id, s.effects[0]->global_id,
                                        s.effects[1]->global_id, s.effects[2]->global_id}));

    EXPECT_EQ(message_of<ValueError>([&] {
                  s.add_effect(y1998, ParamValues{1.0, 2.0, 3.0});
              }),
              "为视频特效 1998 传入了过多的参数");
    // The nullopt in front is acceptable and keeps the default, but a later value of 101 still
    // sinks the whole call. No record or reference is added for a partly good list.
    EXPECT_THROW(s.add_effect(y1998, ParamValues{std::nullopt, 101.0}), ValueError);
    EXPECT_EQ(s.effects.size(), 3u);
    EXPECT_EQ(s.extra_material_refs.size(), 4u);
}

TEST(VideoSegmentFilter, IntensityIsDividedBy100WithoutLimit) {
    VideoSegment s = five_seconds();
    // Unlike effect parameters and chroma values, filter strength has no upper bound at 100: 150
    // is stored as 1.5. Left out, it counts as 100 and is stored as 1.0.
    s.add_filter(FilterType::from_name("1980"), 50).add_filter(FilterType::from_name("1980"), 150);
    ASSERT_EQ(s.filters.size(), 2u);
    EXPECT_EQ(s.filters[0]->export_json()["value"], 0.5);
    EXPECT_EQ(s.filters[1]->export_json()["value"], 1.5);
    EXPECT_EQ(s.filters[0]->apply_target_type, 0);
    VideoSegment d = five_seconds();
    d.add_filter(FilterType::from_name("1980"));
    EXPECT_EQ(d.filters[0]->export_json()["value"], 1.0);
}

TEST(VideoSegmentMixMode, EachCallAddsOne) {
    VideoSegment s = five_seconds();
    // Despite its name, the second call does not replace the first mode. Both stay, in call order,
    // each with its own reference.
    s.set_mix_mode(MixModeType::from_name("滤色")).set_mix_mode(MixModeType::from_name("叠加"));
    ASSERT_EQ(s.mix_modes.size(), 2u);
    EXPECT_EQ(s.mix_modes[1]->effect_meta->name, "叠加");
    EXPECT_EQ(s.extra_material_refs,
              (std::vector<std::string>{s.speed->global_id, s.mix_modes[0]->global_id,
                                        s.mix_modes[1]->global_id}));
}

TEST(VideoSegmentFade, OnceWithTextOrNumber) {
    VideoSegment s = five_seconds();
    // Durations are accepted as text or as a number of microseconds, so "0.5s" is 500000 while
    // 250000 is stored unchanged.
    s.add_fade("0.5s", 250000);
    ASSERT_TRUE(s.fade);
    EXPECT_EQ(s.fade->in_duration, 500000);
    EXPECT_EQ(s.fade->out_duration, 250000);
    EXPECT_EQ(s.extra_material_refs.back(), s.fade->fade_id);
    // The durations are acceptable in themselves, so the refusal comes from the fade already
    // attached.
    EXPECT_EQ(message_of<ValueError>([&] { s.add_fade(1, 1); }), "当前片段已存在淡入淡出效果");
}

// ------------------------------------------------------------------ masks

TEST(VideoSegmentMask, UnitConversions) {
    struct Case {
        const char* what;
        int64_t width, height;
        const char* shape;
        MaskOptions options;
        // Centres are given in pixels and divided by half the material's size: 960 / 960 = 1.0 and
        // -270 / 540 = -0.5. Height is the size, and width is size * pixel height * ratio / pixel
        // width, so the star gets 0.4 * 500 * 1.05 / 1000 = 0.21. Feather and round corner are
        // divided by 100. A rectangle without a width reuses its size, 0.3, while an explicit
        // width of 0 falls back to the formula: 0.5 * 1080 / 1920 = 0.28125.
        double cx, cy, w, h, ratio, feather, round_corner;
    } cases[] = {
        {"circle on 1920x1080",
         1920,
         1080,
         "圆形",
         {.center_x = 960, .center_y = -270},
         1.0,
         -0.5,
         0.28125,
         0.5,
         1.0,
         0.0,
         0.0},
        {"heart on a square", 1000, 1000, "爱心", {}, 0.0, 0.0, 0.5575, 0.5, 1.115, 0.0, 0.0},
        {"star, feather",
         1000,
         500,
         "星形",
         {.size = 0.4, .feather = 50},
         0.0,
         0.0,
         0.21,
         0.4,
         1.05,
         0.5,
         0.0},
        {"rectangle without width takes its size",
         1920,
         1080,
         "矩形",
         {.size = 0.3, .round_corner = 30},
         0.0,
         0.0,
         0.3,
         0.3,
         1.0,
         0.0,
         0.3},
        {"rectangle with width",
         1920,
         1080,
         "矩形",
         {.size = 0.3, .rect_width = 0.8},
         0.0,
         0.0,
         0.8,
         0.3,
         1.0,
         0.0,
         0.0},
        {"rectangle with width 0 computes it",
         1920,
         1080,
         "矩形",
         {.size = 0.5, .rect_width = 0.0},
         0.0,
         0.0,
         0.28125,
         0.5,
         1.0,
         0.0,
         0.0},
        {"line",
         1080,
         1920,
         "线性",
         {.rotation = 45, .invert = true},
         0.0,
         0.0,
         0.5 * 1920 / 1080.0,
         0.5,
         1.0,
         0.0,
         0.0},
    };
    for (const auto& c : cases) {
        VideoSegment s = five_seconds(material(c.width, c.height));
        s.add_mask(MaskType::from_name(c.shape), c.options);
        ASSERT_TRUE(s.mask) << c.what;
        const Mask& m = *s.mask;
        EXPECT_EQ(m.mask_meta->name, c.shape) << c.what;
        EXPECT_DOUBLE_EQ(m.center_x, c.cx) << c.what;
        EXPECT_DOUBLE_EQ(m.center_y, c.cy) << c.what;
        EXPECT_DOUBLE_EQ(m.width, c.w) << c.what;
        EXPECT_DOUBLE_EQ(m.height, c.h) << c.what;
        EXPECT_DOUBLE_EQ(m.aspect_ratio, c.ratio) << c.what;
        EXPECT_DOUBLE_EQ(m.rotation, c.options.rotation) << c.what;
        EXPECT_EQ(m.invert, c.options.invert) << c.what;
        EXPECT_DOUBLE_EQ(m.feather, c.feather) << c.what;
        EXPECT_DOUBLE_EQ(m.round_corner, c.round_corner) << c.what;
        EXPECT_EQ(s.extra_material_refs.back(), m.global_id) << c.what;
    }
}

TEST(VideoSegmentMask, Refusals) {
    // Both options share one message, and setting either on another shape is refused even if the
    // other is left alone.
    const char* kRectOnly = "`rect_width` 以及 `round_corner` 仅在蒙版类型为矩形时允许设置";
    VideoSegment s = five_seconds();
    EXPECT_EQ(message_of<ValueError>(
                  [&] { s.add_mask(MaskType::from_name("圆形"), {.round_corner = 10}); }),
              kRectOnly);
    EXPECT_EQ(message_of<ValueError>(
                  [&] { s.add_mask(MaskType::from_name("镜面"), {.rect_width = 0.5}); }),
              kRectOnly);
    EXPECT_FALSE(s.mask);
    s.add_mask(MaskType::from_name("圆形"));
    EXPECT_EQ(message_of<ValueError>([&] { s.add_mask(MaskType::from_name("圆形")); }),
              "当前片段已有蒙版, 不能再添加新的蒙版");

    // Probing refuses such sizes, but a material's fields are open to callers.
    for (auto [w, h] : {std::pair<int64_t, int64_t>{0, 1080}, {1920, 0}}) {
        VideoMaterial m = material();
        // The size must be changed before the segment is built, because the segment copies it.
        // With a zero side the conversions would divide by zero and put NaN or infinity into the
        // record, so the mask is refused and no reference added.
        m.width = w;
        m.height = h;
        VideoSegment z = five_seconds(m);
        std::string message =
            message_of<ValueError>([&] { z.add_mask(MaskType::from_name("圆形")); });
        EXPECT_NE(message.find("蒙版"), std::string::npos) << message;
        EXPECT_FALSE(z.mask);
        EXPECT_EQ(z.extra_material_refs.size(), 1u);
    }
}

// ------------------------------------------- transitions, canvases, chroma

TEST(VideoSegmentTransition, OnceWithRowDefault) {
    VideoSegment s = five_seconds();
    s.add_transition(TransitionType::from_name("3D空间"));
    EXPECT_EQ(s.transition->duration, 1500000);
    // A different transition is refused too: one segment holds at most one, whatever its kind.
    EXPECT_EQ(message_of<ValueError>([&] { s.add_transition(TransitionType::from_name("闪回")); }),
              "当前片段已有转场, 不能再添加新的转场");
    VideoSegment t = five_seconds();
    t.add_transition(TransitionType::from_name("闪回"), "0.8s");
    EXPECT_EQ(t.transition->duration, 800000);
    VideoSegment z = five_seconds();
    // As in the transition record itself, 0 is a chosen duration and not a request for the row's
    // default.
    z.add_transition(TransitionType::from_name("闪回"), 0);
    EXPECT_EQ(z.transition->duration, 0);
}

TEST(VideoSegmentBackground, TypesAndRefusals) {
    VideoSegment s = five_seconds();
    EXPECT_EQ(message_of<ValueError>([&] { s.add_background_filling("gradient"); }),
              "无效的背景填充类型 gradient");
    // The colour is checked for a blur as well. Neither refusal so far has marked the segment as
    // filled, which the successful call further down depends on.
    EXPECT_EQ(message_of<ValueError>([&] { s.add_background_filling("blur", 0.375, "#fff"); }),
              "颜色必须使用 '#RRGGBBAA' 格式");
    EXPECT_FALSE(s.background_filling);
    s.add_background_filling("blur", 0.375);
    // Callers pass the short names "blur" and "color"; the stored type carries the "canvas_"
    // prefix.
    EXPECT_EQ(s.background_filling->fill_type, "canvas_blur");
    EXPECT_EQ(s.background_filling->color, "#00000000");
    EXPECT_EQ(message_of<ValueError>([&] { s.add_background_filling("color"); }),
              "当前片段已有背景填充效果");
    VideoSegment c = five_seconds();
    c.add_background_filling("color", 0.0625, "#FF0000FF");
    EXPECT_EQ(c.background_filling->fill_type, "canvas_color");
    EXPECT_EQ(c.background_filling->color, "#ff0000ff");
}

TEST(VideoSegmentChroma, RangeChecksComeBeforeTheColour) {
    struct Case {
        // Values are checked in the order intensity, shadow, edge smoothing, spill, and the first
        // one out of range is named: shadow 200 with spill 300 reports the shadow. A bad colour is
        // reported only once the numbers are acceptable. NaN must be refused too, so the check has
        // to ask whether the value lies inside the range; asking whether it is below 0 or above
        // 100 would let NaN pass. Whole numbers are printed without a decimal point.
        const char* color;
        ChromaOptions options;
        const char* message;
    } cases[] = {
        {"#00FF00FF", {.intensity = 150}, "色度抠图参数 intensity=150 超出了范围 0~100"},
        {"#00FF00FF", {.shadow = -0.5}, "色度抠图参数 shadow=-0.5 超出了范围 0~100"},
        {"#00FF00FF", {.edge_smooth = 100.5}, "色度抠图参数 edge_smooth=100.5 超出了范围 0~100"},
        {"#00FF00FF", {.spill = 101}, "色度抠图参数 spill=101 超出了范围 0~100"},
        {"#00FF00FF", {.shadow = 200, .spill = 300}, "色度抠图参数 shadow=200 超出了范围 0~100"},
        {"#00FF00FF", {.intensity = std::nan("")}, "色度抠图参数 intensity=nan 超出了范围 0~100"},
        {"green", {}, "颜色必须使用 '#RRGGBBAA' 格式"},
        {"green", {.intensity = 150}, "色度抠图参数 intensity=150 超出了范围 0~100"},
    };
    for (const auto& c : cases) {
        VideoSegment s = five_seconds();
        EXPECT_EQ(message_of<ValueError>([&] { s.add_chroma(c.color, c.options); }), c.message)
            << c.color;
        EXPECT_FALSE(s.chroma);
    }
}

TEST(VideoSegmentChroma, ValuesDividedBy100AndOnlyOnce) {
    VideoSegment s = five_seconds();
    // Both ends of the range are allowed: 0 is stored as 0.0 and 100 as 1.0.
    s.add_chroma("#00FF00FF", {.intensity = 0, .shadow = 100, .edge_smooth = 50, .spill = 25});
    ASSERT_TRUE(s.chroma);
    EXPECT_EQ(s.chroma->color, "#00ff00ff");
    EXPECT_DOUBLE_EQ(s.chroma->intensity_value, 0.0);
    EXPECT_DOUBLE_EQ(s.chroma->shadow_value, 1.0);
    EXPECT_DOUBLE_EQ(s.chroma->edge_smooth_value, 0.5);
    EXPECT_DOUBLE_EQ(s.chroma->spill_value, 0.25);
    EXPECT_EQ(s.extra_material_refs.back(), s.chroma->global_id);
    EXPECT_EQ(message_of<ValueError>([&] { s.add_chroma("#00FF00FF"); }),
              "当前片段已有色度抠图, 不能再添加新的色度抠图");
    VideoSegment d = five_seconds();
    d.add_chroma("#00ff00ff");
    // The intensity left out defaults to 20 on the caller's scale, hence 0.2 in the record.
    EXPECT_DOUBLE_EQ(d.chroma->intensity_value, 0.2);
}

// ------------------------------------------ refusals leave the segment alone

TEST(VideoSegment, EveryRefusalLeavesTheSegmentAsItWas) {
    VideoSegment s = five_seconds();
    // One attachment of each kind is put on first, so the attempts below meet a full segment and a
    // change to any of them would show in the snapshot.
    s.add_animation(IntroType::from_name("Kira游动"))
        .add_effect(VideoSceneEffectType::from_name("1998"))
        .add_fade("0.2s", "0.3s")
        .add_filter(FilterType::from_name("1980"), 80)
        .set_mix_mode(MixModeType::from_name("变暗"))
        .add_mask(MaskType::from_name("矩形"), {.rect_width = 0.5})
        .add_transition(TransitionType::from_name("中心旋转"))
        .add_background_filling("blur")
        .add_chroma("#00ff00ff");
    const json before = snapshot(s);
    const std::vector<std::string> refs = s.extra_material_refs;

    // The actions are stored as callables that capture the segment by reference, so they run one
    // after another on the same object. The bad duration uses an outro because an outro may join
    // the existing intro; only the text "1.5.5s" is at fault there.
    std::vector<std::pair<const char*, std::function<void()>>> refusals = {
        {"second intro", [&] { s.add_animation(IntroType::from_name("快速翻页")); }},
        {"group", [&] { s.add_animation(GroupAnimationType::from_name("三分割")); }},
        {"text animation", [&] { s.add_animation(TextOutro::from_name("右上弹出")); }},
        {"bad animation duration",
         [&] { s.add_animation(OutroType::from_name("向上滑动"), "1.5.5s"); }},
        {"surplus effect values",
         [&] {
             s.add_effect(VideoSceneEffectType::from_name("1998"), ParamValues{1, 2, 3});
         }},
        {"effect value out of range",
         [&] { s.add_effect(VideoCharacterEffectType::from_name("BOOM"), ParamValues{-1}); }},
        {"effect of another table", [&] { s.add_effect(FilterType::from_name("1980")); }},
        {"second fade", [&] { s.add_fade(1, 1); }},
        {"second mask", [&] { s.add_mask(MaskType::from_name("圆形")); }},
        {"second transition", [&] { s.add_transition(TransitionType::from_name("闪回")); }},
        {"second background", [&] { s.add_background_filling("color"); }},
        {"second chroma", [&] { s.add_chroma("#00ff00ff"); }},
    };
    for (const auto& [what, action] : refusals) {
        // EXPECT_THROW also accepts derived types, so naming the common base covers ValueError and
        // TypeError alike. What matters here is the state afterwards, not the message.
        EXPECT_THROW(action(), Error) << what;
        // The comparison is with the state before the first attempt, so a change left by one
        // refusal also makes the later ones fail. The first reported name is the one to look at.
        EXPECT_EQ(snapshot(s), before) << what;
        EXPECT_EQ(s.extra_material_refs, refs) << what;
    }

    // Refusals that come before the "already present" checks on a fresh segment.
    VideoSegment fresh = five_seconds();
    // On the full segment, a second fade or mask could be refused merely for being a second one.
    // An empty segment makes sure that the bad argument itself is the cause, and that nothing is
    // attached before it is detected.
    const json fresh_before = snapshot(fresh);
    std::vector<std::pair<const char*, std::function<void()>>> fresh_refusals = {
        {"bad fade text", [&] { fresh.add_fade("1.5.5s", 1); }},
        {"mask option on circle",
         [&] { fresh.add_mask(MaskType::from_name("圆形"), {.rect_width = 1}); }},
        {"bad transition text",
         [&] { fresh.add_transition(TransitionType::from_name("闪回"), "?s"); }},
        {"bad fill type", [&] { fresh.add_background_filling("none"); }},
        {"bad canvas colour", [&] { fresh.add_background_filling("color", 0.1, "#12"); }},
        {"chroma range", [&] { fresh.add_chroma("#00ff00ff", {.spill = 120}); }},
        {"chroma colour", [&] { fresh.add_chroma("00ff00ff"); }},
    };
    for (const auto& [what, action] : fresh_refusals) {
        EXPECT_THROW(action(), Error) << what;
        EXPECT_EQ(snapshot(fresh), fresh_before) << what;
        EXPECT_EQ(fresh.extra_material_refs.size(), 1u) << what;
    }
}

// ------------------------------------------------------------- references

TEST(VideoSegment, ReferencesKeepTheOrderOfAttachment) {
    VideoSegment s = five_seconds();
    s.add_filter(FilterType::from_name("1980"))
        .add_mask(MaskType::from_name("圆形"))
        .add_animation(IntroType::from_name("Kira游动"))
        .add_animation(OutroType::from_name("向上滑动"));  // same set: no new reference
    // The speed comes first because the constructor adds it. The rest follow the order of the
    // calls, not a fixed order by kind, and the animation set takes the place of the first
    // animation added.
    EXPECT_EQ(s.extra_material_refs,
              (std::vector<std::string>{s.speed->global_id, s.filters[0]->global_id,
                                        s.mask->global_id, s.animations_instance->animation_id}));
    EXPECT_EQ(s.export_json()["extra_material_refs"], json(s.extra_material_refs));
}

// ------------------------------------------------------------------ golden

namespace {

// Replaces every identifier made by the toolkit with "#N", N counting
// distinct identifiers in order of first appearance, so that the text pins
// which records name which.
std::string mask_identifiers(const std::string& text) {
    // The two alternatives are the two identifier forms the records use: plain lower case, and the
    // hyphenated upper case of the chroma key.
    static const std::regex id(
        "[0-9a-f]{32}|[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::map<std::string, int> seen;
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), id);
    // Marks the end of the previous match, so that the text between two identifiers is copied
    // unchanged.
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out.append(text, last, it->position() - last);
        // The number is worked out before the insertion, so a new identifier gets the count so far
        // plus one. For a known one, emplace inserts nothing and hands back the existing entry
        // with its first number. Identifiers A, B, A thus become #1, #2, #1.
        auto [entry, added] = seen.emplace(it->str(), static_cast<int>(seen.size()) + 1);
        out += "#" + std::to_string(entry->second);
        last = it->position() + it->length();
    }
    // Copies what follows the last identifier, or the whole text if none was found.
    out.append(text, last);
    return out;
}

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KESTRUM_FIXTURES_DIR) + "/video_segment/" + name);
    // ASSERT_TRUE can't be used in a function that returns a value. If the file can't be opened,
    // the failure is recorded and an empty string goes back, so the caller's comparison fails too.
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(VideoSegmentGolden, SegmentWithEveryAttachment) {
    VideoMaterial m = material(1920, 1080, 20000);
    // Six seconds of source in a four-second target settle the speed at 1.5. The source ends at 8
    // s, well inside the 20 s clip.
    VideoSegment s(m, Timerange(SEC, 4 * SEC),
                   {.source_timerange = Timerange(2 * SEC, 6 * SEC), .volume = 0.8});
    s.add_animation(IntroType::from_name("快速翻页"))
        .add_animation(OutroType::from_name("向上滑动"), "1s")
        .add_effect(VideoCharacterEffectType::from_name("害羞"), ParamValues{25})
        .add_fade("0.5s", 0)
        .add_filter(FilterType::from_name("1980"), 60)
        .set_mix_mode(MixModeType::from_name("滤色"))
        .add_mask(MaskType::from_name("矩形"), {.center_x = 480,
                                                .center_y = 270,
                                                .size = 0.25,
                                                .rotation = -15,
                                                .feather = 10,
                                                .rect_width = 0.5,
                                                .round_corner = 20})
        .add_transition(TransitionType::from_name("中心旋转"))
        .add_background_filling("color", 0.0625, "#112233FF")
        .add_chroma("#00FF00FF", {.intensity = 30, .shadow = 10});

    json doc;
    // The order of the sections matters for the numbering too. The segment comes first, so the
    // identifiers it mentions are numbered there and the sections below repeat those numbers.
    // Moving a section can renumber the whole text.
    doc["segment"] = s.export_json();
    doc["material_animations"] = json::array({s.animations_instance->export_json()});
    doc["audio_fades"] = json::array({s.fade->export_json()});
    doc["video_effects"] = json::array({s.effects[0]->export_json()});
    // Filters and mix modes share one list here, filter first, while video effects have a list of
    // their own.
    doc["effects"] = json::array({s.filters[0]->export_json(), s.mix_modes[0]->export_json()});
    doc["masks"] = json::array({s.mask->export_json()});
    doc["transitions"] = json::array({s.transition->export_json()});
    doc["canvases"] = json::array({s.background_filling->export_json()});
    doc["chromas"] = json::array({s.chroma->export_json()});
    doc["speeds"] = json::array({s.speed->export_json()});

    // The texts are compared character for character, so a change in key order, number format or
    // spacing fails just as a changed value does. The random identifiers are masked first, since
    // they differ from run to run.
    EXPECT_EQ(mask_identifiers(dump_draft_json(doc)), read_fixture("every_attachment.json"));
}

// ---------------------------------------------------------------- stickers

TEST(StickerSegment, MaterialAndSegmentRecords) {
    // The clip settings change only alpha and horizontal scale; the alpha is read back from the
    // segment's record below.
    StickerSegment s("test-sticker-resource", Timerange(0, 3 * SEC),
                     ClipSettings{.alpha = 0.5, .scale_x = 2.0});
    EXPECT_TRUE(std::regex_match(s.material_id, std::regex("[0-9a-f]{32}")));
    json material = s.export_material();
    // The generated identifier is spliced between two raw strings before parsing. The one resource
    // name passed in is expected under both "resource_id" and "sticker_id".
    EXPECT_EQ(material.dump(), json::parse(R"({"id": ")" + s.material_id +
                                           R"(", "resource_id": "test-sticker-resource",
                             "sticker_id": "test-sticker-resource",
                             "source_platform": 1, "type": "sticker"})")
                                   .dump());
    json record = s.export_json();
    EXPECT_EQ(record["material_id"], s.material_id);
    EXPECT_DOUBLE_EQ(record["clip"]["alpha"].get<double>(), 0.5);
    EXPECT_FALSE(record.contains("hdr_settings"));
    EXPECT_EQ(record["extra_material_refs"], json::array({s.speed->global_id}));
    // Two stickers of the same resource still get separate material identifiers, so each segment
    // refers to its own material record.
    StickerSegment other("test-sticker-resource", Timerange(0, SEC));
    EXPECT_NE(other.material_id, s.material_id);
}
