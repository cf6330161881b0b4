#pragma once

#include <QHeaderView>

namespace tarnwick {

// A grid header whose captions stay readable in columns too narrow for them: the columns keep
// the widths the window gives them, and a caption that does not fit is drawn in a smaller face
// of the header's font (down to two thirds of its size) without the section's margins, and cut
// with an ellipsis at its end only where even that is too wide. Every caption also shows its
// full name as a tooltip.
class FittingHeader final : public QHeaderView {
    Q_OBJECT

public:
    explicit FittingHeader(QWidget* parent);

    // The font and the text a caption is drawn with in a section `width` pixels wide.
    QFont caption_font(const QString& text, int width) const;
    QString caption_text(const QString& text, int width) const;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    bool viewportEvent(QEvent* event) override;

private:
    int room(int width, int logical_index) const;
};

} // namespace tarnwick
