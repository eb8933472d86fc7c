// Track ordering and insertion of the draft document: one stack of own and
// template tracks, numbered 0 (bottom) to n - 1.
#include <algorithm>

#include "kestrum/exceptions.hpp"
#include "kestrum/script_file.hpp"

namespace kestrum {

// Keeps tracks from two collections, imported_tracks and tracks, in a single stacking order. An
// insertion turns an InsertPosition into an index in the merged list, creates the track, moves it
// to that slot and renumbers the whole stack. An append takes the order above the highest one and
// renumbers nothing, so existing gaps stay. Callers get TrackRef values stamped with
// handle_owner_, and the stamp is checked when a ref comes back as an anchor.
int64_t ScriptFile::_next_track_order() const {
    // Starting from 0 covers an empty stack; orders 0, 2 and 5 give 6, since gaps are not filled.
    int64_t next = 0;
    for (const auto& track : imported_tracks) next = std::max(next, track->track_order + 1);
    for (const auto& track : tracks) next = std::max(next, track->track_order + 1);
    return next;
}

std::vector<BaseTrack*> ScriptFile::_list_all_tracks_in_order() const {
    std::vector<BaseTrack*> all;
    all.reserve(imported_tracks.size() + tracks.size());
    for (const auto& track : imported_tracks) all.push_back(track.get());
    for (const auto& track : tracks) all.push_back(track.get());
    // On equal orders the stable sort leaves imported tracks below own ones, because they were
    // pushed first.
    std::stable_sort(all.begin(), all.end(), [](const BaseTrack* a, const BaseTrack* b) {
        return a->track_order < b->track_order;
    });
    return all;
}

// Positions in list become the new orders, so list must hold the tracks of both collections; one
// left out would keep its old number and could collide.
void ScriptFile::_reindex_track_orders(const std::vector<BaseTrack*>& list) {
    for (size_t i = 0; i < list.size(); ++i) list[i]->track_order = static_cast<int64_t>(i);
    std::stable_sort(imported_tracks.begin(), imported_tracks.end(),
                     [](const auto& a, const auto& b) { return a->track_order < b->track_order; });
    std::vector<std::shared_ptr<Track>> own(tracks.begin(), tracks.end());
    std::stable_sort(own.begin(), own.end(),
                     [](const auto& a, const auto& b) { return a->track_order < b->track_order; });
    tracks.reorder(std::move(own));
}

std::shared_ptr<Track> ScriptFile::_create_internal_track(TrackType kind,
                                                          const std::optional<std::string>& name,
                                                          bool mute, int64_t track_order) {
    std::string track_name;
    if (!name) {
        for (const auto& track : tracks) {
            if (track->track_type == kind) {
                throw NameError("'" + track_type_repr(kind) +
                                "' 类型的轨道已存在, 请为新轨道指定名称以避免混淆");
            }
        }
        track_name = std::string(track_type_name(kind));
    } else {
        track_name = *name;
    }
    // This also covers the default name, which a track of another type may already bear.
    if (tracks.contains(track_name)) {
        throw NameError("名为 '" + track_name + "' 的轨道已存在");
    }
    auto track = std::make_shared<Track>(kind, track_name, track_order, mute);
    tracks.add(track);
    return track;
}

TrackRef ScriptFile::_track_to_ref(const Track& track) const {
    return TrackRef(track.track_id, track.track_type, track.name, handle_owner_);
}

// The lookup goes by id, so a ref still resolves after renumbering has changed orders and
// positions.
Track& ScriptFile::_resolve_track_ref(const TrackRef& handle) const {
    if (handle.owner != handle_owner_) {
        throw ValueError("轨道引用 '" + handle.track_id + "' 不属于当前 ScriptFile");
    }
    for (const auto& track : tracks) {
        if (track->track_id == handle.track_id) return *track;
    }
    throw NameError("不存在 id 为 '" + handle.track_id + "' 的轨道引用");
}

int64_t ScriptFile::_resolve_insert_index(const InsertPosition& position) const {
    int given = (position.under_track ? 1 : 0) + (position.over_track ? 1 : 0) +
                (position.at_index ? 1 : 0);
    if (given != 1) {
        throw ValueError("必须且只能指定 `under_track`、`over_track` 或 `at_index` 之一");
    }
    std::vector<BaseTrack*> all = _list_all_tracks_in_order();
    const auto n = static_cast<int64_t>(all.size());
    if (position.at_index) {
        int64_t index = *position.at_index;
        // An index equal to n is allowed and means the top: with 3 tracks, 0 to 3 pass.
        if (index < 0 || index > n) {
            throw IndexError("轨道插入位置 " + std::to_string(index) + " 超出 [0, " +
                             std::to_string(n) + "] 的范围");
        }
        return index;
    }
    const TrackAnchor& anchor = position.under_track ? *position.under_track : *position.over_track;
    const BaseTrack* target = nullptr;
    if (auto* handle = std::get_if<TrackRef>(&anchor)) {
        target = &_resolve_track_ref(*handle);
    } else {
        const auto& imported = std::get<std::shared_ptr<ImportedTrack>>(anchor);
        // Compares the pointers, not the ids; a null anchor counts as foreign and is reported with
        // an empty id.
        bool ours = imported && std::any_of(imported_tracks.begin(), imported_tracks.end(),
                                            [&](const auto& t) { return t == imported; });
        if (!ours) {
            throw ValueError("导入轨道引用 '" + (imported ? imported->track_id : std::string()) +
                             "' 不属于当前 ScriptFile");
        }
        target = imported.get();
    }
    auto it = std::find(all.begin(), all.end(), target);
    auto index = static_cast<int64_t>(it - all.begin());
    // Going under takes the target's own slot and pushes it up: for a target at 2, under gives 2
    // and over gives 3.
    return position.under_track ? index : index + 1;
}

// The new track first carries position as a provisional order, which may tie with another track;
// taking it out of the sorted list and putting it back settles the slot. With A, B, C at 0, 1, 2
// and X inserted at 1, the result is A, X, B, C, numbered 0 to 3.
std::shared_ptr<Track> ScriptFile::_insert_internal_track(const TrackSpec& spec, int64_t position) {
    auto track = _create_internal_track(spec.track_type, spec.name, spec.mute, position);
    std::vector<BaseTrack*> all = _list_all_tracks_in_order();
    all.erase(std::find(all.begin(), all.end(), track.get()));
    position = std::clamp<int64_t>(position, 0, static_cast<int64_t>(all.size()));
    all.insert(all.begin() + position, track.get());
    _reindex_track_orders(all);
    return track;
}

TrackRef ScriptFile::append_track(const TrackSpec& spec) {
    auto track = _create_internal_track(spec.track_type, spec.name, spec.mute, _next_track_order());
    return _track_to_ref(*track);
}

std::vector<TrackRef> ScriptFile::append_tracks(const std::vector<TrackSpec>& specs) {
    std::vector<TrackRef> refs;
    refs.reserve(specs.size());
    for (const TrackSpec& spec : specs) refs.push_back(append_track(spec));
    return refs;
}

TrackRef ScriptFile::insert_track(const TrackSpec& spec, const InsertPosition& position) {
    // Resolved before the track is created, so a bad position throws with nothing added.
    int64_t index = _resolve_insert_index(position);
    return _track_to_ref(*_insert_internal_track(spec, index));
}

std::vector<TrackRef> ScriptFile::insert_tracks(const std::vector<TrackSpec>& specs,
                                                const InsertPosition& position) {
    // Resolved once for the whole batch, with spec i going to index + i, so the specs stack
    // upwards in the given order. Resolving an over_track anchor again for each spec would reverse
    // them.
    int64_t index = _resolve_insert_index(position);
    std::vector<TrackRef> refs;
    refs.reserve(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        refs.push_back(
            _track_to_ref(*_insert_internal_track(specs[i], index + static_cast<int64_t>(i))));
    }
    return refs;
}

}  // namespace kestrum
