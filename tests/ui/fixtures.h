#pragma once

#include <cstdint>
#include <string>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "raster/png_image.h"

namespace tarnwick::testing {

// An RGBA PNG of width x height, every pixel of `color` (a colour value: red in the low byte)
// and opaque, written by the program's own encoder.
inline void write_png(const std::string& path, std::int32_t width, std::int32_t height,
                      ColorValue color = 0x0000FF) {
    TPngImage image;
    image.CreateBlank(COLOR_RGBALPHA, 8, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* alpha = image.AlphaScanline(y);
        for (std::int32_t x = 0; x < width; ++x) {
            image.SetPixels(x, y, color);
            alpha[x] = 255;
        }
    }
    image.SaveToFile(path);
}

// Drags `paths` from outside onto the middle of `target` and drops them, as the file manager
// does: the drop goes to the widget that accepted the drag's entry.
inline void drop_files(QWidget* target, const QStringList& paths) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString& p : paths) {
        urls << QUrl::fromLocalFile(p);
    }
    mime.setUrls(urls);
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent event(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace tarnwick::testing
