// Records that describe the editor's effect resources (one record per catalogue
// row), the parameter model with its 0-100 slider conversion, and the table base
// `EffectEnum` with lookup by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrum/exceptions.hpp"

namespace kestrum {

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One adjustable parameter of an effect resource, in the editor's units.
struct EffectParam {
    std::string name;      // the editor's key, e.g. "effects_adjust_speed" or "强度"
    double default_value;  // used when the caller gives no value (not clamped to the range)
    double min_value;      // what the caller's 0 stands for
    double max_value;      // what the caller's 100 stands for

    EffectParam(std::string name, double default_value, double min_value, double max_value);

    // "name (default d, range min to max)": used in messages.
    std::string describe() const;

    bool operator==(const EffectParam&) const = default;
};

// A parameter with a chosen value, ready for export.
struct EffectParamInstance : EffectParam {
    int64_t index;  // position in the resource's parameter list, from 0
    double value;   // the exported value, in the editor's units

    EffectParamInstance(const EffectParam& meta, int64_t index, double value);

    // {"default_value", "max_value", "min_value", "name", "parameterIndex",
    //  "portIndex" (always 0), "value"} in this order.
    nlohmann::ordered_json export_json() const;

    bool operator==(const EffectParamInstance&) const = default;
};

// Optional caller values on the 0-100 slider scale; an absent entry keeps the
// parameter's default.
using ParamValues = std::vector<std::optional<double>>;

// A resource applied as a whole, possibly with parameters (filters, video and
// audio effects, fonts, mix modes).
struct EffectMeta {
    std::string name;  // display name as the editor shows it
    bool is_vip;       // members-only in the editor; data only
    std::string resource_id;
    std::string effect_id;
    std::string md5;
    std::vector<EffectParam> params;  // in the editor's order

    EffectMeta(std::string name, bool is_vip, std::string resource_id, std::string effect_id,
               std::string md5, std::vector<EffectParam> params = {});

    // One instance per parameter of this record, in order. A present entry v
    // must lie in [0, 100] and becomes min + (max - min) * v / 100; an absent
    // entry (or a missing one) keeps the default. Extra entries are ignored.
    // Raises ValueError "Invalid parameter value %f within %s" for an entry out
    // of range.
    std::vector<EffectParamInstance> parse_params(const std::optional<ParamValues>& params) const;

    bool operator==(const EffectMeta&) const = default;
};

// An intro, outro, group or loop animation of video or text.
struct AnimationMeta {
    std::string title;  // display name
    bool is_vip;
    int64_t duration;  // default length in microseconds
    std::string resource_id;
    std::string effect_id;
    std::string md5;

    // `duration` is given in seconds and stored in microseconds (half to even).
    AnimationMeta(std::string title, bool is_vip, double duration, std::string resource_id,
                  std::string effect_id, std::string md5);

    bool operator==(const AnimationMeta&) const = default;
};

// A mask shape.
struct MaskMeta {
    std::string name;
    std::string resource_type;  // "line", "mirror", "circle", "rectangle", "geometric_shape"
    std::string resource_id;
    std::string effect_id;
    std::string md5;
    double default_aspect_ratio;  // width to height

    MaskMeta(std::string name, std::string resource_type, std::string resource_id,
             std::string effect_id, std::string md5, double default_aspect_ratio);

    bool operator==(const MaskMeta&) const = default;
};

// A transition between two adjacent video segments.
struct TransitionMeta {
    std::string name;
    bool is_vip;
    std::string resource_id;
    std::string effect_id;
    std::string md5;
    int64_t default_duration;  // microseconds
    bool is_overlap;

    // `default_duration` is given in seconds and stored in microseconds (half to even).
    TransitionMeta(std::string name, bool is_vip, std::string resource_id, std::string effect_id,
                   std::string md5, double default_duration, bool is_overlap);

