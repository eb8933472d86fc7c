// Template tracks: the class each track becomes, what their export keeps,
// the field-filling rules they are read with, typed errors for broken
// segments, and the fitting of a segment to a new source range under every
// shrink and extend mode.
#include "kestrum/template_mode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"
#include "support/errors.hpp"

using namespace kestrum;
using json = nlohmann::ordered_json;

namespace {

using kestrum::testing::message_of;

// Returns the key names in the order the ordered_json holds them, so comparing two results checks
// where a key sits as well as whether it is there.
std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
}

// Builds the smallest segment a media track accepts. Times are in microseconds, and source and
// target get the same duration, so a test that changes one of them starts from a segment whose two
// lengths agree. The material id is derived from the segment id: "S0" refers to "M-S0".
json media_segment(const std::string& id, int64_t start, int64_t duration) {
    return json{{"id", id},
                {"material_id", "M-" + id},
                {"source_timerange", {{"start", 0}, {"duration", duration}}},
                {"target_timerange", {{"start", start}, {"duration", duration}}}};
}

// A video track of segments given as (start, duration) in seconds.
std::shared_ptr<ImportedMediaTrack> video_track(
    const std::vector<std::pair<double, double>>& ranges) {
    json segments = json::array();
    int n = 0;
    for (auto [start, duration] : ranges) {
        // Ids count up from S0 in the order given. The product is cut to whole microseconds, which
        // loses nothing for the whole and half seconds used here: 8.5 becomes 8500000.
        segments.push_back(media_segment("S" + std::to_string(n++),
                                         static_cast<int64_t>(start * SEC),
                                         static_cast<int64_t>(duration * SEC)));
    }
    // The track carries no "name" member, so its export has one more key than this object.
    json track = {{"id", "T"}, {"type", "video"}, {"segments", segments}};
    // The cast gives null for a track that is not a media track. Callers dereference the result
    // unchecked, which holds because the type is fixed to "video" above.
    return std::dynamic_pointer_cast<ImportedMediaTrack>(import_track(track, 0));
}

// (start, duration) of every segment, in seconds.
std::vector<std::pair<double, double>> ranges_of(const ImportedMediaTrack& track) {
    // Converts back to seconds so results can be compared with the tables directly. Exact equality
    // on doubles is fine here because the expected ranges are whole seconds.
    std::vector<std::pair<double, double>> out;
    for (const auto& s : track.segments) {
        out.emplace_back(static_cast<double>(s->start()) / SEC,
                         static_cast<double>(s->duration()) / SEC);
    }
    return out;
}

// Checks the class by dynamic casts: video and audio give a media track, text gives a text track,
// and both of these are editable tracks. Effect, filter, sticker and adjust fit none of the three
// casts and stay plain template tracks.
TEST(TemplateTrackTest, EachKindBecomesItsClassInFileOrder) {
    const std::vector<std::string> kinds = {"video",  "text",    "effect", "audio",
                                            "filter", "sticker", "adjust"};
    for (size_t i = 0; i < kinds.size(); ++i) {
        json object = {
            {"id", "T" + std::to_string(i)}, {"type", kinds[i]}, {"segments", json::array()}};
        // The second argument is the track's place in the file. It comes back as track_order,
        // whatever the kind of track.
        auto track = import_track(object, static_cast<int64_t>(i));
        EXPECT_EQ(track->track_order, static_cast<int64_t>(i));
        EXPECT_EQ(track_type_name(track->track_type), kinds[i]);
        bool media = kinds[i] == "video" || kinds[i] == "audio";
        EXPECT_EQ(std::dynamic_pointer_cast<ImportedMediaTrack>(track) != nullptr, media)
            << kinds[i];
        EXPECT_EQ(std::dynamic_pointer_cast<ImportedTextTrack>(track) != nullptr,
                  kinds[i] == "text")
            << kinds[i];
        EXPECT_EQ(std::dynamic_pointer_cast<EditableTrack>(track) != nullptr,
                  media || kinds[i] == "text")
            << kinds[i];
    }
    // An unknown type is a bad value, while a missing "id" is a missing key, so the two give
    // different error types.
    EXPECT_THROW(import_track(json{{"id", "X"}, {"type", "hologram"}}, 0), ValueError);
    EXPECT_THROW(import_track(json{{"type", "video"}}, 0), KeyError);
}

