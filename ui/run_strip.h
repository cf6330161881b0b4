#pragma once

#include <cstdint>

#include <QWidget>

#include "raster/resample_mode.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnwick {

// The controls the window gained beside its run buttons: the resampling filter, the preview and
// export buttons, and the progress of a running batch. The window's designed layout leaves no
// room of its own for them, so the strip lies over the image view, level with the run buttons,
// and follows them when the list panel or the splitter moves them; no control of the designed
// window moves or changes size for it.
//
// Its controls take no keyboard focus: the designed window's tab order stays what it was.
// The buttons answer their mnemonics (Alt+P, Alt+X) instead.
class RunStrip final : public QWidget {
    Q_OBJECT

public:
    // `image_view` is the view the strip lies over, `button_panel` the side panel whose run
    // button it lines up with.
    RunStrip(QWidget* window, QWidget* image_view, QWidget* button_panel, QWidget* run_button);

    // A control that already lies at the start of that row (the directory options button); the
    // strip starts after it, in one line with it.
    void set_leading(QWidget* control);

    ResampleMode filter() const;
    void set_filter(ResampleMode mode); // emits filterChanged when it differs

    // Target `position` of `total` is about to be written.
    void show_progress(std::int32_t position, std::int32_t total);
    // The file the batch writes now.
    void show_current_file(const QString& path);
    void hide_progress();

    QComboBox* filter_box() const { return filter_box_; }
    QPushButton* preview_button() const { return preview_button_; }
    QPushButton* export_button() const { return export_button_; }
    QProgressBar* progress_bar() const { return progress_; }

signals:
    void filterChanged(tarnwick::ResampleMode mode);
    void previewClicked();
    void exportClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void update_progress_text();

    QWidget* image_view_;
    QWidget* button_panel_;
    QWidget* run_button_;
    QWidget* leading_ = nullptr;
    QLabel* filter_label_ = nullptr;
    QComboBox* filter_box_ = nullptr;
    QPushButton* preview_button_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QString current_file_;
};

} // namespace tarnwick
