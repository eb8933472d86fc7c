#include "settings_file.hpp"

#include <QFile>
#include <QSaveFile>
#include <stdexcept>
#include <string_view>

#include "kestrum/json_text.hpp"

namespace tavrel {

std::filesystem::path to_path(const QString& text) {
#ifdef _WIN32
    return std::filesystem::path(text.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(text).toStdString());
#endif
}

QString from_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

Json read_json_file(const std::filesystem::path& file) {
    QFile in(from_path(file));
    if (!in.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(in.errorString().toStdString() + ": " + file.string());
    }
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError) {
        throw std::runtime_error(in.errorString().toStdString() + ": " + file.string());
    }
    // The toolkit's guarded parse: a damaged file nested thousands of levels
    // deep is refused here instead of overflowing the stack when its values
    // are read.
    try {
        return kestrum::parse_json_text(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}

void write_json_file(const std::filesystem::path& file, const Json& value) {
    std::string text;
    try {
        text = value.dump(2, ' ', false);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
    write_text_file(file, text);
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
    QSaveFile out(from_path(file));
    if (!out.open(QIODevice::WriteOnly)) {
        throw std::runtime_error(out.errorString().toStdString() + ": " + file.string());
    }
    if (out.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        const std::string reason = out.errorString().toStdString();
        out.cancelWriting();
        throw std::runtime_error(reason + ": " + file.string());
    }
    if (!out.commit()) {
        throw std::runtime_error(out.errorString().toStdString() + ": " + file.string());
    }
}

}  // namespace tavrel
