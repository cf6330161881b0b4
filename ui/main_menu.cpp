/*
 * Builds the window's menu bar, whose fixed commands are QActions made by add_action and collected
 * in commands_. That list is what action() searches, what shortcut_lines prints and what
 * eventFilter compares key presses with, so a command made another way is missing from all three.
 * The handlers hand the work to the form or click its buttons. Recent pictures travel through the
 * settings storage: note_source writes the list when the form reports a loaded source, and
 * fill_recent_menu reads it back when a menu opens.
 */
#include "ui/main_menu.h"

#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "jobs/library_versions.h"
#include "platform/version.h"
#include "settings/window_sections.h"
#include "ui/align_layout.h"
#include "ui/application.h"
#include "ui/directory_dialogs.h"
#include "ui/form1.h"

namespace tarnwick {

namespace {

QString from_std(const std::string& text) {
    return QString::fromStdString(text);
}

// A menu text shows "&" as the mark of its mnemonic; a path's own "&" stays one.
QString menu_text_of_path(int number, const QString& path) {
    // For number 2 and "/a/R&D.png" the result is "&2  /a/R&&D.png": the 2 is underlined and the
    // path reads R&D.
    QString text = path;
    text.replace('&', "&&");
    // The number goes in before the path, so a "%1" inside a file name is not taken for a
    // placeholder.
    return QString("&%1  %2").arg(number).arg(text);
}

} // namespace

// The form's run buttons, layout panel and settings storage must exist by now: the build functions
// read the buttons' captions and fill the recent list at once.
MainMenu::MainMenu(TForm1& form) : QMenuBar(&form), form_(form) {
    setObjectName("MainMenu");
    // The designed focus chain stays exactly as it was; Alt reaches the menus.
    setFocusPolicy(Qt::NoFocus);
    // The order of these calls is the order on the bar, and also the order of the lines in
    // shortcut_lines.
    build_file_menu();
    build_run_menu();
    build_view_menu();
    build_directory_menu();
    build_help_menu();
    connect(&form_, &TForm1::sourceLoaded, this,
            [this](const QString& path) { guarded([&] { note_source(path); }); });
    // A text box would take Ctrl+E for the end of its line; the window's own commands come first.
    qApp->installEventFilter(this);
}

// Makes a command owned by the bar and registers it with the form, the menu and commands_. `name`
// must be unique, since action() stops at the first match. An empty `keys` gives a command without
// a shortcut.
QAction* MainMenu::add_action(QMenu* menu, const char* name, const QString& text,
                              const QList<QKeySequence>& keys, const QString& tip) {
    auto* action = new QAction(text, this);
    action->setObjectName(name);
    action->setShortcuts(keys);
    action->setStatusTip(tip);
    action->setToolTip(tip);
    // The shortcuts work while the focus is anywhere in the window, the menu closed.
    form_.addAction(action);
    menu->addAction(action);
    commands_ << action;
    return action;
}

// Finds only what add_action made; the numbered recent entries are not in commands_. The handlers
// below use the result unchecked, so a renamed command must be renamed there too.
QAction* MainMenu::action(const QString& name) const {
    for (QAction* action : commands_) {
        if (action->objectName() == name) {
            return action;
        }
    }
    return nullptr;
}

void MainMenu::build_file_menu() {
    QMenu* menu = addMenu("&File");
    menu->setObjectName("FileMenu");
    QAction* open = add_action(menu, "OpenPictureAction", "&Open picture\u2026",
                               {QKeySequence(Qt::CTRL | Qt::Key_O)},
                               "Loads a picture as the source, as a double-click on the picture "
                               "area does");
    connect(open, &QAction::triggered, this,
            [this] { guarded([this] { form_.Image1DblClick(); }); });

    recent_menu_ = menu->addMenu("Open &recent");
    recent_menu_->setObjectName("RecentMenu");
    connect(recent_menu_, &QMenu::aboutToShow, this, [this] { fill_recent_menu(); });
    // The File menu refreshes the list as well, because an empty list disables the submenu, and a
    // disabled submenu cannot be opened to refresh itself.
    connect(menu, &QMenu::aboutToShow, this, [this] { fill_recent_menu(); });
    menu->addSeparator();

    // Alt+X was the Export button's own key before the menu; it keeps working.
    QAction* exporting =
        add_action(menu, "ExportAction", "&Export\u2026",
                   {QKeySequence(Qt::CTRL | Qt::Key_E), QKeySequence(Qt::ALT | Qt::Key_X)},
                   "Makes a multi-size ICO, an ICNS or a platform icon set");
    connect(exporting, &QAction::triggered, this,
            [this] { guarded([this] { form_.show_export_dialog(); }); });
    menu->addSeparator();

    QAction* quit = add_action(menu, "QuitAction", "&Quit", {QKeySequence(Qt::CTRL | Qt::Key_Q)},
                               "Closes the window, saving the settings and the tables");
    // On macOS the role lets Qt move this entry to the application menu; About gets its role for
    // the same reason.
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, [this] { form_.close_by_user(); });
    fill_recent_menu();
}

