// The window's part of the directory refresh: the options dialog and its [Directory] section,
// the "Show plan" button of the batch's question, excludes in the scan and a backup of the run.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "jobs/backup.h"
#include "settings/directory_settings.h"
#include "settings/ini_file_storage.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/modal_helper.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/image_view.h"
#include "ui/main_menu.h"

using tarnwick::TForm1;
using tarnwick::testing::read_bytes;
using tarnwick::testing::TempDir;
using tarnwick::testing::when_modal_shown;
using tarnwick::testing::write_png;

// QtTest runs init() and cleanup() around each test slot, so a test starts from a fresh directory
// and form. Questions are met in two ways. Tests that call use_answerer() collect the text and go
// on at once, while the others meet real modal dialogs and handle them in when_modal_shown(),
// which has to be armed before the click or command that opens the dialog.
class DirectoryOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void the_menu_command_opens_the_options();
    void options_are_kept_in_their_own_section();
    void a_bad_pattern_keeps_the_dialog_open();
    void show_plan_lists_the_plan_and_asks_again();
    void excluded_files_are_not_listed_and_the_question_says_so();
    void a_run_with_a_backup_folder_can_be_restored();

private:
    void use_answerer();
    // Needs root_, which init() sets. The name is relative to the scanned tree, so "sub/b.png"
    // gives root_ + "/sub/b.png".
    std::string tree(const std::string& name) const { return root_ + "/" + name; }

    // Declared before form_, so that members going in reverse order destroy the form before the
    // directory it works in. cleanup() follows the same order.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    tarnwick::MainMenu* menu_ = nullptr;
    std::string root_;
    QStringList questions_;
    std::vector<std::string> errors_;
};

// Builds a tree of three pictures and keeps red.png outside it as the source of the batch. That is
// why the tests count 3 files, or 2 once vendor is excluded. The tree's pictures are green and the
// source is red, so a refreshed file differs from the old one in its bytes.
void DirectoryOptionsTest::init() {
    dir_ = std::make_unique<TempDir>();
    questions_.clear();
    errors_.clear();
    // Set before the form is built, so that an error reported while it starts is collected too.
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
    root_ = dir_->file("tree");
    std::filesystem::create_directories(root_ + "/sub");
    std::filesystem::create_directories(root_ + "/vendor");
    write_png(tree("a.png"), 20, 10, 0x00FF00);
    write_png(tree("sub/b.png"), 7, 9, 0x00FF00);
    write_png(tree("vendor/v.png"), 8, 8, 0x00FF00);
    write_png(dir_->file("red.png"), 64, 32, 0x0000FF);
    form_ = std::make_unique<TForm1>(dir_->str());
    menu_ = tarnwick::add_main_menu(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // drop_files() aims at the middle of the form, so it comes after the window is shown and has
    // its size. The dropped file becomes the source picture; Edit2 then names the folder that
    // Button2 scans.
    tarnwick::testing::drop_files(form_.get(), {QString::fromStdString(dir_->file("red.png"))});
    form_->Edit2->setText(QString::fromStdString(root_));
}

// The answerer and the error display are global and capture this object, so both are taken back
// after each test. The form is destroyed first, while they are still in place.
void DirectoryOptionsTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
    tarnwick::Application::instance()->set_error_display({});
}

// Says yes to each question and keeps its text, so no message box opens. The plan test does
// without it, because it needs the real box with its buttons.
void DirectoryOptionsTest::use_answerer() {
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        return true;
    });
}

