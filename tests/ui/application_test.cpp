/*
 * Checks how the application object turns escaped exceptions into texts and boxes, how its
 * confirmation questions are answered and when a requested quit takes effect. Most tests swap the
 * boxes for callbacks installed on the application or the dialogs, and take them out again before
 * comparing. The tests of the boxes themselves register an action for the next modal dialog first,
 * because the call that opens the box blocks until that action closes it. What the action reads
 * from the box is copied to locals and compared afterwards.
 */
#include "ui/application.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "platform/error.h"
#include "tests/ui/modal_helper.h"
#include "tests/ui/qtest_main.h"
#include "ui/dialogs.h"

using tarnwick::Application;
using tarnwick::testing::when_modal_shown;

namespace {

// Builds an outer error that carries an inner one. throw_with_nested attaches the exception being
// handled at that moment, so it must be called inside the inner handler; the outer handler then
// captures the pair.
std::exception_ptr nested(const std::string& outer, const std::string& inner) {
    try {
        try {
            throw tarnwick::Error(inner);
        } catch (...) {
            std::throw_with_nested(tarnwick::Error(outer));
        }
    } catch (...) {
        return std::current_exception();
    }
}

// Runs `act` on the next modal dialog, which must be a message box, once it is shown.
void when_box_shown(std::function<void(QMessageBox* box)> act) {
    // Must be called before the code that opens the box. The action has to close the box, or the
    // blocked call does not return.
    when_modal_shown([act = std::move(act)](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        act(box);
    });
}

} // namespace

// Each slot is one test, and a _data slot feeds the one of the same name. The application object
// is shared by all of them, so a test that installs a callback has to remove it.
class ApplicationTest : public QObject {
    Q_OBJECT

private slots:
    void error_text_data();
    void error_text();
    void silent_abort_has_no_text();
    void title_from_executable_path();
    void guard_shows_what_escapes_and_goes_on();
    void error_box_looks();
    void confirmation_box_answers_data();
    void confirmation_box_answers();
    void confirmation_box_looks();
    void answerer_sees_question_text();
    void quit_waits_for_outermost_command();
};

void ApplicationTest::error_text_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    struct Row {
        const char* name;
        const char* message;
        const char* shown;
    };
    // A full stop is added unless the text is empty or ends in a full stop, an exclamation mark, a
    // closing bracket or a blank. A slash is not among these, so "path/" becomes "path/.".
    const Row rows[] = {
        {"gains full stop", "Division by zero", "Division by zero."},
        {"ends in full stop", "Already one.", "Already one."},
        {"ends in !", "Look!", "Look!"},
        {"ends in )", "Cannot open file \"x\". (x)", "Cannot open file \"x\". (x)"},
        {"ends in blank", "trailing ", "trailing "},
        {"ends in /", "path/", "path/."},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        QTest::newRow(row.name) << QString(row.message) << QString(row.shown);
    }
}

void ApplicationTest::error_text() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    const auto text = tarnwick::error_display_text(
        std::make_exception_ptr(tarnwick::Error(message.toStdString())));
    // An empty message still yields a text, though an empty one; having no text at all is reserved
    // for the silent abort.
    QVERIFY(text.has_value());
    QCOMPARE(QString::fromStdString(*text), shown);

    // A wrapped error shows its innermost message; an empty inner one leaves the outer.
    QCOMPARE(QString::fromStdString(*tarnwick::error_display_text(nested("outer", "inner"))),
             QString("inner."));
    QCOMPARE(QString::fromStdString(*tarnwick::error_display_text(nested("outer", ""))),
             QString("outer."));
}

void ApplicationTest::silent_abort_has_no_text() {
    QVERIFY(!tarnwick::error_display_text(std::make_exception_ptr(tarnwick::SilentAbort())));
    std::vector<std::string> shown;
    Application::instance()->set_error_display([&](const std::string& t) { shown.push_back(t); });
    Application::instance()->guard([] { throw tarnwick::SilentAbort(); });
    // The callback refers to a local list, so it is taken out before the check, which may return
    // early.
    Application::instance()->set_error_display({});
    QVERIFY(shown.empty());
}

void ApplicationTest::title_from_executable_path() {
    // The directory and everything from the first dot on are dropped, so "a.b.c" gives "a". The
    // first letter stays as it is and the rest becomes lower case: "TarnWICK.exe" gives
    // "Tarnwick", but "tarnwick" gains no capital.
    QCOMPARE(tarnwick::application_title_from_path("/opt/app/tarnwick"), QString("tarnwick"));
    QCOMPARE(tarnwick::application_title_from_path("/x/TarnWICK.exe"), QString("Tarnwick"));
    QCOMPARE(tarnwick::application_title_from_path("/x/a.b.c"), QString("a"));
    QCOMPARE(Application::instance()->title(), QString("ui_application_test"));
}

