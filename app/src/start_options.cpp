/*
 * Looks at the command line first, then at the environment, where outer spaces and the case of
 * "false" do not matter.
 */
#include "start_options.hpp"

#include <QtGlobal>

namespace tavrel {

bool editor_simulator_requested(const QStringList& arguments) {
    // Skips the program's own name.
    if (arguments.mid(1).contains(QStringLiteral("--simulator"))) return true;
    const QString value = qEnvironmentVariable("TAVREL_EDITOR_SIMULATOR").trimmed();
    return !value.isEmpty() && value != QLatin1String("0") &&
           value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

}  // namespace tavrel
