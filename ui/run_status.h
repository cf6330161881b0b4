#pragma once

#include <cstdint>

#include <QWidget>

class QProgressBar;
class QPushButton;
class QStatusBar;

namespace tarnwick {

// The progress of a running batch and its Cancel button, at the right end of the status bar.
// Hidden between runs, so the bar's one panel keeps its whole width then. Cancel takes no
// keyboard focus, so the designed tab order stays as it was; Esc stops a run as well (the
// window's shortcut, enabled only while one runs).
class RunStatus final : public QWidget {
    Q_OBJECT

public:
    explicit RunStatus(QStatusBar* bar);

    // Target `position` of `total` is about to be written.
    void show_progress(std::int32_t position, std::int32_t total);
    void hide_progress();
    // Cancel was pressed: the run finishes its current file and then stops.
    void show_stopping();

    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_; }

signals:
    void stopClicked();

private:
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

} // namespace tarnwick
