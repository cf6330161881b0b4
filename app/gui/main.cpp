// tarnwick: the program with its window. Everything it does lives in the window; this file only
// starts it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <QTimer>

#include "platform/error.h"
#include "platform/paths.h"
#include "platform/settings_location.h"
#include "platform/version.h"
#include "ui/application.h"
#include "ui/desktop_palette.h"
#include "ui/form1.h"
#include "ui/main_menu.h"
#include "ui/window_arguments.h"

namespace {

// --version and --help are answered before Qt starts, so they work without a display.
std::optional<int> answer_without_window(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            break;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarnwick %s\n", tarnwick::kVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(tarnwick::window_usage_text(), stdout);
            return 0;
        }
    }
    return std::nullopt;
}

int run_window(int argc, char** argv) {
    if (const auto answered = answer_without_window(argc, argv)) {
        return *answered;
    }
    tarnwick::Application app(argc, argv);
    const tarnwick::WindowArguments arguments =
        tarnwick::parse_window_arguments(QCoreApplication::arguments().mid(1));
    if (!arguments.error.isEmpty()) {
        std::fprintf(stderr, "tarnwick: %s\n\n%s", arguments.error.toLocal8Bit().constData(),
                     tarnwick::window_usage_text());
        return 2;
    }

    tarnwick::follow_desktop_colours(app);
    const std::string exe_dir = tarnwick::executable_dir();
    const std::string settings_dir = tarnwick::settings_dir();
    std::optional<std::string> settings_problem;
    if (settings_dir != exe_dir) {
        settings_problem = tarnwick::prepare_settings_dir(settings_dir);
    }

    int result = 0;
    {
        tarnwick::TForm1 Form1(exe_dir, settings_dir);
        tarnwick::add_main_menu(Form1);
        Form1.show();
        // Once the loop runs, so that a message box stands over the window.
        QTimer::singleShot(0, &Form1, [&Form1, &arguments, settings_problem] {
            if (settings_problem) {
                tarnwick::guarded([&] { throw tarnwick::Error(*settings_problem); });
            }
            if (arguments.file) {
                tarnwick::guarded([&] { Form1.PJFormDropFiles1DropFiles({*arguments.file}); });
            }
        });
        result = app.exec();
    }
    // The window is gone here: its destroy step ran while all its parts still existed.
    return result;
}

} // namespace

int main(int argc, char** argv) {
    // Every command of the window runs inside the application's guard; this catches a failed
    // allocation outside one (starting, closing), which would otherwise end in an abort. The
    // text is a literal, so printing it allocates nothing.
    try {
        return run_window(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("Out of memory.\n", stderr);
        return 1;
    }
}
