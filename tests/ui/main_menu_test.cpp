// The menu bar: every command does what its button or the added command does, the keys reach
// them from anywhere in the window, the recent sources live in a section of their own, and Help
// tells the keys and the versions. Also the places of the preview and export windows, the desktop's
// dark palette and the pictures on a high-density screen.

#include "ui/main_menu.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "platform/version.h"
#include "settings/ini_file_storage.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/modal_helper.h"
#include "tests/ui/qtest_main.h"
#include "ui/desktop_palette.h"
#include "ui/dialogs.h"
#include "ui/export_dialog.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/preview_window.h"
#include "ui/window_places.h"

using tarnwick::MainMenu;
using tarnwick::TForm1;
using tarnwick::testing::read_text;
using tarnwick::testing::TempDir;
using tarnwick::testing::when_modal_shown;
using tarnwick::testing::write_png;

// Drives the real main window through its menu bar and checks what each command leaves behind:
// windows, questions, error texts, pictures and files. Qt Test runs init() before and cleanup()
// after every test function and every data row, all on this one object, so the fields carry over
// unless they are reset. init() prepares the folder and the recording hooks but no window. A test
// first writes the files it needs and then calls start_form(), which sets form_ and menu_;
// action() works only after that. The tests of placing, of the dark preference and of the
// palette's contrast call plain functions and open no window.
class MainMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void run_commands_do_what_their_buttons_do();
    void window_commands_open_their_windows();
    void shortcuts_work_from_a_text_box();
    void quit_closes_and_saves();
    void quit_during_a_batch_asks_as_a_close_does();
    void menus_and_commands_have_their_own_mnemonics();
    void recent_sources_keep_the_last_eight();
    void help_lists_the_keys_and_the_versions();
    void escape_closes_the_preview();
    void export_window_comes_back_where_it_was_left_data();
    void export_window_comes_back_where_it_was_left();
    void tool_windows_go_beside_the_main_window_data();
    void tool_windows_go_beside_the_main_window();
    void dark_is_asked_for_data();
    void dark_is_asked_for();
    void dark_palette_keeps_text_readable();
    void checkerboard_stays_neutral_in_the_dark();

private:
    void start_form();
    QAction* action(const char* name) const;

    // Declared before form_, so that plain destruction too would take the form down before its
    // folder.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    // Not owned here. start_form() sets it anew for each form, and it must not be used once that
    // form is gone.
    MainMenu* menu_ = nullptr;
    // Texts of the questions asked, in order. The tests compare the count as well, to show that a
    // step asked nothing.
    QStringList questions_;
    std::vector<std::string> errors_;
};

void MainMenuTest::init() {
    dir_ = std::make_unique<TempDir>();
    questions_.clear();
    errors_.clear();
    // Records the question and answers false, the Cancel answer, so a batch that asks first does
    // not run unless a test installs another answerer.
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        return false;
    });
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
}

