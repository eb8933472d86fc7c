#include "runtime_class.hpp"

#include <QHash>
#include <QObject>
#include <QPair>
#include <cstring>
#include <memory>
#include <vector>

namespace tavrel::standin {

namespace {

// What moc writes for a class without members: the string table (offset and
// size of each string, then the strings) and the data table of revision 10.
struct RuntimeClass {
    std::vector<uint> strings;
    uint data[15] = {
        10,     // revision
        0,      // class name: string 0
        0,  0,  // class info
        0,  0,  // methods
        0,  0,  // properties
        0,  0,  // enumerations
        0,  0,  // constructors
        0,      // flags
        0,      // signals
        0,      // end
    };
    const QtPrivate::QMetaTypeInterface* types[1] = {nullptr};  // the class's own: none
    QMetaObject meta{};
};

void no_calls(QObject*, QMetaObject::Call, int, void**) {}

}  // namespace

const QMetaObject* class_named(const QMetaObject& base, const QByteArray& name) {
    static QHash<QPair<const QMetaObject*, QByteArray>, std::shared_ptr<RuntimeClass>> made;
    const auto key = qMakePair(&base, name);
    if (auto found = made.constFind(key); found != made.constEnd()) return &(*found)->meta;

    auto made_class = std::make_shared<RuntimeClass>();
    // Two uints (offset, size), then the name and its terminating zero.
    const uint header = 2 * sizeof(uint);
    made_class->strings.assign(2 + (name.size() + 1 + sizeof(uint) - 1) / sizeof(uint), 0);
    made_class->strings[0] = header;
    made_class->strings[1] = static_cast<uint>(name.size());
    std::memcpy(reinterpret_cast<char*>(made_class->strings.data()) + header, name.constData(),
                static_cast<size_t>(name.size()));
    made_class->meta =
        QMetaObject{{QMetaObject::SuperData(&base), made_class->strings.data(), made_class->data,
                     no_calls, nullptr, made_class->types, nullptr}};
    made.insert(key, made_class);
    return &made_class->meta;
}

}  // namespace tavrel::standin
