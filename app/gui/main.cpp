// tarnwick: the program with its window. Everything it does lives in the window; this file only
// starts it.

#include <cstdlib>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include "platform/paths.h"
#include "ui/application.h"
#include "ui/form1.h"

namespace {

// A developer aid for the README's picture, used by scripts/screenshot only: with
// TARNWICK_SCREENSHOT=out.png the program runs on a temporary directory of its own (so no
// settings or tables of the user are read or written), loads TARNWICK_SCREENSHOT_PICTURE,
// scans TARNWICK_SCREENSHOT_FOLDER into the file list, saves a picture of its window and ends.
void take_screenshot(tarnwick::TForm1& form, const QString& out) {
    const QString picture = qEnvironmentVariable("TARNWICK_SCREENSHOT_PICTURE");
    const QString folder = qEnvironmentVariable("TARNWICK_SCREENSHOT_FOLDER");
    tarnwick::guarded([&] {
        if (!picture.isEmpty()) {
            form.LoadSource(picture.toStdString());
        }
        if (!folder.isEmpty()) {
            form.SetEdit2Text(folder.toStdString());
            form.Button2->click();
        }
    });
    form.grab().save(out);
    form.close();
}

} // namespace

int main(int argc, char** argv) {
    tarnwick::Application app(argc, argv);

    const QString screenshot = qEnvironmentVariable("TARNWICK_SCREENSHOT");
    std::unique_ptr<QTemporaryDir> scratch;
    std::string exe_dir = tarnwick::executable_dir();
    if (!screenshot.isEmpty()) {
        scratch = std::make_unique<QTemporaryDir>();
        exe_dir = scratch->path().toStdString() + "/";
    }

    int result = 0;
    {
        tarnwick::TForm1 Form1(exe_dir);
        Form1.show();
        if (!screenshot.isEmpty()) {
            // Once the window has been laid out and painted.
            QTimer::singleShot(300, &Form1,
                               [&Form1, screenshot] { take_screenshot(Form1, screenshot); });
        }
        result = app.exec();
    }
    // The window is gone here: its destroy step ran while all its parts still existed.
    return result;
}
