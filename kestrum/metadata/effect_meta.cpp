// Catalogue records, the identifier rule and the table base with its lookup index.
#include "kestrum/metadata/effect_meta.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cmath>
#include <mutex>

#include "kestrum/ids.hpp"

namespace kestrum {

namespace {

// Turns a length in seconds into whole microseconds, so 1.5 becomes 1500000. The text in `what`
// only names the value in the error message.
int64_t seconds_to_microseconds(double seconds, const char* what) {
    // NaN and infinities have no integer value, so they are refused before the conversion.
    if (!std::isfinite(seconds)) throw ValueError(std::string(what) + " must be a finite number");
    return round_half_even(seconds * 1000000.0);
}

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the loop never
    // has to reallocate.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past the bytes it consumed and yields a negative c for a malformed
        // sequence, so the loop advances even on bad input.
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// Counterpart of decode_utf8 for a single code point. One that UTF-8 cannot encode sets the error
// flag and adds nothing to out.
void append_utf8(std::string& out, char32_t c) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (!error) out.append(reinterpret_cast<const char*>(buffer), n);
}

// Accepts the underscore and every Unicode letter or number category, so CJK text survives in
// identifiers. Combining marks, punctuation and spaces fall outside these categories.
bool is_identifier_char(char32_t c) {
    return c == U'_' || (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK));
}

// Counts digit-type characters such as superscript two as well as decimal digits. NFKC later folds
// that character to a plain 2, so make_identifier has to treat it as a leading digit already.
bool is_digit(char32_t c) {
    int type = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

EffectParam::EffectParam(std::string name, double default_value, double min_value, double max_value)
    : name(std::move(name)),
      default_value(default_value),
      min_value(min_value),
      max_value(max_value) {}

std::string EffectParam::describe() const {
    return fmt::format("{} (default {}, range {} to {})", name, default_value, min_value,
                       max_value);
}

// Copies the whole parameter description into the instance, so the instance does not depend on the
// metadata object staying alive.
EffectParamInstance::EffectParamInstance(const EffectParam& meta, int64_t index, double value)
    : EffectParam(meta), index(index), value(value) {}

nlohmann::ordered_json EffectParamInstance::export_json() const {
    // ordered_json keeps insertion order, so the order of the assignments below is the order of
    // the keys in the output.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["default_value"] = default_value;
    j["max_value"] = max_value;
    j["min_value"] = min_value;
    j["name"] = name;
    j["parameterIndex"] = index;
    j["portIndex"] = 0;
    j["value"] = value;
    return j;
}

EffectMeta::EffectMeta(std::string name, bool is_vip, std::string resource_id,
                       std::string effect_id, std::string md5, std::vector<EffectParam> params)
    : name(std::move(name)),
      is_vip(is_vip),
      resource_id(std::move(resource_id)),
      effect_id(std::move(effect_id)),
      md5(std::move(md5)),
      params(std::move(params)) {}

// Builds one instance per declared parameter, in order. User values are percentages from 0 to 100,
// matched by position; a missing list, a list that is too short or an empty entry leaves the
// default in place, and values beyond the last parameter are not read.
std::vector<EffectParamInstance> EffectMeta::parse_params(
    const std::optional<ParamValues>& values) const {
    std::vector<EffectParamInstance> out;
    out.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
        const EffectParam& p = params[i];
        // The default is already in the parameter's own units, so it skips the percentage scaling
        // applied to user values.
        double value = p.default_value;
        if (values && i < values->size() && (*values)[i]) {
            double v = *(*values)[i];
            // NaN fails both comparisons, so it is refused explicitly.
            if (std::isnan(v) || v < 0.0 || v > 100.0)
                throw ValueError(
                    fmt::format("Invalid parameter value {:.6f} within {}", v, p.describe()));
            // Maps the percentage linearly onto the parameter's range: with a minimum of 2 and a
            // maximum of 10, 25 gives 2 + 8 * 25 / 100 = 4.
            value = p.min_value + (p.max_value - p.min_value) * v / 100.0;
        }
        out.emplace_back(p, static_cast<int64_t>(i), value);
    }
    return out;
}

// Takes the duration in seconds but stores it in microseconds; a duration that is not finite makes
// construction throw ValueError.
AnimationMeta::AnimationMeta(std::string title, bool is_vip, double duration,
                             std::string resource_id, std::string effect_id, std::string md5)
    : title(std::move(title)),
      is_vip(is_vip),
      duration(seconds_to_microseconds(duration, "animation duration")),
      resource_id(std::move(resource_id)),
      effect_id(std::move(effect_id)),
      md5(std::move(md5)) {}

MaskMeta::MaskMeta(std::string name, std::string resource_type, std::string resource_id,
                   std::string effect_id, std::string md5, double default_aspect_ratio)
    : name(std::move(name)),
      resource_type(std::move(resource_type)),
      resource_id(std::move(resource_id)),
      effect_id(std::move(effect_id)),
      md5(std::move(md5)),
      default_aspect_ratio(default_aspect_ratio) {}

