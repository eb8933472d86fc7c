// Class names chosen at run time. UI Automation reports a Qt control's class
// name from its meta object, which moc fixes when the program is compiled;
// the editor stand-in shows whatever class names the simulated editor (or a
// variant of it) gives. A meta object made here is the one moc writes for
// `class NAME : public BASE { Q_OBJECT };`: no members of its own, BASE's
// methods and properties reached through it as through any subclass.
#pragma once

#include <QByteArray>
#include <QMetaObject>

namespace tavrel::standin {

// The meta object of a class named `name` deriving from `base`; made once per
// pair and kept for the life of the program.
const QMetaObject* class_named(const QMetaObject& base, const QByteArray& name);

}  // namespace tavrel::standin
