#pragma once

#include <QImage>
#include <QWidget>

namespace tarnwick {

// Shows a picture at its natural size at the top-left corner: never stretched or centred, a
// larger picture clipped at the edges, no scroll bars. The view paints no background of its
// own, so transparent parts show the window behind it.
class ImageView final : public QWidget {
    Q_OBJECT

public:
    // Shown centred while the view has no picture.
    static constexpr const char* kEmptyHint = "Drop a PNG here, or double-click to open one";

    explicit ImageView(QWidget* parent);

    void set_picture(QImage picture);
    const QImage& picture() const { return picture_; }

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QImage picture_;
};

} // namespace tarnwick
