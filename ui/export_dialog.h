#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QColor>
#include <QDialog>
#include <QStringList>

#include "raster/png_image.h"
#include "raster/resample_mode.h"
#include "raster/svg_source.h"
#include "settings/window_sections.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace tarnwick {

struct PresetPlan;

// What one export makes.
struct ExportChoices {
    enum class Kind { Ico, Icns, Preset };
    Kind kind = Kind::Ico;
    std::string sizes = "16,20,24,32,40,48,64,256"; // Ico: the frames
    std::string preset;                             // Preset: the platform set
    std::string name = "icon";                      // the file name without its extension
    std::string background = "#FFFFFF";             // Preset: what flattened pictures lie on
    std::string folder;
    ResampleMode mode = ResampleMode::Smooth;
};

// The container file an ICO or ICNS export of `choices` writes: <folder>/<name>.ico or .icns.
std::string export_file_path(const ExportChoices& choices);

// The export dialog: a multi-size ICO or an ICNS (and a platform set) from the current source,
// made off the window's thread with a progress bar and Cancel, then the list of written files
// and a button that opens their folder in the file manager. Cancel stops after the file or frame
// being made: every file already written stays whole, and a container whose frames were not all
// made is not written at all.
class ExportDialog final : public QDialog {
    Q_OBJECT

public:
    using SourceFn = std::function<std::shared_ptr<const TPngImage::Content>()>;

    ExportDialog(QWidget* owner, SourceFn source);
    ~ExportDialog() override;

    void set_choices(const ExportChoices& choices);
    ExportChoices choices() const;
    void apply_state(const ExportState& state);
    ExportState state() const;

    // Starts the export of the current choices; false (with the reason shown in the dialog) when
    // they cannot be made.
    bool start();
    void cancel();
    bool running() const { return worker_.joinable() && !finished_; }
    QStringList written_files() const { return written_; }
    QString outcome() const;

    // Test seam: called on the worker thread before each step (a frame or a file) with its index.
    std::function<void(int step)> before_step;

    QComboBox* kind_box() const { return kind_box_; }
    QPushButton* export_button() const { return export_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QPushButton* open_folder_button() const { return open_folder_button_; }
    QListWidget* file_list() const { return file_list_; }
    QProgressBar* progress_bar() const { return progress_; }
    QString status_text() const;

signals:
    // The run ended: written, cancelled or failed.
    void exportFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void kind_changed();
    void choose_folder();
    void choose_background();
    void step_done(int done, int total, const QString& what);
    void run_ended(QStringList written, QString error, bool cancelled);
    void join();
    // An empty text, or why nothing is written: a file to be written exists and the user would
    // rather keep it, or it is not a regular file.
    QString ask_before_replacing(const ExportChoices& choices, const PresetPlan* plan);
    // The progress and the list of a run that did not start.
    void show_nothing_written();
    void open_folder();
    void run_preset(const std::shared_ptr<const TPngImage::Content>& source,
                    const std::shared_ptr<const VectorSource>& vector, const PresetPlan& plan);

    SourceFn source_;

public:
    // The SVG the source was loaded from, if it was one: in the smooth mode every frame and
    // picture is drawn from it, as tarnwick-batch draws them. Empty: none.
    std::function<std::shared_ptr<const VectorSource>()> vector_source;

private:
    QComboBox* kind_box_ = nullptr;
    QLineEdit* sizes_edit_ = nullptr;
    QComboBox* preset_box_ = nullptr;
    QLineEdit* name_edit_ = nullptr;
    QPushButton* background_button_ = nullptr;
    QLineEdit* folder_edit_ = nullptr;
    QPushButton* folder_button_ = nullptr;
    QComboBox* filter_box_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* status_ = nullptr;
    QListWidget* file_list_ = nullptr;
    QPushButton* export_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QColor background_ = QColor(255, 255, 255);
    bool has_presets_ = false;

    std::thread worker_;
    std::atomic<bool> stop_{false};
    bool finished_ = true;
    QStringList written_;
    QString outcome_;
};

} // namespace tarnwick
