// The draft builder of a recipe (recipe_builder.hpp).
#include "recipe_builder.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "kestrum/util.hpp"

namespace kestrum::cli::recipe_detail {

namespace {

// Turns the "tracks" and "subtitles" of a JSON recipe into tracks, segments and imported cues of a
// ScriptFile. Tracks are appended first, then filled with segments, and subtitles are imported
// last, because each stage looks up what the earlier ones put into the document. Values are read
// through a Reader, which gathers problems under their path in the recipe; its part() and soft()
// bound how much one problem spoils, so that reading can go on. A segment is built only from
// values read without a problem, but its attachments are read even when it could not be built.
// Transitions and media materials are kept in the builder because they concern more than one
// segment.
const std::vector<std::string> kTrackKinds = {"video", "audio", "text", "sticker", "effect",
                                              "filter"};

// Links a track of the recipe to the track made for it in the document. It carries the index
// because the document's order may differ from the recipe's.
struct TrackPlan {
    size_t index;  // in the recipe's "tracks"
    TrackType kind;
    // Stays empty when the document refused the track; build() then skips that track's segments.
    std::optional<TrackRef> ref;
};

// Holds the state of a single build: references to the caller's reader and document, which must
// outlive it, and the transitions and materials gathered on the way.
class Builder {
  public:
    Builder(Reader& r, ScriptFile& doc) : r_(r), doc_(doc) {}

    // Tracks, their segments, then subtitle imports. The top-level keys are
    // checked by the caller.
    void build(const json& recipe) {
        // Declared outside the part so that it is simply empty, and the loop below does nothing,
        // when "tracks" turns out not to be a list.
        std::vector<TrackPlan> plans;
        if (const json* tracks = r_.find(recipe, "tracks")) {
            r_.part([&] { r_.list(*tracks, "tracks"); plans = add_tracks(*tracks); });
            for (auto& plan : plans) {
                if (!plan.ref) continue;
                // The index counts in the recipe's list, so it finds the right JSON even after
                // "order" has rearranged the tracks in the document.
                const json& track = (*tracks)[plan.index];
                std::string at = index_path("tracks", plan.index);
                if (const json* segments = r_.find(track, "segments"))
                    r_.part([&] { add_segments(plan, *segments, key_path(at, "segments")); });
            }
        }
        // This comes after all segments are placed because an import may name a text track made
        // above, and add_subtitles() counts the segments already there.
        if (const json* subtitles = r_.find(recipe, "subtitles")) {
            r_.part([&] {
                r_.list(*subtitles, "subtitles");
                for (size_t i = 0; i < subtitles->size(); ++i)
                    r_.part([&] { add_subtitles((*subtitles)[i], index_path("subtitles", i)); });
            });
        }
    }

  private:
    // Works in two passes: the first reads and checks each entry, the second appends the good ones
    // to the document in their final order. Appending during the first pass would fix the order
    // before all "order" values are known.
    std::vector<TrackPlan> add_tracks(const json& tracks) {
        struct Entry {
            size_t index;
            double order;
            TrackSpec spec;
        };
        std::vector<Entry> entries;
        // Names taken so far. An unnamed track takes its kind as its name here, so two unnamed
        // video tracks collide on "video", and so does an unnamed audio track that follows one
        // named "audio".
        std::set<std::string> names;
        for (size_t i = 0; i < tracks.size(); ++i) {
            std::string at = index_path("tracks", i);
            // Each track is its own part, so an entry that fails adds nothing to the entries and
            // the next one is still read.
            r_.part([&] {
                const json& t = tracks[i];
                r_.object(t, at, recipe_keys("track"));
                std::string kind = r_.text(r_.required(t, at, "kind"), key_path(at, "kind"));
                if (std::find(kTrackKinds.begin(), kTrackKinds.end(), kind) == kTrackKinds.end()) {
                    // At most one suggestion is asked for; when nothing is close enough, the
                    // message lists the kinds instead.
                    auto near = closest_names(kind, kTrackKinds, 1);
                    r_.fail(key_path(at, "kind"),
                            "no track kind " + in_quotes(kind) +
                                (near.empty() ? " (kinds: " + joined(kTrackKinds) + ")"
                                              : " (did you mean " + in_quotes(near[0]) + "?)"));
                }
                // The kind has passed the list check above, so the name given to this conversion
                // is one of kTrackKinds.
                TrackSpec spec{track_type_from_name(kind)};
                if (const json* n = r_.find(t, "name")) {
                    spec.name = r_.text(*n, key_path(at, "name"));
                    if (spec.name->empty()) r_.fail(key_path(at, "name"), "must not be empty");
                }
                std::string effective = spec.name.value_or(kind);
                // The insertion is also the test: it reports false when the name is already there.
                // The problem is put at "name" if the recipe gave one, otherwise at the track
                // itself, as there is no such key to point to.
                if (!names.insert(effective).second)
                    r_.fail(spec.name ? key_path(at, "name") : at,
                            "a track named " + in_quotes(effective) +
                                " comes earlier in the list (track names must differ; give a "
                                "\"name\")");
                r_.opt_bool(t, at, "mute", spec.mute);
                // The position in the list is the default, so given and default orders share one
                // scale. Of three tracks where only the first has an order, 1.5, the values are
                // 1.5, 1 and 2, and the document gets the second track, then the first, then the
                // third.
                double order = static_cast<double>(i);
                r_.opt_number(t, at, "order", order);
                entries.push_back({i, order, spec});
            });
        }
        // The sort must be stable: tracks of equal order keep the order of the recipe.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.order < b.order; });
        std::vector<TrackPlan> plans;
        for (const Entry& e : entries) {
            // The plan is kept even if append_track() fails below; its empty ref is what tells
            // build() to pass over it.
            TrackPlan plan{e.index, e.spec.track_type, std::nullopt};
            r_.part([&] {
                plan.ref = r_.call(index_path("tracks", e.index),
                                   [&] { return doc_.append_track(e.spec); });
            });
            plans.push_back(plan);
        }
        // Goes back to recipe order, so that segments are read, and their problems met, in the
        // order in which the recipe lists the tracks. Indexes are unique, so a plain sort is
        // enough.
        std::sort(plans.begin(), plans.end(),
                  [](const TrackPlan& a, const TrackPlan& b) { return a.index < b.index; });
        return plans;
    }