TEST(TemplateTrackTest, MissingNameIsAddedAtTheEndAndChangedNameAndIdStayInPlace) {
    auto track = import_track(json{{"type", "effect"},
                                   {"id", "E"},
                                   {"flag", 1},
                                   {"segments", json::array({json{{"weird", true}}})}},
                              0);
    // A missing name reads as empty text, but the export still writes the key, placed after the
    // members that were read.
    EXPECT_EQ(track->name, "");
    json out = track->export_json();
    EXPECT_EQ(keys(out), (std::vector<std::string>{"type", "id", "flag", "segments", "name"}));
    EXPECT_EQ(out["name"], "");
    // A plain template track writes its segments as read.
    EXPECT_EQ(out["segments"], json::array({json{{"weird", true}}}));

    // This track has no "segments" member. A text track writes its own segment list, so the export
    // gains that key at the end, while the edited name and id keep the first two places.
    auto named = import_track(json{{"name", "a"}, {"id", "I"}, {"type", "text"}}, 0);
    named->name = "b";
    named->track_id = "J";
    json renamed = named->export_json();
    EXPECT_EQ(keys(renamed), (std::vector<std::string>{"name", "id", "type", "segments"}));
    EXPECT_EQ(renamed["name"], "b");
    EXPECT_EQ(renamed["id"], "J");
}

// The public fields hold text, so null reads as "" and 7 reads as "7". The export must not write
// those converted forms unless the field was changed, or loading and saving a draft would alter
// the type of its members.
TEST(TemplateTrackTest, NameOrIdThatIsNotATextIsWrittenBackAsRead) {
    auto track = import_track(json{{"name", nullptr}, {"id", 7}, {"type", "video"}}, 0);
    EXPECT_EQ(track->name, "");
    EXPECT_EQ(track->track_id, "7");
    json out = track->export_json();
    EXPECT_TRUE(out["name"].is_null()) << out["name"];
    EXPECT_EQ(out["id"], 7);
    // A name or id given a value is written as that text.
    track->name = "主轨";
    track->track_id = "T7";
    out = track->export_json();
    EXPECT_EQ(out["name"], "主轨");
    EXPECT_EQ(out["id"], "T7");
}

// A media track rebuilds its segments on export instead of copying them. Unknown keys such as
// "future_key" survive, but both ranges are written anew with start before duration, and the extra
// "note" inside the source range is dropped.
TEST(TemplateTrackTest, UntouchedTrackExportsAsReadExceptRangesRewritten) {
    json object = json::parse(R"({
        "attribute": 0, "flag": 2, "id": "TV", "is_default_name": true, "name": "main",
        "segments": [{
            "cartoon": false, "id": "S1", "material_id": "V1", "render_index": 4,
            "source_timerange": {"duration": 3000000, "start": 500000, "note": "x"},
            "speed": 1.0, "future_key": {"nested": [1, 2.5, "三"]},
            "target_timerange": {"start": 0, "duration": 3000000},
            "visible": true
        }],
        "type": "video", "unknown_track_key": null
    })");
    auto track = std::dynamic_pointer_cast<ImportedMediaTrack>(import_track(object, 0));
    ASSERT_TRUE(track);
    // The expected document differs from the input only in the two ranges. Assigning to an
    // existing key keeps its place, so the key order of the segment stays that of the input.
    json expected = object;
    expected["segments"][0]["source_timerange"] = json{{"start", 500000}, {"duration", 3000000}};
    expected["segments"][0]["target_timerange"] = json{{"start", 0}, {"duration", 3000000}};
    json out = track->export_json();
    EXPECT_EQ(out, expected);
    // The key lists are compared on their own as well, so a member that moved is reported by name
    // and position.
    EXPECT_EQ(keys(out), keys(expected));
    EXPECT_EQ(keys(out["segments"][0]), keys(expected["segments"][0]));
    // A changed segment writes its new values in place.
    track->media_segment(0).material_id = "V2";
    track->media_segment(0).set_start(SEC);
    out = track->export_json();
    EXPECT_EQ(out["segments"][0]["material_id"], "V2");
    EXPECT_EQ(out["segments"][0]["target_timerange"]["start"], SEC);
    EXPECT_EQ(keys(out["segments"][0]), keys(expected["segments"][0]));
}

