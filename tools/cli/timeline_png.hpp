// Installs the Qt painter as the timeline's PNG writer (programs built with Qt).
#pragma once

namespace kestrum::cli {

void install_png_writer();

}  // namespace kestrum::cli