    // Placed ranges of the track being read, for messages about overlaps.
    struct Placed {
        // The target range, kept together with the recipe path so that a later overlap can be
        // reported by the path of the earlier segment.
        Timerange range;
        std::string path;
    };

    // Reads each segment, checks its place and adds it to the track, one after another, so that
    // each check sees the segments added before it. Transitions wait until the whole list has been
    // read.
    void add_segments(const TrackPlan& plan, const json& segments, const std::string& path) {
        r_.list(segments, path);
        std::vector<Placed> placed;
        std::vector<std::pair<BaseSegment*, Timerange>> made;
        for (size_t i = 0; i < segments.size(); ++i) {
            std::string at = index_path(path, i);
            r_.part([&] {
                // Stays null for effects and filters, which are placed directly by place_effect()
                // and place_filter(). The code below uses null to tell the two cases apart, so the
                // other readers must not return it.
                std::shared_ptr<BaseSegment> segment;
                const json& s = segments[i];
                switch (plan.kind) {
                    case TrackType::video: segment = video_segment(s, at); break;
                    case TrackType::audio: segment = audio_segment(s, at); break;
                    case TrackType::text: segment = text_segment(s, at); break;
                    case TrackType::sticker: segment = sticker_segment(s, at); break;
                    case TrackType::effect:
                    case TrackType::filter: break;
                    // The kinds in kTrackKinds all have a case above; this stops a kind added to
                    // that list without a reader for its segments.
                    default: r_.fail(at, "this kind of track holds no segments");
                }
                // A built segment is asked for its range rather than the recipe, since source and
                // speed can decide how long the target lasts. For an effect or filter the range
                // comes straight from the JSON.
                const Timerange range = segment ? segment->target_timerange : effect_range(s, at);
                // Must come before the segment is added: afterwards the track would already hold
                // this range and the check would find the segment itself.
                check_overlap(*plan.ref, range, placed, key_path(at, "target"));
                if (plan.kind == TrackType::effect)
                    place_effect(s, at, *plan.ref);
                else if (plan.kind == TrackType::filter)
                    place_filter(s, at, *plan.ref);
                else
                    r_.call(at, [&] { doc_.add_segment(segment, *plan.ref); });
                // Reached only when the segment was added, so a refused one is not named as the
                // cause of a later overlap.
                placed.push_back({range, at});
                // The raw pointer serves only as a key into transitions_. Effects and filters are
                // left out, as they carry no transition.
                if (segment) made.emplace_back(segment.get(), range);
            });
        }
        r_.part([&] { check_transitions(made); });
    }

    // The track itself decides whether there is an overlap; the list of placed ranges is searched
    // only to find which earlier segment to name in the message.
    void check_overlap(const TrackRef& ref, const Timerange& range,
                       const std::vector<Placed>& placed, const std::string& path) {
        Track& track = doc_.tracks.at(ref.name);
        if (!track.overlaps_any(range.start, range.duration)) return;
        for (const Placed& p : placed) {
            // A range of zero length is also matched by an equal start, so that it can still be
            // traced to the segment it collides with.
            if (p.range.overlaps(range) ||
                (range.duration == 0 && p.range.start == range.start))
                r_.fail(path, "overlaps " + p.path + " " + p.range.str() + " (this segment " +
                                  range.str() + ")");
        }
        // Reached when the track reports an overlap that none of the listed ranges explains; the
        // message then has no path to give.
        r_.fail(path, "overlaps a segment placed earlier on the track " + range.str());
    }