// The end is the last segment's start plus its duration, 5 s + 3 s = 8 s here. The gap from 3 s to
// 5 s plays no part, and a track without segments gives 0 for both ends.
TEST(TemplateTrackTest, StartAndEndTimesFollowTheFirstAndLastSegment) {
    auto track = video_track({{2, 1}, {5, 3}});
    EXPECT_EQ(track->size(), 2u);
    EXPECT_EQ(track->start_time(), 2 * SEC);
    EXPECT_EQ(track->end_time(), 8 * SEC);
    auto empty = video_track({});
    EXPECT_EQ(empty->start_time(), 0);
    EXPECT_EQ(empty->end_time(), 0);
}

TEST(TemplateTrackTest, BrokenSegmentsGiveTypedErrorsNamingTheKey) {
    struct Case {
        std::string name;
        // Damages one aspect of a segment that is otherwise valid, so the error can only come from
        // that aspect.
        std::function<void(json&)> spoil;
        std::string kind;  // "key", "type" or "value"
        // Text the message must contain. For a range with a faulty member this is the name of the
        // range, not of the member inside it.
        std::string in_message;
    };
    // Three kinds of failure are kept apart: an absent key, a member of the wrong JSON type, and a
    // range member that cannot be read as a number. A target range lacking its duration is
    // reported as a KeyError on 'target_timerange'.
    const std::vector<Case> cases = {
        {"no material id", [](json& s) { s.erase("material_id"); }, "key", "'material_id'"},
        {"material id not a text", [](json& s) { s["material_id"] = nullptr; }, "type",
         "'material_id'"},
        {"no target range", [](json& s) { s.erase("target_timerange"); }, "key",
         "'target_timerange'"},
        {"target range without duration", [](json& s) { s["target_timerange"].erase("duration"); },
         "key", "'target_timerange'"},
        {"target range a list", [](json& s) { s["target_timerange"] = json::array(); }, "type",
         "'target_timerange'"},
        {"no source range", [](json& s) { s.erase("source_timerange"); }, "key",
         "'source_timerange'"},
        {"source range null", [](json& s) { s["source_timerange"] = nullptr; }, "type",
         "'source_timerange'"},
        {"source duration a text", [](json& s) { s["source_timerange"]["duration"] = "long"; },
         "value", "'source_timerange'"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh segment, otherwise the damage of earlier cases would add
        // up and hide which one is being tested.
        json segment = media_segment("S0", 0, SEC);
        c.spoil(segment);
        json track = {{"id", "TV"}, {"type", "video"}, {"segments", json::array({segment})}};
        std::string message;
        // Stays false when the import throws nothing, so a case that is wrongly accepted fails the
        // check below with an empty message.
        bool right_kind = false;
        try {
            import_track(track, 0);
        } catch (const KeyError& e) {
            right_kind = c.kind == "key";
            message = e.what();
        } catch (const TypeError& e) {
            right_kind = c.kind == "type";
            message = e.what();
        } catch (const ValueError& e) {
            right_kind = c.kind == "value";
            message = e.what();
        }
        EXPECT_TRUE(right_kind) << c.name << ": " << message;
        EXPECT_NE(message.find(c.in_message), std::string::npos) << c.name << ": " << message;
        // The message must also locate the segment by track id and index, since a draft can hold
        // many segments with the same keys.
        EXPECT_NE(message.find("track 'TV', segment 0"), std::string::npos) << message;
    }
    // A text segment needs no source range.
    json text = {
        {"id", "TT"},
        {"type", "text"},
        {"segments",
         json::array({json{{"material_id", "X"}, {"target_timerange", {{"duration", 1}}}}})}};
    // The text segment also lacks an "id", and its target range has no start, and it is still
    // accepted. The duration is the only range member given here.
    EXPECT_NO_THROW(import_track(text, 0));
    // Segments that are not objects, and a "segments" member that is not a list.
    EXPECT_THROW(
        import_track(json{{"id", "T"}, {"type", "audio"}, {"segments", json::array({1})}}, 0),
        TypeError);
    // A "segments" member of the wrong type is refused as a whole, instead of being taken for an
    // empty list.
    EXPECT_THROW(import_track(json{{"id", "T"}, {"type", "audio"}, {"segments", "none"}}, 0),
                 TypeError);
}

// ---------------------------------------------------------------------------
// Field-filling rules

struct Record {
    // The numbers start at -1 so that a value read from JSON can be told from one that was never
    // assigned.
    int64_t count = -1;
    double ratio = -1;
    bool flag = false;
    std::string label;
    Timerange range;
};

// A type without a constructor default, used to reach the error path of provide_ctor_defaults.
struct Unsupported {};

TEST(FieldRulesTest, ConstructorDefaultsAreZeroEmptyAndFalse) {
    auto [i, d, b, s] = provide_ctor_defaults<int64_t, double, bool, std::string>();
    EXPECT_EQ(i, 0);
    EXPECT_EQ(d, 0.0);
    EXPECT_FALSE(b);
    EXPECT_EQ(s, "");
    // The refusal comes at run time, not as a compile error. The message names the offending type
    // without its namespace and skips the int before it, which is supported.
    EXPECT_EQ(message_of<ValueError>([] { provide_ctor_defaults<int, Unsupported>(); }),
              "Unsupported parameter type: Unsupported");
}

TEST(FieldRulesTest, AssignConvertsEachFieldByItsTypeAndExportWritesThemBack) {
    Record r;
    json source = json::parse(R"({"label": 7, "count": 29.97, "flag": "yes", "ratio": 2,
                                  "range": {"start": 5, "duration": 10}, "other": 1})");
    // Each field converts by the type of its member, not by the JSON type, and the order of the
    // fields need not follow the source. The key "other" has no field and is ignored.
    assign_attr_with_json(r, source, field("count", &Record::count), field("ratio", &Record::ratio),
                          field("flag", &Record::flag), field("label", &Record::label),
                          field("range", &Record::range));
    // Reading a fraction into an integer field drops the part after the point: 29.97 gives 29, not
    // 30.
    EXPECT_EQ(r.count, 29);
    EXPECT_EQ(r.ratio, 2.0);
    EXPECT_TRUE(r.flag);
    EXPECT_EQ(r.label, "7");
    EXPECT_EQ(r.range, Timerange(5, 10));

    // The output follows the order of the field arguments, not the order in Record or in the
    // source JSON. Fields left out of the call, here ratio and flag, are not written.
    json out = export_attr_to_json(r, field("range", &Record::range),
                                   field("count", &Record::count), field("label", &Record::label));
    EXPECT_EQ(out.dump(), R"({"range":{"start":5,"duration":10},"count":29,"label":"7"})");

    // A missing key is a KeyError naming it; a bad record names its field.
    Record untouched;
    EXPECT_EQ(message_of<KeyError>([&] {
                  assign_attr_with_json(untouched, json{{"count", 1}},
                                        field("count", &Record::count),
                                        field("flag", &Record::flag));
              }),
              "'flag'");
    // The empty object lacks the members of a range, yet the error names 'range', the field being
    // read, so the caller can find it in the outer record.
    EXPECT_NE(message_of<KeyError>([&] {
                  assign_attr_with_json(untouched, json{{"range", json::object()}},
                                        field("range", &Record::range));
              }).find("'range'"),
              std::string::npos);
    // A text in a number field is a TypeError here, whereas a text as the duration inside a
    // segment's source range is a ValueError in the import test above.
    EXPECT_THROW(
        assign_attr_with_json(untouched, json{{"ratio", "x"}}, field("ratio", &Record::ratio)),
        TypeError);
}

