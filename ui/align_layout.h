#pragma once

#include <QLayout>
#include <QList>

namespace tarnwick {

// Where a control sits in its parent.
enum class Align { Top, Bottom, Left, Right, Client };

// Lays out children the way the window was designed: edge-aligned controls are placed first,
// in the order top, bottom, left, right (each group in the order the controls were added, from
// the outside in), and the client control takes what remains. A control "with margins" keeps
// 3 pixels from its neighbours and its parent's edges on every side; margins do not collapse,
// so two neighbours with margins are 6 pixels apart. Hidden controls take no room.
class AlignLayout final : public QLayout {
    Q_OBJECT

public:
    static constexpr int kMargin = 3;

    explicit AlignLayout(QWidget* parent);
    ~AlignLayout() override;

    // `extent` is the control's height for top and bottom alignment and its width for left and
    // right; a client control ignores it.
    void add(QWidget* widget, Align side, int extent, bool with_margins);
    void set_extent(QWidget* widget, int extent);
    int extent(const QWidget* widget) const;

    void addItem(QLayoutItem* item) override; // as a client control without margins
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        Align align;
        int extent;
        bool with_margins;
    };
    Entry* find(const QWidget* widget);
    const Entry* find(const QWidget* widget) const;

    QList<Entry> entries_;
};

} // namespace tarnwick
