// A program built on the installed toolkit: it writes a draft with a text and
// an audio segment (its own WAV file, probed through MediaInfo), reads the
// draft back as a template, looks up a catalogue row and exports the draft
// through the editor simulator in virtual time. It needs nothing from the
// toolkit's source tree. Exit status 0 when every step checked out, 1 and a
// message on standard error otherwise.
//
// Usage: kestrum_consumer <work folder>   (made when missing, emptied first)
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kestrum/automation/editor_simulator.hpp"
#include "kestrum/automation/jianying_controller.hpp"
#include "kestrum/kestrum.hpp"

namespace fs = std::filesystem;
using namespace kestrum;

namespace {

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("check failed: " + what);
}

// One second of silence: 8 kHz, mono, 16-bit PCM.
void write_wav(const fs::path& path) {
    const std::uint32_t rate = 8000, samples = 8000, data_size = samples * 2;
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.put(static_cast<char>(v & 0xff));
        out.put(static_cast<char>(v >> 8));
    };
    out.write("RIFF", 4);
    u32(36 + data_size);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data_size);
    for (std::uint32_t i = 0; i < samples; ++i) u16(0);
    check(static_cast<bool>(out), "writing " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: kestrum_consumer <work folder>\n";
        return 2;
    }
    try {
        const fs::path work = fs::absolute(argv[1]);
        fs::remove_all(work);
        fs::create_directories(work / "drafts");

        std::cout << "kestrum " << version() << " (headers " << KESTRUM_VERSION_STRING << ")\n";
        check(std::strcmp(version(), KESTRUM_VERSION_STRING) == 0,
              "library and headers have the same version");

        // A new draft starts from the compiled-in templates.
        DraftFolder folder(work / "drafts");
        ScriptFile doc = folder.create_draft("consumer", 1920, 1080);
        TrackRef text = doc.append_track({TrackType::text});
        TrackRef music = doc.append_track({TrackType::audio});
        doc.add_segment(std::make_shared<TextSegment>("你好 kestrum", trange("0s", "1s")), text);
        write_wav(work / "silence.wav");
        AudioMaterial silence(path_to_utf8(work / "silence.wav"));
        check(silence.duration == 1000000, "MediaInfo reads the WAV file as one second long");
        doc.add_segment(std::make_shared<AudioSegment>(silence, trange("0s", "1s")), music);
        doc.save();

        // The saved draft reads back as plain JSON and as a template.
        const fs::path saved = work / "drafts" / "consumer" / "draft_content.json";
        const auto content = load_draft_content(saved);
        check(content.at("tracks").size() == 2, "two tracks are saved");
        check(content.at("materials").at("texts").dump().find("你好 kestrum") != std::string::npos,
              "the text is saved");
        check(content.at("materials").at("audios").size() == 1, "the audio is saved");
        check(fs::is_regular_file(work / "drafts" / "consumer" / "draft_meta_info.json"),
              "the meta file is written");
        ScriptFile back = folder.load_template("consumer");
        check(back.imported_tracks.size() == 2, "the template has both tracks");

        // The catalogue is compiled in too.
        check(FilterType::from_name("1980").value().name == "1980", "a catalogue row is found");

        // The editor controller exports the draft through the simulator.
        VirtualClock clock;
        automation::sim::EditorOptions options;
        options.drafts_root = work / "drafts";
        options.export_folder = work / "editor-exports";
        fs::create_directories(options.export_folder);
        automation::sim::EditorSimulator editor(clock, options);
        JianyingController controller(editor.automation());
        fs::create_directories(work / "output");
        controller.export_draft("consumer", work / "output");
        // The simulated editor exports a folder named after the draft, holding the video.
        check(fs::is_regular_file(work / "output" / "consumer" / "consumer.mp4"),
              "the export is in place");

        std::cout << "consumer: all checks passed\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "consumer: " << e.what() << "\n";
        return 1;
    }
}