// ---------------------------------------------------------------------------
// Fitting a segment to a new source range

struct FitCase {
    std::string name;
    std::vector<std::pair<double, double>> before;  // seconds
    // Position in `before` of the segment being fitted. The other segments are there to limit it
    // or to be moved by it.
    size_t index;
    double new_duration;  // seconds
    ShrinkMode shrink;
    std::vector<ExtendMode> extend;
    std::vector<std::pair<double, double>> after;  // empty: ExtensionFailed
    // Equals new_duration except where cut_material_tail trims the source to the length of the
    // segment.
    double source_duration;                        // seconds, when it succeeds
};

TEST(ProcessTimerangeTest, EveryModeFitsTheSegmentAsDocumented) {
    using S = ShrinkMode;
    using E = ExtendMode;
    // Segments at 0-5, 5-10 and 12-14 s. The 2 s gap before the last one shows that cut_tail_align
    // moves it by the 2 s cut off, from 12 to 10, and so keeps the gap.
    const std::vector<std::pair<double, double>> three = {{0, 5}, {5, 5}, {12, 2}};
    // The middle segment runs 10-13 s with 2 s free before it and 1 s after it. Growing it by 2 s
    // therefore fits exactly to the left and not to the right.
    const std::vector<std::pair<double, double>> gap = {{7, 1}, {10, 3}, {14, 2}};
    // The first segment now ends at 9.5 s, leaving half a second before the middle one, so a 2 s
    // extension to the left fails too.
    const std::vector<std::pair<double, double>> tight = {{8.5, 1}, {10, 3}, {14, 2}};
    // Cutting 5 s to 3 s keeps the start for cut_tail (5), adds the full difference for cut_head
    // (7) and half of it for shrink (6). For lengthening, touching a neighbour is allowed:
    // extend_head reaches 13 - 5 = 8, just where the previous segment ends. push_tail moves the
    // next segment only by the overlap, from 14 to 15.
    const std::vector<FitCase> cases = {
        // 5 s segment, 3 s source.
        {"cut_tail", three, 1, 3, S::cut_tail, {}, {{0, 5}, {5, 3}, {12, 2}}, 3},
        {"cut_head", three, 1, 3, S::cut_head, {}, {{0, 5}, {7, 3}, {12, 2}}, 3},
        {"shrink", three, 1, 3, S::shrink, {}, {{0, 5}, {6, 3}, {12, 2}}, 3},
        {"cut_tail_align", three, 1, 3, S::cut_tail_align, {}, {{0, 5}, {5, 3}, {10, 2}}, 3},
        {"cut_tail_align of the last",
         three,
         2,
         1,
         S::cut_tail_align,
         {},
         {{0, 5}, {5, 5}, {12, 1}},
         1},
        // 3 s segment from 10 s, next at 14 s, 5 s source.
        {"extend_tail needs 15 s", gap, 1, 5, S::cut_tail, {E::extend_tail}, {}, 0},
        {"extend_head with room",
         gap,
         1,
         5,
         S::cut_tail,
         {E::extend_head},
         {{7, 1}, {8, 5}, {14, 2}},
         5},
        {"extend_head without room", tight, 1, 5, S::cut_tail, {E::extend_head}, {}, 0},
        {"push_tail", gap, 1, 5, S::cut_tail, {E::push_tail}, {{7, 1}, {10, 5}, {15, 2}}, 5},
        {"extend_tail then cut_material_tail",
         gap,
         1,
         5,
         S::cut_tail,
         {E::extend_tail, E::cut_material_tail},
         {{7, 1}, {10, 3}, {14, 2}},
         3},
        {"first mode that succeeds wins",
         gap,
         1,
         5,
         S::cut_tail,
         {E::extend_tail, E::extend_head, E::push_tail},
         {{7, 1}, {8, 5}, {14, 2}},
         5},
        {"extend_tail with room",
         gap,
         1,
         4,
         S::cut_tail,
         {E::extend_tail},
         {{7, 1}, {10, 4}, {14, 2}},
         4},
        {"extend_head of the first segment stops at 0",
         {{1, 1}},
         0,
         3,
         S::cut_tail,
         {E::extend_head},
         {},
         0},
        {"extend_tail of the last segment has no limit",
         {{1, 1}},
         0,
         3600,
         S::cut_tail,
         {E::extend_tail},
         {{1, 3600}},
         3600},
        {"push_tail without overlap moves nothing",
         {{0, 1}, {10, 1}},
         0,
         2,
         S::cut_tail,
         {E::push_tail},
         {{0, 2}, {10, 1}},
         2},
        {"no modes", gap, 1, 5, S::cut_tail, {}, {}, 0},
        {"same length changes no timing",
         gap,
         1,
         3,
         S::cut_head,
         {},
         {{7, 1}, {10, 3}, {14, 2}},
         3},
    };
    for (const auto& c : cases) {
        auto track = video_track(c.before);
        // The source starts at half a second instead of 0, so a fit that loses or shifts the
        // source start is noticed.
        Timerange source(SEC / 2, static_cast<int64_t>(c.new_duration * SEC));
        if (c.after.empty()) {
            // Compares the whole export around the failed call, which also covers the neighbouring
            // segments and the source range.
            json before = track->export_json();
            EXPECT_THROW(
                track->process_timerange(static_cast<int64_t>(c.index), source, c.shrink, c.extend),
                ExtensionFailed)
                << c.name;
            EXPECT_EQ(track->export_json(), before) << c.name;
            continue;
        }
        track->process_timerange(static_cast<int64_t>(c.index), source, c.shrink, c.extend);
        EXPECT_EQ(ranges_of(*track), c.after) << c.name;
        const auto& seg = track->media_segment(c.index);
        // The given source start is kept under every mode, cut_head included: that mode moves the
        // segment on the track, not the start within the material.
        EXPECT_EQ(seg.source_timerange,
                  Timerange(SEC / 2, static_cast<int64_t>(c.source_duration * SEC)))
            << c.name;
        // After a successful fit the segment and its source have the same length, whichever mode
        // was used.
        EXPECT_EQ(seg.duration(), seg.source_timerange.duration) << c.name;
    }
}

