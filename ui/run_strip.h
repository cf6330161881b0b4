#pragma once

#include <cstdint>

#include <QWidget>

class QProgressBar;

namespace tarnwick {

// The progress of a running batch, level with the run buttons; it follows them when the list
// panel or the splitter moves them, and no control of the designed window moves or changes size
// for it. It shows only while a batch runs and takes no keyboard focus.
class RunStrip final : public QWidget {
    Q_OBJECT

public:
    // `image_view` is the view the strip lies over, `button_panel` the side panel whose run
    // button it lines up with.
    RunStrip(QWidget* window, QWidget* image_view, QWidget* button_panel, QWidget* run_button);

    // Target `position` of `total` is about to be written.
    void show_progress(std::int32_t position, std::int32_t total);
    // The file the batch writes now.
    void show_current_file(const QString& path);
    void hide_progress();

    QProgressBar* progress_bar() const { return progress_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void follow();
    void update_progress_text();

    QWidget* image_view_;
    QWidget* button_panel_;
    QWidget* run_button_;
    QProgressBar* progress_ = nullptr;
    QString current_file_;
};

} // namespace tarnwick
