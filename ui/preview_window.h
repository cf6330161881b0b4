#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QWidget>

#include "raster/png_image.h"
#include "raster/resample_mode.h"
#include "settings/window_sections.h"
#include "ui/preview_renderer.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace tarnwick {

class MemTable;

// The cells of the preview laid out as a contact sheet: each row of the resize table at its
// real pixel size and, when small, magnified by whole pixels (nearest neighbour, so single
// pixels can be seen), labelled with its size and file name, on the chosen background.
class PreviewSheet final : public QWidget {
    Q_OBJECT

public:
    enum class Background { Checkerboard, Light, Dark, Colour };

    explicit PreviewSheet(QWidget* parent);

    void set_cells(std::vector<PreviewCell> cells);
    void set_cell(int index, PreviewCell cell);
    const std::vector<PreviewCell>& cells() const { return cells_; }
    // Shown instead of the cells while there is no picture.
    void set_message(const QString& message);
    void set_background(Background background, QColor colour);

    // How much a cell of that size is magnified: as many whole times as fit 128 pixels, at most 8.
    static int zoom_for(int width, int height);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QSize cell_size(const PreviewCell& cell) const;
    // Lays the cells out in rows for `width`; returns the height they need.
    int layout_cells(int width, std::vector<QRect>* rects) const;
    void paint_background(QPainter& painter, const QRect& rect) const;

    std::vector<PreviewCell> cells_;
    QString message_;
    Background background_ = Background::Checkerboard;
    QColor colour_ = QColor(128, 128, 128);
};

// The preview window: non-modal, beside the main window. It follows the source, the filter and
// both tables and renders off the window's thread; `source` and `filter` are asked at each
// refresh, so it always shows what a table batch would write now.
class PreviewWindow final : public QWidget {
    Q_OBJECT

public:
    using SourceFn = std::function<std::shared_ptr<const TPngImage::Content>()>;
    using FilterFn = std::function<ResampleMode()>;

    PreviewWindow(QWidget* owner, MemTable& sizes, MemTable& types, SourceFn source,
                  FilterFn filter);
    ~PreviewWindow() override;

    // Asks for a new render soon; several changes in a row give one render.
    void schedule_refresh();
    // Asks for it now.
    void refresh();

    PreviewSheet* sheet() const { return sheet_; }
    PreviewRenderer* renderer() const { return renderer_; }
    QComboBox* background_box() const { return background_box_; }
    // True while the newest request still has cells to come.
    bool rendering() const { return rendering_; }

    // The background and the colour, for the settings file.
    void apply_state(const PreviewState& state);
    void fill_state(PreviewState& state) const;

signals:
    // Every cell of the newest request is in the sheet.
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void background_chosen();
    void choose_colour();

    class TableWatch;

    MemTable& sizes_;
    MemTable& types_;
    std::unique_ptr<TableWatch> watch_;
    SourceFn source_;

public:
    // The SVG the source was loaded from, if it was one (the window's writer's vector): the
    // smooth cells are drawn from it. Empty: none.
    std::function<std::shared_ptr<const VectorSource>()> vector_source;

private:
    FilterFn filter_;
    PreviewRenderer* renderer_ = nullptr;
    PreviewSheet* sheet_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QComboBox* background_box_ = nullptr;
    QPushButton* colour_button_ = nullptr;
    QLabel* filter_label_ = nullptr;
    QTimer* refresh_timer_ = nullptr;
    QColor colour_ = QColor(128, 128, 128);
    bool rendering_ = false;
};

// The background names of the settings file.
PreviewSheet::Background background_of(const std::string& name);
std::string name_of(PreviewSheet::Background background);

} // namespace tarnwick