// Separate from init() so that a test can first put pictures or a Tarnwick.ini into the folder the
// form is given. It can be called again in one test to act as a restart.
void MainMenuTest::start_form() {
    form_ = std::make_unique<TForm1>(dir_->str());
    menu_ = tarnwick::add_main_menu(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    // Key presses reach the menu's shortcuts only while the window is active, so the helper waits
    // for that and not just for the window to be shown.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void MainMenuTest::cleanup() {
    // The form goes first, while its folder still exists.
    form_.reset();
    dir_.reset();
    // The hooks outlive the test, and their lambdas capture this object or a test's local
    // variables. Clearing them here, even after a failed check, keeps the next test from calling
    // into dead variables.
    tarnwick::set_question_answerer({});
    tarnwick::OpenPictureDialog::set_answerer({});
    tarnwick::Application::instance()->set_error_display({});
}

QAction* MainMenuTest::action(const char* name) const {
    QAction* found = menu_->action(name);
    if (found == nullptr) {
        // Ends the whole run with the name, so callers can use the result without a null check.
        qFatal("no action %s", name);
    }
    return found;
}

void MainMenuTest::run_commands_do_what_their_buttons_do() {
    const std::string tree = dir_->file("tree");
    // One picture lies at the top and one in a subfolder, so the count of 2 below holds only if
    // the search goes into subfolders.
    std::filesystem::create_directories(tree + "/sub");
    write_png(tree + "/a.png", 4, 4);
    write_png(tree + "/sub/b.png", 6, 2);
    start_form();
    form_->Edit2->setText(QString::fromStdString(tree));
    QMenu* run = menu_->findChild<QMenu*>("RunMenu");
    QVERIFY(run != nullptr);

    // Before a search the directory batch has no button to press, and no menu command either.
    emit run->aboutToShow();
    QVERIFY(!action("DirectoryBatchAction")->isEnabled());
    QVERIFY(!action("ShowPlanAction")->isEnabled());

    // The table batch asks its question, as its button does; Cancel changes nothing.
    action("TableBatchAction")->trigger();
    QCOMPARE(questions_.size(), 1);
    form_->Button1->click();
    QCOMPARE(questions_.size(), 2);
    QCOMPARE(questions_.at(0), questions_.at(1));

    action("FindFilesAction")->trigger();
    QCOMPARE(form_->ListBox1->count(), 2);
    QVERIFY(!form_->Panel3->isHidden());
    QCOMPARE(form_->Button3->text(), QString("Run Resize Batch (directory) - total 2 images"));
    emit run->aboutToShow();
    QVERIFY(action("DirectoryBatchAction")->isEnabled());

    action("DirectoryBatchAction")->trigger();
    QCOMPARE(questions_.size(), 3);
    QVERIFY(questions_.at(2).contains("2"));

    // Show plan lists the plan at once, without running anything.
    QString title;
    QStringList shown;
    // Must be set up before the command is triggered: trigger() returns only when the modal dialog
    // has ended, so the dialog has to be read and closed from inside its own loop.
    when_modal_shown([&](QWidget* dialog) {
        title = dialog->windowTitle();
        for (const QListWidget* list : dialog->findChildren<QListWidget*>()) {
            for (int i = 0; i < list->count(); ++i) {
                shown << list->item(i)->text();
            }
        }
        // The helper hands over a plain QWidget, which has no reject(), so the slot is called by
        // name. Without it the dialog would stay open and trigger() would not return.
        QMetaObject::invokeMethod(dialog, "reject");
    });
    action("ShowPlanAction")->trigger();
    QCOMPARE(title, QString("Plan of the directory batch"));
    // Still the three questions from before: showing the plan asked nothing.
    QCOMPARE(questions_.size(), 3);
    QVERIFY(errors_.empty());
}

void MainMenuTest::window_commands_open_their_windows() {
    write_png(dir_->file("red.png"), 30, 20);
    start_form();
    QString asked_in;
    // Answers in place of the file dialog and notes the folder it would have opened in. It
    // captures the local asked_in, which is why cleanup() removes it.
    tarnwick::OpenPictureDialog::set_answerer(
        [&](const QString& directory, const QString&) -> std::optional<QString> {
            asked_in = directory;
            return QString::fromStdString(dir_->file("red.png"));
        });
    action("OpenPictureAction")->trigger();
    // Where the double-click's dialog opens the first time: the program's folder.
    QCOMPARE(asked_in, QString::fromStdString(dir_->str()));
    QCOMPARE(form_->Image1->picture().size(), QSize(30, 20));

    action("PreviewAction")->trigger();
    QVERIFY(form_->preview_window() != nullptr && form_->preview_window()->isVisible());
    action("ExportAction")->trigger();
    QVERIFY(form_->export_dialog() != nullptr && form_->export_dialog()->isVisible());
    QVERIFY(errors_.empty());
}

void MainMenuTest::shortcuts_work_from_a_text_box() {
    start_form();
    // Ctrl+E would be the end of the line in a text box; the window's command comes first.
    form_->Edit1->setFocus();
    QTest::keyClick(form_->Edit1, Qt::Key_E, Qt::ControlModifier);
    QVERIFY(form_->export_dialog() != nullptr && form_->export_dialog()->isVisible());
    form_->export_dialog()->close();
    // The export window took the activation, so the main window needs it back before the next
    // shortcut can work.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->cxGrid1->setFocus();
    QTest::keyClick(form_->cxGrid1, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(form_->preview_window() != nullptr && form_->preview_window()->isVisible());
    // The keys the strip's buttons had before the menu.
    form_->preview_window()->close();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QTest::keyClick(form_->Edit2, Qt::Key_P, Qt::AltModifier);
    // The same preview window is shown again: close() only hid it, and the form still hands it
    // out.
    QVERIFY(form_->preview_window()->isVisible());
}

void MainMenuTest::quit_closes_and_saves() {
    start_form();
    form_->Edit1->setText("/kept/out");
    QTest::keyClick(form_->Edit2, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form_->isVisible());
    const tarnwick::IniFileStorage ini(dir_->file("Tarnwick.ini"));
    // A missing key becomes an empty string and fails the comparison with a readable message.
    QCOMPARE(ini.ReadString("Form1", "Edit1_Text").value_or(""), std::string("/kept/out"));
    QVERIFY(std::filesystem::exists(dir_->file("resizetable.dat")));
}

void MainMenuTest::quit_during_a_batch_asks_as_a_close_does() {
    write_png(dir_->file("red.png"), 30, 20);
    const std::string out = dir_->file("out");
    std::filesystem::create_directory(out);
    start_form();
    form_->Edit1->setText(QString::fromStdString(out));
    form_->LoadSource(dir_->file("red.png"));
    // The batch's own question is answered OK, the close's "Keep running".
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        // The text is added before the count is read: the batch's question makes it 1 and gets
        // true, the close's question makes it 2 and gets false.
        return questions_.size() == 1;
    });
    bool open_after_quit = false;
    // Queued before the click, because click() comes back only after the batch. The timer fires
    // when the batch lets events through, and so triggers Quit in the middle of it. Visibility is
    // read there too, right after the refusal.
    QTimer::singleShot(0, [&] {
        action("QuitAction")->trigger();
        open_after_quit = form_->isVisible();
    });
    form_->Button1->click();
    QCOMPARE(questions_.size(), 2);
    QVERIFY2(questions_.at(1).startsWith("A batch is running."), qPrintable(questions_.at(1)));
    QVERIFY(open_after_quit);
    // All 16 files are there, so the refused Quit did not cut the batch short.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(out), {}), 16);
    // No batch runs now: Quit closes at once.
    action("QuitAction")->trigger();
    QVERIFY(!form_->isVisible());
    QCOMPARE(questions_.size(), 2);
}

