// The material registry of a draft document: every record that the toolkit's
// own segments refer to, by group, written as the "materials" object of the
// draft content file (45 groups in the editor's order).
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "kestrum/util.hpp"

namespace kestrum {

class AudioMaterial;      // kestrum/local_materials.hpp
class VideoMaterial;      // kestrum/local_materials.hpp
class AudioEffect;        // kestrum/audio_segment.hpp
class AudioFade;          // kestrum/segment.hpp
class Speed;              // kestrum/segment.hpp
class SegmentAnimations;  // kestrum/animation.hpp
class VideoEffect;        // kestrum/video_segment.hpp
class Chroma;             // kestrum/video_segment.hpp
class Transition;         // kestrum/video_segment.hpp
class Filter;             // kestrum/video_segment.hpp
class MixMode;            // kestrum/video_segment.hpp
class BackgroundFilling;  // kestrum/video_segment.hpp

// A registered record the registry only writes (text bubbles and flower-text
// effects in the filter list): the object, kept alive and exported when the
// file is written.
class ExportedRecord {
  public:
    template <class T>
    static ExportedRecord of(std::shared_ptr<T> object) {
        ExportedRecord r;
        r.export_ = [](const void* p) { return static_cast<const T*>(p)->export_json(); };
        r.object_ = std::move(object);
        return r;
    }
    nlohmann::ordered_json export_json() const { return export_(object_.get()); }
    const void* get() const { return object_.get(); }

  private:
    std::shared_ptr<const void> object_;
    nlohmann::ordered_json (*export_)(const void*) = nullptr;
};

// An entry of the filter list: a filter, or a text bubble / flower-text effect.
using FilterEntry = std::variant<std::shared_ptr<Filter>, ExportedRecord>;

// One list of the registry: a vector that keeps an index of its entries'
// identities for the membership test. Appending extends the index; any
// access that could change or replace an entry in place (non-const
// indexing, iteration or erasing) has the index rebuilt before the next
// test, so that the test always answers for the entries as they are. An
// identity changed through a pointer held elsewhere is not seen: identities
// are not meant to change once registered.
template <class T>
class RegistryList {
  public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    RegistryList() = default;
    RegistryList(std::initializer_list<T> items) : items_(items) {}
    RegistryList(const RegistryList& other) : items_(other.items_) {}
    RegistryList& operator=(const RegistryList& other) {
        items_ = other.items_;
        stale_ = true;
        return *this;
    }
    RegistryList(RegistryList&& other) noexcept : items_(std::move(other.items_)) {
        other.stale_ = true;
    }
    RegistryList& operator=(RegistryList&& other) noexcept {
        items_ = std::move(other.items_);
        stale_ = true;
        other.stale_ = true;
        return *this;
    }

    void push_back(const T& item) { items_.push_back(item); }
    void push_back(T&& item) { items_.push_back(std::move(item)); }
    template <class... Args>
    const T& emplace_back(Args&&... args) {
        return items_.emplace_back(std::forward<Args>(args)...);
    }

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    void reserve(size_t n) { items_.reserve(n); }
    void clear() {
        items_.clear();
        stale_ = true;
    }

    const T& operator[](size_t i) const { return items_[i]; }
    const T& at(size_t i) const { return items_.at(i); }
    const T& front() const { return items_.front(); }
    const T& back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const_iterator cbegin() const { return items_.cbegin(); }
    const_iterator cend() const { return items_.cend(); }

    T& operator[](size_t i) { return touched()[i]; }
    T& at(size_t i) { return touched().at(i); }
    T& front() { return touched().front(); }
    T& back() { return touched().back(); }
    iterator begin() { return touched().begin(); }
    iterator end() { return touched().end(); }
    iterator erase(const_iterator at) { return touched().erase(at); }
    iterator erase(const_iterator first, const_iterator last) {
        return touched().erase(first, last);
    }
    iterator insert(const_iterator at, const T& item) { return touched().insert(at, item); }
    void pop_back() { touched().pop_back(); }

    // The entries, read only.
    const std::vector<T>& items() const { return items_; }

    // Whether an entry's identity (`id_of` gives a pointer to it, or null for
    // an entry without one) is `id`.
    template <class IdOf>
    bool holds(const std::string& id, IdOf id_of) const {
        if (stale_ || indexed_ > items_.size()) {
            ids_.clear();
            indexed_ = 0;
            stale_ = false;
        }
        for (; indexed_ < items_.size(); ++indexed_) {
            if (const std::string* entry_id = id_of(items_[indexed_])) ids_.insert(*entry_id);
        }
        return ids_.count(id) != 0;
    }

  private:
    std::vector<T>& touched() {
        stale_ = true;
        return items_;
    }

    std::vector<T> items_;
    mutable std::unordered_multiset<std::string> ids_;
    mutable size_t indexed_ = 0;
    mutable bool stale_ = false;
};

class ScriptMaterial {
  public:
    ScriptMaterial() = default;

    // In registration order. Objects are exported when the file is written,
    // so later changes to them show; the JSON groups are snapshots.
    RegistryList<std::shared_ptr<const AudioMaterial>> audios;
    RegistryList<std::shared_ptr<const VideoMaterial>> videos;
    std::vector<nlohmann::ordered_json> stickers;
    std::vector<nlohmann::ordered_json> texts;
    RegistryList<std::shared_ptr<AudioEffect>> audio_effects;
    RegistryList<std::shared_ptr<AudioFade>> audio_fades;
    RegistryList<std::shared_ptr<SegmentAnimations>> animations;
    RegistryList<std::shared_ptr<VideoEffect>> video_effects;
    RegistryList<std::shared_ptr<Chroma>> chromas;
    std::vector<std::shared_ptr<Speed>> speeds;
    std::vector<nlohmann::ordered_json> masks;
    RegistryList<std::shared_ptr<Transition>> transitions;
    RegistryList<FilterEntry> filters;
    RegistryList<std::shared_ptr<MixMode>> mix_modes;
    std::vector<std::shared_ptr<BackgroundFilling>> canvases;

    // Membership: whether the list of the object's kind holds an object with
    // the same identity (material_id, effect_id, fade_id, animation_id or
    // global_id).
    bool contains(const AudioMaterial& material) const;
    bool contains(const VideoMaterial& material) const;
    bool contains(const AudioEffect& effect) const;
    bool contains(const AudioFade& fade) const;
    bool contains(const SegmentAnimations& animations) const;
    bool contains(const VideoEffect& effect) const;
    bool contains(const Chroma& chroma) const;
    bool contains(const Transition& transition) const;
    bool contains(const Filter& filter) const;
    bool contains(const MixMode& mix_mode) const;
    // Any other class: TypeError "Invalid argument type '{class}'".
    template <class T>
    bool contains(const T& object) const {
        throw_invalid_argument(class_name_of(object));
    }

    // The "materials" object: 45 groups in the editor's order.
    nlohmann::ordered_json export_json() const;

    // The group names in the order they are written.
    static const std::vector<std::string>& group_names();

  private:
    [[noreturn]] static void throw_invalid_argument(const std::string& class_name);
};

}  // namespace kestrum
