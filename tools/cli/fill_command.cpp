// `kestrum fill`: the command, its checks and its loop over the rows.
#include "fill_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>

#include "cli_common.hpp"
#include "commands.hpp"
#include "draft_placement.hpp"
#include "fill_bind.hpp"
#include "fill_data.hpp"
#include "fill_media.hpp"
#include "fill_report.hpp"
#include "kestrum/draft_content_loader.hpp"
#include "kestrum/draft_names.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"

#ifdef _WIN32
#include <io.h>
#define KESTRUM_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define KESTRUM_ISATTY(fd) isatty(fd)
#endif

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace kestrum::cli {

namespace {

// The template as found: `folder` is set absolute and normalised, without a closing separator, so
// that `name` is its last part. `content` stays empty until run_fill loads it; after that it is
// not changed, and every row's document is parsed from it anew.
struct Template {
    fs::path folder;
    std::string name;
    json content;
};

// Tries TEMPLATE in a fixed order: as a file, as a folder holding draft_content.json, then as a
// name below --drafts. A path that exists from the current folder therefore wins over a draft of
// that name in --drafts. `drafts` is an output: --drafts when given, else the folder that the
// template's own folder stands in.
Template find_template(const FillOptions& options, fs::path& drafts) {
    fs::path arg = utf8_to_path(options.template_arg);
    std::error_code ec;
    Template t;
    if (fs::is_regular_file(arg, ec)) {
        t.folder = arg.parent_path();
    } else if (fs::is_directory(arg, ec) && fs::exists(arg / "draft_content.json", ec)) {
        t.folder = arg;
    } else if (!options.drafts.empty() &&
               fs::is_regular_file(utf8_to_path(options.drafts) / arg / "draft_content.json", ec)) {
        t.folder = utf8_to_path(options.drafts) / arg;
    } else {
        throw UsageError("TEMPLATE " + options.template_arg +
                         ": no draft folder (with a draft_content.json) there" +
                         (options.drafts.empty() ? "" : " nor in --drafts " + options.drafts));
    }
    t.folder = fs::absolute(t.folder, ec).lexically_normal();
    // A path typed with a closing slash keeps it through lexically_normal: `/d/tpl/` has an empty
    // filename, and its parent_path is `/d/tpl`. Without this step the template's name would be
    // empty and, lacking --drafts, the drafts would go into the template's own folder.
    if (t.folder.filename().empty()) t.folder = t.folder.parent_path();
    t.name = path_to_utf8(t.folder.filename());
    drafts = options.drafts.empty() ? t.folder.parent_path() : utf8_to_path(options.drafts);
    if (!fs::is_directory(drafts, ec))
        throw UsageError("--drafts " + path_to_utf8(drafts) + " is not a folder");
    return t;
}

// Gives the first and last row, both included and counted from 1. Empty text is {1, SIZE_MAX},
// `5-20` is {5, 20}, `5-` is {5, SIZE_MAX} and `7` is {7, 7}. `-7` is refused because the part
// before the dash is empty. An end past the table's last row is no fault here, since the table has
// not been counted yet.
std::pair<size_t, size_t> parse_rows(const std::string& text) {
    if (text.empty()) return {1, SIZE_MAX};
    auto number = [&](const std::string& part) -> size_t {
        // The tests run left to right and std::stoul comes last, so it sees nothing but one to
        // nine digits. It then can neither throw its own exceptions nor overflow, as 999999999
        // fits an unsigned long of 32 bits, and it never gets the sign or leading blanks it would
        // accept.
        if (part.empty() || part.size() > 9 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoul(part) == 0)
            throw UsageError("--rows " + text +
                             ": give FIRST-LAST, FIRST- or ROW (rows count from 1)");
        return std::stoul(part);
    };
    size_t dash = text.find('-');
    if (dash == std::string::npos) return {number(text), number(text)};
    size_t first = number(text.substr(0, dash));
    // In `5-` the dash stands at 1 and 1 + 1 equals the size, so the range is open. In `5-6-7` the
    // rest is `6-7`, which the digit test of `number` refuses.
    size_t last = dash + 1 == text.size() ? SIZE_MAX : number(text.substr(dash + 1));
    if (last < first) throw UsageError("--rows " + text + ": the last row is before the first");
    return {first, last};
}

// Writes a draft's content into its scratch folder: no temporary file and,
// where the file system can be synced at once (Linux), no sync of its own:
// the batch is synced before its drafts appear. Elsewhere the toolkit's
// writer commits the file (with CR LF line ends on Windows).
void write_draft_text(const fs::path& path, ScriptFile& doc) {
#ifdef __linux__
    // The stream is tested once, after close: an earlier failure stays set in its state, and close
    // writes out what is still buffered, so a full disk can show up only there. The exception
    // makes the row fail before its draft is put in place.
    const std::string text = doc.dumps();
    std::ofstream file(path, std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (!file) throw Error("cannot write " + path_to_utf8(path));
#else
    doc.dump(path);
#endif
}

// The paths that the materials of a draft's content name.
std::vector<std::string> material_paths(const json& content) {
    // Collects the non-empty string `path` of each object in the arrays under `materials`. Groups
    // and entries of another shape are passed over rather than refused, so a template with
    // unfamiliar parts still works. Repeated paths are kept.
    std::vector<std::string> paths;
    auto materials = content.find("materials");
    if (materials == content.end() || !materials->is_object()) return paths;
    for (const auto& [group, list] : materials->items()) {
        if (!list.is_array()) continue;
        for (const json& entry : list) {
            if (!entry.is_object()) continue;
            auto path = entry.find("path");
            if (path != entry.end() && path->is_string() &&
                !path->get_ref<const std::string&>().empty())
                paths.push_back(path->get<std::string>());
        }
    }
    return paths;
}

// Points the template's materials that still name a file of the template's
// folder at the draft's own copy (or the media folder's).
void relocate_template_materials(ScriptFile& doc, MediaPlacement& placement,
                                 MediaPlacement::DraftFiles& files) {
    // Must run after apply_row, which has by then given the replaced materials their new paths,
    // and before the document is written. What is left pointing at a file of the template is found
    // by template_file, and `place` adds that file to the draft's `files` and returns the path to
    // store. Other paths stay as they are.
    for (auto& [group, list] : doc.imported_materials.items()) {
        if (!list.is_array()) continue;
        for (json& entry : list) {
            if (!entry.is_object()) continue;
            auto path = entry.find("path");
            if (path == entry.end() || !path->is_string()) continue;
            if (auto file = placement.template_file(path->get<std::string>()))
                *path = placement.place(*file, files);
        }
    }
}

// What a row will be called and whether something already stands at that name. It is worked out
// again on each reading instead of being kept, so memory does not grow with whole rows. `number`
// counts the table's rows from 1, and `id` is that number as text unless an id cell gives another.
struct PlannedRow {
    size_t number = 0;
    std::string id;
    std::string name;
    bool exists = false;
};

// The draft-name keys of the rows, each with the first row that gave it, in
// a few dozen bytes a key (the keys' bytes in one block, an open table of
// where each starts), so that the names of 100,000 rows keep a few MiB.
class NameKeys {
  public:
    // The row that gave `key` first: `row` itself when it is new, and then
    // recorded.
    size_t emplace(std::string_view key, size_t row) {
        // Keeps the table at most three quarters full, so that the search in locate always meets
        // an empty slot and ends. With 64 slots the 48th key still fits (48 * 4 = 192, 64 * 3 =
        // 192) and the 49th makes the table grow. An empty table grows at the first key, before
        // locate can be asked about it.
        if ((used_ + 1) * 4 > slots_.size() * 3) grow();
        Slot& slot = slots_[locate(key)];
        if (slot.start) return slot.row;
        // Starts and rows are stored in 32 bits. The 5 stands for the four bytes of the key's size
        // and the 1 added to its start, so a start that passes this test is not cut short. The
        // test comes before any change, so a throw leaves the keys as they were.
        if (bytes_.size() + key.size() + 5 >= UINT32_MAX || row >= UINT32_MAX)
            throw Error("too many draft names to keep");
        const auto size = static_cast<uint32_t>(key.size());
        // The start is stored plus one so that 0 can mean an empty slot. The first key gets start
        // 1; if it is two bytes long it takes 4 + 2 bytes, and the next key gets start 7. The slot
        // is filled before the bytes are appended because the start is taken from the old size.
        slot = {static_cast<uint32_t>(bytes_.size() + 1), static_cast<uint32_t>(row)};
        bytes_.append(reinterpret_cast<const char*>(&size), sizeof size);
        bytes_.append(key);
        ++used_;
        return row;
    }
    // The row that gave `key` first; 0 when none did.
    size_t find(std::string_view key) const {
        // With no slots the mask in locate would wrap round to the largest size_t and the first
        // look would be out of bounds. The second reading can ask before any name was recorded,
        // when all names had problems.
        if (slots_.empty()) return 0;
        const Slot& slot = slots_[locate(key)];
        return slot.start ? slot.row : 0;
    }

  private:
    struct Slot {
        uint32_t start = 0;  // 1 + where the key's size stands in bytes_; 0: empty
        uint32_t row = 0;
    };
    // The size is copied out with memcpy because keys of any length leave it at unaligned offsets.
    // For start 7 it stands at byte 6 and the key begins at byte 10. The view points into
    // `bytes_`, so it must not be held across an emplace, which may move that block.
    std::string_view key_at(uint32_t start) const {
        uint32_t size = 0;
        std::memcpy(&size, bytes_.data() + start - 1, sizeof size);
        return {bytes_.data() + start - 1 + sizeof size, size};
    }
    // Linear probing: returns the slot that holds the key, or else the empty slot where it
    // belongs. The mask works as a remainder only because the number of slots is a power of two,
    // 64 doubled again and again. Keys are compared in full, so two keys with one hash still get
    // slots of their own.
    size_t locate(std::string_view key) const {
        const size_t mask = slots_.size() - 1;
        size_t i = std::hash<std::string_view>{}(key)&mask;
        while (slots_[i].start && key_at(slots_[i].start) != key) i = (i + 1) & mask;
        return i;
    }
    // Only the slots are placed anew; the keys' bytes stay where they are, so the starts remain
    // valid. The new slots have to be in `slots_` before the loop, as locate takes its mask from
    // them. The kept keys all differ, so each one ends in an empty slot.
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        for (const Slot& slot : old)
            if (slot.start) slots_[locate(key_at(slot.start))] = slot;
    }
    std::string bytes_;  // each key: its size (4 bytes), then its bytes
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace

// Works in stages: read the options and the template, read the data once to gather problems, then
// read it again to print the plan or write the drafts. A UsageError from the first stage is thrown
// on to the caller, while other faults there are told on `err` and returned as an exit status.
int run_fill(const FillOptions& options, std::ostream& out, std::ostream& err, bool terminal) {
    const char* me = "kestrum fill: ";
    fs::path drafts;
    Template tmpl;
    json bind_file;
    std::optional<std::string> bind_error;
    std::unique_ptr<ScriptFile> template_doc;
    std::pair<size_t, size_t> range;
    const fs::path data_path = utf8_to_path(options.data);
    const DataOptions data_options{options.sheet, options.encoding, options.raw_values};
    // The data is read a row at a time, once to check it and once more to
    // print or write its drafts: only what the checks need is kept between.
    // A file that changed between two readings is refused.
    std::optional<uint64_t> fingerprint;
    // All readings of the data go through here. The first one sets the fingerprint and later ones
    // must give the same, since the second reading relies on bindings, names and checks made from
    // the first. This function fills the `read` member itself, so callers leave it empty.
    auto read_data = [&](DataStream to) {
        to.read = [&](uint64_t seen) {
            if (fingerprint && *fingerprint != seen)
                throw DataUnreadable(options.data +
                                     " changed while kestrum fill was reading it; run it again");
            fingerprint = seen;
        };
        stream_data_file(data_path, data_options, to);
    };
    try {
        range = parse_rows(options.rows);
        tmpl = find_template(options, drafts);
        tmpl.content = load_draft_content(tmpl.folder / "draft_content.json");
        template_doc = std::make_unique<ScriptFile>(ScriptFile::from_content(tmpl.content));
        if (!options.bind.empty()) {
            try {
                bind_file = read_bind_file(utf8_to_path(options.bind));
            } catch (const UsageError&) {
                throw;
            } catch (const std::exception& e) {
                bind_error = e.what();  // told after the data's own faults
            }
        }
        // Before anything is done in the drafts folder, the data is known to
        // be readable as a table.
        if (!options.dry_run || bind_error) read_data({});
        // Reached only when the reading above went through, as a fault of the data would have
        // thrown there and been told instead.
        if (bind_error) throw Error(*bind_error);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& e) {
        err << me << printable(e.what()) << "\n";
        return kExitUsage;
    }
    std::error_code ec;
    // Relative paths in media cells start from the data file's folder, not from the folder the
    // command is run in, so a table and its media can be moved together.
    const fs::path data_folder = fs::absolute(data_path, ec).parent_path();

    // What a killed run left (a draft moved aside by --replace) is put right
    // first, so that the plan sees the drafts as they stand.
    if (!options.dry_run)
        for (const std::string& line : clear_interrupted_placements(drafts)) out << line << "\n";

    // Problems are told in this order: the data's cells, the headers, the
    // names of the drafts, the options, the rows' changes, the template.
    std::vector<FillProblem> data_problems, header_problems, name_problems, option_problems,
        row_problems;
    // Taken once from the untouched template and used for every row. The text slots name tracks
    // and segments by position, which holds because each row's document is parsed from the same
    // content.
    const TemplateFacts facts = template_facts(*template_doc);
    std::vector<std::string> headers;
    std::string description;
    std::vector<Binding> bindings;
    // Both point into `bindings` and are set when the headers arrive, so that vector must not be
    // changed afterwards. Null means the table has no such column, and plan then makes up the name
    // or the id.
    const Binding* name_column = nullptr;
    const Binding* id_column = nullptr;

    // The exporter's name of each draft, case folded as Windows folds it:
    // two drafts of one key would write one video.
    NameKeys names_seen;                          // key -> row
    std::map<std::string, std::string> standing;  // key -> a draft folder already there
    for (fs::directory_iterator it(drafts, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string existing = path_to_utf8(it->path().filename());
        // Names that begin with a dot and things that are not folders do not count as drafts here.
        // A plain file that stands at a row's own name is still caught in plan, which looks at the
        // target path itself.
        if (!existing.empty() && existing[0] != '.' && it->is_directory(ec))
            standing.emplace(export_name_key(existing, true), existing);
    }
    ec.clear();
    const fs::path template_folder = tmpl.folder;
    // The row's id, name and whether its draft exists; `problems` given (the
    // first reading), the problems of its name are added and its name kept.
    auto plan = [&](const DataRow& row, std::vector<FillProblem>* problems) {
        // The id falls back to the row's number and the name to the template's name and the id.
        // For a template `Promo`, row 3 without a name is `Promo 3`, or `Promo de` when its id
        // cell holds `de`. An empty cell counts as no value, so one column may name some rows and
        // leave the others to the default.
        PlannedRow p{row.number, std::to_string(row.number), "", false};
        if (id_column && !row.cells[id_column->column].empty()) p.id = row.cells[id_column->column];
        p.name = name_column && !row.cells[name_column->column].empty()
                     ? row.cells[name_column->column]
                     : tmpl.name + " " + p.id;
        const std::string column = name_column ? name_column->header : "name";
        std::optional<FillProblem> problem;
        // The tests form one chain, so a row gets at most one problem for its name, the first that
        // applies. `exists` is found out in the last branch only and stays false for a name that
        // failed earlier.
        if (auto why = draft_name_problem(p.name)) {
            problem = FillProblem{row.number, column, *why + ": " + single_quoted(p.name)};
        } else {
            const std::string key = export_name_key(p.name, true);
            // The first reading records the key and the second only looks it up; a row whose name
            // is its own gets its own number back both times. If row 2 is `Intro` and row 5 is
            // `intro`, row 5 gets 2 back, and the problem is told at row 5.
            const size_t first =
                problems ? names_seen.emplace(key, row.number) : names_seen.find(key);
            if (first != row.number) {
                problem = FillProblem{row.number, column,
                                      "the draft name " + single_quoted(p.name) +
                                          " is also the name of row " + std::to_string(first) +
                                          " (names must differ, ignoring case)"};
            } else if (auto other = standing.find(key);
                       other != standing.end() &&
                       file_name_key(other->second) != file_name_key(p.name)) {
                // Here another folder has the same export key but a different file name, so both
                // drafts would stand side by side and write one video. When the file names agree
                // as well it is the same folder, and --skip-existing or --replace decides in the
                // next branch.
                problem = FillProblem{
                    row.number, column,
                    "the draft " + single_quoted(other->second) + " in " + path_to_utf8(drafts) +
                        " would be exported to the same video as " + single_quoted(p.name) +
                        " (names must differ, ignoring case)"};
            } else {
                const fs::path target = drafts / utf8_to_path(p.name);
                std::error_code e;
                // symlink_status looks at a link itself, so a broken link counts as something that
                // exists. The test for the template comes next and does follow links, so a link to
                // the template is told as the template. Any other link is no folder by its own
                // status and is left alone, even under --replace.
                p.exists = fs::exists(fs::symlink_status(target, e));
                if (p.exists && fs::equivalent(target, template_folder, e))
                    problem = FillProblem{
                        row.number, column,
                        "the draft " + single_quoted(p.name) + " is the template itself"};
                else if (p.exists && !fs::is_directory(fs::symlink_status(target, e)))
                    problem = FillProblem{row.number, column,
                                          single_quoted(p.name) + " in " + path_to_utf8(drafts) +
                                              " is not a draft folder; it is left alone"};
                else if (p.exists && options.existing == ExistingDrafts::refuse)
                    problem = FillProblem{row.number, column,
                                          "the draft " + single_quoted(p.name) + " exists in " +
                                              path_to_utf8(drafts) +
                                              " (give --skip-existing or --replace)"};
            }
        }
        // On the second reading `problems` is null and the finding is dropped: the first reading
        // has told it already, and a run that writes gets that far only without problems.
        if (problem && problems) problems->push_back(std::move(*problem));
        return p;
    };

    if (!options.report.empty()) {
        // The report is written after all the drafts, so a path that cannot work is found now
        // instead of at the end of a long run.
        const fs::path report = fs::absolute(utf8_to_path(options.report), ec);
        if (fs::is_directory(report, ec))
            option_problems.push_back({0, "", "--report " + options.report + " is a folder"});
        else if (!fs::is_directory(report.parent_path(), ec))
            option_problems.push_back({0, "",
                                       "--report " + options.report + ": there is no folder " +
                                           path_to_utf8(report.parent_path()) +
                                           " to write it into"});
    }
    if (!options.media_folder.empty()) {
        const fs::path folder =
            fs::absolute(utf8_to_path(options.media_folder), ec).lexically_normal();
        // With the template in `/d/tpl`, the folder `/d/tpl/media` becomes `media` and counts as
        // inside, and so does the template's folder itself, which becomes `.`. `/d/media` becomes
        // `../media` and is accepted. An empty result means there is no relative path between the
        // two, as between two Windows drives.
        const fs::path inside = folder.lexically_relative(tmpl.folder);
        if (!inside.empty() && *inside.begin() != "..")
            option_problems.push_back(
                {0, "",
                 "--media-folder " + options.media_folder +
                     " is inside the template's folder; the drafts would depend on the template"});
        else if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
            option_problems.push_back(
                {0, "", "--media-folder " + options.media_folder + " is not a folder"});
    }

    // Every row made once in memory: media probed, every replacement tried.
    // Rows are tried once every header binds (their names may have problems
    // of their own: their media and replacements are checked all the same).
    MediaCache media;
    std::optional<bool> headers_bound;  // known at the first row
    // Rows that give the same files (and fill or leave empty the same texts)
    // meet the same problems: each such shape is made once. A text cell
    // holding braces is checked on its own (it may bring a {{key}}).
    std::map<std::string, std::vector<FillProblem>> shapes;
    size_t total = 0;     // rows of the table
    size_t selected = 0;  // rows that --rows selects
    auto check_row = [&](DataRow& row) {
        ++total;
        // Rows outside the range leave before plan, so their names are not recorded: a selected
        // row may share its name with one that --rows leaves out. They are still counted in
        // `total`.
        if (row.number < range.first || row.number > range.second) return;
        ++selected;
        const PlannedRow p = plan(row, &name_problems);
        if (!headers_bound) {
            auto header_level = [](const std::vector<FillProblem>& list) {
                return std::any_of(list.begin(), list.end(),
                                   [](const FillProblem& f) { return f.row == 0; });
            };
            // Only problems of row 0 stop the trial of the rows, because without sound bindings
            // each row would repeat the same complaint. A bad cell in one row does not stop the
            // others from being checked.
            headers_bound = !header_level(data_problems) && !header_level(header_problems) &&
                            !header_level(option_problems);
        }
        // A row whose draft is to be skipped gets no changes, so its media need not exist any
        // more. The writing loop leaves such rows out by the same test.
        if (!*headers_bound || (p.exists && options.existing == ExistingDrafts::skip)) return;
        // For the columns `title` and `intro.mp4`, the cells `Hi` and `a.mp4` give `1a.mp4` and a
        // zero byte, and so do `Bye` and `a.mp4`, so the second row needs no trial. The zero byte
        // ends each media cell; without it `ab`, `c` and `a`, `bc` would give one shape.
        std::string shape;
        bool alone = false;
        for (const Binding& b : bindings) {
            const std::string& cell = row.cells[b.column];
            const bool text = b.kind == BindingKind::placeholder ||
                              (b.kind == BindingKind::segment && b.track_type == TrackType::text);
            if (text) {
                shape += cell.empty() ? '0' : '1';
                alone = alone || cell.find_first_of("{}") != std::string::npos;
            } else if (b.kind == BindingKind::material || b.kind == BindingKind::segment) {
                shape += cell;
                shape += '\0';
            }
        }
        auto known = alone ? shapes.end() : shapes.find(shape);
        if (known != shapes.end()) {
            // Copied out of the cache because the row number is changed here, while the entry has
            // to serve later rows too.
            for (FillProblem problem : known->second) {
                problem.row = row.number;
                row_problems.push_back(std::move(problem));
            }
            return;
        }
        std::vector<FillProblem> found;
        // This document is thrown away after the trial. What stays are the problems found and the
        // materials in `media`, which the writing loop uses again. No `relocate` is given, as no
        // draft has a place for its files yet.
        ScriptFile doc = ScriptFile::from_content(tmpl.content);
        apply_row(doc, bindings, facts, row, data_folder, media, found, options.allow_placeholders);
        // Copied, not moved, because `found` goes into the cache below. An empty list is kept
        // there as well: it is what spares later rows of the same shape a trial.
        row_problems.insert(row_problems.end(), found.begin(), found.end());
        if (alone) return;
        // The shapes seen are a cache: rows of all-different files do not
        // make it grow without end.
        if (shapes.size() >= 4096) shapes.clear();
        shapes.emplace(std::move(shape), std::move(found));
    };
    try {
        read_data({[&](const std::vector<std::string>& h, const std::string& d) {
                       headers = h;
                       description = d;
                       // The rows are checked with what is set here, so the headers have to arrive
                       // before the first row. The second reading passes no header function and
                       // goes on with these bindings.
                       bindings = bind_headers(headers, *template_doc, facts,
                                               {options.shrink, options.extend, bind_file},
                                               header_problems);
                       for (const Binding& b : bindings) {
                           if (b.kind == BindingKind::name) name_column = &b;
                           if (b.kind == BindingKind::id) id_column = &b;
                       }
                   },
                   check_row,
                   [&](DataProblem&& p) {
                       data_problems.push_back({p.row, p.column, std::move(p.message)});
                   },
                   {}});
    } catch (const std::exception& e) {
        err << me << printable(e.what()) << "\n";
        return kExitUsage;
    }

    std::vector<FillProblem> problems = std::move(data_problems);
    for (auto* list : {&header_problems, &name_problems, &option_problems})
        problems.insert(problems.end(), std::make_move_iterator(list->begin()),
                        std::make_move_iterator(list->end()));
    if (selected == 0)
        problems.push_back(
            {0, "",
             "--rows " + options.rows + " selects none of the " + std::to_string(total) + " rows"});
    problems.insert(problems.end(), std::make_move_iterator(row_problems.begin()),
                    std::make_move_iterator(row_problems.end()));
    // A placeholder no column fills would show as it is in every draft.
    if (!options.allow_placeholders) {
        // Looks only at the keys the template itself holds. Those that a cell brings into a text
        // are apply_row's to tell, with their row and column.
        for (const auto& [key, uses] : facts.placeholders) {
            const bool bound = std::any_of(bindings.begin(), bindings.end(), [&](const Binding& b) {
                return b.kind == BindingKind::placeholder && b.target == key;
            });
            if (!bound)
                problems.push_back({0, "",
                                    "the template's texts hold {{" + key +
                                        "}}, which no column fills: every draft would show it "
                                        "(add a column " +
                                        single_quoted(key) + ", or give --allow-placeholders)"});
        }
    }
    // The rows that --rows selects, a row at a time, from a second reading.
    auto each_planned = [&](const std::function<void(const DataRow&, const PlannedRow&)>& each) {
        read_data({nullptr,
                   [&](DataRow& row) {
                       // The same range test as in check_row, so this reading hands over exactly
                       // `selected` rows, the number that the progress display is given.
                       if (row.number >= range.first && row.number <= range.second)
                           each(row, plan(row, nullptr));
                   },
                   nullptr,
                   {}});
    };

    // The plan is printed even when problems were found, so the user sees both. The problems
    // follow below and decide the exit status.
    if (options.dry_run) {
        out << "template " << path_to_utf8(tmpl.folder) << "\n"
            << "data " << options.data << " (" << description << "), " << total
            << " rows; drafts into " << path_to_utf8(drafts) << "\n";
        for (const Binding& b : bindings)
            if (!b.header.empty())
                out << "  column " << single_quoted(b.header) << ": " << b.describe() << "\n";
        try {
            each_planned([&](const DataRow& row, const PlannedRow& p) {
                // The last case, a plain `exists`, is left for a run without --skip-existing or
                // --replace. Such a row is also among the problems told below.
                const char* what = !p.exists                                  ? "new"
                                   : options.existing == ExistingDrafts::skip ? "exists, skipped"
                                   : options.existing == ExistingDrafts::replace
                                       ? "exists, replaced"
                                       : "exists";
                out << "row " << p.number << "  id " << p.id << "  " << single_quoted(p.name)
                    << "  (" << what << ")\n";
                for (const Binding& b : bindings) {
                    const std::string& cell = row.cells[b.column];
                    if (b.kind == BindingKind::name || b.kind == BindingKind::id ||
                        b.kind == BindingKind::ignored)
                        continue;
                    out << "    " << single_quoted(b.header) << " = "
                        << (!cell.empty() ? single_quoted(cell)
                            : b.kind == BindingKind::placeholder
                                ? "(empty: {{" + b.target + "}} filled with nothing)"
                                : std::string("(empty: the template's own)"))
                        << "\n";
                }
            });
        } catch (const std::exception& e) {
            err << me << printable(e.what()) << "\n";
            return kExitUsage;
        }
    }
    if (!problems.empty()) {
        for (const FillProblem& p : problems)
            err << printable(options.data + ": " + p.text()) << "\n";
        err << me << problems.size() << " problem" << (problems.size() == 1 ? "" : "s")
            << "; nothing written\n";
        return kExitUsage;
    }
    if (options.dry_run) {
        out << selected << " rows checked; nothing written (--dry-run)\n";
        return kExitSuccess;
    }

    // Optional so that it can be built inside the try block, where a failure ends the run before
    // any draft is begun, and still be used by the loops after it. The media folder is created
    // here and not earlier, so a run refused by the checks does not leave an empty one behind.
    std::optional<MediaPlacement> placement;
    try {
        std::optional<fs::path> media_folder;
        if (!options.media_folder.empty()) {
            media_folder = fs::absolute(utf8_to_path(options.media_folder)).lexically_normal();
            fs::create_directories(*media_folder);
        }
        placement.emplace(tmpl.folder, media_folder, material_paths(tmpl.content));
    } catch (const std::exception& e) {
        err << me << e.what() << "\n";
        return kExitUsage;
    }
    out << "data " << options.data << " (" << description << "), " << selected << " rows to make\n";
    FillReport report{
        path_to_utf8(tmpl.folder), options.data, description, path_to_utf8(drafts), {}};
    FillProgress progress(out, selected, terminal);
    // Drafts are written into scratch folders a batch at a time, made
    // durable by one sync of the file system, and only then renamed into
    // place: a crash leaves whole drafts and scratch folders (cleared by the
    // next run), never half a draft.
    struct Pending {
        RowResult result;
        // Empty for a skipped or failed row. Such rows wait in the batch like the others, which
        // keeps the report and the progress in the order of the table.
        std::optional<PreparedDraft> prepared;
    };
    std::vector<Pending> batch;
    auto fail = [&](RowResult& result, const std::string& why) {
        result.status = "failed";
        result.message = why;
        err << printable("row " + std::to_string(result.row) + ": " + single_quoted(result.name) +
                         " failed: " + why)
            << "\n";
    };
    auto batch_started = std::chrono::steady_clock::now();
    // The order matters: first the contents of the scratch folders are synced, then the drafts are
    // renamed into place. Renamed first, a draft could stand under its final name after a crash
    // while its files were not yet on the disk. A batch with nothing prepared needs no sync.
    auto flush = [&] {
        if (std::any_of(batch.begin(), batch.end(), [](const Pending& b) { return b.prepared; })) {
            sync_file_system(drafts);
            // The shared media folder may be on another file system than the drafts, so it needs a
            // sync of its own before drafts that point into it appear.
            if (placement->media_folder()) sync_file_system(*placement->media_folder());
        }
        for (Pending& b : batch) {
            if (b.prepared) {
                try {
                    put_draft_in_place(*b.prepared);
                } catch (const std::exception& e) {
                    // Only this draft fails and the rest of the batch goes on. The result is
                    // changed before the progress and the report receive it just below.
                    fail(b.result, e.what());
                }
            }
            progress.row_done(b.result);
            report.rows.push_back(std::move(b.result));
        }
        // Syncs the drafts folder itself, which holds the new names, once for all the renames of
        // the batch.
        if (!batch.empty()) sync_folder(drafts);
        batch.clear();
        batch_started = std::chrono::steady_clock::now();
    };
    try {
        each_planned([&](const DataRow& row, const PlannedRow& p) {
            // The row starts as `made`; skipping it, or a failure here or later in flush, changes
            // that.
            Pending pending{{p.number, p.id, p.name, "made", ""}, std::nullopt};
            RowResult& result = pending.result;
            if (p.exists && options.existing == ExistingDrafts::skip) {
                result.status = "skipped";
                result.message = "the draft exists";
            } else {
                try {
                    ScriptFile doc = ScriptFile::from_content(tmpl.content);
                    std::vector<FillProblem> late;
                    // The placement is told the draft's final path, not the scratch folder,
                    // because the paths stored in the document have to hold after the rename. The
                    // files themselves go into the scratch folder further down.
                    MediaPlacement::DraftFiles files = placement->start(
                        fs::absolute(drafts / utf8_to_path(p.name)).lexically_normal());
                    apply_row(doc, bindings, facts, row, data_folder, media, late,
                              options.allow_placeholders, [&](const fs::path& source) {
                                  return placement->place(source, files);
                              });
                    // The first reading tried this row or one of its shape, but a problem that
                    // shows up now still stops the draft, since a document with problems is not to
                    // be written. The first one is told as the reason.
                    if (!late.empty()) throw Error(late.front().text());
                    relocate_template_materials(doc, *placement, files);
                    // By now the document and the list of files must be complete, as the function
                    // given here writes both out. The draft is only prepared: it appears under its
                    // name when flush puts it in place.
                    pending.prepared = prepare_draft_folder(
                        drafts, p.name, options.existing == ExistingDrafts::replace, "fill",
                        [&](const fs::path& scratch) {
                            placement->write(files, scratch);
                            write_draft_text(scratch / "draft_content.json", doc);
                        });
                    if (p.exists) result.message = "replaced the draft that was there";
                } catch (const std::exception& e) {
                    // A fault in one row is kept within that row. Faults of the data file itself
                    // come from each_planned and reach the outer catch, which ends the loop.
                    fail(result, e.what());
                }
            }
            batch.push_back(std::move(pending));
            // A sync flushes the whole file system: a few per run, not one per draft.
            if (batch.size() >= 500 ||
                std::chrono::steady_clock::now() - batch_started > std::chrono::seconds(3))
                flush();
        });
    } catch (const std::exception& e) {
        // The data could not be read again (it changed): the drafts made so
        // far stand; nothing more is made.
        flush();
        progress.finish();
        err << me << printable(e.what()) << "\n";
        return kExitFailed;
    }
    // The last batch has usually reached neither the 500 rows nor the 3 seconds. Without this call
    // its drafts would stay in their scratch folders and be missing from the report.
    flush();
    progress.finish();
    const size_t failed = report.count("failed");
    out << report.count("made") << " made, " << report.count("skipped") << " skipped, " << failed
        << " failed, in " << path_to_utf8(drafts) << "\n"
        << "media "
        << (options.media_folder.empty() ? "in each draft's folder" : "in " + options.media_folder)
        << ": " << placement->summary() << "\n";
    if (!options.report.empty()) {
        try {
            write_fill_report(utf8_to_path(options.report), report);
        } catch (const std::exception& e) {
            // The drafts are in place by now and stay there; the exit status alone turns to
            // failure.
            err << me << "cannot write the report " << options.report << ": " << e.what() << "\n";
            return kExitFailed;
        }
    }
    return failed ? kExitFailed : kExitSuccess;
}

// The parser keeps references to the variables it is given and fills them after this function has
// returned. They are therefore held by shared pointers that the callback captures, which keeps
// them alive. `status` is captured by reference and has to outlive the parsing.
void add_fill_command(CLI::App& app, int& status) {
    auto o = std::make_shared<FillOptions>();
    // First --skip-existing, then --replace. The parser refuses both together, so the order in
    // which the callback tests them does not matter.
    auto flags = std::make_shared<std::pair<bool, bool>>(false, false);
    auto shrink = std::make_shared<std::string>();
    auto extend = std::make_shared<std::string>();
    app.description(
        "Make one draft per row of a data table (CSV, TSV, XLSX, ODS, JSON, JSON Lines) from a "
        "template "
        "draft: columns named after a material of the template give it the row's file, a column "
        "TITLE fills every {{TITLE}} of its texts, video:TRACK#N / audio:TRACK#N / text:TRACK#N "
        "replace one segment, name and id name the draft and the row. Everything is checked first; "
        "nothing is written when a problem is found; each draft appears whole.");
    app.add_option("TEMPLATE", o->template_arg,
                   "Template draft: its folder, its draft_content.json, or its name in --drafts")
        ->required();
    app.add_option("DATA", o->data, "Data file: .csv .tsv .xlsx .ods .json .jsonl")->required();
    app.add_option("--drafts", o->drafts, "Drafts folder to write into (default: the template's)")
        ->type_name("DIR");
    app.add_flag("--dry-run", o->dry_run, "Check and print what each row would do; write nothing");
    auto* skip = app.add_flag("--skip-existing", flags->first,
                              "Leave drafts that exist as they are (make only the missing)");
    app.add_flag("--replace", flags->second, "Replace drafts that exist")->excludes(skip);
    app.add_flag("--allow-placeholders", o->allow_placeholders,
                 "Let {{KEY}}s that no column fills (or that cells bring) stay in the texts");
    app.add_option("--media-folder", o->media_folder,
                   "Put each media file once into this folder for every draft to use (default: "
                   "into each draft's own folder, as hard links where possible)")
        ->type_name("DIR");
    app.add_option("--rows", o->rows,
                   "Only these rows (1 = the first under the headers): 5-20, 5-, 7")
        ->type_name("RANGE");
    app.add_option("--report", o->report, "Write the report of every row here (.json, else CSV)")
        ->type_name("FILE");
    app.add_option("--bind", o->bind, "Binding file (JSON): map headers, set modes per column")
        ->type_name("FILE");
    app.add_flag("--raw-values", o->raw_values,
                 "Workbooks: numbers and dates as stored (45293, 0.5), not as the sheet shows "
                 "them (2024/1/3, 50%)");
    app.add_option("--sheet", o->sheet, "XLSX, ODS: the sheet to read (default: the first)")
        ->type_name("NAME");
    app.add_option("--encoding", o->encoding,
                   "CSV/TSV: the encoding (default: detected; e.g. gbk, utf-8)")
        ->type_name("NAME");
    app.add_option("--shrink", *shrink,
                   "Segments given a shorter material: cut_head, cut_tail, cut_tail_align, shrink")
        ->type_name("MODE");
    app.add_option("--extend", *extend,
                   "Segments given a longer material, modes tried in order: cut_material_tail, "
                   "extend_head, extend_tail, push_tail")
        ->type_name("MODE,MODE");
    app.footer(
        "Exit status: 0 every row made (or skipped), 1 some rows failed while being written "
        "(the others are made), 2 bad usage, unreadable input or problems found by the checks "
        "(each with its row and column; nothing written).");
    app.callback([o, flags, shrink, extend, &status] {
        FillOptions options = *o;
        options.existing = flags->first    ? ExistingDrafts::skip
                           : flags->second ? ExistingDrafts::replace
                                           : ExistingDrafts::refuse;
        try {
            if (!shrink->empty()) options.shrink = shrink_mode_from_name(*shrink);
            if (!extend->empty()) {
                std::vector<ExtendMode> modes;
                size_t from = 0;
                // Splits at the commas. For `push_tail,extend_tail` the first comma is at 9; the
                // search from 10 finds none and takes the size, 21, and `from` becomes 22, which
                // ends the loop. With `<=` a closing comma still hands on an empty name instead of
                // being dropped unseen.
                for (size_t comma; from <= extend->size(); from = comma + 1) {
                    comma = extend->find(',', from);
                    if (comma == std::string::npos) comma = extend->size();
                    modes.push_back(extend_mode_from_name(extend->substr(from, comma - from)));
                }
                options.extend = modes;
            }
        } catch (const ValueError& e) {
            // A bad mode name is told as wrong usage, like the other faults of the command line,
            // before any file is opened.
            throw UsageError(e.what());
        }
        // A UsageError from run_fill passes through here to whoever runs the parser, and `status`
        // then keeps the value it had.
        status = run_fill(options, std::cout, std::cerr, KESTRUM_ISATTY(1) != 0);
    });
}

}  // namespace kestrum::cli
