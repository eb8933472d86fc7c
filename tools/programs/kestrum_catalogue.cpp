// kestrum_catalogue: the older name of `kestrum catalogue`.
#include "cli_common.hpp"
#include "commands.hpp"

int main(int argc, char** argv) {
    using namespace kestrum::cli;
    Program program("kestrum_catalogue", "");
    add_catalogue_command(program.app, program.status);
    return run(program, argc, argv);
}
