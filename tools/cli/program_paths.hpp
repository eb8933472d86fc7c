// Where the running program lives.
#pragma once

#include <filesystem>

namespace kestrum::cli {

// The folder above the program's own folder: for <build>/tools/kestrum it is
// <build>.
std::filesystem::path program_build_folder();

}  // namespace kestrum::cli