void MainMenuTest::menus_and_commands_have_their_own_mnemonics() {
    start_form();
    // Gives the letter after the first "&" in lower case, so "&File" gives "f" and two commands
    // differing only in case still clash. Text with no "&", or with one at its very end, gives a
    // null character, which the checks below reject.
    const auto mnemonic = [](const QString& text) {
        const qsizetype mark = text.indexOf('&');
        return mark >= 0 && mark + 1 < text.size() ? text.at(mark + 1).toLower() : QChar();
    };
    QStringList titles;
    QString seen_menus;
    for (const QAction* entry : menu_->actions()) {
        const QChar key = mnemonic(entry->text());
        QVERIFY2(!key.isNull() && !seen_menus.contains(key), qPrintable(entry->text()));
        seen_menus += key;
        titles << entry->text();
        // Starts empty for each menu: a letter has to be unique among the menu titles and within
        // one menu, but two menus may use the same one.
        QString seen_commands;
        for (const QAction* command : entry->menu()->actions()) {
            if (command->isSeparator()) {
                continue;
            }
            const QChar c = mnemonic(command->text());
            QVERIFY2(!c.isNull() && !seen_commands.contains(c), qPrintable(command->text()));
            seen_commands += c;
        }
    }
    QCOMPARE(titles, (QStringList{"&File", "&Run", "&View", "&Directory", "&Help"}));
    // The filter's two modes are radio items: one of them is always the one.
    QVERIFY(action("FilterExactAction")->actionGroup()->isExclusive());
    QVERIFY(action("FilterExactAction")->isChecked());
}

