/*
 * Finds and installs Qt's Chinese base texts, taking the first folder in the given order whose
 * translation file loads and is not empty.
 */
#include "translations.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace tavrel {

QStringList qt_translation_dirs() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString install_qt_chinese(QCoreApplication& app, const QStringList& dirs) {
    for (const QString& dir : dirs) {
        auto* translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_zh_CN"), dir) && !translator->isEmpty()) {
            QCoreApplication::installTranslator(translator);
            return dir;
        }
        // The application is its parent, so without this a failed translator would live as long as
        // the application.
        delete translator;
    }
    return {};
}

}  // namespace tavrel
