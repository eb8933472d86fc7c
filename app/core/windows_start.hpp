// What a start on Windows decides before Qt starts: the console twin's rule
// (tavrel-cli runs only unattended) and the font engine of Qt's Windows
// platform under Wine, where its default one crashes while loading a
// fallback font.
#pragma once

#include <QString>
#include <QStringList>

#include "start_options.hpp"

namespace tavrel {

// Whether this process runs under Wine (ntdll exports wine_get_version);
// false off Windows.
bool running_under_wine();

// The Qt platform to ask for: "windows:fontengine=freetype" under Wine,
// unless the command line (-platform) or QT_QPA_PLATFORM already names one;
// empty to keep Qt's default (always on Windows itself).
QString qt_platform_choice(bool under_wine, const QStringList& arguments,
                           const QString& qt_qpa_platform);

// tavrel-cli, the console twin: the refusal of a start that would open the
// window for a user (neither --headless nor --auto-run); empty when fine.
QString console_twin_refusal(const StartOptions& options);

}  // namespace tavrel
