// A draft written from C++ (docs/library/model.md): a title with a style and
// an intro animation, a filter, subtitles from a SubRip file; then the draft
// copied as a template with its title replaced. At the end the program reads
// both drafts back and checks what it wrote (exit 1 and a message otherwise).
//
// Usage: example_write_draft DRAFTS_FOLDER   (made when missing)
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kestrum/kestrum.hpp"

namespace fs = std::filesystem;

namespace {

void expect(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("not as expected: " + what);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: example_write_draft DRAFTS_FOLDER\n";
        return 2;
    }
    using namespace kestrum;
    try {
        const fs::path drafts = fs::absolute(argv[1]);
        fs::create_directories(drafts);

        // A new draft with a title track and a filter track.
        DraftFolder folder(drafts);
        ScriptFile doc = folder.create_draft("weekly template", 1920, 1080, {.allow_replace = true});
        TrackRef titles = doc.append_track({TrackType::text, "titles"});
        doc.append_track({TrackType::filter});

        auto title = std::make_shared<TextSegment>(
            "第十一期", trange("0s", "3s"),
            TextSegmentOptions{.style = TextStyle{.size = 12.0, .bold = true}});
        title->add_animation(TextIntro::from_name("打字机 I"));
        doc.add_segment(title, titles);
        doc.add_filter(FilterType::from_name("1980"), trange("0s", "3s"), {}, 60.0);

        // Subtitles from a SubRip file: one text segment per cue, on a track
        // made just above the title.
        const fs::path srt = drafts / "subtitles.srt";
        std::ofstream(srt) << "1\n00:00:00,500 --> 00:00:02,000\n你好\n\n"
                              "2\n00:00:02,000 --> 00:00:03,000\nkestrum\n";
        doc.import_srt(srt, "subtitles");
        doc.save();  // draft_content.json, written through a temporary file

        // The draft as a template: a copy whose title says something else.
        ScriptFile week = folder.duplicate_as_template("weekly template", "week 12", true);
        week.replace_text(week.get_imported_track(TrackType::text, "titles"), 0, "第十二期");
        week.save();

        // What was written, read back.
        const auto content = load_draft_content(drafts / "week 12" / "draft_content.json");
        const std::string texts = content.at("materials").at("texts").dump();
        expect(texts.find("第十二期") != std::string::npos, "the copy holds the new title");
        expect(texts.find("第十一期") == std::string::npos, "the copy no longer holds the old title");
        expect(content.at("tracks").size() == 3, "three tracks: titles, subtitles, filter");
        const auto original = load_draft_content(drafts / "weekly template" / "draft_content.json");
        expect(original.at("materials").at("texts").dump().find("第十一期") != std::string::npos,
               "the template keeps its title");
        std::cout << "wrote " << (drafts / "weekly template").string() << " and "
                  << (drafts / "week 12").string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "example_write_draft: " << e.what() << "\n";
        return 1;
    }
}