TEST(ProcessTimerangeTest, OddShrinkMovesTheStartByHalfRoundedDown) {
    json object = {
        {"id", "T"}, {"type", "audio"}, {"segments", json::array({media_segment("A", 100, 10)})}};
    auto audio = std::dynamic_pointer_cast<ImportedMediaTrack>(import_track(object, 0));
    // Shortening 10 to 7 removes 3 microseconds. Half of that rounds down to 1, so the start goes
    // from 100 to 101 and the remaining 2 come off the end.
    audio->process_timerange(0, Timerange(0, 7), ShrinkMode::shrink, {});
    EXPECT_EQ(audio->media_segment(0).target_timerange, Timerange(101, 7));
}

TEST(ProcessTimerangeTest, SumsBeyondSixtyFourBitsAreRefusedAndChangeNothing) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> segments;  // start, duration
        size_t index;
        Timerange source;
        std::vector<ExtendMode> extend;
    };
    // Each case reaches the 64-bit limit at another point. In the pushed case the second segment
    // ends at kMax - SEC, which fits, but a push of 2 s would carry it to kMax + SEC. In the head
    // case the end lies at kMin + 6, and going back 10 from there falls below kMin.
    const std::vector<Case> cases = {
        {"source of the most negative length", {{0, 5 * SEC}}, 0, Timerange(0, kMin), {}},
        {"source of a negative length", {{0, 5 * SEC}}, 0, Timerange(0, -SEC), {}},
        {"source whose end passes the limit", {{0, 5 * SEC}}, 0, Timerange(kMax, 10),
         {ExtendMode::cut_material_tail}},
        {"segment whose end passes the limit", {{kMax, 5}}, 0, Timerange(0, 1), {}},
        {"pushed segments passing the limit",
         {{0, SEC}, {SEC, kMax - 2 * SEC}},
         0,
         Timerange(0, 3 * SEC),
         {ExtendMode::push_tail}},
        {"lengthening near the limit", {{kMax - 10, 5}}, 0, Timerange(0, kMax),
         {ExtendMode::push_tail}},
        {"extending the head below the limit", {{kMin + 1, 5}}, 0, Timerange(0, 10),
         {ExtendMode::extend_head}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json segments = json::array();
        for (size_t i = 0; i < c.segments.size(); ++i) {
            json segment = media_segment("S" + std::to_string(i), c.segments[i].first,
                                         c.segments[i].second);
            segments.push_back(std::move(segment));
        }
        auto track = std::dynamic_pointer_cast<ImportedMediaTrack>(
            import_track(json{{"id", "T"}, {"type", "video"}, {"segments", segments}}, 0));
        json before = track->export_json();
        // These are ValueErrors even when an extend mode is offered, and they must come before the
        // first write, as the unchanged export below shows.
        EXPECT_THROW(track->process_timerange(static_cast<int64_t>(c.index), c.source,
                                              ShrinkMode::cut_tail, c.extend),
                     ValueError);
        EXPECT_EQ(track->export_json(), before);
    }
}

