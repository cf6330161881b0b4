/*
 * Builds the program's OK/Cancel questions and turns each answer into a bool. An asking function
 * sets up its box and hands it to ask(), which lets the installed answerer reply if there is one
 * and otherwise runs the box modally. That answerer is the one piece of state the functions share,
 * so it has to be set before a question is asked. CentredMessageBox, which ask_confirmation uses,
 * moves itself to the middle of the screen as it is shown.
 */
#include "ui/dialogs.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>

#include "ui/application.h"
#include "ui/frame_extents.h"

namespace tarnwick {

namespace {

// A function-local static is built on first use, so the answerer exists whichever function touches
// it first.
QuestionAnswerer& answerer() {
    static QuestionAnswerer instance;
    return instance;
}

// With an answerer set, the box is never shown and exec() starts no event loop. Otherwise only the
// Ok button gives true; Cancel, Esc and closing the box give false.
bool ask(QMessageBox& box, const QString& text) {
    if (answerer()) {
        return answerer()(box.windowTitle(), text);
    }
    return box.exec() == QMessageBox::Ok;
}

QString title_of_application() {
    if (auto* app = Application::instance()) {
        return app->title();
    }
    return application_title_from_path(QCoreApplication::applicationFilePath());
}

} // namespace

void set_question_answerer(QuestionAnswerer a) {
    answerer() = std::move(a);
}

// The reference is to the live object, so a later set_question_answerer changes what its holder
// sees.
const QuestionAnswerer& question_answerer() {
    return answerer();
}

// The base class runs first, so the geometry read below is that of the box being shown.
void CentredMessageBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen != nullptr) {
        // The box is not framed yet at its show event, so Qt's frame geometry is still only the
        // client area; the window manager tells the frame it is about to draw.
        const QRect own_frame = frameGeometry();
        // Where the window manager gives no answer, the margins fall back to the difference
        // between Qt's frame and client rectangles, which is zero on each side while the two are
        // equal.
        const QMargins frame_margins = request_frame_extents(*this).value_or(QMargins(
            geometry().left() - own_frame.left(), geometry().top() - own_frame.top(),
            own_frame.right() - geometry().right(), own_frame.bottom() - geometry().bottom()));
        // The whole frame is centred, not just the client area. With margins of 1 left, right and
        // below and 30 above, a 300 x 100 box is centred as 302 x 131; setGeometry takes the
        // client rectangle, so the margins come off again.
        QRect frame = geometry().marginsAdded(frame_margins);
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame.marginsRemoved(frame_margins));
    }
}

void setup_confirmation_box(QMessageBox& box, const QString& text) {
    box.setObjectName("ConfirmationBox");
    box.setWindowTitle("Error");
    box.setIcon(QMessageBox::Critical);
    // The jobs break their lines with CR LF; a label shows the CR as a glyph of its own.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString(text).replace("\r\n", "\n"));
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // button() returns null until setStandardButtons has created the button, so the captions come
    // after it.
    box.button(QMessageBox::Ok)->setText("OK");
    box.button(QMessageBox::Cancel)->setText("Cancel");
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
}

// The answerer gets the text as the caller passed it, CR LF included; only the box shows the
// converted line ends.
bool ask_confirmation(QWidget* parent, const QString& text) {
    CentredMessageBox box(parent);
    setup_confirmation_box(box, text);
    return ask(box, text);
}

bool ask_delete_record(QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName("DeleteRecordBox");
    box.setWindowTitle(title_of_application());
    box.setIcon(QMessageBox::Question);
    box.setText("Delete record?");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText("OK");
    box.button(QMessageBox::Cancel)->setText("Cancel");
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return ask(box, box.text());
}

bool ask_stop_running_batch(QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName("StopRunningBatchBox");
    box.setWindowTitle(title_of_application());
    box.setIcon(QMessageBox::Question);
    box.setText("A batch is running. Stop it after the file it is writing and close the window?");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // Only the captions change: the buttons remain Ok and Cancel, which is what ask() compares
    // with.
    box.button(QMessageBox::Ok)->setText("Stop and close");
    box.button(QMessageBox::Cancel)->setText("Keep running");
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return ask(box, box.text());
}

bool ask_restore_recovery(QWidget* parent) {
    QMessageBox box(parent);
    box.setObjectName("RestoreRecoveryBox");
    box.setWindowTitle(title_of_application());
    box.setIcon(QMessageBox::Question);
    box.setText("The last session did not close normally. Restore its tables and folders as they "
                "were after its last edit?");
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText("Restore");
    box.button(QMessageBox::Cancel)->setText("Discard");
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);
    return ask(box, box.text());
}

bool ask_replace_files(QWidget* parent, const QString& question) {
    QMessageBox box(parent);
    box.setObjectName("ReplaceFilesBox");
    box.setWindowTitle(title_of_application());
    box.setIcon(QMessageBox::Warning);
    box.setText(question);
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.button(QMessageBox::Ok)->setText("Replace");
    box.button(QMessageBox::Cancel)->setText("Cancel");
    // Keeping the files is the answer that loses nothing.
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return ask(box, box.text());
}

} // namespace tarnwick