void MainMenu::build_run_menu() {
    QMenu* menu = addMenu("&Run");
    menu->setObjectName("RunMenu");
    const struct {
        const char* name;
        QString text;
        QPushButton* button;
    } runs[] = {
        {"TableBatchAction", "&Table batch", form_.Button1},
        {"FindFilesAction", "&Find files", form_.Button2},
        {"DirectoryBatchAction", "&Directory batch", form_.Button3},
    };
    // Each command takes its tip from the button's caption as it is now; a caption changed later
    // does not reach the menu.
    for (const auto& run : runs) {
        QAction* action = add_action(menu, run.name, run.text, {}, run.button->text());
        // The pointer is copied because `runs` is gone by the time the command is triggered.
        QPushButton* button = run.button;
        // click() does nothing while the button is disabled, so the menu obeys the button's own
        // state.
        connect(action, &QAction::triggered, this, [button] { button->click(); });
    }
    QAction* plan = add_action(menu, "ShowPlanAction", "Show &plan\u2026", {},
                               "Lists what the directory batch would do with the files found");
    connect(plan, &QAction::triggered, this, [this] {
        guarded([this] {
            QStringList lines;
            for (const std::string& line : form_.DirectoryPlanLines()) {
                lines << from_std(line);
            }
            show_plan(&form_, lines);
        });
    });
    // As with the designed window: the directory batch's button is there only once a search has
    // shown the list of files.
    connect(menu, &QMenu::aboutToShow, this, [this] {
        // isHidden asks about the panel itself, whereas isVisible would also be false while the
        // whole window is not shown. Neither command has a shortcut, so setting their state as the
        // menu opens is enough.
        const bool listed = !form_.Panel3->isHidden();
        action("DirectoryBatchAction")->setEnabled(listed);
        action("ShowPlanAction")->setEnabled(listed);
    });
}

void MainMenu::build_view_menu() {
    QMenu* menu = addMenu("&View");
    menu->setObjectName("ViewMenu");
    // Alt+P was the Preview button's own key before the menu; it keeps working.
    QAction* preview =
        add_action(menu, "PreviewAction", "&Preview",
                   {QKeySequence(Qt::CTRL | Qt::Key_P), QKeySequence(Qt::ALT | Qt::Key_P)},
                   "Shows every size of the resize table as it would be written now");
    connect(preview, &QAction::triggered, this,
            [this] { guarded([this] { form_.show_preview(); }); });

    QMenu* filter = menu->addMenu("&Filter");
    filter->setObjectName("FilterMenu");
    filter->setToolTipsVisible(true);
    filter_group_ = new QActionGroup(this);
    filter_group_->setExclusive(true);
    const struct {
        const char* name;
        const char* text;
        ResampleMode mode;
        const char* tip;
    } modes[] = {
        {"FilterExactAction", "&exact", ResampleMode::Exact,
         "The original resampler; the same files as always"},
        {"FilterSmoothAction", "&smooth", ResampleMode::Smooth,
         "Averages every source pixel a target pixel covers, on premultiplied colour: smooth "
         "small icons without jagged edges or dark fringes"},
    };
    // The check mark starts from the form's current filter. The group then keeps exactly one of
    // the two checked.
    for (const auto& m : modes) {
        QAction* action = add_action(filter, m.name, m.text, {}, m.tip);
        action->setCheckable(true);
        action->setChecked(form_.filter() == m.mode);
        filter_group_->addAction(action);
        const ResampleMode mode = m.mode;
        connect(action, &QAction::triggered, this,
                [this, mode] { guarded([this, mode] { form_.set_filter(mode); }); });
    }
    // Follows a filter change from whatever source. setChecked does not emit triggered, so
    // set_filter is not called again and no loop arises.
    connect(&form_, &TForm1::filterChanged, this, [this](ResampleMode mode) {
        action(mode == ResampleMode::Smooth ? "FilterSmoothAction" : "FilterExactAction")
            ->setChecked(true);
    });
}