TEST(ProcessTimerangeTest, FailuresNameWhatWasTriedAndChangeNothing) {
    // No room on either side of the middle segment.
    auto track = video_track({{8.5, 1}, {10, 3}, {14, 2}});
    json before = track->export_json();
    // The segment would need to end at 15 s with the next one at 14, or to start at 8 s with the
    // previous one ending at 9.5. The message gives the wanted length in microseconds and the
    // modes in the order they were tried.
    EXPECT_EQ(message_of<ExtensionFailed>([&] {
                  track->process_timerange(1, Timerange(0, 5 * SEC), ShrinkMode::cut_tail,
                                           {ExtendMode::extend_tail, ExtendMode::extend_head});
              }),
              "未能将片段延长至 5000000μs, 尝试过以下方法: [ExtendMode.extend_tail, "
              "ExtendMode.extend_head]");
    EXPECT_EQ(message_of<ExtensionFailed>([&] {
                  track->process_timerange(1, Timerange(0, 5 * SEC), ShrinkMode::cut_tail, {});
              }),
              "未能将片段延长至 5000000μs, 尝试过以下方法: []");
    // The source of 1 s is shorter than the segment's 3 s, so the shrink mode is the one
    // consulted. An enum value outside the list is refused with its number.
    EXPECT_EQ(message_of<ValueError>([&] {
                  track->process_timerange(1, Timerange(0, SEC), static_cast<ShrinkMode>(9), {});
              }),
              "Unsupported shrink mode: 9");
    // extend_tail is tried first and fails for lack of room, then the unknown mode is met. The
    // call ends with a ValueError rather than an ExtensionFailed.
    EXPECT_EQ(message_of<ValueError>([&] {
                  track->process_timerange(1, Timerange(0, 5 * SEC), ShrinkMode::cut_tail,
                                           {ExtendMode::extend_tail, static_cast<ExtendMode>(7)});
              }),
              "Unsupported extend mode: 7");
    // Valid indices are 0 to 2 for three segments. A negative index does not count from the end.
    EXPECT_THROW(track->process_timerange(3, Timerange(0, SEC), ShrinkMode::cut_tail, {}),
                 IndexError);
    EXPECT_THROW(track->process_timerange(-1, Timerange(0, SEC), ShrinkMode::cut_tail, {}),
                 IndexError);
    // One snapshot serves all the failures above, so a change made by an earlier one would show
    // here as well.
    EXPECT_EQ(track->export_json(), before);
}

