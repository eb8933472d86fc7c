// kestrum_sample_draft: the older name of `kestrum sample`.
#include "cli_common.hpp"
#include "commands.hpp"

int main(int argc, char** argv) {
    using namespace kestrum::cli;
    Program program("kestrum_sample_draft", "");
    add_sample_command(program.app, program.status);
    return run(program, argc, argv);
}