void MainMenuTest::recent_sources_keep_the_last_eight() {
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(
            dir_->file("picture " + std::to_string(i) + (i == 9 ? " & co" : "") + ".png"));
        // Each picture has its own width, 3 + i, so the size of the loaded picture tells which
        // file it came from.
        write_png(paths.back(), 3 + i, 2);
    }
    start_form();
    QMenu* recent = menu_->recent_menu();
    emit recent->aboutToShow();
    // With no sources yet, the submenu's own entry is greyed out.
    QVERIFY(!recent->menuAction()->isEnabled());
    for (const std::string& path : paths) {
        form_->LoadSource(path);
    }
    form_->LoadSource(paths[4]); // again: to the top, and only once
    emit recent->aboutToShow();
    QList<QAction*> entries = recent->actions();
    QCOMPARE(entries.size(), 8);
    // Loading 0 to 9 and then 4 again gives 4, 9, 8, 7, 6, 5, 3, 2, newest first. Numbers 1 and 0
    // fall off the end.
    const std::vector<int> order = {4, 9, 8, 7, 6, 5, 3, 2};
    for (std::size_t i = 0; i < order.size(); ++i) {
        QCOMPARE(entries.at(static_cast<qsizetype>(i))->data().toString(),
                 QString::fromStdString(paths[static_cast<std::size_t>(order[i])]));
    }
    // A path's own "&" is shown, not taken for a mnemonic.
    QVERIFY2(entries.at(1)->text().contains("&& co"), qPrintable(entries.at(1)->text()));

    // Choosing one loads it as a drop would.
    entries.at(2)->trigger();
    QCOMPARE(form_->Image1->picture().size(), QSize(3 + 8, 2));
    // Picture 8 has just moved to the top, so the order is now 8, 4, 9, 7 and so on, and index 3
    // is the deleted file. The menu is filled and read afresh because the earlier entries show the
    // old order.
    std::filesystem::remove(paths[7]);
    emit recent->aboutToShow();
    recent->actions().at(3)->trigger();
    QCOMPARE(errors_.size(), std::size_t{1});
    QVERIFY2(QString::fromStdString(errors_.front()).startsWith("Cannot open file \""),
             errors_.front().c_str());
    // The failed load leaves the picture before it, 11 pixels wide, in place.
    QCOMPARE(form_->Image1->picture().size(), QSize(3 + 8, 2));

    // The list lives in its own section; [Form1] holds only its own keys.
    form_->close();
    const std::string text = read_text(dir_->file("Tarnwick.ini"));
    // The file that failed to load neither moved to the top nor lost its place: picture 8 is still
    // File1 and the count is still 8. The raw text is searched so that the line ends and the order
    // of the keys are checked too.
    QVERIFY2(text.find("[Recent]\r\nCount=8\r\nFile1=" + paths[8] + "\r\n") != std::string::npos,
             text.c_str());
    const tarnwick::IniFileStorage ini(dir_->file("Tarnwick.ini"));
    QVERIFY(!ini.ValueExists("Form1", "File1"));
}

void MainMenuTest::help_lists_the_keys_and_the_versions() {
    start_form();
    const QStringList lines = menu_->shortcut_lines();
    // Each line is the key, a tab and the command. Only the start is compared, so "Esc" may have
    // any description, and Preview and Export must be listed under both of their keys.
    for (const char* line : {"Ctrl+O\tOpen picture\u2026", "Ctrl+E\tExport\u2026", "Ctrl+Q\tQuit",
                             "Ctrl+P\tPreview", "Alt+P\tPreview", "Alt+X\tExport\u2026",
                             "Alt+F\tFile menu", "Alt+H\tHelp menu", "Esc\t"}) {
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString& l) { return l.startsWith(line); }),
                 line);
    }
    const QString about = menu_->about_text();
    for (const QString& part : {QString(tarnwick::kVersion), QString("Qt"), QString(qVersion()),
                                QString("libpng"), QString("zlib"), QString("librsvg")}) {
        QVERIFY2(about.contains(part), qPrintable(part));
    }
    QStringList shown;
    // Takes the place of the real box, which would wait for a user, and keeps only the titles.
    menu_->show_help_box = [&](const QString& title, const QString&) {
        shown << title;
    };
    action("ShortcutsAction")->trigger();
    action("AboutAction")->trigger();
    QCOMPARE(shown, (QStringList{"Keyboard shortcuts", "About Tarnwick"}));
}