    Timerange effect_range(const json& s, const std::string& at) {
        // This runs before place_effect() or place_filter() checks the object and its keys, so the
        // test for an object has to be made here before "target" is looked up.
        if (!s.is_object()) r_.fail(at, "must be an object, got " + type_of(s));
        return r_.range(r_.required(s, at, "target"), key_path(at, "target"));
    }

    void place_effect(const json& s, const std::string& at, const TrackRef& ref) {
        r_.object(s, at, recipe_keys("effect_segment"));
        auto table = r_.table_key(s, at);
        // The name may belong to either of two effect types, so the result is a variant. The visit
        // below picks the add_effect() overload for the type that was found.
        auto effect = r_.member<VideoSceneEffectType, VideoCharacterEffectType>(
            r_.required(s, at, "effect"), key_path(at, "effect"), "video effect", table);
        Timerange range = r_.range(r_.required(s, at, "target"), key_path(at, "target"));
        auto params = r_.params(s, at, effect);
        r_.call(at, [&] {
            std::visit([&](const auto& e) { doc_.add_effect(e, range, ref, params); }, effect);
        });
    }

    void place_filter(const json& s, const std::string& at, const TrackRef& ref) {
        r_.object(s, at, recipe_keys("filter_segment"));
        auto filter = std::get<0>(r_.member<FilterType>(r_.required(s, at, "filter"),
                                                         key_path(at, "filter"), "filter"));
        Timerange range = r_.range(r_.required(s, at, "target"), key_path(at, "target"));
        // The value used when the recipe gives no "intensity".
        double intensity = 100.0;
        r_.opt_number(s, at, "intensity", intensity);
        r_.call(at, [&] { doc_.add_filter(filter, range, ref, intensity); });
    }

    // The segment's place on the timeline ("target").
    Timerange target_range(const json& s, const std::string& at) {
        // A bad or absent target is noted and replaced by an empty range, so that the remaining
        // keys of the segment can still be read. The placeholder does not reach a segment, because
        // made() builds nothing once there is a problem.
        auto target = r_.soft([&] { return r_.range(r_.required(s, at, "target"), key_path(at, "target")); });
        return target.value_or(Timerange(0, 0));
    }

    // What audio and video segments share: the media file, where it plays
    // and which cut of it at which speed and volume. Given a source range and
    // a speed, the toolkit makes the target last source / speed: a target
    // duration given as well must say the same.
    template <class Options>
    std::pair<std::optional<fs::path>, Timerange> media_ranges(const json& s, const std::string& at,
                                                               Options& o) {
        // Empty when the file could not be read from the recipe. Callers dereference it only
        // inside the function they hand to made(), which does not run in that case.
        auto media = r_.soft([&] { return r_.file(r_.required(s, at, "media"), key_path(at, "media")); });
        Timerange target = target_range(s, at);
        if (const json* x = r_.find(s, "source"))
            o.source_timerange = r_.soft([&] { return r_.range(*x, key_path(at, "source")); });
        if (const json* x = r_.find(s, "speed")) {
            o.speed = r_.soft([&] { return r_.number(*x, key_path(at, "speed")); });
            // Such a speed is noted and then dropped, which also keeps the division below from
            // dividing by zero or giving a negative length.
            if (o.speed && *o.speed <= 0) {
                r_.note(key_path(at, "speed"), "must be more than 0, got " + x->dump());
                o.speed.reset();
            }
        }
        r_.opt_bounded(s, at, "volume", o.volume, 0, std::numeric_limits<double>::max());
        r_.opt_bool(s, at, "change_pitch", o.change_pitch);
        // The comparison needs all three values. A target duration of 0 leaves it out, which also
        // covers the placeholder from target_range().
        if (o.source_timerange && o.speed && target.duration > 0) {
            // A source range of 4 seconds at speed 2 lasts 2 seconds, so a target duration of 3
            // seconds is noted. The match is exact after rounding halves to even: 5 units at speed
            // 2 give 2.5, which becomes 2.
            const int64_t implied = round_half_even(static_cast<double>(o.source_timerange->duration) / *o.speed);
            if (implied != target.duration)
                r_.note(key_path(at, "target.duration"),
                        "is " + seconds_text(target.duration) + " but the source range of " +
                            seconds_text(o.source_timerange->duration) + " at speed " +
                            number_text(*o.speed) + " lasts " + seconds_text(implied) +
                            " (give two of source, speed and target duration, or values that agree)");
        }
        return {media, target};
    }

