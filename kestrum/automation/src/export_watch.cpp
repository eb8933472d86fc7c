// The controller's looks at a window and at an export's file.
#include "export_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "kestrum/draft_names.hpp"

namespace kestrum {

namespace fs = std::filesystem;
using automation::ControlType;
using automation::ElementPtr;

namespace {

// How far below the window the fingerprint looks: the controls a click on
// any of the editor's screens adds, removes or renames sit within these
// levels, and a home page of many drafts is not read whole.
constexpr int kFingerprintDepth = 4;
constexpr int kFingerprintControls = 200;

struct Fingerprint {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    int count = 0;

    void add(std::string_view text) {
        for (unsigned char c : text) {
            hash ^= c;
            hash *= 1099511628211ull;
        }
        hash ^= 0x1f;
        hash *= 1099511628211ull;
    }
    void add(automation::Element& e, int depth) {
        ++count;
        add(std::to_string(depth));
        add(automation::control_type_name(e.control_type()));
        add(e.name());
        add(e.class_name());
        add(e.full_description());
    }
    void walk(automation::Element& e, int depth) {
        if (depth > kFingerprintDepth) return;
        const std::vector<ElementPtr> children = e.children();
        // A control added or removed past the limit still changes the count.
        add(std::to_string(children.size()));
        for (const ElementPtr& child : children) {
            if (count >= kFingerprintControls) return;
            add(*child, depth);
            walk(*child, depth + 1);
        }
    }
};

// The file's size through the file itself (a directory entry may lag behind
// a file that is being written); nothing when it cannot be opened, as while
// its writer holds it.
std::optional<std::uintmax_t> size_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const auto end = in.tellg();
    if (end < 0) return std::nullopt;
    return static_cast<std::uintmax_t>(end);
}

}  // namespace

std::optional<std::string> window_fingerprint(automation::Control control) {
    try {
        if (!control.exists()) return std::nullopt;
        ElementPtr window = control.element();
        while (window && window->control_type() != ControlType::window) window = window->parent();
        if (!window) return std::nullopt;
        Fingerprint f;
        f.add(*window, 0);
        f.walk(*window, 1);
        return fmt::format("{}:{:016x}", f.count, f.hash);
    } catch (const std::exception&) {
        return std::nullopt;  // gone while we looked
    }
}

RenderFileWatch::RenderFileWatch(const fs::path& export_path, const std::string& draft_name,
                                 fs::file_time_type started)
    : started_(started) {
    const std::string stem = export_file_stem(draft_name);
    auto add = [this](const fs::path& p) {
        if (std::find(candidates_.begin(), candidates_.end(), p) == candidates_.end())
            candidates_.push_back(p);
    };
    add(export_path);
    for (const std::string& n : {stem, draft_name}) {
        if (n.empty() || n.find_first_of("/\\") != std::string::npos) continue;
        const fs::path video = automation::path_from_utf8(n + std::string(kExportVideoSuffix));
        add(export_path / video);
        add(export_path / automation::path_from_utf8(n) / video);
    }
    if (export_path.extension() != kExportVideoSuffix && !export_path.filename().empty())
        add(fs::path(export_path).concat(kExportVideoSuffix));
}

void RenderFileWatch::observe(Clock::time_point now) {
    if (file_.empty()) {
        for (const fs::path& p : candidates_) {
            std::error_code ec;
            if (!fs::is_regular_file(p, ec)) continue;
            // A file's time may be rounded (to 2 s on some file systems).
            const auto written = fs::last_write_time(p, ec);
            if (ec || written + std::chrono::seconds(2) < started_) continue;
            file_ = p;
            break;
        }
        if (file_.empty()) return;
    }
    const std::optional<std::uintmax_t> size = size_of(file_);
    if (!size || *size == 0 || *size != size_) since_.reset();
    if (size && *size > 0 && !since_) since_ = now;
    size_ = size.value_or(0);
}

Clock::duration RenderFileWatch::unchanged_for(Clock::time_point now) const {
    return since_ ? now - *since_ : Clock::duration::zero();
}

}  // namespace kestrum
