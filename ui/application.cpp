/*
 * Runs event handlers so that their exceptions do not escape into Qt, and holds back quitting
 * until the outermost handler has ended. guard counts nesting, turns an exception into text and
 * passes it to the display that was set, or to a message box. request_quit ends the loop at once
 * only when no guarded handler is running; otherwise guard does it when the count returns to zero.
 */
#include "ui/application.h"

#include <QFileInfo>
#include <QMessageBox>

#include "platform/error.h"

namespace tarnwick {

namespace {

// Follows nested exceptions to the deepest one with a non-empty message: "save failed" around
// "disk full" gives "disk full". If the inner one is empty or not a std::exception, the outer text
// is used, so the result always holds a value.
std::optional<std::string> innermost_message(const std::exception& error) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        if (auto message = innermost_message(inner); message && !message->empty()) {
            return message;
        }
    } catch (...) {
    }
    return std::string(error.what());
}

} // namespace

std::optional<std::string> error_display_text(std::exception_ptr error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const SilentAbort&) {
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return with_full_stop("Out of memory");
    } catch (const std::exception& e) {
        return with_full_stop(*innermost_message(e));
    } catch (...) {
        return with_full_stop("Unknown error");
    }
}

QString application_title_from_path(const QString& executable_path) {
    QString name = QFileInfo(executable_path).fileName();
    // Cuts at the first dot, not the last: TOOL.v2.exe gives TOOL, which becomes Tool below.
    if (const auto dot = name.indexOf(u'.'); dot >= 0) {
        name.truncate(dot);
    }
    if (name.size() > 1) {
        name = name.left(1) + name.mid(1).toLower();
    }
    return name;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv),
      title_(application_title_from_path(QCoreApplication::applicationFilePath())) {
    // The window's close must not end the loop by itself: a close can arrive while a batch
    // pumps messages, and the batch runs to its end first (see request_quit).
    setQuitOnLastWindowClosed(false);
}

Application::~Application() = default;

Application* Application::instance() {
    return qobject_cast<Application*>(QCoreApplication::instance());
}

void Application::guard(const std::function<void()>& handler) {
    ++depth_;
    try {
        handler();
    } catch (...) {
        show_error(std::current_exception());
    }
    // Lowered only after the error was shown: the box runs its own event loop, and a quit asked
    // for meanwhile has to wait until it closes.
    --depth_;
    if (depth_ == 0 && quit_requested_) {
        finish_quit();
    }
}

void Application::show_error(std::exception_ptr error) {
    const auto text = error_display_text(error);
    if (!text) {
        return;
    }
    // The display itself must not throw back into Qt either.
    try {
        if (display_) {
            display_(*text);
        } else {
            show_error_box(title_, QString::fromStdString(*text));
        }
    } catch (...) {
    }
}

void Application::set_error_display(ErrorDisplay display) {
    display_ = std::move(display);
}

void Application::request_quit() {
    quit_requested_ = true;
    if (depth_ == 0) {
        finish_quit();
    }
}

void Application::finish_quit() {
    // Cleared first, so a guarded handler started by the signal does not finish the quit a second
    // time.
    quit_requested_ = false;
    emit quitting();
    QCoreApplication::quit();
}

void guarded(const std::function<void()>& handler) {
    // Without an Application there is no count and no display to use, so errors go straight to the
    // box.
    if (auto* app = Application::instance()) {
        app->guard(handler);
        return;
    }
    try {
        handler();
    } catch (...) {
        if (const auto text = error_display_text(std::current_exception())) {
            show_error_box(application_title_from_path(QCoreApplication::applicationFilePath()),
                           QString::fromStdString(*text));
        }
    }
}

void show_error_box(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setObjectName("ErrorBox");
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

} // namespace tarnwick