    // The segment `make` gives when the values read so far are right; null
    // (its problem noted) when they are not or the toolkit refuses it.
    template <class F>
    auto made(const std::string& at, F&& make) -> decltype(make()) {
        // This test must come first, because the functions passed in dereference optionals that
        // are empty when a value could not be read.
        if (r_.faulty()) return nullptr;
        // If the toolkit refuses the values, soft() gives an empty optional, which becomes a null
        // segment instead of ending the reading of this segment here.
        return r_.soft([&] { return r_.call(at, make); }).value_or(nullptr);
    }

    std::shared_ptr<BaseSegment> video_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("video_segment"));
        // Options are filled before the segment is made, because they go into its constructor;
        // attachments need the finished segment and follow afterwards.
        VideoSegmentOptions o;
        auto [media, target] = media_ranges(s, at, o);
        if (const json* x = r_.find(s, "clip"))
            o.clip_settings = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        auto segment = made(at, [&] {
            VideoMaterial material = material_of<VideoMaterial>(*media, key_path(at, "media"));
            return std::make_shared<VideoSegment>(material, target, o);
        });
        // Attachments in the order the recipe gives them.
        r_.values_only(!segment, [&] {
            for (const auto& [key, value] : s.items()) {
                std::string kat = key_path(at, key);
                // The init-captures are needed because C++17 does not let a lambda capture
                // structured bindings directly.
                r_.part([&, &key = key, &value = value] { video_attachment(segment.get(), key, value, kat); });
            }
        });
        // Has to stand before the return: add_segments() takes a null segment for an effect or
        // filter, so the code relies on settle() not coming back when a problem was noted.
        r_.settle();
        return segment;
    }