void MainMenu::build_directory_menu() {
    QMenu* menu = addMenu("&Directory");
    menu->setObjectName("DirectoryMenu");
    QAction* options = add_action(menu, "DirectoryOptionsAction", "&Options\u2026", {},
                                  "Exclude patterns and a backup folder for the directory batch");
    connect(options, &QAction::triggered, this,
            [this] { guarded([this] { form_.DirectoryOptionsClick(); }); });
}

void MainMenu::build_help_menu() {
    QMenu* menu = addMenu("&Help");
    menu->setObjectName("HelpMenu");
    QAction* keys = add_action(menu, "ShortcutsAction", "&Keyboard shortcuts", {},
                               "Lists the keys of the window");
    // The table is made anew at each opening. Each line is split at its tab, and both parts are
    // escaped so that no character in them is read as markup.
    connect(keys, &QAction::triggered, this, [this] {
        QString text = "<table>";
        for (const QString& line : shortcut_lines()) {
            const QStringList parts = line.split('\t');
            text += QString("<tr><td><b>%1</b>&nbsp;&nbsp;</td><td>%2</td></tr>")
                        .arg(parts.value(0).toHtmlEscaped(), parts.value(1).toHtmlEscaped());
        }
        show_box("Keyboard shortcuts", text + "</table>");
    });
    QAction* about = add_action(menu, "AboutAction", "&About Tarnwick", {},
                                "The version of the program and of its libraries");
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] { show_box("About Tarnwick", about_text()); });
}

// Lists the commands' keys first, then the menus' Alt letters, then the fixed lines. A command
// gives one line per shortcut: Export gives two, with Ctrl+E and Alt+X, and Table batch none.
QStringList MainMenu::shortcut_lines() const {
    QStringList lines;
    for (const QAction* action : commands_) {
        QString what = action->text();
        what.remove('&');
        for (const QKeySequence& key : action->shortcuts()) {
            lines << key.toString(QKeySequence::NativeText) + "\t" + what;
        }
    }
    for (const QAction* menu : actions()) {
        QString title = menu->text();
        const qsizetype mark = title.indexOf('&');
        if (mark >= 0 && mark + 1 < title.size()) {
            // Qt's key codes for A to Z equal the capital letters' character codes, so "&File"
            // gives F and the line "Alt+F", tab, "File menu". The letter must be read before
            // remove('&') changes the title below.
            const auto letter = static_cast<Qt::Key>(title.at(mark + 1).toUpper().unicode());
            const QString key =
                QKeySequence(QKeyCombination(Qt::ALT, letter)).toString(QKeySequence::NativeText);
            lines << key + "\t" + title.remove('&') + " menu";
        }
    }
    // No action carries these keys, so the loops above cannot find them; the lines must be kept in
    // step by hand.
    lines << "Esc\tCloses the preview and the export window";
    lines << "Esc\tStops a running batch after the file it is writing";
    lines << "Tab\tThe next control of the window";
    lines << "Insert\tA new row in a table (no cell being edited)";
    lines << "Delete\tDeletes the focused row of a table, after asking";
    return lines;
}

