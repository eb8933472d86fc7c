/*
 * Turns paths into texts and back, and reads and replaces small files with errors a user can read.
 * Reading looks at the kind of file first, then takes the bytes, then parses, and each step throws
 * its own message. Writing JSON first makes the full text in memory and then hands it to the plain
 * text writer, which swaps it in through a temporary file.
 */
#include "settings_file.hpp"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>
#include <string_view>

#include "kestrum/draft_content_loader.hpp"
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
    // Paths joined from Qt's texts ("C:/x") and the library's ("\\") mix both
    // separators; what a user sees is the system's own.
    return QDir::toNativeSeparators(QString::fromStdWString(path.native()));
#else
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

QString absolute_folder(const QString& folder) {
    // Blank text goes back before any path is made of it, or blanks would become a folder below
    // the current one.
    if (folder.trimmed().isEmpty()) return folder;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(to_path(folder), ec);
    if (ec) return folder;
    // This also works when the last parts of the path do not exist yet. If it fails, "." and ".."
    // are at least removed from the text, links staying unresolved.
    std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) real = absolute.lexically_normal();
    QString text = QDir::toNativeSeparators(from_path(real));
    // "C:\\x\\" and "/x/" without the separator a normalised folder keeps
    // (a drive's root keeps it).
    while (text.size() > 1 && (text.endsWith(QLatin1Char('/')) || text.endsWith(QLatin1Char('\\'))) &&
           !text.endsWith(QStringLiteral(":\\")))
        text.chop(1);
    return text;
}

Json read_json_file(const std::filesystem::path& file) {
    const std::string shown = from_path(file).toStdString();
    std::string bytes;
    std::error_code ec;
    // Asking for the status follows links but opens nothing, so a pipe cannot block here.
    const auto kind = std::filesystem::status(file, ec).type();
    if (kind == std::filesystem::file_type::not_found)
        throw std::runtime_error("文件不存在：" + shown);
    if (kind == std::filesystem::file_type::directory)
        throw std::runtime_error("无法读取 " + shown + "：这是一个文件夹，不是文件");
    // When the status itself failed, the kind says nothing; the read below then gives the reason.
    if (!ec && kind != std::filesystem::file_type::regular)
        throw std::runtime_error("无法读取 " + shown + "：不是普通文件（可能是管道或设备）");
    try {
        bytes = kestrum::read_file_bytes(file);
    } catch (const std::exception& e) {
        throw std::runtime_error("无法读取 " + shown + "（" + e.what() + "）");
    }
    // The toolkit's guarded parse: a damaged file nested thousands of levels
    // deep is refused here instead of overflowing the stack when its values
    // are read.
    try {
        return kestrum::parse_json_text(bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error("不是有效的 JSON 文件（" + std::string(e.what()) + "）");
    }
}

void write_json_file(const std::filesystem::path& file, const Json& value) {
    std::string text;
    try {
        // The last argument keeps Chinese as it is. Text that is not valid UTF-8 makes this throw,
        // before the old file is touched.
        text = value.dump(2, ' ', false);
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(e.what());
    }
    write_text_file(file, text);
}

void write_text_file(const std::filesystem::path& file, const std::string& text) {
    QSaveFile out(from_path(file));
    const auto failed = [&](const QString& reason) {
        return std::runtime_error(
            QStringLiteral("无法保存 %1（%2）").arg(from_path(file), reason).toStdString());
    };
    if (!out.open(QIODevice::WriteOnly)) throw failed(out.errorString());
    if (out.write(text.data(), static_cast<qint64>(text.size())) !=
        static_cast<qint64>(text.size())) {
        // The reason is copied before cancelling, so that it is still the one of the failed write.
        const QString reason = out.errorString();
        out.cancelWriting();
        throw failed(reason);
    }
    // The target is replaced only here; until then its old content stands.
    if (!out.commit()) throw failed(out.errorString());
}

}  // namespace tavrel