    // `seg` is null where the segment could not be made.
    void video_attachment(VideoSegment* seg, const std::string& key, const json& v,
                          const std::string& at) {
        // Handles one key of the segment. Keys without a branch, such as "media" or "target", pass
        // through silently because video_segment() has read them already.
        if (key == "keyframes") {
            r_.visual_keyframes(seg, v, at);
        } else if (key == "fade") {
            // The length is optional, so fade() can check the two values against the segment only
            // where there is one.
            auto [in, out] = fade(v, at, Reader::length_of(seg));
            r_.call(at, [&] { seg->add_fade(in, out); });
        } else if (key == "animations") {
            each(v, at, [&](const json& a, const std::string& aat) {
                r_.object(a, aat, recipe_keys("video_animation"));
                std::string kind = r_.text(r_.required(a, aat, "kind"), key_path(aat, "kind"));
                auto duration = r_.optional_time(a, aat, "duration");
                const json& name = r_.required(a, aat, "name");
                std::string nat = key_path(aat, "name");
                if (kind == "intro") {
                    auto m = std::get<0>(r_.member<IntroType>(name, nat, "intro animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                    r_.fits(m, duration, seg->duration(), aat);
                } else if (kind == "outro") {
                    auto m = std::get<0>(r_.member<OutroType>(name, nat, "outro animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                    r_.fits(m, duration, seg->duration(), aat);
                } else if (kind == "group") {
                    // Unlike an intro or outro, a group animation is not compared with the
                    // segment's length here.
                    auto m = std::get<0>(r_.member<GroupAnimationType>(name, nat, "group animation"));
                    r_.call(aat, [&] { seg->add_animation(m, duration); });
                } else {
                    bad_choice(kind, key_path(aat, "kind"), "animation kind", {"intro", "outro", "group"});
                }
            });
        } else if (key == "effects") {
            each(v, at, [&](const json& e, const std::string& eat) {
                r_.object(e, eat, recipe_keys("video_effect"));
                auto table = r_.table_key(e, eat);
                auto m = r_.member<VideoSceneEffectType, VideoCharacterEffectType>(
                    r_.required(e, eat, "name"), key_path(eat, "name"), "video effect", table);
                auto params = r_.params(e, eat, m);
                r_.call(eat, [&] { std::visit([&](const auto& x) { seg->add_effect(x, params); }, m); });
            });
        } else if (key == "filters") {
            each(v, at, [&](const json& f, const std::string& fat) {
                r_.object(f, fat, recipe_keys("filter"));
                auto m = std::get<0>(r_.member<FilterType>(r_.required(f, fat, "name"),
                                                            key_path(fat, "name"), "filter"));
                double intensity = 100.0;
                r_.opt_number(f, fat, "intensity", intensity);
                r_.call(fat, [&] { seg->add_filter(m, intensity); });
            });
        } else if (key == "mask") {
            r_.object(v, at, recipe_keys("mask"));
            auto m = std::get<0>(r_.member<MaskType>(r_.required(v, at, "name"), key_path(at, "name"), "mask"));
            MaskOptions o;
            r_.opt_number(v, at, "center_x", o.center_x);
            r_.opt_number(v, at, "center_y", o.center_y);
            r_.opt_number(v, at, "size", o.size);
            r_.opt_number(v, at, "rotation", o.rotation);
            r_.opt_number(v, at, "feather", o.feather);
            r_.opt_bool(v, at, "invert", o.invert);
            // Assigned only when the recipe has the key, so that otherwise the value MaskOptions
            // starts with is kept.
            if (const json* x = r_.find(v, "rect_width")) o.rect_width = r_.number(*x, key_path(at, "rect_width"));
            if (const json* x = r_.find(v, "round_corner")) o.round_corner = r_.number(*x, key_path(at, "round_corner"));
            r_.call(at, [&] { seg->add_mask(m, o); });
        } else if (key == "transition") {
            r_.object(v, at, recipe_keys("transition"));
            auto m = std::get<0>(r_.member<TransitionType>(r_.required(v, at, "name"), key_path(at, "name"), "transition"));
            auto duration = r_.optional_time(v, at, "duration");
            r_.call(at, [&] { seg->add_transition(m, duration); });
            // The following segment has not been read yet, so the facts are stored for
            // check_transitions(). Without a "duration" the transition's own default is stored, so
            // that the later check compares the same kind of value in both cases.
            transitions_[seg] = {at, duration ? tim(*duration) : m.value().default_duration,
                                  m.display_name()};
        } else if (key == "background") {
            r_.object(v, at, recipe_keys("background"));
            std::string fill = r_.text(r_.required(v, at, "fill"), key_path(at, "fill"));
            if (fill != "blur" && fill != "color") bad_choice(fill, key_path(at, "fill"), "fill", {"blur", "color"});
            // Blur and color are both passed on whichever fill is chosen, so each needs a value
            // even if the recipe leaves it out.
            double blur = 0.0625;
            r_.opt_number(v, at, "blur", blur);
            std::string color = "#00000000";
            if (const json* x = r_.find(v, "color")) color = r_.text(*x, key_path(at, "color"));
            r_.call(at, [&] { seg->add_background_filling(fill, blur, color); });
        } else if (key == "chroma") {
            r_.object(v, at, recipe_keys("chroma"));
            std::string color = r_.text(r_.required(v, at, "color"), key_path(at, "color"));
            ChromaOptions o;
            r_.opt_number(v, at, "intensity", o.intensity);
            r_.opt_number(v, at, "shadow", o.shadow);
            r_.opt_number(v, at, "edge_smooth", o.edge_smooth);
            r_.opt_number(v, at, "spill", o.spill);
            r_.call(at, [&] { seg->add_chroma(color, o); });
        } else if (key == "mix_modes") {
            each(v, at, [&](const json& m, const std::string& mat) {
                // The list holds plain names rather than objects, so there are no keys to check
                // and a problem is reported at the element itself.
                auto mode = std::get<0>(r_.member<MixModeType>(m, mat, "mix mode"));
                r_.call(mat, [&] { seg->set_mix_mode(mode); });
            });
        }
    }

    std::shared_ptr<BaseSegment> audio_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("audio_segment"));
        // Follows the same steps as video_segment(): shared ranges, construction through made(),
        // attachments, then settle() before the pointer is returned.
        AudioSegmentOptions o;
        auto [media, target] = media_ranges(s, at, o);
        auto segment = made(at, [&] {
            AudioMaterial material = material_of<AudioMaterial>(*media, key_path(at, "media"));
            return std::make_shared<AudioSegment>(material, target, o);
        });
        r_.values_only(!segment, [&] { audio_attachments(segment.get(), s, at); });
        r_.settle();
        return segment;
    }

    // `segment` is null where it could not be made.
    void audio_attachments(AudioSegment* segment, const json& s, const std::string& at) {
        // Goes through all keys of the segment and acts on those that are attachments; the rest
        // were read by media_ranges().
        for (const auto& [key, value] : s.items()) {
            std::string kat = key_path(at, key);
            r_.part([&, &key = key, &value = value] {
                if (key == "fade") {
                    auto [in, out] = fade(value, kat, Reader::length_of(segment));
                    r_.call(kat, [&] { segment->add_fade(in, out); });
                } else if (key == "effects") {
                    each(value, kat, [&](const json& e, const std::string& eat) {
                        r_.object(e, eat, recipe_keys("audio_effect"));
                        auto table = r_.table_key(e, eat);
                        auto m = r_.member<AudioSceneEffectType, ToneEffectType, SpeechToSongType>(
                            r_.required(e, eat, "name"), key_path(eat, "name"), "audio effect", table);
                        auto params = r_.params(e, eat, m);
                        r_.call(eat, [&] {
                            std::visit([&](const auto& x) { segment->add_effect(x, params); }, m);
                        });
                    });
                } else if (key == "keyframes") {
                    each(value, kat, [&](const json& k, const std::string& kkat) {
                        r_.object(k, kkat, recipe_keys("audio_keyframe"));
                        // The property may be left out; if it is given, "volume" is the one
                        // accepted value, as add_keyframe() below takes just a time and a value.
                        if (const json* p = r_.find(k, "property")) {
                            std::string name = r_.text(*p, key_path(kkat, "property"));
                            if (name != "volume")
                                r_.fail(key_path(kkat, "property"),
                                        "audio segments have only \"volume\" keyframes");
                        }
                        int64_t t = r_.keyframe_time(k, kkat, Reader::length_of(segment));
                        // This number hides the outer JSON value of the same name for the rest of
                        // the lambda.
                        double value = r_.number(r_.required(k, kkat, "value"), key_path(kkat, "value"));
                        r_.call(kkat, [&] { segment->add_keyframe(t, value); });
                    });
                }
            });
        }
    }

    std::shared_ptr<BaseSegment> text_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("text_segment"));
        // Kept as an optional so that a missing text does not stop the other keys from being read;
        // it is dereferenced only inside made().
        auto content = r_.soft([&] { return r_.text(r_.required(s, at, "text"), key_path(at, "text")); });
        Timerange target = target_range(s, at);
        TextSegmentOptions o;
        // Font and style replace the defaults in the options only if they were read without a
        // problem.
        if (const json* x = r_.find(s, "font"))
            if (auto f = r_.soft([&] { return r_.member<FontType>(*x, key_path(at, "font"), "font"); }))
                o.font = std::get<0>(*f);
        if (const json* x = r_.find(s, "style"))
            if (auto v = r_.soft([&] { return r_.style(*x, key_path(at, "style")); })) o.style = *v;
        if (const json* x = r_.find(s, "clip"))
            o.clip_settings = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        if (const json* x = r_.find(s, "border"))
            o.border = r_.soft([&] { return r_.border(*x, key_path(at, "border")); });
        if (const json* x = r_.find(s, "background"))
            o.background = r_.soft([&] { return r_.background(*x, key_path(at, "background")); });
        if (const json* x = r_.find(s, "shadow"))
            o.shadow = r_.soft([&] { return r_.shadow(*x, key_path(at, "shadow")); });
        auto segment = made(at, [&] { return std::make_shared<TextSegment>(*content, target, o); });
        r_.values_only(!segment, [&] { text_attachments(segment.get(), s, at); });
        r_.settle();
        return segment;
    }

