/*
 * Works out which paths in the output folder belong to a draft and whether two drafts would claim
 * the same ones. Candidate paths are built from the safe name and the typed name, without looking
 * at the disk; first_valid_video then checks such a list in its order and takes the first file
 * that is large enough. The collision check uses the same two names, so a change to how names are
 * formed has to suit both.
 */
#include "video_files.hpp"

#include <QHash>
#include <algorithm>
#include <system_error>

#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/draft_names.hpp"
#include "output_safety.hpp"
#include "settings_file.hpp"

namespace fs = std::filesystem;

namespace tavrel {

QString safe_filename(const QString& raw_name) {
    return QString::fromStdString(kestrum::export_file_stem(raw_name.toStdString()));
}

std::optional<std::pair<fs::path, std::uintmax_t>> first_valid_video(
    const std::vector<fs::path>& candidates) {
    for (const fs::path& p : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) continue;
        const std::uintmax_t size = fs::file_size(p, ec);
        if (ec) continue;
        // The size must exceed the limit: a file of exactly 1048576 bytes does not count.
        if (size > kValidVideoBytes) return std::make_pair(p, size);
    }
    return std::nullopt;
}

std::vector<fs::path> video_candidates(const fs::path& root, const QString& name,
                                       const QString& safe, CandidateOrder order) {
    const QString s_file = safe + QStringLiteral(".mp4");
    const QString n_file = name + QStringLiteral(".mp4");
    // Each candidate as (folder or empty, file name).
    std::vector<std::pair<QString, QString>> layout;
    // The caller takes the first match, so the order decides which file wins when several exist.
    switch (order) {
        case CandidateOrder::monitor:
            layout = {{safe, s_file}, {{}, s_file},   {name, n_file},
                      {{}, n_file},   {safe, n_file}, {name, s_file}};
            break;
        case CandidateOrder::recovery:
            layout = {{{}, s_file},   {safe, s_file}, {{}, n_file},
                      {name, n_file}, {safe, n_file}, {name, s_file}};
            break;
        case CandidateOrder::output_check:
            layout = {{safe, s_file}, {safe, n_file}, {{}, s_file},
                      {{}, n_file},   {name, n_file}, {name, s_file}};
            break;
    }
    std::vector<fs::path> out;
    for (const auto& [folder, file] : layout) {
        const fs::path file_name = to_path(file);
        // Checked before joining, because a name such as ".." or an absolute path would lead out
        // of `root`.
        if (!is_plain_child_name(file_name)) continue;
        fs::path p = root;
        // A null folder stands for `root` itself.
        if (!folder.isNull()) {
            const fs::path folder_name = to_path(folder);
            if (!is_plain_child_name(folder_name)) continue;
            p /= folder_name;
        }
        p /= file_name;
        // If the typed name is already safe, the six places shrink to two: for "trip", the monitor
        // gets trip/trip.mp4 and then trip.mp4.
        if (order != CandidateOrder::output_check &&
            std::find(out.begin(), out.end(), p) != out.end())
            continue;
        out.push_back(p);
    }
    return out;
}

bool output_name_too_long(const QString& safe, bool windows) {
    // The suffix counts towards the limit, so the draft's own name has to be shorter by that much.
    const std::string file = safe.toStdString() + std::string(kestrum::kExportVideoSuffix);
    return kestrum::file_name_length(file, windows) > kestrum::kMaxFileNameLength;
}

// `first` maps each name key to the draft that owns it. For "a:b", "a_b", "a_b" the first draft
// claims "a_b" and the other two both point at it: -1, 0, 0.
std::vector<int> output_name_collisions(const QStringList& names, bool windows) {
    std::vector<int> out(static_cast<std::size_t>(names.size()), -1);
    QHash<QString, int> first;
    const auto key = [windows](const QString& name) {
        return QString::fromStdString(kestrum::file_name_key(name.toStdString(), windows));
    };
    for (int i = 0; i < names.size(); ++i) {
        // The names a draft's outputs take: the safe one and the one as typed.
        // A name with no safe place in the folder takes none (its clean-up
        // refuses the draft with that reason).
        QStringList keys;
        // The safe and the typed name are often equal; the key is then listed once.
        for (const QString& n : {safe_filename(names[i]), names[i]})
            if (is_plain_child_name(to_path(n), windows) && !keys.contains(key(n))) keys << key(n);
        for (const QString& k : keys) {
            if (k.isEmpty()) continue;
            const auto it = first.constFind(k);
            if (it != first.cend() && it.value() != i && out[static_cast<std::size_t>(i)] < 0)
                out[static_cast<std::size_t>(i)] = it.value();
        }
        // A draft that is not exported does not claim its names.
        if (out[static_cast<std::size_t>(i)] >= 0) continue;
        // This cannot take a key from an earlier draft, since a draft that met a taken key has
        // already left the loop.
        for (const QString& k : keys)
            if (!k.isEmpty()) first.insert(k, i);
    }
    return out;
}

}  // namespace tavrel
