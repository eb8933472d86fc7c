// Audio segments and audio effects: settling ranges and speed, effects by
// category, fades, volume keyframes and the records.
#include "kestrum/audio_segment.hpp"

#include <gtest/gtest.h>

#include "kestrum/exceptions.hpp"
#include "support/errors.hpp"
#include "support/masked_json.hpp"

using namespace kestrum;

// The catalogue rows these tests use, as given in full for each table; the
// tables carry the names of the catalogue's own tables, which decide the
// category of an audio effect.
namespace rows {

// Each of these types gets its rows from the table() defined for it below. The type names reappear
// as table names, and the tests for refused metadata expect them in the error text.
KESTRUM_EFFECT_ENUM(AudioSceneEffectType, EffectMeta);
KESTRUM_EFFECT_ENUM(ToneEffectType, EffectMeta);
KESTRUM_EFFECT_ENUM(SpeechToSongType, EffectMeta);
KESTRUM_EFFECT_ENUM(FilterType, EffectMeta);
KESTRUM_EFFECT_ENUM(IntroType, AnimationMeta);

template <class Record>
using Rows = std::vector<std::pair<std::string, std::shared_ptr<const Record>>>;

// Called once per type, from the static inside each table(). The rows go in through add() in the
// order listed, and the table is not deleted, so the returned reference stays valid.
template <class Record>
const CatalogueTable<Record>& table_of(const char* name, const Rows<Record>& rows) {
    auto* table = new CatalogueTable<Record>(name);  // lives as long as the program
    for (const auto& [display, record] : rows) table->add(display, record, "test rows");
    return *table;
}

// Leaving out params makes an effect without parameters, for which even a single passed value is
// one too many.
std::shared_ptr<const EffectMeta> effect(const char* name, bool vip, const char* resource_id,
                                         const char* effect_id, const char* md5,
                                         std::vector<EffectParam> params = {}) {
    return std::make_shared<EffectMeta>(name, vip, resource_id, effect_id, md5, std::move(params));
}

// Built on the first call and reused afterwards. The numbers of a parameter are its default,
// minimum and maximum, in that order. 低保真 has a single parameter, which the test for too many
// values relies on.
const CatalogueTable<EffectMeta>& AudioSceneEffectType::table() {
    static const auto& t = table_of<EffectMeta>(
        "AudioSceneEffectType",
        {{"8bit", effect("8bit", false, "7161319747584266766", "5723961",
                         "8d24238329ea5c250e33ae241d5adae2",
                         {{"change_voice_param_pitch_shift", 0.5, 0.0, 1.0},
                          {"change_voice_param_timbre", 1.0, 0.0, 1.0},
                          {"change_voice_param_strength", 1.0, 0.0, 1.0}})},
         {"低保真", effect("低保真", false, "7024390914537689614", "2672762",
                           "7ddbd39a691a66a021f684cab756a89a", {{"强弱", 1.0, 0.0, 1.0}})},
         {"高音增强", effect("高音增强", true, "7410254923037676047", "81298959",
                             "59b5cc1fc51c2557d9d20e0d7494edc8", {{"strength", 1.0, 0.0, 1.0}})}});
    return t;
}

// The defaults of 大叔 differ on purpose of the checks: 0.834 can't be confused with a converted 50
// (0.5), and 1.0 shows that an omitted value keeps its default. 台湾小哥 has no parameters at all.
const CatalogueTable<EffectMeta>& ToneEffectType::table() {
    static const auto& t = table_of<EffectMeta>(
        "ToneEffectType",
        {{"台湾小哥", effect("台湾小哥", false, "7255565276819755576", "18149602",
                             "8dd8889045e6c065177df791ddb3dfb8")},
         {"大叔", effect("大叔", false, "7020344898033291790", "2672760",
                         "2509bbd71e127b04a29f52a54e82c53c",
                         {{"音调", 0.834, 0.0, 1.0}, {"音色", 1.0, 0.0, 1.0}})},
         {"机器人", effect("机器人", false, "7018011705414259213", "2672750",
                           "4b87db25aecd2f6f71927930110c4a1e", {{"强弱", 1.0, 0.0, 1.0}})}});
    return t;
}

// Neither row has parameters, so the exported list of parameters must come out as an empty array.
const CatalogueTable<EffectMeta>& SpeechToSongType::table() {
    static const auto& t = table_of<EffectMeta>(
        "SpeechToSongType", {{"Lofi", effect("Lofi", false, "7252917861948068410", "17345060",
                                             "8dd8889045e6c065177df791ddb3dfb8")},
                             {"民谣", effect("民谣", false, "7251868698170888759", "17046923",
                                             "8dd8889045e6c065177df791ddb3dfb8")}});
    return t;
}

// The rows are EffectMeta, the same record type as the audio effects use. Only the table's name
// tells them apart, so add_effect has to refuse this one at run time by that name.
const CatalogueTable<EffectMeta>& FilterType::table() {
    static const auto& t = table_of<EffectMeta>(
        "FilterType", {{"1980", effect("1980", false, "7127828208690433311", "7127828208690433311",
                                       "d3595847ee8348c69c6037b8003a76e9")}});
    return t;
}

// Here the record type differs too: AnimationMeta instead of EffectMeta. add_effect must still
// answer with the same kind of TypeError.
const CatalogueTable<AnimationMeta>& IntroType::table() {
    static const auto& t = table_of<AnimationMeta>(
        "IntroType", {{"Kira游动", std::make_shared<AnimationMeta>(
                                       "Kira游动", false, 2.267, "7311984593387655731", "34176967",
                                       "05daa2cb2b53e1830a0e657ede749daf")}});
    return t;
}

}  // namespace rows