void MainMenuTest::escape_closes_the_preview() {
    start_form();
    form_->show_preview();
    tarnwick::PreviewWindow* preview = form_->preview_window();
    preview->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(preview));
    // The offscreen platform leaves the activation to the application.
    QApplication::setActiveWindow(preview);
    QTest::keyClick(preview, Qt::Key_Escape);
    QVERIFY(!preview->isVisible());
}

void MainMenuTest::export_window_comes_back_where_it_was_left_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("applied");
    QTest::newRow("on the screen") << "40,50,520,460" << true;
    QTest::newRow("off every monitor") << "5000,5000,520,460" << false;
    // Three numbers instead of the four for x, y, width and height.
    QTest::newRow("not a rectangle") << "40,50,520" << false;
}

void MainMenuTest::export_window_comes_back_where_it_was_left() {
    QFETCH(QString, stored);
    QFETCH(bool, applied);
    // Written before the form starts, so that it finds the place among its settings.
    tarnwick::testing::write_text(dir_->file("Tarnwick.ini"),
                                  "[Export]\r\nRect=" + stored.toStdString() + "\r\n");
    start_form();
    action("ExportAction")->trigger();
    const QRect placed = form_->export_dialog()->geometry();
    // Compared with the expected flag, so a row fails both when a good place is ignored and when a
    // bad one is used. Whatever was stored, the window must end up on a monitor.
    QCOMPARE(placed == QRect(40, 50, 520, 460), applied);
    QVERIFY(tarnwick::on_monitors(placed));
    // Moved by the user, it is there again after a restart.
    form_->export_dialog()->setGeometry(QRect(30, 20, 500, 440));
    form_->close();
    // The old form must be gone before the new one is built. Assigning over form_ would construct
    // the second while the first still existed.
    form_.reset();
    start_form();
    action("ExportAction")->trigger();
    QCOMPARE(form_->export_dialog()->geometry(), QRect(30, 20, 500, 440));
}

void MainMenuTest::tool_windows_go_beside_the_main_window_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("placed");
    // On a screen of 1280 x 1024, all of it free.
    QTest::newRow("room on the right")
        << QRect(40, 30, 600, 580) << QSize(400, 300) << QRect(640, 30, 400, 300);
    // 880 + 400 is exactly 1280: touching the screen's edge still counts as room.
    QTest::newRow("just room") << QRect(0, 100, 880, 580) << QSize(400, 300)
                               << QRect(880, 100, 400, 300);
    // 881 + 400 = 1281 is one too many. Centred instead: x = 1 + (880 - 400) / 2 = 241, y = 100 +
    // (580 - 300) / 2 = 240.
    QTest::newRow("a pixel short: centred on it")
        << QRect(1, 100, 880, 580) << QSize(400, 300) << QRect(241, 240, 400, 300);
    // Centring gives 1027, 840, which would run off the screen, so the place is pulled back to
    // 1280 - 600 = 680 and 1024 - 500 = 524.
    QTest::newRow("centred, kept on the screen")
        << QRect(900, 800, 854, 580) << QSize(600, 500) << QRect(680, 524, 600, 500);
    // Pulling the bottom edge onto the screen would give y = 1024 - 1200 = -176; the top edge wins
    // and y is 0.
    QTest::newRow("taller than the screen: its top stays on it")
        << QRect(10, 10, 854, 580) << QSize(300, 1200) << QRect(864, 0, 300, 1200);
}

void MainMenuTest::tool_windows_go_beside_the_main_window() {
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, placed);
    QCOMPARE(tarnwick::place_beside(main, size, QRect(0, 0, 1280, 1024)), placed);
}

