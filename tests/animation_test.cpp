// Animations and the rules of a segment's set of animations.
#include "kestrum/animation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "kestrum/exceptions.hpp"
#include "support/errors.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

using kestrum::testing::message_of;

// The defaults of the three helpers fit one segment of length 5000000: the intro covers 0 to
// 500000, the outro starts at 4500000 and ends at 5000000, and the group covers the whole span.
// Tests that check only kinds or refusals can therefore omit the times.
VideoAnimation intro(int64_t start = 0, int64_t duration = 500000) {
    return VideoAnimation(IntroType::from_name("Kira游动"), start, duration);
}
VideoAnimation outro(int64_t start = 4500000, int64_t duration = 500000) {
    return VideoAnimation(OutroType::from_name("向上滑动"), start, duration);
}
VideoAnimation group(int64_t start = 0, int64_t duration = 5000000) {
    return VideoAnimation(GroupAnimationType::from_name("三分割"), start, duration);
}

// The tests compare these texts whole, so a change of wording or punctuation in the library has to
// be repeated here. This one names the kind 'in'; the 'group' and 'loop' variants are written out
// where they are expected.
const char* kSameKindIn = "当前片段已存在类型为 'in' 的动画";
const char* kGroupPresent = "当前片段已存在组合动画, 此时不能添加其它动画";
const char* kGroupIntoNonEmpty = "当前片段已存在动画时, 不能添加组合动画";
const char* kLoopPresent =
    "当前片段已存在循环动画, 若希望同时使用循环动画和入出场动画, 请先添加出入场动画再添加循环动画";

}  // namespace

// Start 0 and duration 1 are fillers here, because the kind depends on the table type passed to
// the constructor and not on the times.
TEST(Animation, KindComesFromTheTable) {
    EXPECT_EQ(intro().animation_type, "in");
    EXPECT_EQ(outro().animation_type, "out");
    EXPECT_EQ(group().animation_type, "group");
    EXPECT_EQ(Text_animation(TextIntro::from_name("打字机 I"), 0, 1).animation_type, "in");
    EXPECT_EQ(Text_animation(TextOutro::from_name("右上弹出"), 0, 1).animation_type, "out");
    EXPECT_EQ(Text_animation(TextLoopAnim::from_name("VHS"), 0, 1).animation_type, "loop");
    // Both tables hold a Kira游动; the table decides the kind and the identifiers.
    VideoAnimation kira_out(OutroType::from_name("Kira游动"), 0, 1);
    EXPECT_EQ(kira_out.animation_type, "out");
    EXPECT_EQ(kira_out.resource_id, "7312343337199997450");
    EXPECT_EQ(intro().resource_id, "7311984593387655731");
}

TEST(Animation, VideoAndTextRecords) {
    json video = json::parse(R"({
        "anim_adjust_params": null,
        "platform": "all",
        "panel": "video",
        "material_type": "video",
        "name": "Kira游动",
        "id": "34176967",
        "type": "in",
        "resource_id": "7311984593387655731",
        "start": 0,
        "duration": 2267000
    })");
    // Comparing the dumped text checks the order of the keys as well as their values, since
    // ordered_json keeps them in insertion order.
    EXPECT_EQ(intro(0, 2267000).export_json().dump(), video.dump());

    json text = json::parse(R"({
        "anim_adjust_params": null,
        "platform": "all",
        "panel": "",
        "material_type": "sticker",
        "name": "炸开 Ⅲ",
        "id": "32280237",
        "type": "out",
        "resource_id": "7308274161992864266",
        "start": 3800000,
        "duration": 1200000
    })");
    // The lookup spelling "炸开_III" differs from the exported name "炸开 Ⅲ": the record carries the
    // catalogue's name, not the string given to from_name.
    EXPECT_EQ(
        Text_animation(TextOutro::from_name("炸开_III"), 3800000, 1200000).export_json().dump(),
        text.dump());
}