using namespace rows;
using kestrum::testing::masked;
using kestrum::testing::record_text;
using json = nlohmann::ordered_json;

namespace {

using kestrum::testing::message_of;

// Ends in a slash, so a file name can be appended directly.
const std::string kMedia = std::string(KESTRUM_FIXTURES_DIR) + "/media/";

// Reports a sound of `ms` milliseconds for any file.
class SoundOf : public MediaProbe {
  public:
    // The length is kept as text and passed on as a JSON string, so the material has to convert
    // it: \"10000\" milliseconds become 10000000 microseconds.
    explicit SoundOf(std::string ms) : ms_(std::move(ms)) {}
    bool available() const override { return true; }
    MediaInfoReport inspect(
        const std::string&,
        const std::vector<std::pair<std::string, std::string>>&) const override {
        // One audio track with its length and two empty fields; the other parts of the report keep
        // their defaults. The path is ignored, so the length doesn't depend on the file.
        return {.audio = {{nlohmann::json(ms_), {}, {}}}};
    }
    GifTiming gif_timing(const std::string&) const override { return {}; }

  private:
    std::string ms_;
};

// An audio material of ten seconds (10000000 microseconds).
AudioMaterial ten_seconds() {
    // The file itself lasts 500000 microseconds, as the test that builds a segment from its path
    // shows. The probe's answer takes the place of that length and leaves room for longer ranges.
    return AudioMaterial(kMedia + "tone.wav", {.probe = std::make_shared<SoundOf>("10000")});
}

// Gives the keys in the order of the record, since the JSON type used here keeps insertion order.
std::vector<std::string> keys_of(const json& record) {
    std::vector<std::string> out;
    for (const auto& [key, value] : record.items()) out.push_back(key);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Settling ranges and speed.

TEST(AudioSegmentSettling, RangesAndSpeedFromTheGivenArguments) {
    struct Case {
        const char* name;
        // The target as passed in. When source and speed are both given, its start is kept and its
        // length is recomputed, so the 123 and 99 in the cases are throwaway values: 4000000 / 2.0
        // gives 2000000.
        Timerange target;
        // A field left out counts as not given, which is different from giving speed 1. With a
        // source of 3000000 and a target of 6000000, the missing speed becomes 3000000 / 6000000 =
        // 0.5.
        AudioSegmentOptions options;
        // The ranges expected after settling. Halves round to the even neighbour: 5 / 2.0 = 2.5
        // gives 2 and 3 / 2.0 = 1.5 also gives 2, whereas rounding halves up would turn the first
        // into 3.
        Timerange source_out, target_out;
        double speed_out;
    } cases[] = {
        {"no source, speed 2: the source is twice the target and ends at the material's end",
         Timerange(0, 5000000),
         {.speed = 2.0},
         Timerange(0, 10000000),
         Timerange(0, 5000000),
         2.0},
        {"source and speed: the target keeps its start and lasts source / speed",
         Timerange(7000000, 123),
         {.source_timerange = Timerange(2000000, 4000000), .speed = 2.0},
         Timerange(2000000, 4000000),
         Timerange(7000000, 2000000),
         2.0},
        {"source without speed: the speed follows from the two lengths",
         Timerange(1000000, 6000000),
         {.source_timerange = Timerange(0, 3000000)},
         Timerange(0, 3000000),
         Timerange(1000000, 6000000),
         0.5},
        {"neither: speed 1 and the source as long as the target",
         Timerange(4000000, 2500000),
         {},
         Timerange(0, 2500000),
         Timerange(4000000, 2500000),
         1.0},
        {"a half microsecond of target goes to the even neighbour (2.5 -> 2)",
         Timerange(0, 99),
         {.source_timerange = Timerange(0, 5), .speed = 2.0},
         Timerange(0, 5),
         Timerange(0, 2),
         2.0},
        {"(1.5 -> 2)",
         Timerange(0, 99),
         {.source_timerange = Timerange(0, 3), .speed = 2.0},
         Timerange(0, 3),
         Timerange(0, 2),
         2.0},
        {"a half microsecond of source goes to the even neighbour (0.5 -> 0)",
         Timerange(0, 1),
         {.speed = 0.5},
         Timerange(0, 0),
         Timerange(0, 1),
         0.5},
    };
    // One material serves all cases. The first case uses it to its very end, 5000000 * 2.0 =
    // 10000000, which shows that a range ending exactly there is accepted.
    AudioMaterial material = ten_seconds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioSegment segment(material, c.target, c.options);
        EXPECT_EQ(segment.source_timerange, c.source_out);
        EXPECT_EQ(segment.target_timerange, c.target_out);
        EXPECT_DOUBLE_EQ(segment.speed->speed, c.speed_out);
        EXPECT_EQ(segment.material_id, material.material_id);
    }
}

// Two groups of refusals: a source range that ends after the material, and a speed that is not
// positive, whether it was given or worked out from the two ranges.
TEST(AudioSegmentSettling, RefusesSourcesBeyondTheMaterialAndSpeedsThatCannotBe) {
    struct Case {
        const char* name;
        Timerange target;
        AudioSegmentOptions options;
        // The full text is compared, so the numbers in it are checked as well. With speed 2.5 the
        // source would end at 5000000 * 2.5 = 12500000; the given source ends at 9000000 + 1000001
        // = 10000001, a single microsecond too late.
        std::string message;
    } cases[] = {
        {"source past the material's end",
         Timerange(0, 5000000),
         {.speed = 2.5},
         "截取的素材时间范围 [start=0, end=12500000] 超出了素材时长(10000000)"},
        {"given source past the end",
         Timerange(0, 1),
         {.source_timerange = Timerange(9000000, 1000001)},
         "截取的素材时间范围 [start=9000000, end=10000001] 超出了素材时长(10000000)"},
        {"speed 0 with a source range",
         Timerange(0, 1000000),
         {.source_timerange = Timerange(0, 1000000), .speed = 0.0},
         "音频片段的播放速度必须是正数, 而不是 0"},
        {"speed 0 without a source range",
         Timerange(0, 1000000),
         {.speed = 0.0},
         "音频片段的播放速度必须是正数, 而不是 0"},
        {"negative speed",
         Timerange(0, 1000000),
         {.speed = -1.5},
         "音频片段的播放速度必须是正数, 而不是 -1.5"},
        {"zero-length target with a source and no speed",
         Timerange(3000000, 0),
         {.source_timerange = Timerange(0, 1000000)},
         "目标时间范围 [start=3000000, end=3000000] 的长度为 0, 无法由截取的素材时间范围 "
         "[start=0, end=1000000] 算出播放速度"},
        {"an empty source gives speed 0",
         Timerange(0, 1000000),
         {.source_timerange = Timerange(0, 0)},
         "截取的素材时间范围 [start=0, end=0] 与目标时间范围 [start=0, end=1000000] 算出的播放速度 "
         "0 不是正数"},
    };
    AudioMaterial material = ten_seconds();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A zero-length target must be caught before the division source / target. An empty source
        // divides without trouble but gives 0 / 1000000 = 0, which is then refused as a speed.
        EXPECT_EQ(message_of<ValueError>([&] { AudioSegment s(material, c.target, c.options); }),
                  c.message);
    }
    // NaN compares false with every number, so a check of the form speed <= 0 would let it
    // through. The test asks for the error type and leaves the text open.
    EXPECT_THROW(AudioSegment(material, Timerange(0, 1), {.speed = std::nan("")}), ValueError);
}