void DirectoryOptionsTest::the_menu_command_opens_the_options() {
    QAction* options = menu_->action("DirectoryOptionsAction");
    QVERIFY(options != nullptr);
    QCOMPARE(options->text(), QString("&Options\u2026"));
    // Nothing of the directory options lies over the picture any more.
    for (const QWidget* child : form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // geometry() is relative to the parent widget, so the comparison with Image1 holds for
        // direct children of the form and not for deeper ones.
        if (child != form_->Image1 && child->isVisible()) {
            QVERIFY2(!child->geometry().intersects(form_->Image1->geometry()),
                     qPrintable(child->objectName()));
        }
    }
    QString opened;
    // The dialog is modal: trigger() returns after it is closed. The callback therefore has to be
    // armed first, and it must reject the dialog or the test would wait in it. By the time
    // trigger() returns, the name has been noted.
    when_modal_shown([&](QWidget* dialog) {
        opened = dialog->objectName();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    options->trigger();
    QCOMPARE(opened, QString("DirectoryOptionsDialog"));
}

void DirectoryOptionsTest::options_are_kept_in_their_own_section() {
    const std::string backup = dir_->file("backups");
    when_modal_shown([&](QWidget* dialog) {
        QCOMPARE(dialog->objectName(), QString("DirectoryOptionsDialog"));
        dialog->findChild<QPlainTextEdit*>("ExcludeEdit")->setPlainText("vendor\n\n  **/tmp  \n");
        dialog->findChild<QLineEdit*>("BackupEdit")->setText(QString::fromStdString(backup));
        QMetaObject::invokeMethod(dialog, [dialog] {
            for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
                if (b->text() == "OK") {
                    b->click();
                }
            }
        });
    });
    menu_->action("DirectoryOptionsAction")->trigger();
    const tarnwick::DirectorySettings expected{{"vendor", "**/tmp"}, backup};
    QVERIFY(form_->directory_settings() == expected);

    const std::string ini_path = dir_->file("Tarnwick.ini");
    // Read from the disk while the form is still open, so OK itself must have saved the settings,
    // not the closing of the form.
    const tarnwick::IniFileStorage ini(ini_path);
    QVERIFY(tarnwick::read_directory_settings(ini) == expected);
    QVERIFY(!ini.ValueExists("Form1", "ExcludeCount"));
    QVERIFY(!ini.ValueExists("Form1", "BackupFolder"));
    const std::string text = tarnwick::testing::read_text(ini_path);
    // The exact text of the section is checked: CRLF line ends, the count ahead of the patterns,
    // and keys numbered from 1, so two patterns give Exclude1 and Exclude2.
    QVERIFY(text.find("[Directory]\r\nExcludeCount=2\r\nExclude1=vendor\r\nExclude2=**/tmp\r\n"
                      "BackupFolder=" +
                      backup + "\r\n") != std::string::npos);

    // Cancel keeps what was there.
    when_modal_shown([](QWidget* dialog) {
        dialog->findChild<QPlainTextEdit*>("ExcludeEdit")->setPlainText("other");
        QMetaObject::invokeMethod(dialog, "reject");
    });
    menu_->action("DirectoryOptionsAction")->trigger();
    QVERIFY(form_->directory_settings() == expected);
}

void DirectoryOptionsTest::a_bad_pattern_keeps_the_dialog_open() {
    QString shown;
    when_modal_shown([&](QWidget* dialog) {
        dialog->findChild<QPlainTextEdit*>("ExcludeEdit")->setPlainText("icon[0-9");
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            if (b->text() == "OK") {
                b->click();
            }
        }
        // click() runs its handlers before it returns, so a dialog still visible at this point has
        // refused the pattern. The message is copied out now, while the dialog is still open.
        QVERIFY(dialog->isVisible());
        shown = dialog->findChild<QLabel*>("DirectoryOptionsError")->text();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    menu_->action("DirectoryOptionsAction")->trigger();
    QCOMPARE(shown, QString("the exclude pattern \"icon[0-9\" has a [ without its ]"));
    // The refused pattern was not stored: the settings still equal a default-constructed value.
    QVERIFY(form_->directory_settings() == tarnwick::DirectorySettings{});
}

void DirectoryOptionsTest::show_plan_lists_the_plan_and_asks_again() {
    form_->Button2->click();
    QCOMPARE(form_->ListBox1->count(), 3);
    const auto a_before = read_bytes(tree("a.png"));
    write_png(tree("sub/b.png"), 7, 9, 0x00FF00);
    // A PNG's signature takes 8 bytes and its IHDR chunk 25, so 30 bytes end inside that chunk's
    // checksum and no pixel data is left. The list still has 3 entries, because the scan ran
    // before the damage.
    std::filesystem::resize_file(tree("sub/b.png"), 30); // damaged now
    // Taken before the run is started, as the reference for the text the plan dialog shows further
    // down.
    const std::vector<std::string> plan = form_->DirectoryPlanLines();
    // The run stops at the damaged file: the plan ends there, then its summary.
    QVERIFY(plan.size() >= 2);
    QVERIFY(plan[plan.size() - 2].starts_with("stop    -           " + tree("sub/b.png") + ": "));
    QVERIFY(plan.back().ends_with(" to refresh, 0 skipped, 1 failure, 0 excluded"));

    QString question, listed;
    QStringList buttons;
    when_modal_shown([&](QWidget* box_widget) {
        auto* box = qobject_cast<QMessageBox*>(box_widget);
        QVERIFY(box != nullptr);
        question = box->text();
        for (QAbstractButton* b : box->buttons()) {
            buttons << b->text();
        }
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::Ok));
        // The callbacks are nested in the order the windows appear: question, plan, question
        // again. Each one arms the next before it queues the click or reject that leads there.
        when_modal_shown([&](QWidget* plan_dialog) {
            QCOMPARE(plan_dialog->objectName(), QString("PlanDialog"));
            listed = plan_dialog->findChild<QPlainTextEdit*>("PlanText")->toPlainText();
            // The question again once the plan is closed, and Cancel then.
            when_modal_shown([](QWidget* again) {
                QMetaObject::invokeMethod(
                    qobject_cast<QMessageBox*>(again)->button(QMessageBox::Cancel), "click",
                    Qt::QueuedConnection);
            });
            QMetaObject::invokeMethod(plan_dialog, "reject", Qt::QueuedConnection);
        });
        // Queued, so that this callback returns before the click opens the plan dialog. A direct
        // click would run the plan's own modal loop from inside the callback.
        QMetaObject::invokeMethod(box->findChild<QPushButton*>("ShowPlanButton"), "click",
                                  Qt::QueuedConnection);
    });
    // Returns when the whole chain is over, ending with Cancel in the second question.
    form_->Button3->click();
    // The box's text has a plain \n where the answerer in the exclude test receives \r\n.
    QCOMPARE(question,
             QString::fromStdString("Are you sure to overwrite 3in directory:\n" + root_));
    // Sorted, so that the check does not depend on the order in which buttons() returns them.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Cancel", "OK", "Show plan"}));
    QStringList expected;
    for (const std::string& line : plan) {
        expected << QString::fromStdString(line);
    }
    QCOMPARE(listed, expected.join('\n'));
    // Looking at the plan and then cancelling changes nothing: the list stays, a.png keeps its
    // bytes and the button's text gains no " - done". The damaged file shows up in the plan and
    // not as a reported error.
    QCOMPARE(form_->ListBox1->count(), 3);
    QCOMPARE(read_bytes(tree("a.png")), a_before);
    QCOMPARE(form_->Button3->text(), QString("Run Resize Batch (directory) - total 3 images"));
    QVERIFY(errors_.empty());
}

