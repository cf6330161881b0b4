#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMargins>
#include <QWidget>

#include "jobs/directory_batch.h"
#include "jobs/job_host.h"
#include "jobs/refresh.h"
#include "jobs/target_writer.h"
#include "raster/png_image.h"
#include "settings/directory_settings.h"
#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "settings/window_placement.h"
#include "tables/mem_table.h"
#include "tables/table_files.h"
#include "ui/open_picture_dialog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QShortcut;
class QStatusBar;

namespace tarnwick {

class AlignLayout;
class ExportDialog;
class GridView;
class ImageView;
class PreviewWindow;
class RecoveryKeeper;
class RunStatus;
class Splitter;
class TableModel;

// The main window Form1. It owns the two tables, the settings components and the two images,
// and it is what the jobs and the form storage see of the window.
class TForm1 final : public QWidget, public JobHost, public WindowPlacement {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 852;
    static constexpr int kClientHeight = 537;

    // `exe_dir` is where the settings file and the table files live and where the open dialog
    // starts; the program passes its own directory, the tests a temporary one. It ends in "/".
    explicit TForm1(std::string exe_dir, QWidget* parent = nullptr);
    // The settings file and the table files in `settings_dir` instead (platform/
    // settings_location.h); the open dialog still starts in `exe_dir`. Both end in "/".
    TForm1(std::string exe_dir, std::string settings_dir, QWidget* parent = nullptr);
    ~TForm1() override;

    // --- The window as designed: components and handlers under their fixed names. -----------
    QWidget* Panel2 = nullptr;
    GridView* cxGrid1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* Panel1 = nullptr;
    GridView* cxGrid2 = nullptr;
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

    std::unique_ptr<MemTable> dxMemData1; // ResizeTable
    std::unique_ptr<MemTable> dxMemData2; // FileTypeTable
    TableModel* DataSource1 = nullptr;
    TableModel* DataSource2 = nullptr;
    std::unique_ptr<IniFileStorage> JvAppIniFileStorage1;
    std::unique_ptr<FormStorage> JvFormStorage1;

    std::unique_ptr<TPngImage> PngImage; // the source, from FormCreate to FormDestroy

private:
    // Writes every target of the batches from PngImage (jobs/target_writer.h). Declared between
    // the source it reads and Dest, which is the writer's own.
    TargetWriter writer_;

public:
    // The last composed result, absent until a render.
    std::unique_ptr<TPngImage>& Dest = writer_.Dest;

    void FormCreate();
    void FormDestroy();
    void JvFormStorage1AfterRestorePlacement();
    void JvFormStorage1AfterSavePlacement();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Image1DblClick();
    void PJFormDropFiles1DropFiles(const QStringList& names);
    // Renders the source into Dest at width x height and writes it to path; writes Dest as an
    // icon called name into the output directory. Both hand over to the target writer.
    void RenderToFile(std::int32_t width, std::int32_t height, const std::string& path);
    void SaveIcon(const std::string& name);

    // ------------------------------------------------------------------------------------------

    // The directory batch's options beyond the window's design (exclude patterns, a backup
    // folder), kept in Tarnwick.ini's [Directory]: Directory > Options... opens their dialog.
    void DirectoryOptionsClick();
    DirectorySettings directory_settings() const;
    // The plan of a directory run over the list as it stands: the lines "Show plan" lists, the
    // lines of tarnwick-batch dir --dry-run.
    std::vector<std::string> DirectoryPlanLines();

    // JobHost
    bool Confirm(const std::string& text) override;
    void ProcessMessages() override;
    void LogStatus(const std::string& text) override;
    std::string OutputDirectoryText() override;
    std::string BaseDirectoryText() override;
    void ClearFileList() override;
    void AppendFile(const std::string& path) override;
    int FileCount() override;
    std::string FileAt(int index) override;
    void ShowFileListPanel() override;
    void SetRunButtonCaption(const std::string& caption) override;
    std::optional<FileIdentity> SourceFileIdentity() override;
    MemTable& ResizeTable() override { return *dxMemData1; }
    MemTable& FileTypeTable() override { return *dxMemData2; }
    void Progress(std::int32_t position, std::int32_t total) override;
    bool StopRequested() override { return stop_requested_; }

    // WindowPlacement
    Placement GetPlacement() const override;
    void SetPlacement(const Placement& placement) override;
    ShowState GetShowState() const override;
    void SetShowState(ShowState state) override;
    int ScreenPixelsPerInch() const override;
    Size DesktopSize() const override;
    bool PointOnMonitor(ScreenPoint point) const override;
    std::string Edit1Text() const override;
    void SetEdit1Text(const std::string& text) override;
    std::string Edit2Text() const override;
    void SetEdit2Text(const std::string& text) override;

    void setVisible(bool visible) override;

    const std::string& exe_dir() const { return exe_dir_; }
    const std::string& settings_dir() const { return settings_dir_; }
    QString status_text() const;
    AlignLayout* window_layout() const { return layout_; }