TEST(AudioSegmentMaterial, PathBuildsTheMaterialAndTheSegmentKeepsItsOwnCopy) {
    // No probe is given here, so the length comes from the real file. The target of 500000 covers
    // it exactly and is accepted; 500001 below is refused.
    AudioSegment from_path(kMedia + "tone.wav", Timerange(0, 500000));
    EXPECT_EQ(from_path.material_instance.duration, 500000);
    EXPECT_EQ(from_path.material_instance.material_name, "tone.wav");
    EXPECT_EQ(from_path.material_id, from_path.material_instance.material_id);

    // A missing file is reported as such, ahead of any complaint about ranges.
    EXPECT_THROW(AudioSegment(kMedia + "missing.wav", Timerange(0, 1)), FileNotFoundError);
    EXPECT_EQ(
        message_of<ValueError>([] { AudioSegment s(kMedia + "tone.wav", Timerange(0, 500001)); }),
        "截取的素材时间范围 [start=0, end=500001] 超出了素材时长(500000)");

    AudioMaterial material = ten_seconds();
    AudioSegment segment(material, Timerange(0, 1000000), {.volume = 0.5, .change_pitch = true});
    // Changes the caller's object after the segment was built. The segment must not notice, so it
    // has to hold a copy and not a reference.
    material.material_name = "changed later";
    EXPECT_NE(segment.material_instance.material_name, "changed later");
    EXPECT_EQ(segment.volume, 0.5);
    EXPECT_TRUE(segment.change_pitch);
}