QString MainMenu::about_text() const {
    QString text = QString("<p><b>Tarnwick %1</b></p><p>Turns one picture into the icon and splash "
                           "sets that application projects need.</p><p>Libraries:</p><table>")
                       .arg(kVersion);
    std::vector<std::pair<std::string, std::string>> versions = LibraryVersions();
    // Qt goes in at the front, so it heads the table. qVersion() names the Qt that is running, not
    // the one compiled against.
    versions.insert(versions.begin(), {"Qt", qVersion()});
    for (const auto& [name, version] : versions) {
        text += QString("<tr><td>%1&nbsp;&nbsp;</td><td>%2</td></tr>")
                    .arg(from_std(name).toHtmlEscaped(), from_std(version).toHtmlEscaped());
    }
    return text + "</table>";
}

// Both Help boxes pass through here. With show_help_box set, no modal box opens; otherwise exec()
// holds the caller until the box is closed.
void MainMenu::show_box(const QString& title, const QString& text) {
    if (show_help_box) {
        show_help_box(title, text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, &form_);
    box.setTextFormat(Qt::RichText);
    box.exec();
}

// Rebuilds the submenu from the storage. clear() deletes the old entries along with their
// connections, so repeated calls do not pile up.
void MainMenu::fill_recent_menu() {
    recent_menu_->clear();
    form_.JvAppIniFileStorage1->ReloadIfChanged();
    const std::vector<std::string> sources = ReadRecentSources(*form_.JvAppIniFileStorage1);
    int number = 0;
    for (const std::string& source : sources) {
        const QString path = from_std(source);
        QAction* entry = recent_menu_->addAction(menu_text_of_path(++number, path));
        entry->setObjectName(QString("RecentSource%1").arg(number));
        entry->setData(path);
        // The path is captured by value, since `sources` ends with this call.
        connect(entry, &QAction::triggered, this,
                [this, source] { guarded([this, &source] { form_.LoadSource(source); }); });
    }
    // With no sources the submenu is greyed out instead of opening empty.
    recent_menu_->menuAction()->setEnabled(!sources.empty());
}

// Runs after each sourceLoaded. It only writes the list; the menu shows the change when it is next
// opened.
void MainMenu::note_source(const QString& path) {
    // The list lives in the settings file, which is only ours to write once it has been read.
    if (!form_.settings_restored()) {
        return;
    }
    IniFileStorage& storage = *form_.JvAppIniFileStorage1;
    // The reload comes before the read, so the new list is built on the storage's current content.
    // The path is made absolute to stay valid under another working directory.
    storage.ReloadIfChanged();
    WriteRecentSources(storage, WithRecentSource(ReadRecentSources(storage),
                                                 QFileInfo(path).absoluteFilePath().toStdString()));
}

// Being installed on the application, this sees every object's events, so it first narrows them to
// key presses aimed at widgets of this form; dialogs are windows of their own and keep their keys.
// A disabled command leaves its key to the focused widget.
bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget != nullptr && widget->window() == &form_) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QKeySequence pressed(key->keyCombination());
            for (const QAction* action : commands_) {
                if (action->isEnabled() && action->shortcuts().contains(pressed)) {
                    // Not accepted: the window's shortcut runs instead of the box's own key.
                    return true;
                }
            }
        }
    }
    return QMenuBar::eventFilter(watched, event);
}

// The form owns the bar and must already have its layout. With a client area of 852 x 537 and a
// bar 22 high, the form becomes 852 x 559. The size hint stands in when heightForWidth gives no
// positive height.
MainMenu* add_main_menu(TForm1& form) {
    auto* menu = new MainMenu(form);
    form.window_layout()->setMenuBar(menu);
    const int height = menu->heightForWidth(TForm1::kClientWidth);
    form.resize(TForm1::kClientWidth,
                TForm1::kClientHeight + (height > 0 ? height : menu->sizeHint().height()));
    return menu;
}

} // namespace tarnwick