    // Loads `path` (PNG, JPEG, WebP or SVG) into PngImage and shows a copy; a failed load
    // changes neither.
    void LoadSource(const std::string& path);

    // --- Added beside the designed window (ui/form1_additions.cpp) ----------------------------
    // Whether the first showing has read the settings file, so that the additions may write it.
    bool settings_restored() const { return shown_once_; }
    RunStatus* run_status() const { return run_status_; }
    RecoveryKeeper* recovery() const { return recovery_; }
    // "Filter: 7 of 13 rows shown" in the status bar while a grid's header filter hides rows.
    QLabel* filter_status() const { return filter_status_; }
    // Cancel or Esc during a batch: it stops after the file it is writing.
    void request_stop();
    // Created at its first showing.
    PreviewWindow* preview_window() const { return preview_; }
    ExportDialog* export_dialog() const { return export_; }
    void show_preview();
    void show_export_dialog();
    // The filter of the batches, the preview and the export dialog's default.
    ResampleMode filter() const { return writer_.options.mode; }
    void set_filter(ResampleMode mode);
    // File > Quit: closes the window as the user's close from its title bar does, which asks
    // first while a batch runs.
    void close_by_user();

signals:
    // A source was loaded from `path`, as given.
    void sourceLoaded(const QString& path);
    // The filter is `mode` now, set by a command or by the restore.
    void filterChanged(tarnwick::ResampleMode mode);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build_controls();
    void build_additions();
    // The directory batch's additions (ui/form1_directory.cpp). A scan with exclude patterns,
    // when some are set: true when it ran.
    bool scan_with_options();
    // The options of the next directory run; refuses a backup folder inside the scanned tree.
    RefreshOptions directory_run_options() const;
    void run_refresh(const RefreshOptions& options);
    // The directory batch's question, with its "Show plan" button.
    bool confirm_with_plan(const std::string& text);
    // While it lives, the next question is the directory batch's own.
    class PlanOffer {
    public:
        explicit PlanOffer(TForm1& form);
        ~PlanOffer();
        PlanOffer(const PlanOffer&) = delete;
        PlanOffer& operator=(const PlanOffer&) = delete;

    private:
        TForm1& form_;
    };
    // The settings of the additions, after the restore and at the close. Sections of their own,
    // never [Form1].
    void restore_additions();
    void save_additions();
    // Asked first at a close: what the additions need done before the save, and whether the
    // close goes on. `by_user`: the window system delivered the close (the title bar's button,
    // the window manager's close), rather than the program's own code.
    bool may_close(bool by_user);
    bool closing_by_user_ = false;
    // After the save of a close or of the destruction: the recovery copy goes once the save
    // holds the session's work.
    void saved_for_close();
    // The source, the filter or a table changed: the preview follows.
    void source_changed();
    // A batch starts, and one has returned.
    void batch_started();
    void batch_ended();
    // The frame the window has, or will have again, in its normal state.
    QMargins normal_frame_margins() const;
    // The frame as the platform knows it now; a maximized window's is not its normal one.
    QMargins current_frame_margins() const;
    // Called whenever the window may have been moved, resized or changed its state.
    void note_normal_geometry();

    std::string exe_dir_;
    std::string settings_dir_;
    TableFiles table_files_;
    bool shown_once_ = false;
    // What X11 does not keep for a window, kept as the settings file gave it.
    Placement kept_placement_;
    // The frame the window manager gives the window in its normal state, asked of it before the
    // window first appears. A maximized window has another frame (no borders, as a rule), so
    // it cannot be read off the window while it is maximized.
    std::optional<QMargins> normal_frame_;
    // Whether the window's normal rectangle is a real place: one applied from the settings, or
    // one the window had on screen in its normal state. A window that has only ever been shown
    // maximized or minimized has been put nowhere yet; the window manager chooses later.
    bool placed_ = false;
    std::optional<FileIdentity> source_identity_;
    AlignLayout* layout_ = nullptr;
    QLabel* status_panel_ = nullptr;
    // The last scan's base directory text and what its patterns left out.
    ScanSummary last_scan_;
    // The next question is the directory batch's, which offers its plan.
    bool asking_directory_batch_ = false;
    RunStatus* run_status_ = nullptr;
    RecoveryKeeper* recovery_ = nullptr;
    QLabel* filter_status_ = nullptr;
    void show_filter_status();
    QShortcut* stop_shortcut_ = nullptr;
    // The batches running, a nested one included; a stop asked for holds for all of them.
    int running_batches_ = 0;
    bool stop_requested_ = false;
    PreviewWindow* preview_ = nullptr;
    ExportDialog* export_ = nullptr;
};

// The default text of the output directory box: a folder named data under the user's home.
std::string default_output_directory();
// The default text of the base source directory box.
std::string default_base_directory();

// Tahoma at 11 pixels when it is installed, else the system's sans-serif face at 11 pixels.
QFont window_font();

} // namespace tarnwick