// ---------------------------------------------------------------------------
// Effects, fades and keyframes.

TEST(AudioSegmentEffects, OneEffectPerCategoryAndRefsKeepTheOrderOfAttachment) {
    AudioSegment segment(ten_seconds(), Timerange(0, 1000000));
    // A fade length may be text with a unit or a plain number of microseconds: \"0.5s\" becomes
    // 500000, while 250000 is taken as it stands. The calls chain because each returns the
    // segment.
    segment.add_fade("0.5s", 250000)
        .add_effect(ToneEffectType::from_name("大叔"))
        .add_effect(AudioSceneEffectType::from_name("低保真"), ParamValues{50.0});
    ASSERT_EQ(segment.effects.size(), 2u);
    // The speed comes first because every segment has one from its construction; the fade and the
    // two effects follow in the order of the calls. Sorting or grouping the ids would break this
    // comparison.
    EXPECT_EQ(
        segment.extra_material_refs,
        (std::vector<std::string>{segment.speed->global_id, segment.fade->fade_id,
                                  segment.effects[0]->effect_id, segment.effects[1]->effect_id}));
    EXPECT_EQ(segment.export_json()["extra_material_refs"], json(segment.extra_material_refs));
    EXPECT_EQ(segment.fade->in_duration, 500000);
    EXPECT_EQ(segment.fade->out_duration, 250000);

    // 低保真 already fills the scene category, so another effect from the same table is refused even
    // though it is a different one. The row is displayed as \"8bit\", but its member name needs
    // the underscore because an identifier can't start with a digit.
    EXPECT_EQ(
        message_of<ValueError>([&] { segment.add_effect(AudioSceneEffectType::member("_8bit")); }),
        "当前音频片段已经有此类型 (场景音) 的音效了");
    // The refused call must leave both lists alone: two effects, and four references for speed,
    // fade and effects.
    EXPECT_EQ(segment.effects.size(), 2u);
    EXPECT_EQ(segment.extra_material_refs.size(), 4u);

    // A third category is still free, so this effect is accepted and adds one reference.
    segment.add_effect(SpeechToSongType::from_name("Lofi"));
    EXPECT_EQ(segment.effects.back()->category_id, "speech_to_song");
    EXPECT_EQ(segment.extra_material_refs.size(), 5u);
}

