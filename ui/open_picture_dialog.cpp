/*
 * Asks for one picture file, through a QFileDialog or an installed answerer, and stores the answer
 * in FileName.
 */
#include "ui/open_picture_dialog.h"

#include <QFileDialog>
#include <QFileInfo>

namespace tarnwick {

namespace {

// One answerer serves all dialog objects; it is empty until set_answerer fills it.
OpenPictureDialog::Answerer& answerer() {
    static OpenPictureDialog::Answerer instance;
    return instance;
}

} // namespace

void OpenPictureDialog::set_answerer(Answerer a) {
    answerer() = std::move(a);
}

// The last opened file wins over FileName, and InitialDir comes last. For "/a/b.png" the result is
// "/a".
QString OpenPictureDialog::start_directory() const {
    if (!LastOpened.isEmpty()) {
        return QFileInfo(LastOpened).absolutePath();
    }
    if (!FileName.isEmpty()) {
        return QFileInfo(FileName).absolutePath();
    }
    return InitialDir;
}

bool OpenPictureDialog::Execute(QWidget* parent) {
    std::optional<QString> chosen;
    if (answerer()) {
        chosen = answerer()(start_directory(), FileName);
    } else {
        QFileDialog dialog(parent, QString(), start_directory(), kFilters);
        dialog.setObjectName("OpenPictureDialog1");
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (!FileName.isEmpty()) {
            dialog.selectFile(FileName);
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            chosen = dialog.selectedFiles().constFirst();
        }
    }
    // No value means cancelled: FileName keeps its old content and the caller gets false.
    if (!chosen) {
        return false;
    }
    FileName = *chosen;
    return true;
}

} // namespace tarnwick
