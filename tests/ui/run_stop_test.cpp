// Stopping a running batch from the window: the Cancel button beside the progress in the status
// bar. The question a user's close asks during a run needs the window manager's close, which
// tests/ui/x11_session_test.py gives.
#include <filesystem>
#include <memory>
#include <string>

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/run_status.h"

using tarnwick::TForm1;
using tarnwick::testing::TempDir;

namespace {

// Counts the direct entries of `dir` and does not descend into folders. A folder that does not
// exist makes the iterator throw.
std::size_t files_in(const std::string& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
    }
    return count;
}

} // namespace

class RunStopTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cancel_stops_after_the_file_in_hand_and_says_how_far();
    void cancel_stops_the_directory_batch_before_its_next_file();

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    std::string out_;
};

// The answerer has to be in place before a run, since a question with nobody to answer it would
// hold the test. The output folder and logo.png are made before the window, so Edit1 and
// LoadSource name things that exist.
void RunStopTest::init() {
    dir_ = std::make_unique<TempDir>();
    tarnwick::set_question_answerer([](const QString&, const QString&) { return true; });
    out_ = dir_->file("out");
    std::filesystem::create_directory(out_);
    tarnwick::testing::write_png(dir_->file("logo.png"), 40, 30);
    form_ = std::make_unique<TForm1>(dir_->str());
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->Edit1->setText(QString::fromStdString(out_));
    form_->LoadSource(dir_->file("logo.png"));
}

// The window goes before the folder it was built on, so it never outlives its files. The answerer
// is global and would otherwise carry over into the next test.
void RunStopTest::cleanup() {
    form_.reset();
    dir_.reset();
    tarnwick::set_question_answerer({});
}

void RunStopTest::cancel_stops_after_the_file_in_hand_and_says_how_far() {
    QPushButton* cancel = form_->run_status()->cancel_button();
    QVERIFY(!form_->run_status()->isVisible());
    bool seen_during_run = false;
    // Runs in the first file's status-line pump.
    QTimer::singleShot(0, [&] {
        // The lambda runs while Button1's click() is still on the stack, so the locals it holds by
        // reference are alive. Visibility is noted before the click, because cancelling leads to
        // the status being hidden again.
        seen_during_run = form_->run_status()->isVisible() && cancel->isVisible();
        cancel->click();
    });
    form_->Button1->click();
    QVERIFY(seen_during_run);
    // The cancel comes while the first file is in hand; that file is still finished, which gives 1
    // of 16 and one file in the folder.
    QVERIFY2(form_->status_text().endsWith("--> The run was stopped after 1 of 16 files."),
             qPrintable(form_->status_text()));
    QCOMPARE(files_in(out_), std::size_t{1});
    QVERIFY(!form_->run_status()->isVisible());

    // The next run starts afresh and goes to its end.
    form_->Button1->click();
    // The file left by the stopped run is written again under its own name, so the count is 16 and
    // not 17.
    QCOMPARE(files_in(out_), std::size_t{16});
    QVERIFY(form_->status_text().endsWith("VCL_Icon_150x150.png"));
}

void RunStopTest::cancel_stops_the_directory_batch_before_its_next_file() {
    const std::string tree = dir_->file("tree");
    std::filesystem::create_directory(tree);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        tarnwick::testing::write_png(tree + "/" + name, 9, 7, 0x00FF00);
    }
    const auto before = tarnwick::testing::read_bytes(tree + "/a.png");
    form_->Edit2->setText(QString::fromStdString(tree));
    form_->Button2->click();
    // Runs in the walk's first pump, before its first file.
    QTimer::singleShot(0, [&] { form_->run_status()->cancel_button()->click(); });
    form_->Button3->click();
    // Here the cancel comes before a file is in hand, so the count stays at 0 of 3 and a.png must
    // keep its bytes.
    QVERIFY2(form_->status_text().endsWith("--> The run was stopped after 0 of 3 files."),
             qPrintable(form_->status_text()));
    QCOMPARE(form_->Button3->text(),
             QString("Run Resize Batch (directory) - total 3 images - stopped"));
    QCOMPARE(tarnwick::testing::read_bytes(tree + "/a.png"), before);
    QVERIFY(!form_->run_status()->isVisible());
}

TARNWICK_QTEST_MAIN(RunStopTest)
#include "run_stop_test.moc"