// Each refused call must fail before it changes anything, so one segment can be used for all of
// them and checked once afterwards.
TEST(AudioSegmentEffects, RefusalsLeaveTheSegmentUnchanged) {
    AudioSegment segment(ten_seconds(), Timerange(0, 1000000));
    EXPECT_EQ(
        message_of<ValueError>([&] {
            // 低保真 has one parameter and gets two values. The count is refused before it matters
            // that both values lie within the slider's range.
            segment.add_effect(AudioSceneEffectType::from_name("低保真"), ParamValues{1.0, 2.0});
        }),
        "为音频效果 低保真 传入了过多的参数");
    // An empty entry normally means \"keep the default\", but it still counts as a value, and this
    // effect has no parameter for it to stand for.
    EXPECT_EQ(message_of<ValueError>([&] {
                  segment.add_effect(ToneEffectType::from_name("台湾小哥"),
                                     ParamValues{std::nullopt});
              }),
              "为音频效果 台湾小哥 传入了过多的参数");
    // Filter and animation rows are told apart from audio effects by table name, and the message
    // repeats that name.
    EXPECT_EQ(message_of<TypeError>([&] { segment.add_effect(FilterType::from_name("1980")); }),
              "不支持的元数据类型 FilterType");
    EXPECT_EQ(message_of<TypeError>([&] { segment.add_effect(IntroType::from_name("Kira游动")); }),
              "不支持的元数据类型 IntroType");
    // A value outside 0 to 100 is refused by the parameter model.
    EXPECT_THROW(segment.add_effect(ToneEffectType::from_name("大叔"), ParamValues{100.5}),
                 ValueError);
    // After five refusals there is no effect, and the single reference left is that of the speed.
    EXPECT_TRUE(segment.effects.empty());
    EXPECT_EQ(segment.extra_material_refs.size(), 1u);

    // The fade-in may last as long as the whole segment, here 1000000 microseconds.
    segment.add_fade(1000000, 0);
    auto first = segment.fade;
    EXPECT_EQ(message_of<ValueError>([&] { segment.add_fade(5, 5); }),
              "当前片段已存在淡入淡出效果");
    // Compares the pointers, not the lengths: the first fade object itself must still be in place
    // after the second call was refused.
    EXPECT_EQ(segment.fade, first);
    EXPECT_EQ(segment.extra_material_refs.size(), 2u);
    // \"500ms\" is not an accepted way to write a length, although \"0.5s\" is.
    EXPECT_THROW(AudioSegment(ten_seconds(), Timerange(0, 1)).add_fade("500ms", 0), ValueError);
}