// As with animations, the default duration arrives in seconds and is kept in microseconds, and a
// non-finite one throws.
TransitionMeta::TransitionMeta(std::string name, bool is_vip, std::string resource_id,
                               std::string effect_id, std::string md5, double default_duration,
                               bool is_overlap)
    : name(std::move(name)),
      is_vip(is_vip),
      resource_id(std::move(resource_id)),
      effect_id(std::move(effect_id)),
      md5(std::move(md5)),
      default_duration(seconds_to_microseconds(default_duration, "transition duration")),
      is_overlap(is_overlap) {}

// ---------------------------------------------------------------------------
// Identifiers and lookup keys
// ---------------------------------------------------------------------------

std::string make_identifier(std::string_view display_name) {
    std::u32string chars = decode_utf8(display_name);
    std::u32string collapsed;
    collapsed.reserve(chars.size());
    // True while the last character written stands for a run of rejected characters, so that a
    // whole run yields one underscore. An underscore in the input is an accepted character and
    // resets the flag, so "a _b" becomes "a__b".
    bool in_run = false;
    for (char32_t c : chars) {
        if (is_identifier_char(c)) {
            collapsed.push_back(c);
            in_run = false;
        } else if (!in_run) {
            collapsed.push_back(U'_');
            in_run = true;
        }
    }
    // Strips underscores from both ends; text with nothing else in it, such as "!!!", ends up
    // empty, which append_row_locked rejects.
    size_t begin = collapsed.find_first_not_of(U'_');
    if (begin == std::u32string::npos)
        collapsed.clear();
    else
        collapsed = collapsed.substr(begin, collapsed.find_last_not_of(U'_') - begin + 1);
    // Runs after the trim, which would otherwise remove the added underscore. " 3D - Zoom!"
    // collapses to "_3D_Zoom_", trims to "3D_Zoom" and ends as "_3D_Zoom".
    if (!collapsed.empty() && is_digit(collapsed.front()))
        collapsed.insert(collapsed.begin(), U'_');

    std::string unfolded;
    for (char32_t c : collapsed) append_utf8(unfolded, c);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) throw CheckError("Unicode NFKC normaliser is not available");
    // Compatibility folding makes variants such as full-width letters equal to their plain forms,
    // so both spellings give the same identifier.
    icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString::fromUTF8(unfolded), status);
    if (U_FAILURE(status)) throw CheckError("Unicode NFKC normalisation failed");
    std::string out;
    folded.toUTF8String(out);
    return out;
}

// Folds a name for loose matching by lowercasing it and dropping spaces and underscores: "Fade
// In", "fade_in" and "FadeIn" all give "fadein". Other punctuation stays, so "Fade-In" gives
// "fade-in".
std::string lookup_key(std::string_view name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // The root locale keeps keys independent of the machine's language settings, for example the
    // Turkish rules for the letter I.
    text.toLower(icu::Locale::getRoot());
    std::string lowered;
    text.toUTF8String(lowered);
    std::string out;
    out.reserve(lowered.size());
    // Comparing single bytes works here because an ASCII byte never occurs inside a multi-byte
    // UTF-8 sequence.
    for (char c : lowered)
        if (c != ' ' && c != '_') out.push_back(c);
    return out;
}

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

CatalogueTableBase::CatalogueTableBase(std::string name, RecordKind kind)
    : name_(std::move(name)), kind_(kind) {}

size_t CatalogueTableBase::size() const {
    std::shared_lock lock(mutex_);
    return rows_.size();
}

// The caller must already hold mutex_, since this reads rows_ without locking.
void CatalogueTableBase::check_position_locked(size_t position) const {
    if (position >= rows_.size())
        throw IndexError(fmt::format("{} has no member at position {} (it has {})", name_, position,
                                     rows_.size()));
}

// The reference is used after the lock is released, so callers depend on the row staying at its
// address while the table grows.
const std::string& CatalogueTableBase::identifier(size_t position) const {
    std::shared_lock lock(mutex_);
    check_position_locked(position);
    return rows_[position].identifier;  // never changes once added
}

const std::string& CatalogueTableBase::display_name(size_t position) const {
    std::shared_lock lock(mutex_);
    check_position_locked(position);
    return rows_[position].display_name;
}

// Returns a copy, unlike the two accessors above, so the result is independent of the row once the
// lock is gone.
std::string CatalogueTableBase::source(size_t position) const {
    std::shared_lock lock(mutex_);
    check_position_locked(position);
    return rows_[position].source;
}

// Loose lookup through the folded key. When several rows share a key, it yields the one added
// first.
std::optional<size_t> CatalogueTableBase::find(std::string_view name) const {
    std::string key = lookup_key(name);
    std::shared_lock lock(mutex_);
    auto it = by_key_.find(key);
    if (it == by_key_.end()) return std::nullopt;
    return it->second;
}