void DirectoryOptionsTest::excluded_files_are_not_listed_and_the_question_says_so() {
    // Written straight to the form's storage, past the dialog. The next scan by Button2 has to
    // pick it up.
    tarnwick::write_directory_settings(*form_->JvAppIniFileStorage1, {{"vendor"}, ""});
    use_answerer();
    form_->Button2->click();
    QCOMPARE(form_->ListBox1->count(), 2);
    for (int i = 0; i < form_->ListBox1->count(); ++i) {
        QVERIFY(!form_->ListBox1->item(i)->text().contains("vendor"));
    }
    const auto v_before = read_bytes(tree("vendor/v.png"));
    const auto a_before = read_bytes(tree("a.png"));
    form_->Button3->click();
    // The count covers the files to be written and the last line those left out: of 3 files,
    // vendor/v.png is excluded, which gives 2 and 1. Comparing the whole list also proves that one
    // question was asked.
    QCOMPARE(questions_, QStringList{QString::fromStdString(
                             "Are you sure to overwrite 2in directory:\r\n" + root_ +
                             "\r\n(1 file left out by the exclude patterns)")});
    QCOMPARE(read_bytes(tree("vendor/v.png")), v_before);
    QVERIFY(read_bytes(tree("a.png")) != a_before);
    QCOMPARE(form_->Button3->text(),
             QString("Run Resize Batch (directory) - total 2 images - done"));
    QVERIFY(errors_.empty());
}

void DirectoryOptionsTest::a_run_with_a_backup_folder_can_be_restored() {
    // Lies beside the tree, not in it, and is not created by the test; the run has to make it.
    const std::string backups = dir_->file("backups");
    tarnwick::write_directory_settings(*form_->JvAppIniFileStorage1, {{}, backups});
    use_answerer();
    form_->Button2->click();
    const auto a_before = read_bytes(tree("a.png"));
    const auto b_before = read_bytes(tree("sub/b.png"));
    form_->Button3->click();
    QVERIFY(errors_.empty());
    QCOMPARE(questions_.size(), 1);
    // The path goes on after the backup folder, because a run keeps its files in a folder of its
    // own below it.
    QVERIFY(questions_.front().contains(
        "\r\nThe old files are kept in: " + QString::fromStdString(backups) + "/"));
    QVERIFY(read_bytes(tree("a.png")) != a_before);
    // That folder's name is not known in advance, so the test lists the backup folder, expects one
    // entry and hands it to restore_backup().
    std::vector<std::filesystem::path> runs;
    for (const auto& entry : std::filesystem::directory_iterator(backups)) {
        runs.push_back(entry.path());
    }
    QCOMPARE(runs.size(), std::size_t{1});
    const tarnwick::RestoreReport report =
        tarnwick::restore_backup(runs.front().string(), root_, false);
    QCOMPARE(report.restored.size(), std::size_t{3});
    QCOMPARE(read_bytes(tree("a.png")), a_before);
    QCOMPARE(read_bytes(tree("sub/b.png")), b_before);

    // A backup folder inside the tree is refused before the question.
    tarnwick::write_directory_settings(*form_->JvAppIniFileStorage1, {{}, root_ + "/sub"});
    // The count of questions stays at 1, the one from the first run, and the single error is new.
    // a.png still has the restored bytes, so the refused run wrote nothing to it.
    form_->Button3->click();
    QCOMPARE(questions_.size(), 1);
    QCOMPARE(errors_.size(), std::size_t{1});
    QVERIFY(errors_.front().find("is inside") != std::string::npos);
    QCOMPARE(read_bytes(tree("a.png")), a_before);
}

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included below the
// class.
TARNWICK_QTEST_MAIN(DirectoryOptionsTest)
#include "directory_options_test.moc"