// Values are passed on a scale of 0 to 100 and stored in the parameter's own range. For 0.0 to
// 1.0, a passed 50 becomes 0.5. The second parameter gets no value and keeps its default of 1.0.
TEST(AudioSegmentEffects, ParametersAreConvertedFromTheSliderScale) {
    AudioEffect effect(ToneEffectType::from_name("大叔"), ParamValues{50.0});
    ASSERT_EQ(effect.audio_adjust_params.size(), 2u);
    EXPECT_DOUBLE_EQ(effect.audio_adjust_params[0].value, 0.5);
    EXPECT_DOUBLE_EQ(effect.audio_adjust_params[1].value, 1.0);  // default kept
    EXPECT_EQ(effect.audio_adjust_params[1].index, 1);
    EXPECT_EQ(effect.name, "大叔");
    EXPECT_EQ(effect.resource_id, "7020344898033291790");
    // The tone category has number 2, between 1 for scene effects and 3 for speech to song, which
    // their records show as sub_type.
    EXPECT_EQ(effect.category_index, 2);
}

TEST(AudioSegmentKeyframes, VolumeKeyframesShareOneListInTimeOrder) {
    AudioSegment segment(ten_seconds(), Timerange(0, 3000000));
    // The later keyframe is added first, so the ascending order below can't come from the order of
    // the calls.
    segment.add_keyframe(2000000, 0.2).add_keyframe(500000, 1.0);
    json record = segment.export_json();
    ASSERT_EQ(record["common_keyframes"].size(), 1u);
    const json& list = record["common_keyframes"][0];
    EXPECT_EQ(list["property_type"], "KFTypeVolume");
    ASSERT_EQ(list["keyframe_list"].size(), 2u);
    EXPECT_EQ(list["keyframe_list"][0]["time_offset"], 500000);
    EXPECT_EQ(list["keyframe_list"][1]["time_offset"], 2000000);
    // The value has to move together with its time: 0.2 belongs to 2000000 and so ends up second.
    EXPECT_EQ(list["keyframe_list"][1]["values"][0], 0.2);
}

// ---------------------------------------------------------------------------
// Records.

TEST(AudioEffectRecord, ToneHasFiveKeysOtherCategoriesCarryTheirCategory) {
    AudioEffect tone(ToneEffectType::from_name("机器人"));
    // The id differs from run to run, so it is replaced by a fixed mark before comparing. The rest
    // is compared as text, which also pins the order of the keys and how numbers are written, such
    // as 1.0 and not 1.
    EXPECT_EQ(masked(record_text(tone.export_json()), {{tone.effect_id, "<effect>"}}), R"({
    "audio_adjust_params": [
        {
            "default_value": 1.0,
            "max_value": 1.0,
            "min_value": 0.0,
            "name": "强弱",
            "parameterIndex": 0,
            "portIndex": 0,
            "value": 1.0
        }
    ],
    "id": "<effect>",
    "name": "机器人",
    "resource_id": "7018011705414259213",
    "type": "audio_effect"
})");

    // The passed 25 becomes 0.25 in \"value\", while \"default_value\" stays at 1.0.
    AudioEffect scene(AudioSceneEffectType::from_name("高音增强"), ParamValues{25.0});
    // The first five keys are the same as for a tone. The seven after them, from category_id to
    // time_range, are what a scene effect adds.
    EXPECT_EQ(masked(record_text(scene.export_json()), {{scene.effect_id, "<effect>"}}), R"({
    "audio_adjust_params": [
        {
            "default_value": 1.0,
            "max_value": 1.0,
            "min_value": 0.0,
            "name": "strength",
            "parameterIndex": 0,
            "portIndex": 0,
            "value": 0.25
        }
    ],
    "id": "<effect>",
    "name": "高音增强",
    "resource_id": "7410254923037676047",
    "type": "audio_effect",
    "category_id": "sound_effect",
    "category_name": "场景音",
    "is_ugc": false,
    "production_path": "",
    "speaker_id": "",
    "sub_type": 1,
    "time_range": {
        "duration": 0,
        "start": 0
    }
})");

    AudioEffect song(SpeechToSongType::from_name("民谣"));
    json record = song.export_json();
    EXPECT_EQ(record["category_id"], "speech_to_song");
    EXPECT_EQ(record["category_name"], "声音成曲");
    EXPECT_EQ(record["sub_type"], 3);
    // Without parameters the key is still written, with an empty array as its value.
    EXPECT_EQ(record["audio_adjust_params"], json::array());
    // Twelve keys are the five shared with a tone plus the seven that describe the category.
    EXPECT_EQ(keys_of(record).size(), 12u);
}