void ApplicationTest::guard_shows_what_escapes_and_goes_on() {
    auto* app = Application::instance();
    std::vector<std::string> shown;
    app->set_error_display([&](const std::string& t) { shown.push_back(t); });
    bool outer_went_on = false;
    app->guard([&] {
        // A nested command's error is shown; the outer command carries on.
        app->guard([] { throw tarnwick::Error("Division by zero"); });
        outer_went_on = true;
        throw std::runtime_error("outer failed");
    });
    // An int is no std::exception and has no message to show, so a fixed text takes its place.
    app->guard([] { throw 42; });
    app->set_error_display({});
    QVERIFY(outer_went_on);
    // The inner error comes first because it is shown when the inner guard catches it, before the
    // outer command goes on to fail.
    QCOMPARE(shown,
             (std::vector<std::string>{"Division by zero.", "outer failed.", "Unknown error."}));
    // The depth must come back to zero even though all the commands but the outermost's first part
    // ended by an exception.
    QCOMPARE(app->command_depth(), 0);
}

void ApplicationTest::error_box_looks() {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QString> buttons;
    when_box_shown([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            // The ampersand marks a keyboard shortcut and depends on the platform, so it is
            // removed before comparing.
            buttons.push_back(b->text().remove(u'&'));
        }
        // Escape closes the box and lets guard return.
        QTest::keyClick(box, Qt::Key_Escape);
    });
    Application::instance()->guard([] { throw tarnwick::Error("Division by zero"); });
    QCOMPARE(title, QString("ui_application_test"));
    QCOMPARE(text, QString("Division by zero."));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QList<QString>{"OK"});
}

void ApplicationTest::confirmation_box_answers_data() {
    QTest::addColumn<int>("how");
    QTest::addColumn<bool>("answer");
    // The numbers select the branch of the switch in the test; 4 is handled by its default branch.
    QTest::newRow("Enter takes the default OK") << 0 << true;
    QTest::newRow("Esc is Cancel") << 1 << false;
    QTest::newRow("closing is Cancel") << 2 << false;
    QTest::newRow("Cancel button") << 3 << false;
    QTest::newRow("OK button") << 4 << true;
}

void ApplicationTest::confirmation_box_answers() {
    QFETCH(int, how);
    QFETCH(bool, answer);
    // The action runs inside the call to ask_confirmation at the end, whose modal loop it ends in
    // one of five ways.
    when_box_shown([how](QMessageBox* box) {
        switch (how) {
        case 0:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case 1:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case 2:
            box->close();
            break;
        case 3:
            box->button(QMessageBox::Cancel)->click();
            break;
        default:
            box->button(QMessageBox::Ok)->click();
            break;
        }
    });
    QCOMPARE(tarnwick::ask_confirmation(nullptr, "Are you sure?"), answer);
}

void ApplicationTest::confirmation_box_looks() {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString default_button;
    QPoint centre_offset;
    when_box_shown([&](QMessageBox* box) {
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            buttons.push_back(b->text());
        }
        // The order of the buttons depends on the platform's style, so they are sorted before
        // comparing.
        buttons.sort();
        default_button = box->defaultButton()->text();
        centre_offset = box->frameGeometry().center() - box->screen()->availableGeometry().center();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    // Escape gives false. The line break is passed as \r\n and must reach the box as a plain \n.
    QVERIFY(!tarnwick::ask_confirmation(nullptr, "Line one\r\nline two"));
    QCOMPARE(title, QString("Error"));
    QCOMPARE(text, QString("Line one\nline two"));
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, (QStringList{"Cancel", "OK"}));
    QCOMPARE(default_button, QString("OK"));
    // One pixel of play either way, since the centre of a rectangle with an even side is rounded.
    QVERIFY2(std::abs(centre_offset.x()) <= 1 && std::abs(centre_offset.y()) <= 1,
             "the box is centred on its screen");
}

void ApplicationTest::answerer_sees_question_text() {
    QStringList asked;
    // The answerer stands in for the box and its result becomes the answer. It says yes only to
    // texts starting with "Are", so the two questions below show that both answers are passed on.
    tarnwick::set_question_answerer([&](const QString& title, const QString& text) {
        asked << title + "|" + text;
        return text.startsWith("Are");
    });
    QVERIFY(tarnwick::ask_confirmation(nullptr, "Are you sure to\r\nnothing"));
    QVERIFY(!tarnwick::ask_delete_record(nullptr));
    tarnwick::set_question_answerer({});
    // The answerer gets the text as the caller gave it, with \r\n still in place, unlike the box.
    // The delete question bears the application's title and the other one "Error".
    QCOMPARE(asked, (QStringList{"Error|Are you sure to\r\nnothing",
                                 "ui_application_test|Delete record?"}));
}

void ApplicationTest::quit_waits_for_outermost_command() {
    auto* app = Application::instance();
    QSignalSpy quitting(app, &Application::quitting);
    app->guard([&] {
        // The request comes at depth 2. When the inner guard returns the depth is 1 and nothing
        // may happen yet; the signal follows once the outer guard brings it to 0.
        app->guard([&] { app->request_quit(); });
        QCOMPARE(quitting.count(), 0); // the outer command is still running
    });
    QCOMPARE(quitting.count(), 1);
    // The request is used up by the signal, so a later command does not quit again.
    QVERIFY(!app->quit_requested());
}

TARNWICK_QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
