#pragma once

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace tarnwick {

// The open dialog for the source picture. It remembers, for the life of the window, the folder
// it first opened in and the file chosen last; it opens where the last picture was opened, by
// the dialog or otherwise (a drop, the command line, a recent file).
class OpenPictureDialog {
public:
    static constexpr const char* kFilter = "Portable Network Graphics (*.png)";
    // The filters the dialog offers: every kind of source first, as the default, since each
    // opens; then the window's own PNG filter and the other kinds one by one.
    static constexpr const char* kFilters =
        "All pictures (*.png *.svg *.jpg *.jpeg *.webp);;Portable Network Graphics (*.png);;"
        "Scalable Vector Graphics (*.svg);;JPEG pictures (*.jpg *.jpeg);;WebP pictures (*.webp)";

    // A test seam: given the folder and the file the dialog would start with, return the chosen
    // path, or nullopt for Cancel. Empty: the real dialog.
    using Answerer =
        std::function<std::optional<QString>(const QString& directory, const QString& file)>;
    static void set_answerer(Answerer answerer);

    QString InitialDir;
    QString FileName;
    // The picture the window loaded last, however it was chosen; empty before the first.
    QString LastOpened;

    // Shows the dialog modally; true when the user chose a file, which is then FileName.
    bool Execute(QWidget* parent);

    // Where the next Execute starts: the folder of the last picture opened, else of the last
    // file chosen, else InitialDir.
    QString start_directory() const;
};

} // namespace tarnwick
