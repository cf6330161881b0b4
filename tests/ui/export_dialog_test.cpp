// The export dialog as a desktop user meets it: its folder label and mnemonic, the question
// before a file is replaced, a refused run that leaves nothing of the last one, a platform set
// that makes its folder, "Open folder" without a file manager, and the sizes kept in [Export].
#include "ui/export_dialog.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "settings/ini_file_storage.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"

using tarnwick::ExportChoices;
using tarnwick::ExportDialog;
using tarnwick::TForm1;
using tarnwick::testing::read_bytes;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_bytes;

namespace fs = std::filesystem;

// Each test gets a new form with a 40 x 30 picture loaded and an empty folder to export into.
// Questions never open a box: the answerer records them in questions_ and returns answer_, which a
// test may change between two runs.
class ExportDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void the_folder_label_shows_its_mnemonic_and_alt_f_reaches_the_folder();
    void an_existing_file_is_replaced_only_when_the_user_says_so();
    void a_refused_run_leaves_nothing_of_the_last_one_on_show();
    void a_platform_set_makes_its_missing_folder();
    void open_folder_says_so_when_no_file_manager_starts();
    void typed_sizes_are_kept_across_a_restart();

private:
    void start_form();
    ExportDialog* dialog_with(ExportChoices choices);
    // Exports with the dialog's choices; true when the run went to its end.
    bool run(ExportDialog* dialog);

    // Declared before form_, so that the form is destroyed before its directory.
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    std::string out_;
    QStringList questions_;
    bool answer_ = true;
};

void ExportDialogTest::init() {
    dir_ = std::make_unique<TempDir>();
    questions_.clear();
    answer_ = true;
    tarnwick::set_question_answerer([this](const QString&, const QString& text) {
        questions_ << text;
        return answer_;
    });
    // The export folder has to exist beforehand, because an icon export into a missing folder is
    // refused.
    out_ = dir_->file("out");
    fs::create_directory(out_);
    tarnwick::testing::write_png(dir_->file("logo.png"), 40, 30);
    start_form();
}

// Kept apart from init() so that the restart test can build a second form on the same directory,
// with the settings the first one left there.
void ExportDialogTest::start_form() {
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->LoadSource(dir_->file("logo.png"));
}

void ExportDialogTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
}

// An empty folder in the choices stands for out_. The choices are set after the dialog is shown,
// so they replace whatever it came up with. They are taken by value, so a caller can go on
// changing its own copy for a later run.
ExportDialog* ExportDialogTest::dialog_with(ExportChoices choices) {
    form_->show_export_dialog();
    ExportDialog* dialog = form_->export_dialog();
    if (choices.folder.empty()) {
        choices.folder = out_;
    }
    dialog->set_choices(choices);
    return dialog;
}

bool ExportDialogTest::run(ExportDialog* dialog) {
    // The export goes on after start() returns. wait() turns the event loop for up to 30 seconds
    // and counts the signals that arrive during that time, so the end of the run has to be
    // signalled from the event loop and not from within start().
    QSignalSpy done(dialog, &ExportDialog::exportFinished);
    if (!dialog->start()) {
        return false;
    }
    return done.wait(30000) && dialog->outcome().startsWith("Written");
}

void ExportDialogTest::the_folder_label_shows_its_mnemonic_and_alt_f_reaches_the_folder() {
    ExportDialog* dialog = dialog_with({});
    // The main window may take the activation back once after the dialog first shows.
    QTRY_VERIFY((dialog->activateWindow(), QApplication::activeWindow() == dialog));
    auto* label = dialog->findChild<QLabel*>("ExportFolderLabel");
    auto* folder = dialog->findChild<QLineEdit*>("ExportFolder");
    auto* name = dialog->findChild<QLineEdit*>("ExportName");
    QVERIFY(label != nullptr && folder != nullptr && name != nullptr);
    QCOMPARE(label->buddy(), folder);
    name->setFocus();
    // The key goes to the name field, and the label's mnemonic has to carry the focus to its
    // buddy. The name must still read "icon", which shows that no "f" was typed into it.
    QTest::keyClick(name, Qt::Key_F, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), folder);
    QCOMPARE(name->text(), QString("icon"));
}

