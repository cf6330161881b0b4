/*
 * Runs the directory batch's dialogs, each built on the stack and executed modally, so a call
 * returns only once the user has decided. The confirmation loops between its question and the plan
 * list until a button other than the plan's is clicked. The options dialog works on a copy: the
 * fields are read and checked when OK is pressed, and the caller's settings change only after the
 * dialog was accepted.
 */
#include "ui/directory_dialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "jobs/path_glob.h"
#include "ui/dialogs.h"

namespace tarnwick {

// Extends the shared confirmation, so its text and its OK and Cancel buttons have one definition.
// The returned button belongs to the box and must not outlive it.
QPushButton* setup_plan_confirmation_box(QMessageBox& box, const QString& text) {
    setup_confirmation_box(box, text);
    QPushButton* plan = box.addButton("Show plan", QMessageBox::ActionRole);
    plan->setObjectName("ShowPlanButton");
    // OK stays the default: Enter still answers the question as it always did.
    box.setDefaultButton(QMessageBox::Ok);
    return plan;
}

bool ask_confirmation_with_plan(QWidget* parent, const QString& text,
                                const std::function<QStringList()>& plan) {
    // The answerer gets the same title the box would show and the unchanged text. In this case no
    // box is built and plan() is not called.
    if (const QuestionAnswerer& answer = question_answerer()) {
        return answer("Error", text);
    }
    CentredMessageBox box(parent);
    QPushButton* plan_button = setup_plan_confirmation_box(box, text);
    for (;;) {
        box.exec();
        // Any button closes a message box; the plan's then opens the question again.
        if (box.clickedButton() != plan_button) {
            // Esc counts as a click on Cancel, the box's escape button, so it ends the loop with
            // false.
            return box.clickedButton() == box.button(QMessageBox::Ok);
        }
        // plan() runs anew at each click, so a second look lists what it returns then, and it
        // costs nothing for a user who never asks.
        show_plan(&box, plan());
    }
}

void show_plan(QWidget* parent, const QStringList& lines) {
    QDialog dialog(parent);
    dialog.setObjectName("PlanDialog");
    dialog.setWindowTitle("Plan of the directory batch");
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QPlainTextEdit(&dialog);
    text->setObjectName("PlanText");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setPlainText(lines.join('\n'));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // Close has the reject role, so the button box reports it as rejected, not as accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(720, 400);
    dialog.exec();
}

bool edit_directory_settings(QWidget* parent, DirectorySettings& settings) {
    QDialog dialog(parent);
    dialog.setObjectName("DirectoryOptionsDialog");
    dialog.setWindowTitle("Directory batch options");
    auto* layout = new QVBoxLayout(&dialog);

    auto* exclude_label = new QLabel(
        "Leave out (one pattern a line, matched against the path below the base directory; "
        "* and ? within a name, [...] one of a set, ** any number of folders):",
        &dialog);
    exclude_label->setWordWrap(true);
    layout->addWidget(exclude_label);
    auto* exclude = new QPlainTextEdit(&dialog);
    exclude->setObjectName("ExcludeEdit");
    QStringList patterns;
    for (const std::string& p : settings.exclude) {
        patterns << QString::fromStdString(p);
    }
    exclude->setPlainText(patterns.join('\n'));
    layout->addWidget(exclude);

    layout->addWidget(new QLabel(
        "Keep the old files in (a new folder for every run; empty: no backup):", &dialog));
    auto* row = new QHBoxLayout;
    auto* backup = new QLineEdit(QString::fromStdString(settings.backup_folder), &dialog);
    backup->setObjectName("BackupEdit");
    row->addWidget(backup);
    auto* browse = new QPushButton("Browse...", &dialog);
    browse->setObjectName("BackupBrowseButton");
    QObject::connect(browse, &QPushButton::clicked, &dialog, [&] {
        const QString dir =
            QFileDialog::getExistingDirectory(&dialog, "Backup folder", backup->text());
        if (!dir.isEmpty()) {
            backup->setText(dir);
        }
    });
    row->addWidget(browse);
    layout->addLayout(row);

    auto* error = new QLabel(&dialog);
    error->setObjectName("DirectoryOptionsError");
    error->setStyleSheet("color: #b00000");
    error->hide();
    layout->addWidget(error);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText("OK");
    buttons->button(QDialogButtonBox::Cancel)->setText("Cancel");
    layout->addWidget(buttons);
    // Lives outside the handler because it carries the checked result past exec(). The handlers
    // capture locals by reference, which holds because exec() returns before this function does.
    DirectorySettings edited;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // Starts afresh at each OK: an earlier attempt that stopped at a bad pattern may have left
        // the patterns before it in the list.
        edited = {};
        for (const QString& line : exclude->toPlainText().split('\n')) {
            const std::string pattern = line.trimmed().toStdString();
            if (pattern.empty()) {
                continue;
            }
            // The first bad pattern ends the attempt without accept(), so the dialog stays open
            // with the user's text untouched.
            if (const std::optional<std::string> why = glob_error(pattern)) {
                error->setText(QString::fromStdString(*why));
                error->show();
                return;
            }
            edited.exclude.push_back(pattern);
        }
        // The folder is taken as typed apart from outer blanks; whether it exists is not checked
        // here.
        edited.backup_folder = backup->text().trimmed().toStdString();
        dialog.accept();
    });
    dialog.resize(520, 320);
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    settings = edited;
    return true;
}

} // namespace tarnwick
