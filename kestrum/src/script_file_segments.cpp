// Segment placement of the draft document: finding the target track, placing,
// raising the duration and registering every record a segment refers to;
// the effect and filter shortcuts; SubRip subtitle import.
#include <algorithm>
#include <cctype>

#include "kestrum/animation.hpp"
#include "kestrum/audio_segment.hpp"
#include "kestrum/effect_segment.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/local_materials.hpp"
#include "kestrum/script_file.hpp"
#include "kestrum/text_segment.hpp"
#include "kestrum/video_segment.hpp"

namespace kestrum {

namespace {

using json = nlohmann::ordered_json;

// A shared pointer to a member of a segment that keeps the segment alive, so
// the registry sees later changes to it.
template <class Member, class Owner>
std::shared_ptr<Member> member_of(const std::shared_ptr<Owner>& owner, Member& member) {
    // The aliasing constructor shares the owner's reference count but points at the member.
    // Nothing is copied, and when the last pointer goes it is the whole owner that is destroyed.
    return std::shared_ptr<Member>(owner, &member);
}

// Wraps a text bubble or flower-text effect, whether the segment holds it by
// shared pointer or by value, for the filter list.
template <class T>
ExportedRecord exported(const std::shared_ptr<T>& record) {
    return ExportedRecord::of(record);
}
template <class T>
ExportedRecord exported(const std::optional<T>& record) {
    // A record held by value is copied into a shared object of its own, so later changes to the
    // segment's record do not reach the list. The optional is dereferenced unchecked and must hold
    // a value; register_segment() tests that first.
    return ExportedRecord::of(std::make_shared<T>(*record));
}

}  // namespace

// ---------------------------------------------------------------------------
// Materials

void ScriptFile::throw_wrong_material(const std::string& class_name) {
    throw TypeError("错误的素材类型: '" + class_name + "'");
}

ScriptFile& ScriptFile::add_material(std::shared_ptr<const VideoMaterial> material) {
    // The pointer is dereferenced before it is stored, so it must not be null. A material the
    // registry already contains is skipped, which lets several segments use one material without
    // repeating its entry.
    if (!materials.contains(*material)) materials.videos.push_back(std::move(material));
    return *this;
}

ScriptFile& ScriptFile::add_material(std::shared_ptr<const AudioMaterial> material) {
    if (!materials.contains(*material)) materials.audios.push_back(std::move(material));
    return *this;
}

ScriptFile& ScriptFile::add_material(const VideoMaterial& material) {
    // Testing here avoids copying a material that is already registered. A new one is copied to
    // the heap, so the caller's object need not outlive the call.
    if (materials.contains(material)) return *this;
    return add_material(std::make_shared<const VideoMaterial>(material));
}

ScriptFile& ScriptFile::add_material(const AudioMaterial& material) {
    if (materials.contains(material)) return *this;
    return add_material(std::make_shared<const AudioMaterial>(material));
}

// ---------------------------------------------------------------------------
// Finding the target track

Track& ScriptFile::_get_track(const SegmentClass& segment_type, const TrackArg& track) const {
    // The target is chosen by handle, then by name, and otherwise by the segment class. The class
    // is not compared in the first two cases; it matters here just for the search without a name.
    if (auto* handle = std::get_if<TrackRef>(&track)) return _resolve_track_ref(*handle);
    if (auto* name = std::get_if<std::string>(&track)) {
        auto found = tracks.find(*name);
        if (!found) throw NameError("不存在名为 '" + *name + "' 的轨道");
        return *found;
    }
    Track* match = nullptr;
    int count = 0;
    for (const auto& candidate : tracks) {
        // Classes are compared by address, so a track matches when it returns the very description
        // object that was passed in, not merely one with equal contents.
        if (candidate->accept_segment_type() == &segment_type) {
            match = candidate.get();
            ++count;
        }
    }
    if (count == 0) {
        throw NameError("不存在接受 '" + std::string(segment_type.name) + "' 的轨道");
    }
    // The search is meant for documents with one suitable track. With two text tracks and no name
    // given, a text segment is refused here rather than put on whichever track came last.
    if (count > 1) {
        throw NameError("存在多个接受 '" + std::string(segment_type.name) +
                        "' 的轨道, 请指定轨道名称");
    }
    return *match;
}

namespace {

// The class description matching the segment's own class exactly, or a
// description named after its class that no track accepts.
const SegmentClass& exact_class_of(const BaseSegment& segment) {
    for (const SegmentClass* c :
         {&video_segment_class(), &audio_segment_class(), &effect_segment_class(),
          &filter_segment_class(), &sticker_segment_class(), &text_segment_class()}) {
        // The test is for the exact class, so a segment of a derived class does not pass as its
        // base class and falls through to the description built below.
        if (c->is_exactly(segment)) return *c;
    }
    // Another class (derived from one of the above, or unrelated): no track
    // accepts exactly it.
    thread_local std::string name;
    // A reference to this object is returned, so it has to outlive the call; being thread_local,
    // it is not shared between threads. It stays valid as it is until the next such call on the
    // same thread overwrites it.
    thread_local SegmentClass other{};
    // The string is set before the description is built from it, and it is thread_local as well so
    // that the name lives as long as the description.
    name = class_name_of(segment);
    other = SegmentClass{name, nullptr, nullptr};
    return other;
}

}  // namespace

// ---------------------------------------------------------------------------
// Placing

ScriptFile& ScriptFile::add_segment(std::shared_ptr<BaseSegment> segment, const TrackArg& track) {
    if (!segment) throw TypeError("add_segment needs a segment");
    // The track is found and the segment placed before the duration and the registry are touched.
    // If either step throws, no material of a segment without a place has been registered.
    Track& target = _get_track(exact_class_of(*segment), track);
    target.add_segment(segment);
    raise_duration(segment->end());
    register_segment(segment);
    return *this;
}

// Tries the segment classes one after another and returns after the first that matches. Records
// that several segments may share are tested with contains() first, so a fade already registered
// is not listed twice; speeds, mix modes, masks and canvases are appended without that test.
void ScriptFile::register_segment(const std::shared_ptr<BaseSegment>& segment) {
    if (auto video = std::dynamic_pointer_cast<VideoSegment>(segment)) {
        if (video->animations_instance && !materials.contains(*video->animations_instance)) {
            materials.animations.push_back(video->animations_instance);
        }
        if (video->fade && !materials.contains(*video->fade)) {
            materials.audio_fades.push_back(video->fade);
        }
        for (const auto& effect : video->effects) {
            if (!materials.contains(*effect)) materials.video_effects.push_back(effect);
        }
        for (const auto& filter : video->filters) {
            if (!materials.contains(*filter)) materials.filters.emplace_back(filter);
        }
        for (const auto& mode : video->mix_modes) materials.mix_modes.push_back(mode);
        // The mask is exported to JSON at this moment, so later changes to it are not seen, unlike
        // the records that are stored as shared pointers.
        if (video->mask) materials.masks.push_back(video->mask->export_json());
        if (video->transition && !materials.contains(*video->transition)) {
            materials.transitions.push_back(video->transition);
        }
        if (video->background_filling) materials.canvases.push_back(video->background_filling);
        if (video->chroma && !materials.contains(*video->chroma)) {
            materials.chromas.push_back(video->chroma);
        }
        materials.speeds.push_back(video->speed);
        // The registry gets a pointer into the segment itself. That keeps the segment alive for as
        // long as the material stays registered.
        add_material(
            std::shared_ptr<const VideoMaterial>(member_of(video, video->material_instance)));
        return;
    }
    if (auto sticker = std::dynamic_pointer_cast<StickerSegment>(segment)) {
        // The sticker's entry is produced once, when the segment is placed, and needs no
        // contains() test because it is made for this segment.
        materials.stickers.push_back(sticker->export_material());
        return;
    }
    if (auto audio = std::dynamic_pointer_cast<AudioSegment>(segment)) {
        if (audio->fade && !materials.contains(*audio->fade)) {
            materials.audio_fades.push_back(audio->fade);
        }
        for (const auto& effect : audio->effects) {
            if (!materials.contains(*effect)) materials.audio_effects.push_back(effect);
        }
        materials.speeds.push_back(audio->speed);
        add_material(
            std::shared_ptr<const AudioMaterial>(member_of(audio, audio->material_instance)));
        return;
    }
    if (auto text = std::dynamic_pointer_cast<TextSegment>(segment)) {
        if (text->animations_instance && !materials.contains(*text->animations_instance)) {
            materials.animations.push_back(text->animations_instance);
        }
        // The overloads of exported() let this line work whether the bubble is a shared pointer or
        // an optional value. Bubbles and flower-text effects go into the same list as the video
        // filters.
        if (text->bubble) materials.filters.emplace_back(exported(text->bubble));
        if (text->effect) materials.filters.emplace_back(exported(text->effect));
        materials.texts.push_back(text->export_material());
        return;
    }
    // Effect and filter segments (and any other class) register nothing here:
    // add_effect and add_filter place those with their records.
}

// The common end of both add_effect() overloads, which have already found the track. It follows
// the order of add_segment(): place, raise the duration, then register the effect unless it is
// already known.
ScriptFile& ScriptFile::_place_effect(Track& target, std::shared_ptr<EffectSegment> segment) {
    target.add_segment(segment);
    raise_duration(segment->target_timerange.end());
    if (!materials.contains(*segment->effect_inst)) {
        materials.video_effects.push_back(segment->effect_inst);
    }
    return *this;
}

ScriptFile& ScriptFile::add_effect(const VideoSceneEffectType& effect, const Timerange& t_range,
                                   const TrackArg& track_name,
                                   const std::optional<ParamValues>& params) {
    // The track is looked up before the segment is made, so a missing or ambiguous track is
    // reported first and nothing has to be undone.
    Track& target = _get_track(effect_segment_class(), track_name);
    return _place_effect(target, std::make_shared<EffectSegment>(effect, t_range, params));
}

ScriptFile& ScriptFile::add_effect(const VideoCharacterEffectType& effect, const Timerange& t_range,
                                   const TrackArg& track_name,
                                   const std::optional<ParamValues>& params) {
    Track& target = _get_track(effect_segment_class(), track_name);
    return _place_effect(target, std::make_shared<EffectSegment>(effect, t_range, params));
}

ScriptFile& ScriptFile::add_filter(const FilterType& filter_meta, const Timerange& t_range,
                                   const TrackArg& track_name, double intensity) {
    Track& target = _get_track(filter_segment_class(), track_name);
    // The caller gives the intensity in percent and the segment takes a fraction: 80 becomes 0.8.
    // No range check is made here.
    auto segment = std::make_shared<FilterSegment>(filter_meta, t_range, intensity / 100.0);
    target.add_segment(segment);
    raise_duration(t_range.end());
    materials.filters.emplace_back(segment->material);
    return *this;
}

// ---------------------------------------------------------------------------
// SubRip

namespace {

// Length of the white-space character (Unicode's White_Space property) that
// starts `s`, or 0. Subtitle files from editors on Chinese systems pad with
// U+3000 (ideographic space) and U+00A0 as often as with ASCII blanks.
size_t leading_space(std::string_view s) {
    if (s.empty()) return 0;
    // Bytes past the end read as 0, which matches none of the patterns below, so a sequence cut
    // off at the end of `s` is not taken for white space.
    auto b = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = b(0);
    // The range from '\t' to '\r' is 0x09 to 0x0D: tab, line feed, vertical tab, form feed and
    // carriage return.
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
    if (c == 0xE2) {
        if (b(1) == 0x80) {
            unsigned d = b(2);
            // U+2000-U+200A, U+2028, U+2029, U+202F
            return (d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF ? 3 : 0;
        }
        return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;  // U+205F
    }
    if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
    return 0;
}

// Length of the white-space character that ends `s`, or 0.
size_t trailing_space(std::string_view s) {
    // Tries the last one, two and three bytes, three being the longest sequence leading_space()
    // knows. For E3 80 80 the first two tries start at a continuation byte and give 0, and the
    // third gives 3. A letter stored as C3 A0 matches in no try and stays whole.
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
        // Only a sequence that starts at a lead byte counts.
        if (leading_space(s.substr(s.size() - n)) == n) return n;
    }
    return 0;
}

// `s` without surrounding white space, Unicode's included.
std::string_view trim(std::string_view s) {
    while (size_t n = leading_space(s)) s.remove_prefix(n);
    while (size_t n = trailing_space(s)) s.remove_suffix(n);
    // The result is a view into the caller's buffer, which has to live longer than the view.
    return s;
}

}  // namespace

// Reads the text as a cycle of number line, time line and text lines, ended by a blank line. Cues
// are handed out as soon as they are complete, so when a later line is malformed the cues before
// it have already reached `on_cue`.
void read_srt(std::string_view text, int64_t time_offset,
              const std::function<void(SrtCue&&)>& on_cue) {
    // The byte order mark is not white space to trim(), so left in place it would make the first
    // number line fail the digit test.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    enum class State { number, time, text } state = State::number;
    std::string cue_text;
    Timerange range;
    size_t line_no = 0;
    size_t at = 0;
    while (at < text.size()) {
        // Lines may end in LF, CR or CR LF. The pair has to count as one break, since otherwise an
        // empty line would appear after every line and end the cue too early.
        size_t stop = text.find_first_of("\r\n", at);
        std::string_view raw =
            text.substr(at, stop == std::string_view::npos ? text.size() - at : stop - at);
        if (stop == std::string_view::npos) {
            at = text.size();
        } else {
            at = stop + 1;
            if (text[stop] == '\r' && at < text.size() && text[at] == '\n') ++at;
        }
        // Counts from 1 and includes blank lines, so the number in an error matches what a text
        // editor shows.
        ++line_no;
        std::string_view line = trim(raw);
        switch (state) {
            case State::number: {
                // Extra blank lines between cues are skipped. The number itself is checked for
                // digits but not used, so gaps and repeated numbers do no harm.
                if (line.empty()) break;
                bool digits = std::all_of(line.begin(), line.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
                if (!digits) {
                    throw ValueError("Expected a number at line " + std::to_string(line_no) +
                                     ", got '" + std::string(line) + "'");
                }
                state = State::time;
                break;
            }
            case State::time: {
                // Exactly one arrow is accepted. In "00:00:01,000 --> 00:00:02,500" it is found at
                // 12, and the end time starts five characters further on, at 17.
                size_t arrow = line.find(" --> ");
                if (arrow == std::string_view::npos ||
                    line.find(" --> ", arrow + 1) != std::string_view::npos) {
                    throw ValueError(
                        "Expected a time line 'HH:MM:SS,mmm --> HH:MM:SS,mmm' at line " +
                        std::to_string(line_no) + ", got '" + std::string(line) + "'");
                }
                int64_t start = srt_tstamp(line.substr(0, arrow));
                int64_t end = srt_tstamp(line.substr(arrow + 5));
                // A cue whose end equals its start passes and gets length 0.
                if (end < start) {
                    throw ValueError("Cue ends before it starts at line " +
                                     std::to_string(line_no) + ": '" + std::string(line) + "'");
                }
                // The cue's start with the offset, and its end, must both stay
                // within 64 bits: an overflow would place the cue elsewhere
                // with a wrong length.
                int64_t placed = 0;
                int64_t length = 0;
                int64_t placed_end = 0;
                // These builtins return true on overflow and otherwise store the result. A cue
                // from 1,000,000 to 2,500,000 with an offset of 2,000,000 is placed at 3,000,000
                // with length 1,500,000 and ends at 4,500,000.
                if (__builtin_add_overflow(start, time_offset, &placed) ||
                    __builtin_sub_overflow(end, start, &length) ||
                    __builtin_add_overflow(placed, length, &placed_end)) {
                    throw ValueError("Time line at line " + std::to_string(line_no) +
                                     " is out of the 64-bit microsecond range: '" +
                                     std::string(line) + "'");
                }
                range = Timerange(placed, length);
                state = State::text;
                break;
            }
            case State::text: {
                // The line is already trimmed, so one that holds nothing but blanks also ends the
                // cue. The newline added after each text line keeps the inner breaks, and trim()
                // removes the last one.
                if (!line.empty()) {
                    cue_text.append(line);
                    cue_text.push_back('\n');
                } else {
                    on_cue(SrtCue{std::string(trim(cue_text)), range});
                    cue_text.clear();
                    state = State::number;
                }
                break;
            }
        }
    }
    // Delivers the last cue when the file ends without a blank line after its text.
    if (!cue_text.empty()) on_cue(SrtCue{std::string(trim(cue_text)), range});
}

ScriptFile& ScriptFile::import_srt(const std::filesystem::path& srt_path,
                                   const std::string& track_name, const ImportSrtOptions& options) {
    if (!options.style_reference && !options.clip_settings) {
        throw ValueError("未提供样式参考时请提供`clip_settings`参数");
    }
    // The offset is converted before a track is created, so an offset that cannot be converted
    // leaves the document unchanged.
    const int64_t offset = tim(options.time_offset);
    if (!tracks.contains(track_name)) {
        std::vector<BaseTrack*> all = _list_all_tracks_in_order();
        std::optional<int64_t> highest;
        // Walks down from the top track to the first video or text track, and the new track goes
        // directly above it. For video, audio, text, effect the match is index 2, so the subtitles
        // are inserted at 3, below the effect track. Without a match the track is appended.
        for (int64_t i = static_cast<int64_t>(all.size()) - 1; i >= 0; --i) {
            TrackType kind = all[static_cast<size_t>(i)]->track_type;
            if (kind == TrackType::video || kind == TrackType::text) {
                highest = i;
                break;
            }
        }
        TrackSpec spec{TrackType::text, track_name, false};
        if (highest) {
            insert_track(spec, InsertPosition{.at_index = *highest + 1});
        } else {
            append_track(spec);
        }
    }
    std::string text = read_file_bytes(srt_path);
    // This style applies just to segments built without a style reference; with a reference the
    // look comes from the copied segment.
    TextStyle style;
    if (options.text_style) {
        style = *options.text_style;
    } else {
        style.size = 5;
        style.align = 1;
        style.auto_wrapping = true;
    }
    read_srt(text, offset, [&](SrtCue&& cue) {
        std::shared_ptr<TextSegment> segment;
        if (options.style_reference) {
            segment = std::make_shared<TextSegment>(
                TextSegment::create_from_template(cue.text, cue.range, *options.style_reference));
            // Clip settings given by the caller win over those copied from the reference; without
            // them the reference's own settings stay.
            if (options.clip_settings) segment->clip_settings = *options.clip_settings;
        } else {
            segment = std::make_shared<TextSegment>(
                cue.text, cue.range,
                TextSegmentOptions{.style = style, .clip_settings = options.clip_settings});
        }
        // Going through add_segment() for each cue also raises the duration and registers the text
        // material.
        add_segment(segment, track_name);
    });
    return *this;
}

}  // namespace kestrum
