// The timeline picture painted into a PNG by Qt's painter on the offscreen
// platform (no display needed). Only the kestrum program links this.
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kestrum/exceptions.hpp"
#include "kestrum/util.hpp"
#include "timeline.hpp"
#include "timeline_png.hpp"

namespace kestrum::cli {

namespace {

QColor color_of(Rgb c) { return QColor((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff); }

// Qt's own notes (a missing runtime folder, font fallbacks) are not the
// command's output: only its critical messages reach standard error.
void quiet_qt_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "kestrum timeline: %s\n", message.toLocal8Bit().constData());
}

// Paints into an image at twice the picture's size, encodes that in memory and only then goes to
// the file, so a failed encoding throws before the path is touched.
void write_png(const Picture& picture, const std::filesystem::path& path) {
    // An application object that already exists is used as it is, with its own platform and
    // message handler.
    if (!QGuiApplication::instance()) {
        qInstallMessageHandler(quiet_qt_messages);
        // Painting text needs an application object; the offscreen platform
        // needs no display.
        if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps references to argc and argv for as long as the application object lives, so
        // they must be static like the object itself.
        static int argc = 1;
        static char name[] = "kestrum";
        static char* argv[] = {name, nullptr};
        // Kept until the program ends; later calls find it through instance() and skip this block.
        static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
    }
    const double scale = 2.0;  // sharp on high-density screens
    QImage image(static_cast<int>(picture.width * scale), static_cast<int>(picture.height * scale),
                 QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is filled before anything is painted.
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // Shapes keep their picture coordinates and the painter enlarges them: a width of 1200
        // becomes 2400 image pixels.
        painter.scale(scale, scale);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        for (const Shape& shape : picture.shapes) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, BoxShape>) {
                        painter.setPen(QPen(color_of(v.stroke), 1));
                        painter.setBrush(color_of(v.fill));
                        painter.drawRoundedRect(QRectF(v.x, v.y, v.w, v.h), v.radius, v.radius);
                    } else if constexpr (std::is_same_v<T, TextShape>) {
                        // Qt takes whole pixel sizes only, so a fraction would be cut off;
                        // layout_timeline uses whole sizes from 9 to 12.
                        font.setPixelSize(static_cast<int>(v.size));
                        font.setBold(v.bold);
                        painter.setFont(font);
                        painter.setPen(color_of(v.color));
                        painter.drawText(QPointF(v.x, v.y), QString::fromStdString(v.text));
                    } else if constexpr (std::is_same_v<T, LineShape>) {
                        QPen pen(color_of(v.color), v.width);
                        if (v.dashed) pen.setStyle(Qt::DashLine);
                        painter.setPen(pen);
                        painter.drawLine(QPointF(v.x1, v.y1), QPointF(v.x2, v.y2));
                    } else {
                        // Painter state carries over from shape to shape. This is harmless to the
                        // next one because each other branch sets its own pen before drawing.
                        painter.setPen(Qt::NoPen);
                        painter.setBrush(color_of(v.fill));
                        QPolygonF diamond;
                        diamond << QPointF(v.cx, v.cy - v.r) << QPointF(v.cx + v.r, v.cy)
                                << QPointF(v.cx, v.cy + v.r) << QPointF(v.cx - v.r, v.cy);
                        painter.drawPolygon(diamond);
                    }
                },
                shape);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw Error("cannot encode the timeline as PNG");
    // The view borrows the memory of bytes, which outlives the call.
    write_file_atomically(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace

// Only registers the function; the Qt application is not created until a picture is painted.
void install_png_writer() { set_png_writer(&write_png); }

}  // namespace kestrum::cli
