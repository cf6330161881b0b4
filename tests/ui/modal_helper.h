#pragma once

#include <functional>

#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace tarnwick::testing {

// Runs `act` on the next modal dialog once it is shown, from inside the dialog's own loop.
inline void when_modal_shown(std::function<void(QWidget* dialog)> act) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act = std::move(act)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !dialog->isVisible()) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start();
}

} // namespace tarnwick::testing
