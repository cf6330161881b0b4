#pragma once

#include <QWidget>

namespace tarnwick {

class AlignLayout;

// A bottom-aligned bar that resizes the bottom-aligned control right below it by dragging. A
// QSplitter will not do: it hides its handle together with a hidden pane, while this bar keeps
// its 8 pixels when the list panel is hidden (the upper area is then 510 pixels, not 518).
class Splitter final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMinSize = 30; // neither side is dragged smaller than this

    Splitter(AlignLayout* layout, QWidget* resized, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    AlignLayout* layout_;
    QWidget* resized_;
    bool dragging_ = false;
    int press_y_ = 0;      // in the parent's coordinates
    int start_extent_ = 0; // the resized control's height when the drag began
};

} // namespace tarnwick