TEST(AudioSegmentRecord, GoldenText) {
    AudioMaterial material = ten_seconds();
    // No speed is given, so it is worked out as 1000000 / 2000000 = 0.5, the value expected in the
    // record. The start of the target plays no part in it.
    AudioSegment segment(material, Timerange(1000000, 2000000),
                         {.source_timerange = Timerange(500000, 1000000), .volume = 0.8});
    segment.add_fade(100000, 200000);
    segment.add_keyframe(0, 1.0);
    // A reference into the segment's own list. It stays valid because no keyframe is added after
    // this point.
    const auto& list = segment.common_keyframes[0];
    // Six ids are replaced by named marks. Using a different mark for each one shows where it is
    // used: <speed> and <fade> must appear in extra_material_refs in that order, and <material> as
    // the segment's material_id.
    std::string text =
        masked(record_text(segment.export_json()), {{segment.segment_id, "<segment>"},
                                                    {material.material_id, "<material>"},
                                                    {segment.speed->global_id, "<speed>"},
                                                    {segment.fade->fade_id, "<fade>"},
                                                    {list.list_id, "<list>"},
                                                    {list.keyframes[0].kf_id, "<kf>"}});
    // last_nonzero_volume stays at 1.0 although the volume is 0.8. The keyframe list's own
    // material_id is empty, and clip and hdr_settings are written as null instead of being left
    // out.
    EXPECT_EQ(text, R"({
    "enable_adjust": true,
    "enable_color_correct_adjust": false,
    "enable_color_curves": true,
    "enable_color_match_adjust": false,
    "enable_color_wheels": true,
    "enable_lut": true,
    "enable_smart_color_adjust": false,
    "last_nonzero_volume": 1.0,
    "reverse": false,
    "track_attribute": 0,
    "track_render_index": 0,
    "visible": true,
    "id": "<segment>",
    "material_id": "<material>",
    "target_timerange": {
        "start": 1000000,
        "duration": 2000000
    },
    "common_keyframes": [
        {
            "id": "<list>",
            "keyframe_list": [
                {
                    "curveType": "Line",
                    "graphID": "",
                    "left_control": {
                        "x": 0.0,
                        "y": 0.0
                    },
                    "right_control": {
                        "x": 0.0,
                        "y": 0.0
                    },
                    "id": "<kf>",
                    "time_offset": 0,
                    "values": [
                        1.0
                    ]
                }
            ],
            "material_id": "",
            "property_type": "KFTypeVolume"
        }
    ],
    "keyframe_refs": [],
    "source_timerange": {
        "start": 500000,
        "duration": 1000000
    },
    "speed": 0.5,
    "volume": 0.8,
    "extra_material_refs": [
        "<speed>",
        "<fade>"
    ],
    "is_tone_modify": false,
    "clip": null,
    "hdr_settings": null
})");
}
