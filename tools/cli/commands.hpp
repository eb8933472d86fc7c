// The commands of the kestrum program. Each adds its options and its action
// to a command of the parser (a subcommand of `kestrum`, or the top level of
// one of the older single-purpose programs); the action stores its exit
// status in `status`.
#pragma once

#include <CLI/CLI.hpp>

namespace kestrum::cli {

// catalogue tables | list | search | show | check | harvest
void add_catalogue_command(CLI::App& app, int& status);
// sample [--drafts DIR] [--count N] [--name NAME]
void add_sample_command(CLI::App& app, int& status);
// build RECIPE.json|- [--drafts DIR] [--name NAME] [--replace] [--check] [--catalogue FILE]
void add_build_command(CLI::App& app, int& status);
// fill TEMPLATE DATA [--drafts DIR] [--dry-run] [--skip-existing|--replace] ...
void add_fill_command(CLI::App& app, int& status);
// lint DRAFT [--json] [--catalogue FILE]
void add_lint_command(CLI::App& app, int& status);
// info DRAFT [--json]
void add_info_command(CLI::App& app, int& status);
// timeline DRAFT -o FILE.svg|.png
void add_timeline_command(CLI::App& app, int& status);

}  // namespace kestrum::cli
