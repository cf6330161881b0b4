#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include <QApplication>

namespace tarnwick {

// The text the default error display shows for an escaped error: the message of the innermost
// nested error when it has one that is not empty, else the error's own, with the full-stop rule
// applied. A silent abort has no text.
std::optional<std::string> error_display_text(std::exception_ptr error);

// The title the program never sets: the executable's file name without its directory, cut at
// its first ".", every character after the first in lower case.
QString application_title_from_path(const QString& executable_path);

// The application object. Every handler the window connects runs through guard(), so no
// exception ever crosses a Qt frame: what escapes a handler is shown by the error display and
// the program goes on.
class Application final : public QApplication {
    Q_OBJECT

public:
    // Shows one error text; the default is the message box.
    using ErrorDisplay = std::function<void(const std::string& text)>;

    Application(int& argc, char** argv);
    ~Application() override;

    // The running Application, or nullptr when the QApplication is not one of ours.
    static Application* instance();

    void guard(const std::function<void()>& handler);
    void show_error(std::exception_ptr error);

    // A test seam; an empty display restores the message box.
    void set_error_display(ErrorDisplay display);

    QString title() const { return title_; }

    // The program ends once the outermost command has returned. A close that arrives while a
    // batch pumps messages must not end the loop under the batch, so the quit waits for it.
    void request_quit();
    bool quit_requested() const { return quit_requested_; }
    int command_depth() const { return depth_; }

signals:
    // Emitted when the deferred quit is carried out, after the outermost command returned.
    void quitting();

private:
    void finish_quit();

    QString title_;
    ErrorDisplay display_;
    int depth_ = 0;
    bool quit_requested_ = false;
};

// Runs `handler` under the application's guard; without an Application of ours the error is
// shown with the message box directly.
void guarded(const std::function<void()>& handler);

// The default error display: a modal message box captioned `title` with the error icon and one
// OK button.
void show_error_box(const QString& title, const QString& text);

} // namespace tarnwick