    bool operator==(const TransitionMeta&) const = default;
};

// ---------------------------------------------------------------------------
// Identifiers and lookup keys
// ---------------------------------------------------------------------------

// The member identifier derived from a display name: every run of characters
// other than letters (L), numbers (N) and "_" becomes one "_"; "_" at either end
// is dropped; a leading digit gets a "_" in front; last, NFKC folding.
// "打字机 I" -> "打字机_I", "报纸拼贴Ⅱ" -> "报纸拼贴II", "3D 만화" -> "_3D_만화".
std::string make_identifier(std::string_view display_name);

// The form `from_name` compares: lower-cased, every U+0020 space and "_" removed.
std::string lookup_key(std::string_view name);

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

enum class RecordKind { effect, animation, mask, transition };

// The record type behind each kind.
template <class Record>
constexpr RecordKind record_kind_of();
template <>
constexpr RecordKind record_kind_of<EffectMeta>() {
    return RecordKind::effect;
}
template <>
constexpr RecordKind record_kind_of<AnimationMeta>() {
    return RecordKind::animation;
}
template <>
constexpr RecordKind record_kind_of<MaskMeta>() {
    return RecordKind::mask;
}
template <>
constexpr RecordKind record_kind_of<TransitionMeta>() {
    return RecordKind::transition;
}

// The rows of one catalogue table in table order. A row has a display name, an
// identifier derived from it, and a record, or no record when only its name is
// known (a "name-only" row: it exists for lookup, but cannot build anything
// until a catalogue file supplies its identifiers). Rows are only ever added at
// the end or filled, never removed, so positions stay valid. Lookup by name goes
// through an index built as rows are added. Safe to read from several threads
// while another adds or fills rows.
class CatalogueTableBase {
  public:
    CatalogueTableBase(std::string name, RecordKind kind);
    virtual ~CatalogueTableBase() = default;
    CatalogueTableBase(const CatalogueTableBase&) = delete;
    CatalogueTableBase& operator=(const CatalogueTableBase&) = delete;

    const std::string& name() const { return name_; }
    RecordKind kind() const { return kind_; }
    size_t size() const;

    const std::string& identifier(size_t position) const;
    const std::string& display_name(size_t position) const;
    virtual bool has_record(size_t position) const = 0;
    // Where the row's record came from ("built-in data ..." or "file:line"); for
    // a name-only row, where its name came from.
    std::string source(size_t position) const;

    // Position of the first row whose identifier matches `name` under
    // `lookup_key`, or nullopt.
    std::optional<size_t> find(std::string_view name) const;
    // As `find`, but raises ValueError "Effect named '{key}' not found".
    size_t from_name(std::string_view name) const;
    // Position of the row with exactly this identifier, or nullopt.
    std::optional<size_t> find_identifier(std::string_view identifier) const;
    // Position of the first row with exactly this display name, or nullopt.
    std::optional<size_t> find_display_name(std::string_view display_name) const;
    // The row a user means by `name` written as the catalogue shows it (its
    // display name or its identifier), or folded as `from_name` folds it, or
    // as the identifier `name` would give ("Alice-Regular", "BOOM！",
    // "报纸拼贴Ⅱ"). A row named exactly so comes before one that only folds
    // alike; but a row with identifiers comes before a name-only row of the
    // same folded name. Nullopt when nothing matches.
    std::optional<size_t> find_name(std::string_view name) const;

    // The error raised when a name-only row is used to build a record.
    [[noreturn]] void throw_name_only(size_t position) const;

  protected:
    struct Row {
        std::string identifier;
        std::string display_name;
        std::string key;
        std::string source;
    };
    // Appends a row; the caller holds the write lock. Raises ValueError when the
    // identifier is taken by another row of this table.
    size_t append_row_locked(std::string display_name, std::string source);
    void check_position_locked(size_t position) const;

    mutable std::shared_mutex mutex_;
    std::deque<Row> rows_;

  private:
    std::string name_;
    RecordKind kind_;
    std::unordered_map<std::string, size_t> by_key_;
    std::unordered_map<std::string, size_t> by_identifier_;
    std::unordered_map<std::string, size_t> by_display_name_;
};

template <class Record>
class CatalogueTable final : public CatalogueTableBase {
  public:
    explicit CatalogueTable(std::string name)
        : CatalogueTableBase(std::move(name), record_kind_of<Record>()) {}

