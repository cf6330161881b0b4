#pragma once

#include <functional>

#include <QMenuBar>
#include <QStringList>

class QAction;
class QActionGroup;
class QMenu;

namespace tarnwick {

class TForm1;

// The window's menu bar. Every command is one action, made here with its text, shortcut and
// tooltip; the menus and the keyboard trigger that action, and it does what the designed button
// or the added command does: the run commands click the designed run buttons themselves, so a
// menu and its button can never drift apart.
//
// The bar lies above the designed client area (add_main_menu), as the main menu of the platform
// the window was designed on lies outside the client area. It takes no keyboard focus, so the
// designed tab order is unchanged; Alt and a menu's underlined letter open it.
class MainMenu final : public QMenuBar {
    Q_OBJECT

public:
    explicit MainMenu(TForm1& form);

    // The action named `name` (its object name), for the tests; nullptr when there is none.
    QAction* action(const QString& name) const;
    QMenu* recent_menu() const { return recent_menu_; }
    // Help > Keyboard shortcuts: one line a key, "<key>\t<what it does>".
    QStringList shortcut_lines() const;
    // Help > About: the version and the libraries', as rich text.
    QString about_text() const;

    // Test seam: called instead of showing Help's two boxes, with the box's title and text.
    std::function<void(const QString& title, const QString& text)> show_help_box;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* add_action(QMenu* menu, const char* name, const QString& text,
                        const QList<QKeySequence>& keys, const QString& tip);
    void build_file_menu();
    void build_run_menu();
    void build_view_menu();
    void build_directory_menu();
    void build_help_menu();
    void fill_recent_menu();
    void note_source(const QString& path);
    void show_box(const QString& title, const QString& text);

    TForm1& form_;
    QMenu* recent_menu_ = nullptr;
    QActionGroup* filter_group_ = nullptr;
    QList<QAction*> commands_;
};

// Puts a MainMenu above the designed client area of `form`, which has not been shown yet: the
// client area keeps its 852 x 537 and every control its place below the bar, and the window grows
// by the bar's height, so its stored frame rectangle grows by it too.
MainMenu* add_main_menu(TForm1& form);

} // namespace tarnwick