// Each case fills a fresh set with the accepted animations in order, then expects the last one to
// be refused with exactly the given message.
TEST(SegmentAnimations, VideoRules) {
    struct Case {
        const char* what;
        std::vector<VideoAnimation> accepted;
        VideoAnimation refused;
        const char* message;
    };
    std::vector<Case> cases = {
        {"group after intro and outro", {intro(), outro()}, group(), kGroupIntoNonEmpty},
        {"intro after group", {group()}, intro(), kGroupPresent},
        {"outro after group", {group()}, outro(), kGroupPresent},
        {"second intro", {intro()}, intro(), kSameKindIn},
        // The same-kind check comes before the group rules.
        {"second group", {group()}, group(), "当前片段已存在类型为 'group' 的动画"},
        {"group after outro", {outro()}, group(), kGroupIntoNonEmpty},
    };
    for (const auto& c : cases) {
        SegmentAnimations set;
        // A failure here ends the test, since the refusal below means nothing unless the set was
        // filled as the case says.
        for (const auto& a : c.accepted) ASSERT_NO_THROW(set.add_animation(a)) << c.what;
        // This snapshot holds the set's own id and its list, so a refused call must leave both as
        // they were.
        json before = set.export_json();
        EXPECT_EQ(message_of<ValueError>([&] { set.add_animation(c.refused); }), c.message)
            << c.what;
        EXPECT_EQ(set.export_json(), before) << c.what << ": a refusal changed the set";
    }
}

TEST(SegmentAnimations, TextRules) {
    auto t_in = Text_animation(TextIntro::from_name("冲屏位移"), 0, 500000);
    auto t_out = Text_animation(TextOutro::from_name("右上弹出"), 4500000, 500000);
    // The loop fills the gap between the other two: it starts at 500000, where the intro ends, and
    // runs 4000000 to 4500000, where the outro starts.
    auto t_loop = Text_animation(TextLoopAnim::from_name("VHS"), 500000, 4000000);

    SegmentAnimations ok;
    ok.add_animation(t_in);
    ok.add_animation(t_out);
    ok.add_animation(t_loop);
    // The size is asserted first because reading index 2 of a shorter vector would be undefined
    // behaviour.
    ASSERT_EQ(ok.animations.size(), 3u);
    EXPECT_EQ(ok.animations[2].animation_type, "loop");

    SegmentAnimations loop_first;
    loop_first.add_animation(t_loop);
    EXPECT_EQ(message_of<ValueError>([&] { loop_first.add_animation(t_in); }), kLoopPresent);
    // A second loop breaks two rules at once; the message shows that the same-kind check wins over
    // the loop rule, as it does for groups.
    EXPECT_EQ(message_of<ValueError>([&] { loop_first.add_animation(t_loop); }),
              "当前片段已存在类型为 'loop' 的动画");
    EXPECT_EQ(loop_first.animations.size(), 1u);
}

TEST(SegmentAnimations, TimerangeOfAKind) {
    SegmentAnimations set;
    EXPECT_EQ(set.get_animation_trange("out"), std::nullopt);
    set.add_animation(intro(0, 700000));
    // A set that holds only another kind answers like an empty one: no value, and no exception.
    EXPECT_EQ(set.get_animation_trange("out"), std::nullopt);
    set.add_animation(outro(4000000, 1000000));
    // The second argument is a duration, not an end: this outro runs from 4000000 to 5000000.
    EXPECT_EQ(set.get_animation_trange("out"), Timerange(4000000, 1000000));
    EXPECT_EQ(set.get_animation_trange("in"), Timerange(0, 700000));
}

TEST(SegmentAnimations, RecordAndIdentifiers) {
    SegmentAnimations a;
    SegmentAnimations b;
    // regex_match must cover the whole string, so the id is exactly 32 lowercase hex digits,
    // present before any animation is added.
    EXPECT_TRUE(std::regex_match(a.animation_id, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(a.animation_id, b.animation_id);
    a.add_animation(intro(0, 500000));
    a.add_animation(outro(4500000, 500000));
    // The duration differs from the intro in the first set (800000 against 500000), so the id
    // comparison at the end also shows that timing plays no part in an animation's "id".
    b.add_animation(intro(0, 800000));

    json record = a.export_json();
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "type", "multi_language_current", "animations"}));
    EXPECT_EQ(record["id"], a.animation_id);
    EXPECT_EQ(record["type"], "sticker_animation");
    EXPECT_EQ(record["multi_language_current"], "none");
    ASSERT_EQ(record["animations"].size(), 2u);
    EXPECT_EQ(record["animations"][0]["type"], "in");
    EXPECT_EQ(record["animations"][1]["type"], "out");
    // The same catalogue animation gives the same "id" in both sets.
    EXPECT_EQ(record["animations"][0]["id"], b.export_json()["animations"][0]["id"]);
}
