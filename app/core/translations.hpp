// Qt's own texts in Chinese: the standard buttons of message boxes and
// dialogs read 确定/取消/是/否 instead of OK/Cancel/Yes/No.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace tavrel {

// Where qtbase_zh_CN.qm is looked for, in order: a "translations" folder
// beside the executable (the Windows package ships it there), then Qt's own
// translations folder.
QStringList qt_translation_dirs();

// Loads qtbase_zh_CN from the first of `dirs` that has it and installs it in
// the application. Returns the folder it came from, or an empty text when
// none had it (Qt's English texts then stay).
QString install_qt_chinese(QCoreApplication& app, const QStringList& dirs = qt_translation_dirs());

}  // namespace tavrel