// Same lookup as find, but a miss throws. The message quotes the folded key, not the spelling the
// caller passed.
size_t CatalogueTableBase::from_name(std::string_view name) const {
    std::string key = lookup_key(name);
    {
        std::shared_lock lock(mutex_);
        auto it = by_key_.find(key);
        if (it != by_key_.end()) return it->second;
    }
    throw ValueError("Effect named '" + key + "' not found");
}

// Exact, case-sensitive match on the identifier, so it can reach a row whose folded key belongs to
// an earlier one.
std::optional<size_t> CatalogueTableBase::find_identifier(std::string_view identifier) const {
    std::shared_lock lock(mutex_);
    auto it = by_identifier_.find(std::string(identifier));
    if (it == by_identifier_.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> CatalogueTableBase::find_display_name(std::string_view display_name) const {
    std::shared_lock lock(mutex_);
    auto it = by_display_name_.find(std::string(display_name));
    if (it == by_display_name_.end()) return std::nullopt;
    return it->second;
}

// The most forgiving lookup, and one that prefers rows having a record. With "Fade In" at row 0
// without a record and "FadeIn" at row 1 with one, asking for "Fade In" finds row 0 exactly and
// row 1 as its twin, and returns 1, whereas find returns 0.
std::optional<size_t> CatalogueTableBase::find_name(std::string_view name) const {
    std::string folded = lookup_key(name);
    std::string as_identifier;
    try {
        // Row keys are made from identifiers, so "Fade-In" has to pass through make_identifier to
        // become "fadein"; folding it directly keeps the hyphen and misses.
        as_identifier = lookup_key(make_identifier(name));
    } catch (const std::exception&) {
        // Not text an identifier can be made of; the other forms still match.
    }
    std::vector<size_t> exact, alike;
    {
        std::shared_lock lock(mutex_);
        // Scans all rows because by_key_ remembers just one row per key and would hide the twins.
        for (size_t i = 0; i < rows_.size(); ++i) {
            const Row& row = rows_[i];
            if (row.display_name == name || row.identifier == name)
                exact.push_back(i);
            else if (row.key == folded || (!as_identifier.empty() && row.key == as_identifier))
                alike.push_back(i);
        }
    }
    // Rows that fold like the exact match are its twins.
    if (!exact.empty()) {
        // identifier() takes mutex_ itself, so this must stay outside the locked block above; a
        // thread may not lock the same shared mutex twice.
        const std::string key = lookup_key(identifier(exact.front()));
        std::vector<size_t> twins;
        for (size_t i : alike)
            if (lookup_key(identifier(i)) == key) twins.push_back(i);
        alike = std::move(twins);
    }
    // Exact matches are tried before similar ones, and within each group the earlier row wins. If
    // no candidate has a record, the fallbacks below still return a position, so a result does not
    // imply a record.
    for (const auto* rows : {&exact, &alike})
        for (size_t i : *rows)
            if (has_record(i)) return i;
    if (!exact.empty()) return exact.front();
    if (!alike.empty()) return alike.front();
    return std::nullopt;
}

// Copies the strings under the lock and formats the message after releasing it.
void CatalogueTableBase::throw_name_only(size_t position) const {
    std::string identifier, display, origin;
    {
        std::shared_lock lock(mutex_);
        check_position_locked(position);
        identifier = rows_[position].identifier;
        display = rows_[position].display_name;
    }
    throw ValueError(fmt::format(
        "catalogue member {}.{} (\"{}\") has no resource identifiers in this build: supply "
        "them in a user catalogue file (harvest them from a draft that uses this resource with "
        "`kestrum catalogue harvest <draft folder> -o <file>`, then load the file or place it at "
        "the default location named by KESTRUM_CATALOGUE; see README, \"Catalogue\")",
        name_, identifier, display));
}

// Requires mutex_ to be held exclusively by the caller. Both refusals come before any container is
// touched, so a rejected name leaves the table unchanged.
size_t CatalogueTableBase::append_row_locked(std::string display_name, std::string source) {
    std::string identifier = make_identifier(display_name);
    if (identifier.empty())
        throw ValueError(
            fmt::format("{}: display name \"{}\" gives an empty identifier", name_, display_name));
    if (auto it = by_identifier_.find(identifier); it != by_identifier_.end())
        throw ValueError(fmt::format(
            "{}: identifier {} of \"{}\" ({}) is already taken by \"{}\" ({})", name_, identifier,
            display_name, source, rows_[it->second].display_name, rows_[it->second].source));
    // The size before the append is the index the new row will get, and the three indexes store
    // it.
    size_t position = rows_.size();
    std::string key = lookup_key(identifier);
    by_key_.try_emplace(key, position);  // the earlier row keeps the key
    by_identifier_.emplace(identifier, position);
    by_display_name_.try_emplace(display_name, position);
    // Comes last because it moves the strings out, while the indexes above need them intact for
    // their own copies.
    rows_.push_back(
        Row{std::move(identifier), std::move(display_name), std::move(key), std::move(source)});
    return position;
}

}  // namespace kestrum