void MainMenuTest::dark_is_asked_for_data() {
    // 1 asks for dark, 2 for light, and 0 states no preference, which leaves the decision to the
    // GTK hints.
    QTest::addColumn<int>("portal"); // -1: no portal
    QTest::addColumn<QString>("gtk_theme");
    QTest::addColumn<QString>("gtk_settings");
    QTest::addColumn<bool>("dark");
    QTest::newRow("nothing said") << -1 << ""
                                  << "" << false;
    QTest::newRow("portal dark") << 1 << ""
                                 << "" << true;
    QTest::newRow("portal light beats a dark theme") << 2 << "Adwaita:dark"
                                                     << "" << false;
    QTest::newRow("portal without preference") << 0 << "Adwaita:dark"
                                               << "" << true;
    QTest::newRow("GTK_THEME light") << -1 << "Adwaita"
                                     << "" << false;
    QTest::newRow("GTK_THEME dark") << -1 << "Adwaita:dark"
                                    << "" << true;
    // GTK_THEME, when set, decides alone. An empty one counts as not set, so the rows after this
    // reach the settings file.
    QTest::newRow("GTK_THEME beats the settings file")
        << -1 << "Adwaita"
        << "[Settings]\ngtk-application-prefer-dark-theme=1\n"
        << false;
    QTest::newRow("prefer dark") << -1 << ""
                                 << "[Settings]\ngtk-application-prefer-dark-theme = true\n"
                                 << true;
    QTest::newRow("prefer dark off") << -1 << ""
                                     << "[Settings]\ngtk-application-prefer-dark-theme=false\n"
                                     << false;
    QTest::newRow("a dark theme's name") << -1 << ""
                                         << "[Settings]\ngtk-theme-name=Arc-Dark\n"
                                         << true;
    // "Dark" has to be a part of its own, as in Arc-Dark; a name that merely begins with those
    // letters is not a dark theme.
    QTest::newRow("a light theme's name") << -1 << ""
                                          << "[Settings]\ngtk-theme-name=Darkroom\n"
                                          << false;
}

void MainMenuTest::dark_is_asked_for() {
    QFETCH(int, portal);
    QFETCH(QString, gtk_theme);
    QFETCH(QString, gtk_settings);
    QFETCH(bool, dark);
    tarnwick::DesktopColourHints hints;
    // With -1 the hint stays unset, which differs from a portal answering 0.
    if (portal >= 0) {
        hints.portal_scheme = static_cast<unsigned>(portal);
    }
    hints.gtk_theme = gtk_theme;
    hints.gtk_settings = gtk_settings;
    QCOMPARE(tarnwick::desktop_prefers_dark(hints), dark);
}

void MainMenuTest::dark_palette_keeps_text_readable() {
    const QPalette palette = tarnwick::dark_fusion_palette();
    const struct {
        QPalette::ColorRole text;
        QPalette::ColorRole ground;
    } pairs[] = {
        {QPalette::WindowText, QPalette::Window},
        {QPalette::Text, QPalette::Base},
        {QPalette::ButtonText, QPalette::Button},
        {QPalette::HighlightedText, QPalette::Highlight},
        {QPalette::ToolTipText, QPalette::ToolTipBase},
    };
    QVERIFY(palette.color(QPalette::Window).lightness() < 64);
    for (const auto& pair : pairs) {
        // The sign matters: the text must be lighter than its ground by more than 100 of 255, so
        // dark text on a light ground fails as well.
        const int contrast =
            palette.color(pair.text).lightness() - palette.color(pair.ground).lightness();
        QVERIFY2(contrast > 100, qPrintable(QString::number(pair.text)));
    }
}

void MainMenuTest::checkerboard_stays_neutral_in_the_dark() {
    const QPalette light = QApplication::palette();
    // Set for the whole application before the form is built, so the form starts out dark.
    QApplication::setPalette(tarnwick::dark_fusion_palette());
    start_form();
    // Shows that the dark palette did reach the form; otherwise the white square below would prove
    // nothing.
    QCOMPARE(form_->palette().color(QPalette::Window), QColor(0x2B, 0x2B, 0x2B));
    form_->show_preview();
    const QImage sheet = form_->preview_window()->sheet()->grab().toImage();
    // Restored as soon as the picture is taken, so that a failed pixel check below does not leave
    // later tests in the dark.
    QApplication::setPalette(light);
    // The corner squares of the checkerboard, whatever the palette: white, then light grey.
    QCOMPARE(sheet.pixelColor(2, 2), QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(sheet.pixelColor(10, 2), QColor(0xCC, 0xCC, 0xCC));
}

// The class with Q_OBJECT is defined in this .cpp, so moc's output has to be included here, after
// the class, or its meta-object code would be missing at link time.
TARNWICK_QTEST_MAIN(MainMenuTest)
#include "main_menu_test.moc"
