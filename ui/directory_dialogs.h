#pragma once

// The window's dialogs of the directory refresh: the batch's confirmation with its "Show plan"
// button, the plan itself, and the options (exclude patterns, backup folder).

#include <functional>

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "settings/directory_settings.h"

class QPushButton;
class QWidget;

namespace tarnwick {

// The directory batch's confirmation: the box of ask_confirmation, its text and buttons as they
// are, and one more button, "Show plan", that lists `plan()` in a dialog and then asks again.
// The tests' answerer (set_question_answerer) answers in the user's place, as for every question.
bool ask_confirmation_with_plan(QWidget* parent, const QString& text,
                                const std::function<QStringList()>& plan);
// The box of that question; returns the "Show plan" button.
QPushButton* setup_plan_confirmation_box(QMessageBox& box, const QString& text);

// The plan, one line an entry, in a dialog with a Close button.
void show_plan(QWidget* parent, const QStringList& lines);

// The options dialog of the directory batch. On OK, with every pattern valid, `settings` holds
// the new options and the result is true; a pattern that is not one keeps the dialog open and
// says why.
bool edit_directory_settings(QWidget* parent, DirectorySettings& settings);

} // namespace tarnwick
