#pragma once

#include <functional>
#include <optional>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tarnwick {

// Every OK/Cancel question of the window passes through here, so that tests can answer in the
// user's place. The answerer gets the dialog's title and text and returns true for OK.
using QuestionAnswerer = std::function<bool(const QString& title, const QString& text)>;
void set_question_answerer(QuestionAnswerer answerer); // empty: the real dialogs again
// The answerer the tests set, or an empty one.
const QuestionAnswerer& question_answerer();

// The confirmation both batches ask before they start: modal, centred on the screen, titled
// "Error", the error icon, the text, "OK" (the default) and "Cancel"; Esc and closing the
// dialog answer Cancel.
bool ask_confirmation(QWidget* parent, const QString& text);

// The grid's question before it deletes the focused row.
bool ask_delete_record(QWidget* parent);

// Asked when the window is closed while a batch runs: true to stop the batch after the file it
// is writing and close, false to keep both going.
bool ask_stop_running_batch(QWidget* parent);

// Asked before an export replaces files that exist: true to replace them.
bool ask_replace_files(QWidget* parent, const QString& question);

// Asked at a start that finds the recovery copy of a session that did not close: true to take
// its tables and folders back.
bool ask_restore_recovery(QWidget* parent);

// A message box that places itself at the centre of its screen once its final size is known.
class CentredMessageBox final : public QMessageBox {
    Q_OBJECT

public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override;
};

// The question of ask_confirmation as a dialog object, for the tests that check its looks.
void setup_confirmation_box(QMessageBox& box, const QString& text);

} // namespace tarnwick