    // `segment` is null where it could not be made.
    void text_attachments(TextSegment* segment, const json& s, const std::string& at) {
        for (const auto& [key, value] : s.items()) {
            std::string kat = key_path(at, key);
            r_.part([&, &key = key, &value = value] {
                if (key == "animations") {
                    each(value, kat, [&](const json& a, const std::string& aat) {
                        r_.object(a, aat, recipe_keys("text_animation"));
                        std::string kind = r_.text(r_.required(a, aat, "kind"), key_path(aat, "kind"));
                        auto duration = r_.optional_time(a, aat, "duration");
                        const json& name = r_.required(a, aat, "name");
                        std::string nat = key_path(aat, "name");
                        if (kind == "intro") {
                            auto m = std::get<0>(r_.member<TextIntro>(name, nat, "text intro"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                            r_.fits(m, duration, segment->duration(), aat);
                        } else if (kind == "outro") {
                            auto m = std::get<0>(r_.member<TextOutro>(name, nat, "text outro"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                            r_.fits(m, duration, segment->duration(), aat);
                        } else if (kind == "loop") {
                            // A loop animation gets no check against the segment's length, in
                            // contrast to the intro and outro above.
                            auto m = std::get<0>(r_.member<TextLoopAnim>(name, nat, "text loop animation"));
                            r_.call(aat, [&] { segment->add_animation(m, duration); });
                        } else {
                            bad_choice(kind, key_path(aat, "kind"), "text animation kind", {"intro", "outro", "loop"});
                        }
                    });
                } else if (key == "keyframes") {
                    r_.visual_keyframes(segment, value, kat);
                } else if (key == "bubble") {
                    r_.object(value, kat, recipe_keys("bubble"));
                    std::string effect_id = r_.text(r_.required(value, kat, "effect_id"), key_path(kat, "effect_id"));
                    std::string resource_id = r_.text(r_.required(value, kat, "resource_id"), key_path(kat, "resource_id"));
                    r_.call(kat, [&] { segment->add_bubble(effect_id, resource_id); });
                } else if (key == "flower_effect") {
                    // The value is the effect's id as a plain string, not an object like "bubble",
                    // so it is read at the key's own path.
                    std::string effect_id = r_.text(value, kat);
                    r_.call(kat, [&] { segment->add_effect(effect_id); });
                }
            });
        }
    }

    std::shared_ptr<BaseSegment> sticker_segment(const json& s, const std::string& at) {
        r_.object(s, at, recipe_keys("sticker_segment"));
        auto resource_id = r_.soft([&] {
            return r_.text(r_.required(s, at, "resource_id"), key_path(at, "resource_id"));
        });
        Timerange target = target_range(s, at);
        std::optional<ClipSettings> clip;
        if (const json* x = r_.find(s, "clip")) clip = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); });
        auto segment = made(at, [&] { return std::make_shared<StickerSegment>(*resource_id, target, clip); });
        // Keyframes are the one attachment a sticker takes, so the key is looked up directly
        // instead of going through all keys.
        if (const json* x = r_.find(s, "keyframes"))
            r_.values_only(!segment, [&] {
                r_.part([&] { r_.visual_keyframes(segment.get(), *x, key_path(at, "keyframes")); });
            });
        r_.settle();
        return segment;
    }

    void add_subtitles(const json& v, const std::string& at) {
        r_.object(v, at, recipe_keys("subtitles"));
        // The file and the track name are read softly so that problems in both, and in the style
        // or clip, can be reported together.
        auto srt = r_.soft([&] { return r_.file(r_.required(v, at, "srt"), key_path(at, "srt")); });
        auto track = r_.soft([&] { return r_.text(r_.required(v, at, "track"), key_path(at, "track")); });
        if (track && track->empty()) r_.note(key_path(at, "track"), "must not be empty");
        ImportSrtOptions o;
        int64_t offset = 0;
        if (const json* x = r_.find(v, "offset"))
            offset = r_.soft([&] { return r_.time(*x, key_path(at, "offset")); }).value_or(0);
        o.time_offset = offset;
        if (const json* x = r_.find(v, "style"))
            if (auto st = r_.soft([&] { return r_.style(*x, key_path(at, "style")); }))
                o.text_style = std::make_shared<const TextStyle>(*st);
        if (const json* x = r_.find(v, "clip"))
            if (auto c = r_.soft([&] { return r_.clip(*x, key_path(at, "clip")); })) o.clip_settings = *c;
        // From here on srt and track are dereferenced, so the code relies on settle() leaving when
        // either could not be read.
        r_.settle();
        // A track that does not exist yet is accepted; only an existing track of another type is
        // refused, before the import touches it.
        if (auto existing = doc_.tracks.find(*track); existing && existing->track_type != TrackType::text)
            r_.fail(key_path(at, "track"), "the track " + in_quotes(*track) + " is not a text track");
        // Marks where the imported cues begin, so that segments already on the track are neither
        // checked nor counted. For a new track this is 0.
        const size_t before = doc_.tracks.find(*track) ? doc_.tracks.at(*track).segments().size() : 0;
        r_.call(at, [&] { doc_.import_srt(*srt, *track, o); });
        // A negative offset must not move a cue before the timeline's start.
        const auto& cues = doc_.tracks.at(*track).segments();
        // With an offset of -3 seconds, a cue at 2 seconds lands at -1 and is reported. If the
        // track held 4 segments before and the cue has index 5, it is named cue 2, and taking the
        // offset away again gives back its original 2 seconds. The numbering assumes that imported
        // cues come after the earlier segments in the list.
        for (size_t i = before; i < cues.size(); ++i) {
            if (cues[i]->start() >= 0) continue;
            r_.fail(key_path(at, "offset"),
                    "moves cue " + std::to_string(i - before + 1) + " (at " +
                        seconds_text(cues[i]->start() - offset) + ") to " +
                        seconds_text(cues[i]->start()) + ", before the timeline's start");
        }
    }

    std::pair<TimeArg, TimeArg> fade(const json& v, const std::string& at, std::optional<int64_t> segment) {
        r_.object(v, at, recipe_keys("fade"));
        // A side that is left out, or for which length() gives nothing, counts as no fade.
        int64_t in = 0, out = 0;
        if (const json* x = r_.find(v, "in")) in = r_.length(*x, key_path(at, "in"), false).value_or(0);
        if (const json* x = r_.find(v, "out")) out = r_.length(*x, key_path(at, "out"), false).value_or(0);
        // The two fades may fill the segment exactly: 1 second in and 2 seconds out fit into 3
        // seconds, but not into 2.5. Without a segment there is no length to compare, and just the
        // values are read.
        if (segment)
            r_.check(in + out <= *segment, at,
                     "fades of " + seconds_text(in) + " in and " + seconds_text(out) +
                         " out do not fit into the segment of " + seconds_text(*segment));
        return {in, out};
    }

    template <class F>
    void each(const json& v, const std::string& at, F&& f) {
        // The list check comes first because the loop indexes the value; after that each element
        // is a part of its own, so a bad one does not hide problems in those behind it.
        r_.list(v, at);
        for (size_t i = 0; i < v.size(); ++i) {
            std::string iat = index_path(at, i);
            r_.part([&] { f(v[i], iat); });
        }
    }

    [[noreturn]] void bad_choice(const std::string& got, const std::string& at, const std::string& what,
                                 const std::vector<std::string>& choices) {
        // Does not return, so callers can use it as the last branch without setting a value
        // afterwards.
        auto near = closest_names(got, choices, 1);
        r_.fail(at, "no " + what + " " + in_quotes(got) +
                        (near.empty() ? " (one of: " + joined(choices) + ")"
                                      : " (did you mean " + in_quotes(near[0]) + "?)"));
    }

    // One material per file: segments of the same file share it, as a C++
    // caller holding one material would.
    template <class M>
    M material_of(const fs::path& path, const std::string& at) {
        // The map is chosen by its type, so a further kind of material needs its own map in
        // materials_ or this will not compile. Video and audio stay apart even for the same path.
        auto& cache = std::get<std::map<fs::path, M>>(materials_);
        auto it = cache.find(path);
        if (it != cache.end()) return it->second;
        // Stored only once construction has succeeded; a file that fails is tried again, and
        // reported at its own path, for each segment that names it.
        M m = r_.call(at, [&] { return M(path_to_utf8(path)); });
        cache.emplace(path, m);
        return m;
    }

    // A transition read, by the segment that carries it.
    struct TransitionAt {
        // Path of the "transition" key, so that a problem found later still points to where the
        // recipe gives it.
        std::string path;
        int64_t duration;
        std::string name;
    };

    // A transition passes from its segment into the next one on the track,
    // which must start where its segment ends; it lasts no longer than
    // either of the two.
    void check_transitions(std::vector<std::pair<BaseSegment*, Timerange>> segments) {
        // Neighbours are meant in time, not in the recipe's order, so the list is sorted by start.
        // It is passed by value, which leaves the caller's list as it was.
        std::sort(segments.begin(), segments.end(),
                  [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
        for (size_t i = 0; i < segments.size(); ++i) {
            // The pointer is compared but not followed. Most segments need carry no transition,
            // and those without one are passed over.
            auto it = transitions_.find(segments[i].first);
            if (it == transitions_.end()) continue;
            const TransitionAt& t = it->second;
            const Timerange& here = segments[i].second;
            const std::string name = "the transition " + in_quotes(t.name);
            // This test also guards the access to the next element below.
            if (i + 1 == segments.size()) {
                // Problems are noted rather than failed here, so that one wrong transition does
                // not keep the others on the track from being checked.
                r_.note(t.path, name + " follows the last segment of its track: nothing to pass into");
                continue;
            }
            const Timerange& next = segments[i + 1].second;
            // The ends must meet exactly: if this segment ends at 3 seconds and the next starts at
            // 4, it is a gap. If they meet and last 3 seconds and 1 second, a transition of 1
            // second is accepted and one of 1.5 is noted.
            if (next.start != here.end())
                r_.note(t.path, name + " leads into a gap: the next segment starts at " +
                                    seconds_text(next.start) + ", this one ends at " + seconds_text(here.end()));
            else if (t.duration > std::min(here.duration, next.duration))
                r_.note(t.path, name + " lasts " + seconds_text(t.duration) +
                                    ", longer than a segment it joins (" + seconds_text(here.duration) +
                                    " and " + seconds_text(next.duration) + ")");
        }
    }

    Reader& r_;
    ScriptFile& doc_;
    // Filled by video_attachment() and read by check_transitions(); the key is the address of the
    // segment.
    std::map<const BaseSegment*, TransitionAt> transitions_;
    // Lives as long as the builder, so materials are shared between tracks as well as within one.
    std::tuple<std::map<fs::path, VideoMaterial>, std::map<fs::path, AudioMaterial>> materials_;
};

}  // namespace

// A new builder is made for each call, so no materials or transitions carry over from one recipe
// to the next. Results go into the document and problems into the reader, which is why nothing is
// returned.
void build_recipe_tracks(Reader& reader, ScriptFile& doc, const json& recipe) {
    Builder builder(reader, doc);
    builder.build(recipe);
}

}  // namespace kestrum::cli::recipe_detail
