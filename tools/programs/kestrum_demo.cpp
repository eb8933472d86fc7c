// Demonstration program: shows what the toolkit can do on this machine.
// Reads the time texts given on the command line (or a few examples) and
// prints their microseconds, then prints a range and a keyframe record.
// Texts that begin with "-" follow "--": kestrum_demo -- -1h30m
#include <iostream>
#include <string>
#include <vector>

#include "cli_common.hpp"
#include "kestrum/exceptions.hpp"
#include "kestrum/ids.hpp"
#include "kestrum/json_text.hpp"
#include "kestrum/keyframe.hpp"
#include "kestrum/time_util.hpp"

namespace {

// Takes the texts by value, so that the examples can be filled in below without touching the
// caller's list. Everything goes to standard output, and a refused text is reported there without
// ending the run.
void demo(std::vector<std::string> texts) {
    std::cout << "kestrum demo\n";
    std::cout << "fresh identifier: " << kestrum::new_uuid_hex() << "\n";
    std::cout << "chroma identifier: " << kestrum::new_uuid_upper_hyphenated() << "\n";
    std::cout << "round_half_even(2.5) = " << kestrum::round_half_even(2.5) << "\n";

    // These texts bypass the command line parser, so "-1h30m" needs no "--" before it here.
    if (texts.empty()) texts = {"1h52m3s", "0.15s", "-1h30m", "2M", "1m30", "500ms"};
    std::cout << "\ntime texts:\n";
    for (const std::string& text : texts) {
        // The try block sits inside the loop so that one refused text does not stop those after
        // it. Errors other than ValueError leave the function.
        try {
            // 1h52m3s is 6723 s, or 6,723,000,000 us, which is too large for 32 bits.
            int64_t micros = kestrum::tim(text);
            std::cout << "  tim(\"" << text << "\") = " << micros << " us\n";
        } catch (const kestrum::ValueError& error) {
            std::cout << "  tim(\"" << text << "\") refused: " << error.what() << "\n";
        }
    }
    std::cout << "  srt_tstamp(\"00:01:02,500\") = " << kestrum::srt_tstamp("00:01:02,500")
              << " us\n";

    kestrum::Timerange range = kestrum::trange("1s", "2.5s");
    std::cout << "\ntrange(\"1s\", \"2.5s\") = " << range << " " << range.repr() << "\n";
    std::cout << "  as JSON: " << kestrum::dump_compact_json(range.export_json()) << "\n";

    // A fade-in from 0.0 at time 0 to 1.0 at one second. The later keyframe is added first, so the
    // two calls are not in time order.
    kestrum::KeyframeList fade(kestrum::KeyframeProperty::alpha);
    fade.add_keyframe(kestrum::tim("1s"), 1.0);
    fade.add_keyframe(0, 0.0);
    std::cout << "\nalpha keyframes (draft file text):\n"
              << kestrum::dump_draft_json(fade.export_json()) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kestrum::cli;
    Program program("kestrum_demo",
                    "Shows what the toolkit can do: reads time texts (or a few examples) and "
                    "prints their microseconds, then a range and a keyframe record.");
    std::vector<std::string> texts;
    program.app.add_option("TEXT", texts, "Time texts such as 1h52m3s or 0.15s (after -- when "
                                          "one begins with -)");
    // The callback runs once parsing has filled texts, which it captures by reference, so texts
    // must stay alive until run() returns. It leaves program.status alone, so refused texts do not
    // change the status.
    program.app.callback([&] { demo(texts); });
    return run(program, argc, argv);
}
