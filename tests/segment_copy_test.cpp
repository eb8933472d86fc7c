// Copies of segments: a copy is a new segment with fresh identifiers for
// itself and everything it owns, so an original and its copies can be placed
// in one draft; and the keyframe operation returns the segment's own class,
// so that calls chain.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "kestrum/kestrum.hpp"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace kestrum;

namespace {

const std::string kClip = std::string(KESTRUM_FIXTURES_DIR) + "/media/video_with_sound.mp4";
const std::string kTone = std::string(KESTRUM_FIXTURES_DIR) + "/media/tone.m4a";

// add_keyframe of every segment class with picture keyframes returns that class.
template <class S>
using KeyframeResult = decltype(std::declval<S&>().add_keyframe(KeyframeProperty::alpha, 0, 1.0));
static_assert(std::is_same_v<KeyframeResult<VideoSegment>, VideoSegment&>);
static_assert(std::is_same_v<KeyframeResult<StickerSegment>, StickerSegment&>);
static_assert(std::is_same_v<KeyframeResult<TextSegment>, TextSegment&>);

// Moving keeps identifiers, and containers must move segments rather than
// copy them (a copy would give them fresh identifiers).
static_assert(std::is_nothrow_move_constructible_v<VideoSegment>);
static_assert(std::is_nothrow_move_constructible_v<StickerSegment>);
static_assert(std::is_nothrow_move_constructible_v<TextSegment>);
static_assert(std::is_nothrow_move_constructible_v<AudioSegment>);
static_assert(std::is_nothrow_move_constructible_v<EffectSegment>);
static_assert(std::is_nothrow_move_constructible_v<FilterSegment>);
static_assert(std::is_nothrow_move_constructible_v<ImportedMediaSegment>);

std::shared_ptr<VideoSegment> dressed_video(const VideoMaterial& clip) {
    auto v = std::make_shared<VideoSegment>(clip, trange("0s", "1s"));
    // Chained through add_keyframe: this compiles only when it returns the
    // video segment.
    v->add_keyframe(KeyframeProperty::alpha, "0s", 0.5)
        .add_filter(FilterType::from_name("1980"), 50)
        .add_animation(IntroType::from_name("Kira游动"))
        .add_fade("0.2s", "0.2s")
        .add_effect(VideoSceneEffectType::from_name("1998"))
        .set_mix_mode(MixModeType::from_name("滤色"))
        .add_mask(MaskType::from_name("圆形"))
        .add_transition(TransitionType::from_name("3D空间"))
        .add_background_filling("blur")
        .add_chroma("#00FF00FF");
    return v;
}

std::shared_ptr<TextSegment> dressed_text() {
    auto t = std::make_shared<TextSegment>("字幕", trange("0s", "2s"));
    t->add_keyframe(KeyframeProperty::position_y, "1s", -0.5)
        .add_animation(TextIntro::from_name("打字机 I"))
        .add_bubble("bubble-effect-id", "bubble-resource-id")
        .add_effect("flower-text-id");
    return t;
}

// Every identifier that the written draft gives a record, a segment, a
// keyframe list or a keyframe, with how often it occurs.
void count_ids(const json& value, std::map<std::string, int>& counts) {
    if (value.is_object()) {
        auto id = value.find("id");
        if (id != value.end() && id->is_string()) ++counts[id->get<std::string>()];
        for (const auto& [key, item] : value.items()) {
            if (key != "id") count_ids(item, counts);
        }
    } else if (value.is_array()) {
        for (const auto& item : value) count_ids(item, counts);
    }
}

// The ids of the draft's material groups.
std::set<std::string> material_ids(const json& draft) {
    std::set<std::string> ids;
    for (const auto& [group, entries] : draft["materials"].items()) {
        for (const auto& entry : entries) ids.insert(entry["id"].get<std::string>());
    }
    return ids;
}

// The written draft holds every identifier once (catalogue animation ids
// aside, which name the resource and may repeat), and every reference of a
// segment names a record of the draft.
void expect_each_id_once(const json& draft) {
    std::map<std::string, int> counts;
    count_ids(draft["materials"], counts);
    count_ids(draft["tracks"], counts);
    std::set<std::string> animation_ids;
    for (const auto& set : draft["materials"]["material_animations"]) {
        for (const auto& a : set["animations"]) animation_ids.insert(a["id"].get<std::string>());
    }
    for (const auto& [id, n] : counts) {
        if (animation_ids.count(id)) continue;
        EXPECT_EQ(n, 1) << "identifier " << id << " is written " << n << " times";
    }
    const std::set<std::string> records = material_ids(draft);
    std::set<json> own_materials;  // of text and sticker segments
    for (const char* group : {"texts", "stickers"}) {
        for (const auto& entry : draft["materials"][group]) own_materials.insert(entry["id"]);
    }
    for (const auto& track : draft["tracks"]) {
        for (const auto& segment : track["segments"]) {
            EXPECT_TRUE(records.count(segment["material_id"].get<std::string>()))
                << segment["material_id"];
            if (!segment.contains("extra_material_refs")) continue;
            // The speed records of text and sticker segments are not written.
            const bool unwritten_speed = own_materials.count(segment["material_id"]) != 0;
            for (const auto& ref : segment["extra_material_refs"]) {
                if (unwritten_speed && &ref == &segment["extra_material_refs"].front()) continue;
                EXPECT_TRUE(records.count(ref.get<std::string>())) << ref;
            }
        }
    }
}

TEST(SegmentCopyTest, CopiesPlacedBesideTheirOriginalsWriteEveryIdentifierOnce) {
    ScriptFile doc(1920, 1080);
    doc.append_track({TrackType::video});
    doc.append_track({TrackType::text});
    doc.append_track({TrackType::audio});
    doc.append_track({TrackType::sticker});
    doc.append_track({TrackType::effect});
    doc.append_track({TrackType::filter});
    VideoMaterial clip(kClip);

    // Copies made by construction and by assignment, moved to later times.
    auto video = dressed_video(clip);
    auto video_copy = std::make_shared<VideoSegment>(*video);
    video_copy->set_start(SEC);
    auto video_assigned = std::make_shared<VideoSegment>(clip, trange("9s", "1s"));
    *video_assigned = *video;
    video_assigned->set_start(2 * SEC);

    auto text = dressed_text();
    auto text_copy = std::make_shared<TextSegment>(*text);
    text_copy->set_start(2 * SEC);

    auto audio = std::make_shared<AudioSegment>(kTone, trange("0s", "0.5s"));
    audio->add_fade("0.1s", "0.1s").add_keyframe(0, 0.5);
    auto audio_copy = std::make_shared<AudioSegment>(*audio);
    audio_copy->set_start(SEC);

    auto sticker = std::make_shared<StickerSegment>("sticker-resource-id", trange("0s", "1s"));
    sticker->add_keyframe(KeyframeProperty::rotation, 0, 45.0);
    auto sticker_copy = std::make_shared<StickerSegment>(*sticker);
    sticker_copy->set_start(SEC);

    for (const auto& s : {video, video_copy, video_assigned}) doc.add_segment(s);
    for (const auto& s : {text, text_copy}) doc.add_segment(s);
    for (const auto& s : {audio, audio_copy}) doc.add_segment(s);
    for (const auto& s : {sticker, sticker_copy}) doc.add_segment(s);

    EffectSegment effect(VideoSceneEffectType::from_name("1998"), trange("0s", "1s"));
    EffectSegment effect_copy(effect);
    FilterSegment filter(FilterType::from_name("1980"), trange("0s", "1s"), 0.5);
    FilterSegment filter_copy(filter);
    EXPECT_NE(effect_copy.material_id, effect.material_id);
    EXPECT_EQ(effect_copy.material_id, effect_copy.effect_inst->global_id);
    EXPECT_NE(filter_copy.material_id, filter.material_id);
    EXPECT_EQ(filter_copy.material_id, filter_copy.material->global_id);
    doc.add_effect(VideoSceneEffectType::from_name("1998"), trange("0s", "1s"));

    const json draft = json::parse(doc.dumps());
    expect_each_id_once(draft);
    // The video material is shared, and so listed once; each copy has its
    // own records of every kind.
    EXPECT_EQ(draft["materials"]["videos"].size(), 1u);
    EXPECT_EQ(draft["materials"]["speeds"].size(), 5u);
    for (const char* group : {"audio_fades", "material_animations", "video_effects", "transitions",
                              "chromas", "masks", "canvases"}) {
        EXPECT_GE(draft["materials"][group].size(), 2u) << group;
    }
    EXPECT_EQ(draft["materials"]["texts"].size(), 2u);
    EXPECT_EQ(draft["materials"]["stickers"].size(), 2u);
}

TEST(SegmentCopyTest, ACopyOwnsItsRecordsAndNamesThemInItsReferences) {
    VideoMaterial clip(kClip);
    auto original = dressed_video(clip);
    VideoSegment copy(*original);

    EXPECT_NE(copy.segment_id, original->segment_id);
    EXPECT_EQ(copy.material_id, original->material_id);
    EXPECT_EQ(copy.target_timerange, original->target_timerange);
    ASSERT_EQ(copy.extra_material_refs.size(), original->extra_material_refs.size());
    for (size_t i = 0; i < copy.extra_material_refs.size(); ++i) {
        EXPECT_NE(copy.extra_material_refs[i], original->extra_material_refs[i]) << i;
    }
    EXPECT_EQ(copy.extra_material_refs.front(), copy.speed->global_id);
    EXPECT_NE(copy.chroma->global_id, original->chroma->global_id);
    EXPECT_EQ(copy.chroma->global_id.size(), 36u);  // the chroma key's own id form
    EXPECT_NE(copy.common_keyframes[0].list_id, original->common_keyframes[0].list_id);
    EXPECT_NE(copy.common_keyframes[0].keyframes[0].kf_id,
              original->common_keyframes[0].keyframes[0].kf_id);

    // The copy's records are its own: changing one leaves the original's.
    copy.filters[0]->intensity = 0.9;
    copy.animations_instance->animations[0].duration = 1;
    EXPECT_EQ(original->filters[0]->intensity, 0.5);
    EXPECT_NE(original->animations_instance->animations[0].duration, 1);

    // Values that are not records are copied as they are.
    EXPECT_EQ(copy.export_json()["clip"], original->export_json()["clip"]);
    EXPECT_EQ(copy.mask->export_json()["config"], original->mask->export_json()["config"]);

    // Moving keeps every identifier.
    const std::string id = copy.segment_id;
    const auto refs = copy.extra_material_refs;
    VideoSegment moved(std::move(copy));
    EXPECT_EQ(moved.segment_id, id);
    EXPECT_EQ(moved.extra_material_refs, refs);

    TextSegment text = *dressed_text();
    TextSegment text_copy(text);
    EXPECT_NE(text_copy.material_id, text.material_id);
    EXPECT_NE(text_copy.bubble->global_id, text.bubble->global_id);
    EXPECT_NE(text_copy.effect->global_id, text.effect->global_id);
    EXPECT_EQ(text_copy.extra_material_refs,
              (std::vector<std::string>{text_copy.speed->global_id,
                                        text_copy.animations_instance->animation_id,
                                        text_copy.bubble->global_id,
                                        text_copy.effect->global_id}));
}

}  // namespace
