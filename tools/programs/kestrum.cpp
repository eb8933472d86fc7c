// kestrum: one command for people who make drafts, with subcommands in the
// style of git (build, fill, lint, info, timeline, catalogue, sample).
#include "cli_common.hpp"
#include "commands.hpp"
#ifdef KESTRUM_TIMELINE_PNG
#include "timeline_png.hpp"
#endif

// Builds the command tree first and hands control to run() last, because a subcommand has to be
// registered before the arguments are parsed. Every add function gets its own subcommand and the
// same program.status.
int main(int argc, char** argv) {
    using namespace kestrum::cli;
    Program program("kestrum", "Make, check and show drafts of the 剪映 editor.");
    CLI::App& app = program.app;
    // Exactly one subcommand must be given, so a bare "kestrum" is refused as bad usage.
    app.require_subcommand(1);
    app.footer("Run 'kestrum COMMAND --help' for the options of a command.\n"
               "Exit status: 0 done, 1 the work ran and found or met problems, 2 bad usage or "
               "could not start.");
    add_catalogue_command(*app.add_subcommand("catalogue"), program.status);
#ifdef KESTRUM_TIMELINE_PNG
    // The header with this function is included under the same macro, so both guards must change
    // together.
    install_png_writer();
#endif
    add_build_command(*app.add_subcommand("build"), program.status);
    add_fill_command(*app.add_subcommand("fill"), program.status);
    add_lint_command(*app.add_subcommand("lint"), program.status);
    add_info_command(*app.add_subcommand("info"), program.status);
    add_timeline_command(*app.add_subcommand("timeline"), program.status);
    add_sample_command(*app.add_subcommand("sample"), program.status);
    return run(program, argc, argv);
}