// Passes each mode through its name and back, which fails if two modes share a name or one is
// absent from either direction.
TEST(ModeNamesTest, NamesReadBackAndUnknownNamesAreRefused) {
    for (ShrinkMode m : {ShrinkMode::cut_head, ShrinkMode::cut_tail, ShrinkMode::cut_tail_align,
                         ShrinkMode::shrink}) {
        EXPECT_EQ(shrink_mode_from_name(shrink_mode_name(m)), m);
    }
    for (ExtendMode m : {ExtendMode::cut_material_tail, ExtendMode::extend_head,
                         ExtendMode::extend_tail, ExtendMode::push_tail}) {
        EXPECT_EQ(extend_mode_from_name(extend_mode_name(m)), m);
    }
    EXPECT_EQ(message_of<ValueError>([] { shrink_mode_from_name("squash"); }),
              "Unsupported shrink mode: squash");
    EXPECT_EQ(message_of<ValueError>([] { extend_mode_from_name("stretch"); }),
              "Unsupported extend mode: stretch");
    // A single mode stands for a list of one, so callers can pass a mode where a list of modes is
    // expected.
    EXPECT_EQ(ExtendModes(ExtendMode::push_tail).modes,
              std::vector<ExtendMode>{ExtendMode::push_tail});
}

}  // namespace
