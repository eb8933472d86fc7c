// Track kinds, handles and the document's stack of own and template tracks:
// naming, appending, inserting and renumbering.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"
#include "kestrum/track.hpp"
#include "support/errors.hpp"

using json = nlohmann::ordered_json;
using kestrum::InsertPosition;
using kestrum::ScriptFile;
using kestrum::TrackRef;
using kestrum::TrackSpec;
using kestrum::TrackType;
using ::testing::ElementsAre;

namespace {

using kestrum::testing::message_of;

// Lists own and template tracks together in stack order, and checks on the way that the
// track_order values run 0, 1, 2 and so on without gaps or repeats. Any test that compares this
// list therefore also checks the renumbering. EXPECT is used rather than ASSERT so that the names
// still come back when a number is off.
std::vector<std::string> stack_names(const ScriptFile& doc) {
    std::vector<std::string> names;
    int64_t expected = 0;
    for (const kestrum::BaseTrack* t : doc._list_all_tracks_in_order()) {
        EXPECT_EQ(t->track_order, expected++) << t->name;
        names.push_back(t->name);
    }
    return names;
}

// Reads doc.tracks by plain iteration, without looking at track_order, so it shows the order of
// the container itself. Template tracks are not in it; they are reached through imported_tracks.
std::vector<std::string> own_names(const ScriptFile& doc) {
    std::vector<std::string> names;
    for (const auto& t : doc.tracks) names.push_back(t->name);
    return names;
}

// A document holding template tracks of the given kinds (named t0, t1 ...).
ScriptFile with_template_tracks(const std::vector<std::string>& kinds) {
    json content = {{"canvas_config", {{"width", 1920}, {"height", 1080}}},
                    {"duration", 0},
                    {"tracks", json::array()}};
    // The ids and names follow from the position alone, so two documents built here share ids: the
    // first track of each is "id0". The owner checks further down depend on that.
    for (size_t i = 0; i < kinds.size(); ++i) {
        content["tracks"].push_back({{"id", "id" + std::to_string(i)},
                                     {"name", "t" + std::to_string(i)},
                                     {"type", kinds[i]}});
    }
    return ScriptFile::from_content(content);
}

TEST(TrackTypeTest, NamesAndMetadata) {
    std::vector<std::string> names;
    // Walking kAllTrackTypes pins the order of the kinds as well as their names; the list of flags
    // below relies on the same order.
    for (TrackType t : kestrum::kAllTrackTypes) names.emplace_back(kestrum::track_type_name(t));
    EXPECT_THAT(names,
                ElementsAre("video", "audio", "effect", "filter", "sticker", "text", "adjust"));
    EXPECT_EQ(kestrum::track_type_from_name("sticker"), TrackType::sticker);
    // The lookup is case-sensitive: "video" is a kind, "Video" is refused.
    EXPECT_EQ(message_of<kestrum::Error>([] { kestrum::track_type_from_name("Video"); }),
              "Invalid track type: Video");
    EXPECT_EQ(kestrum::track_type_repr(TrackType::video), "TrackType.video");
    EXPECT_EQ(kestrum::track_type_meta(TrackType::video).segment_type->name, "VideoSegment");
    EXPECT_EQ(kestrum::track_type_meta(TrackType::text).segment_type->name, "TextSegment");
    // The adjust kind has no segment type at all, so segment_type must be tested for null before
    // it is read.
    EXPECT_EQ(kestrum::track_type_meta(TrackType::adjust).segment_type, nullptr);
    std::vector<bool> modify;
    for (TrackType t : kestrum::kAllTrackTypes)
        modify.push_back(kestrum::track_type_meta(t).allow_modify);
    EXPECT_THAT(modify, ElementsAre(true, true, false, false, false, true, false));
}

TEST(TrackTest, RecordOfAnEmptyTrack) {
    // An empty name and the mute flag set: the record shows these as is_default_name true and
    // attribute 1. The named, unmuted track below gives false and 0.
    kestrum::Track muted(TrackType::audio, "", 0, true);
    EXPECT_EQ(muted.track_id.size(), 32u);
    EXPECT_EQ(muted.end_time(), 0);
    json record = muted.export_json();
    // The id is made by the track and not known beforehand, so a fixed one takes its place.
    // Assigning to an existing key of an ordered_json keeps its position, so the dump still checks
    // the order of the keys.
    record["id"] = "ID";
    EXPECT_EQ(record.dump(),
              R"({"attribute":1,"flag":0,"id":"ID","is_default_name":true,"name":"",)"
              R"("segments":[],"type":"audio"})");
    kestrum::Track named(TrackType::video, "main", 0, false);
    EXPECT_EQ(named.export_json()["attribute"], 0);
    EXPECT_EQ(named.export_json()["is_default_name"], false);
}

TEST(TrackTest, AdjustTrackRefusesEverySegment) {
    kestrum::Track adjust(TrackType::adjust, "adjust", 0, false);
    auto segment = std::make_shared<kestrum::BaseSegment>("m", kestrum::Timerange(0, 1));
    // With no segment type to compare against, even a plain BaseSegment is refused, and the
    // message writes the absent type as NoneType.
    EXPECT_EQ(message_of<kestrum::Error>([&] { adjust.add_segment(segment); }),
              "New segment (BaseSegment) is not of the same type as the track (NoneType)");
    EXPECT_TRUE(adjust.segments().empty());
}

TEST(TrackOpsTest, DefaultNamesAndNameClashes) {
    ScriptFile doc(1920, 1080);
    // A spec without a name takes the name of its kind, here "video".
    TrackRef first = doc.append_track({TrackType::video});
    EXPECT_EQ(first.name, "video");
    EXPECT_EQ(first.owner, doc.handle_owner());
    EXPECT_EQ(doc.tracks.at("video").track_order, 0);
    // A second unnamed track of a kind that already has an own track gets a message asking for an
    // explicit name, not the general one about a name in use.
    EXPECT_EQ(message_of<kestrum::Error>([&] { doc.append_track({TrackType::video}); }),
              "'TrackType.video' 类型的轨道已存在, 请为新轨道指定名称以避免混淆");
    EXPECT_EQ(doc.append_track({TrackType::video, "second"}).name, "second");
    EXPECT_EQ(doc.tracks.at("second").track_order, 1);
    // Names are shared by all kinds: an audio track cannot take the name of a video track. This
    // matters because doc.tracks is looked up by name alone.
    EXPECT_EQ(message_of<kestrum::Error>([&] {
                  doc.append_track({TrackType::audio, "second"});
              }),
              "名为 'second' 的轨道已存在");
    // A kind without an own track whose name is taken by another kind's track.
    ScriptFile other(1920, 1080);
    other.append_track({TrackType::video, "text"});
    // No own text track exists, so the check on the kind passes; it is the default name "text"
    // that then meets the video track of that name, which gives the general message.
    EXPECT_EQ(message_of<kestrum::Error>([&] { other.append_track({TrackType::text}); }),
              "名为 'text' 的轨道已存在");
    // Template tracks do not count for names.
    ScriptFile tpl = with_template_tracks({"video"});
    EXPECT_EQ(tpl.append_track({TrackType::video, "t0"}).name, "t0");
    EXPECT_EQ(tpl.append_track({TrackType::audio}).name, "audio");
    // The stack may hold two tracks called "t0", one from the template and one own, so a name
    // alone does not identify a track in the whole stack.
    EXPECT_THAT(stack_names(tpl), ElementsAre("t0", "t0", "audio"));
}

TEST(TrackOpsTest, InsertionPositions) {
    struct Case {
        const char* name;
        // The position is built by a function because the handles exist only once the document of
        // that case has been filled.
        std::function<InsertPosition(ScriptFile&, const std::vector<TrackRef>&)> where;
        std::vector<std::string> expected;
    };
    // "Under" means a lower index and "over" a higher one. With A, B, C at 0, 1, 2, placing under
    // B takes index 1 and moves B and C to 2 and 3, while over B takes index 2 and moves only C.
    // Index 3 equals the number of tracks and acts as an append, the same result as over C.
    const std::vector<Case> cases = {
        {"under B",
         [](ScriptFile&, const auto& r) { return InsertPosition{.under_track = r[1]}; },
         {"A", "new", "B", "C"}},
        {"over B",
         [](ScriptFile&, const auto& r) { return InsertPosition{.over_track = r[1]}; },
         {"A", "B", "new", "C"}},
        {"over C",
         [](ScriptFile&, const auto& r) { return InsertPosition{.over_track = r[2]}; },
         {"A", "B", "C", "new"}},
        {"at 0",
         [](ScriptFile&, const auto&) { return InsertPosition{.at_index = 0}; },
         {"new", "A", "B", "C"}},
        {"at 3",
         [](ScriptFile&, const auto&) { return InsertPosition{.at_index = 3}; },
         {"A", "B", "C", "new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case, since the insertion shifts the tracks the next case
        // would count from.
        ScriptFile doc(1920, 1080);
        auto refs = doc.append_tracks(
            {{TrackType::video, "A"}, {TrackType::video, "B"}, {TrackType::audio, "C"}});
        doc.insert_track({TrackType::text, "new"}, c.where(doc, refs));
        EXPECT_EQ(stack_names(doc), c.expected);
        EXPECT_EQ(own_names(doc), c.expected) << "the map iterates in stack order";
    }
}

TEST(TrackOpsTest, RefusedPositionsChangeNothing) {
    ScriptFile doc(1920, 1080);
    auto refs = doc.append_tracks(
        {{TrackType::video, "A"}, {TrackType::video, "B"}, {TrackType::audio, "C"}});
    // Three tracks allow the indices 0 to 3, so 4 and -1 lie just outside either end.
    for (int64_t index : {4, -1}) {
        EXPECT_EQ(message_of<kestrum::Error>(
                      [&] { doc.insert_track({TrackType::text}, {.at_index = index}); }),
                  "轨道插入位置 " + std::to_string(index) + " 超出 [0, 3] 的范围");
    }
    const std::string one_of = "必须且只能指定 `under_track`、`over_track` 或 `at_index` 之一";
    // An empty position is refused rather than taken as an append.
    EXPECT_EQ(message_of<kestrum::Error>([&] { doc.insert_track({TrackType::text}, {}); }), one_of);
    EXPECT_EQ(message_of<kestrum::Error>([&] {
                  // Both values would be valid alone, and they even describe the same place under
                  // A; giving two is refused all the same.
                  doc.insert_track({TrackType::text}, {.under_track = refs[0], .at_index = 0});
              }),
              one_of);
    // A refused call must leave neither a new track nor a hole in the numbering, and stack_names
    // checks both.
    EXPECT_THAT(stack_names(doc), ElementsAre("A", "B", "C"));
}

TEST(TrackOpsTest, HandlesAreCheckedForTheirOwner) {
    ScriptFile doc(1920, 1080);
    ScriptFile other(1920, 1080);
    TrackRef foreign = other.append_track({TrackType::video});
    // Gives doc a track of the same kind and name as the foreign handle, so the refusal below
    // cannot come from a missing kind or name.
    doc.append_track({TrackType::video});
    EXPECT_EQ(message_of<kestrum::Error>([&] { doc._resolve_track_ref(foreign); }),
              "轨道引用 '" + foreign.track_id + "' 不属于当前 ScriptFile");
    // This handle carries the right owner but an id from the other document. It passes the owner
    // check and fails at the lookup of the id, hence the different message.
    TrackRef by_hand(foreign.track_id, TrackType::video, "video", doc.handle_owner());
    EXPECT_EQ(message_of<kestrum::Error>([&] { doc._resolve_track_ref(by_hand); }),
              "不存在 id 为 '" + foreign.track_id + "' 的轨道引用");
    TrackRef ownerless(foreign.track_id, TrackType::video, "video");
    // A handle without an owner is refused too; leaving the owner out is no way around the check.
    EXPECT_THROW(doc._resolve_track_ref(ownerless), kestrum::ValueError);
}

TEST(TrackOpsTest, SeveralTracksFormOneBlock) {
    ScriptFile doc(1920, 1080);
    doc.append_tracks({{TrackType::video, "A"}, {TrackType::video, "B"}});
    // The block keeps the order of its specs and shifts what lies above it by its full length: s1,
    // s2 and s3 take 1, 2 and 3, and B moves from 1 to 4.
    auto refs = doc.insert_tracks(
        {{TrackType::text, "s1"}, {TrackType::text, "s2"}, {TrackType::audio, "s3"}},
        {.at_index = 1});
    // ASSERT, because the lines below index into refs.
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[0].name, "s1");
    EXPECT_EQ(refs[2].name, "s3");
    EXPECT_THAT(stack_names(doc), ElementsAre("A", "s1", "s2", "s3", "B"));
    // A clash part-way keeps the tracks made before it.
    EXPECT_THROW(doc.append_tracks({{TrackType::filter, "f"}, {TrackType::filter, "A"}}),
                 kestrum::NameError);
    EXPECT_THAT(stack_names(doc), ElementsAre("A", "s1", "s2", "s3", "B", "f"));
}

TEST(TrackOpsTest, TemplateTracksAnchorInsertionOnlyInTheirOwnDocument) {
    ScriptFile doc = with_template_tracks({"video", "text", "audio"});
    // An own track can go between template tracks: t0 keeps 0, "mine" gets 1, and the template
    // tracks t1 and t2 are renumbered to 2 and 3.
    doc.insert_track({TrackType::video, "mine"}, {.over_track = doc.imported_tracks[0]});
    EXPECT_THAT(stack_names(doc), ElementsAre("t0", "mine", "t1", "t2"));
    // Placing under the lowest track gives index 0 and moves the whole stack up by one.
    doc.insert_track({TrackType::audio, "low"}, {.under_track = doc.imported_tracks[0]});
    EXPECT_THAT(stack_names(doc), ElementsAre("low", "t0", "mine", "t1", "t2"));
    // The only track here has the id "id0", which doc also holds. An anchor looked up by id would
    // be accepted, so the refusal shows that the track object itself must belong to the document.
    ScriptFile source = with_template_tracks({"video"});
    EXPECT_EQ(message_of<kestrum::Error>([&] {
                  doc.insert_track({TrackType::text}, {.under_track = source.imported_tracks[0]});
              }),
              "导入轨道引用 'id0' 不属于当前 ScriptFile");
    // An equal copy is not the document's own track either.
    auto copy = doc.imported_tracks[1]->clone();
    EXPECT_THROW(doc.insert_track({TrackType::text}, {.under_track = copy}), kestrum::ValueError);
    // Three template tracks and two own ones fill 0 to 4. The two refused insertions used up no
    // number.
    EXPECT_EQ(doc._next_track_order(), 5);
}

}  // namespace
