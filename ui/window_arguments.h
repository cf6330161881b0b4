#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tarnwick {

// What the window's command line asks for, after Qt took its own options out. Run without
// arguments the program starts as it always has; a file given (the desktop's "Open With") is
// loaded as if it had been dropped on the window.
struct WindowArguments {
    bool version = false;
    bool help = false;
    std::optional<QString> file;
    QString error; // not empty: bad arguments, shown with the usage text, exit status 2
};

// `args` without the program's own name. "--" ends the options, so a file whose name starts
// with "-" can still be given.
WindowArguments parse_window_arguments(const QStringList& args);

const char* window_usage_text();

} // namespace tarnwick
