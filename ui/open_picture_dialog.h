#pragma once

#include <functional>
#include <optional>

#include <QString>

class QWidget;

namespace tarnwick {

// The open dialog for the source picture. It remembers, for the life of the window, the folder
// it first opened in and the file chosen last; it opens where that file lies.
class OpenPictureDialog {
public:
    static constexpr const char* kFilter = "Portable Network Graphics (*.png)";
    // The filters the dialog offers: PNG first, as the default, then the other kinds of source.
    static constexpr const char* kFilters =
        "Portable Network Graphics (*.png);;Scalable Vector Graphics (*.svg);;"
        "JPEG pictures (*.jpg *.jpeg);;WebP pictures (*.webp);;"
        "All pictures (*.png *.svg *.jpg *.jpeg *.webp)";

    // A test seam: given the folder and the file the dialog would start with, return the chosen
    // path, or nullopt for Cancel. Empty: the real dialog.
    using Answerer =
        std::function<std::optional<QString>(const QString& directory, const QString& file)>;
    static void set_answerer(Answerer answerer);

    QString InitialDir;
    QString FileName;

    // Shows the dialog modally; true when the user chose a file, which is then FileName.
    bool Execute(QWidget* parent);

    // Where the next Execute starts: the folder of the last file, else InitialDir.
    QString start_directory() const;
};

} // namespace tarnwick