    // Appends a row; `record` may be null for a name-only row. Returns its position.
    size_t add(std::string display_name, std::shared_ptr<const Record> record,
               std::string source = {}) {
        std::unique_lock lock(mutex_);
        size_t position = append_row_locked(std::move(display_name), std::move(source));
        records_.push_back(std::move(record));
        return position;
    }

    // Gives a name-only row its record. Raises ValueError when the row has one.
    void fill(size_t position, std::shared_ptr<const Record> record, std::string source) {
        std::unique_lock lock(mutex_);
        check_position_locked(position);
        if (records_[position])
            throw ValueError("catalogue member " + name() + "." + rows_[position].identifier +
                             " already has its identifiers");
        records_[position] = std::move(record);
        rows_[position].source = std::move(source);
    }

    bool has_record(size_t position) const override { return record_or_null(position) != nullptr; }

    // The row's record, or null for a name-only row.
    std::shared_ptr<const Record> record_or_null(size_t position) const {
        std::shared_lock lock(mutex_);
        check_position_locked(position);
        return records_[position];
    }

    // The row's record; raises ValueError (naming the member and how to supply
    // its identifiers) for a name-only row.
    std::shared_ptr<const Record> record(size_t position) const {
        auto r = record_or_null(position);
        if (!r) throw_name_only(position);
        return r;
    }

  private:
    std::deque<std::shared_ptr<const Record>> records_;
};

// The base of every catalogue table type. A table type `T` (e.g. `IntroType`)
// derives from `EffectEnum<T, Record>` and provides
//     static const CatalogueTable<Record>& table();
// A value of `T` is one member of that table: it knows its table (its type),
// its position, its identifier (`name()`) and its record (`value()`). Members
// compare equal only to themselves.
template <class Derived, class Record>
class EffectEnum {
  public:
    using record_type = Record;

    // The member whose identifier matches `name` (lower case, spaces and "_"
    // ignored); the first in table order wins. Raises ValueError
    // "Effect named '{key}' not found".
    static Derived from_name(std::string_view name) {
        return Derived(Derived::table().from_name(name));
    }
    // The member with exactly this identifier; raises KeyError.
    static Derived member(std::string_view identifier) {
        auto position = Derived::table().find_identifier(identifier);
        if (!position)
            throw KeyError("'" + std::string(identifier) + "' is not a member of " +
                           Derived::table().name());
        return Derived(*position);
    }
    // Every member in table order.
    static std::vector<Derived> members() {
        std::vector<Derived> out;
        size_t n = Derived::table().size();
        out.reserve(n);
        for (size_t i = 0; i < n; ++i) out.push_back(Derived(i));
        return out;
    }
    static size_t size() { return Derived::table().size(); }
    static const std::string& table_name() { return Derived::table().name(); }

    // The member's identifier, e.g. "打字机_I".
    const std::string& name() const { return Derived::table().identifier(position_); }
    // The editor's display name, e.g. "打字机 I".
    const std::string& display_name() const { return Derived::table().display_name(position_); }
    size_t position() const { return position_; }
    // False for a name-only member (its identifiers are not known yet).
    bool has_value() const { return Derived::table().has_record(position_); }
    // The member's record; raises ValueError for a name-only member.
    const Record& value() const { return *record(); }
    // The member's record, shared; raises ValueError for a name-only member.
    std::shared_ptr<const Record> record() const { return Derived::table().record(position_); }

    friend bool operator==(const Derived& a, const Derived& b) {
        return a.position_ == b.position_;
    }

  protected:
    explicit EffectEnum(size_t position) : position_(position) {}

  private:
    size_t position_;
};

// Declares a table type `Name` whose rows are `Record`s; its `table()` is
// defined by the table's module.
#define KESTRUM_EFFECT_ENUM(Name, Record)                           \
    class Name final : public ::kestrum::EffectEnum<Name, Record> { \
        friend class ::kestrum::EffectEnum<Name, Record>;           \
        using ::kestrum::EffectEnum<Name, Record>::EffectEnum;      \
                                                                    \
      public:                                                       \
        static const ::kestrum::CatalogueTable<Record>& table();    \
    }

}  // namespace kestrum
