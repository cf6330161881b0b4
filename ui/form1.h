#pragma once

#include <string>

#include <QWidget>

#include "ui/open_picture_dialog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTableView;

namespace tarnwick {

class AlignLayout;
class ImageView;
class Splitter;

// The main window Form1.
class TForm1 final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 852;
    static constexpr int kClientHeight = 537;

    // `exe_dir` is where the settings file and the table files live and where the open dialog
    // starts; the program passes its own directory, the tests a temporary one. It ends in "/".
    explicit TForm1(std::string exe_dir, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- The window as designed: components and handlers under their fixed names. -----------
    QWidget* Panel2 = nullptr;
    QTableView* cxGrid1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* Panel1 = nullptr;
    QTableView* cxGrid2 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* Button2 = nullptr;
    ImageView* Image1 = nullptr;
    Splitter* Splitter1 = nullptr;
    QWidget* Panel3 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QPushButton* Button3 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    OpenPictureDialog OpenPictureDialog1;

    // ------------------------------------------------------------------------------------------

    const std::string& exe_dir() const { return exe_dir_; }
    QString status_text() const;
    AlignLayout* window_layout() const { return layout_; }

private:
    void build_controls();

    std::string exe_dir_;
    AlignLayout* layout_ = nullptr;
    QLabel* status_panel_ = nullptr;
};

// The default text of the output directory box: a folder named data under the user's home.
std::string default_output_directory();
// The default text of the base source directory box.
std::string default_base_directory();

// Tahoma at 11 pixels when it is installed, else the system's sans-serif face at 11 pixels.
QFont window_font();

} // namespace tarnwick