void ExportDialogTest::an_existing_file_is_replaced_only_when_the_user_says_so() {
    ExportDialog* dialog = dialog_with({});
    // The default choices export a file named "icon", so this is the path the run will want to
    // write.
    const std::string icon = out_ + "/icon.ico";
    const std::vector<std::uint8_t> mine = {'m', 'i', 'n', 'e'};
    write_bytes(icon, mine);

    answer_ = false;
    QVERIFY(!run(dialog));
    QCOMPARE(questions_,
             QStringList{QString::fromStdString(icon + " already exists. Replace it?")});
    QCOMPARE(read_bytes(icon), mine);
    QCOMPARE(dialog->status_text(), QString("Nothing was written."));

    answer_ = true;
    QVERIFY(run(dialog));
    // The old file was 4 bytes long, so a longer one shows that it was replaced after the yes.
    QCOMPARE(read_bytes(icon).size() > mine.size(), true);

    // A link where the file would go is neither written through nor replaced, and not asked
    // about.
    fs::remove(icon);
    const std::string elsewhere = dir_->file("elsewhere.ico");
    write_bytes(elsewhere, mine);
    // The link's target exists, so a check that followed the link would take it for an ordinary
    // file to replace. The run must end without a question, leaving both the link and its target
    // as they were.
    QCOMPARE(::symlink(elsewhere.c_str(), icon.c_str()), 0);
    questions_.clear();
    QVERIFY(!run(dialog));
    QVERIFY(questions_.isEmpty());
    QVERIFY(fs::is_symlink(icon));
    QCOMPARE(read_bytes(elsewhere), mine);

    // A platform set asks once for all the files it would replace.
    ExportChoices set;
    set.kind = ExportChoices::Kind::Preset;
    set.preset = "web";
    set.folder = dir_->file("web");
    dialog->set_choices(set);
    // The first run fills the folder. The second would write the same files again, so the number
    // in its question has to equal the number of files written here.
    QVERIFY(run(dialog));
    const int files = static_cast<int>(dialog->written_files().size());
    questions_.clear();
    answer_ = false;
    QVERIFY(!run(dialog));
    QCOMPARE(questions_, QStringList{QString("%1 of the files already exist in %2. Replace them?")
                                         .arg(files)
                                         .arg(QString::fromStdString(set.folder))});
}

void ExportDialogTest::a_refused_run_leaves_nothing_of_the_last_one_on_show() {
    ExportDialog* dialog = dialog_with({});
    // A good run comes first, so that the list, the bar and the button have something to lose.
    QVERIFY(run(dialog));
    QCOMPARE(dialog->file_list()->count(), 1);
    QCOMPARE(dialog->progress_bar()->value(), dialog->progress_bar()->maximum());

    // One value that is a number but no usable size, and one list whose second entry is no number.
    for (const char* sizes : {"0", "16,x"}) {
        ExportChoices bad;
        bad.sizes = sizes;
        // No other file of this name is in the folder, so the refusal comes from the sizes and not
        // from a file in the way.
        bad.name = "other";
        bad.folder = out_;
        dialog->set_choices(bad);
        QVERIFY(!run(dialog));
        QCOMPARE(dialog->file_list()->count(), 0);
        QCOMPARE(dialog->progress_bar()->value(), 0);
        QVERIFY(!dialog->open_folder_button()->isEnabled());
        QVERIFY(dialog->written_files().isEmpty());
    }
}

void ExportDialogTest::a_platform_set_makes_its_missing_folder() {
    ExportChoices set;
    set.kind = ExportChoices::Kind::Preset;
    set.preset = "web";
    set.folder = out_ + "/new";
    ExportDialog* dialog = dialog_with(set);
    QVERIFY(run(dialog));
    QVERIFY(fs::exists(out_ + "/new/favicon.ico"));

    // One level only, as tarnwick-batch preset makes it: a mistyped parent stays an error.
    set.folder = out_ + "/no/such";
    // dialog_with() got a copy of set, so the changed folder has to be handed over again.
    dialog->set_choices(set);
    QVERIFY(!run(dialog));
    QVERIFY(!dialog->status_text().isEmpty());
    // Not even the first missing level may be left behind by the refused run.
    QVERIFY(!fs::exists(out_ + "/no"));

    // An icon container still wants a folder that is there.
    ExportChoices icon;
    icon.folder = out_ + "/missing";
    dialog->set_choices(icon);
    QVERIFY(!run(dialog));
    QVERIFY(dialog->status_text().startsWith("The output folder does not exist"));
}

void ExportDialogTest::open_folder_says_so_when_no_file_manager_starts() {
    ExportDialog* dialog = dialog_with({});
    // A finished run is needed first: the button is disabled after a refused one, and click() on a
    // disabled button does nothing.
    QVERIFY(run(dialog));
    // No desktop services here (the offscreen platform, no file manager on PATH).
    const QByteArray path = qgetenv("PATH");
    // Points PATH at a folder the test never creates, so that no program is found by name.
    qputenv("PATH", QByteArray(dir_->file("empty-path").c_str()));
    dialog->open_folder_button()->click();
    // Put back before the check, because a failing QCOMPARE leaves the test at once and the tests
    // after it share this environment.
    qputenv("PATH", path);
    QCOMPARE(dialog->status_text(),
             QString::fromStdString("No file manager could be started to show " + out_ + "."));
}

void ExportDialogTest::typed_sizes_are_kept_across_a_restart() {
    ExportDialog* dialog = dialog_with({});
    dialog->findChild<QLineEdit*>("ExportSizes")->setText("16,32,48");
    // The form is closed and destroyed before the file is read, so the value must have reached the
    // disk by then.
    form_->close();
    form_.reset();
    const tarnwick::IniFileStorage ini(dir_->file("Tarnwick.ini"));
    QCOMPARE(ini.ReadString("Export", "Sizes").value_or(""), std::string("16,32,48"));

    start_form();
    // Not through dialog_with(), which would set choices and so cover the sizes read from the
    // settings.
    form_->show_export_dialog();
    QCOMPARE(form_->export_dialog()->choices().sizes, std::string("16,32,48"));
}

TARNWICK_QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
