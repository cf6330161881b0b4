// What the main window gained beside its designed controls: the filter, the preview, the export
// dialog and the progress of a batch. Kept apart from form1.cpp, which stays the designed window;
// the menu bar that reaches them is ui/main_menu.cpp.

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include "settings/window_sections.h"
#include "tables/recovery_copy.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/export_dialog.h"
#include "ui/form1.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/preview_window.h"
#include "ui/recovery_keeper.h"
#include "ui/run_status.h"
#include "ui/table_model.h"
#include "ui/window_places.h"

namespace tarnwick {

void TForm1::build_additions() {
    run_status_ = new RunStatus(StatusBar1);
    connect(run_status_, &RunStatus::stopClicked, this, [this] { request_stop(); });
    // Only while a batch runs: otherwise Esc stays the grids' and the dialogs' own.
    stop_shortcut_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    stop_shortcut_->setContext(Qt::WindowShortcut);
    stop_shortcut_->setEnabled(false);
    connect(stop_shortcut_, &QShortcut::activated, this, [this] { request_stop(); });

    // So that the batch's count in its question is no surprise: it runs every row, shown or not.
    filter_status_ = new QLabel(StatusBar1);
    filter_status_->setObjectName("FilterStatus");
    StatusBar1->addPermanentWidget(filter_status_);
    filter_status_->hide();
    for (GridView* grid : {cxGrid1, cxGrid2}) {
        GridProxy* proxy = grid->proxy();
        // Once the change has run through the table and both models.
        const auto follow = [this] {
            QTimer::singleShot(0, this, [this] { show_filter_status(); });
        };
        connect(proxy, &GridProxy::filtersChanged, this, follow);
        connect(proxy, &QAbstractItemModel::rowsInserted, this, follow);
        connect(proxy, &QAbstractItemModel::rowsRemoved, this, follow);
        connect(proxy, &QAbstractItemModel::modelReset, this, follow);
        connect(proxy, &QAbstractItemModel::layoutChanged, this, follow);
    }

    recovery_ = new RecoveryKeeper(this, settings_dir_ + kRecoveryFileName, *dxMemData1,
                                   *dxMemData2, Edit1, Edit2);
}

void TForm1::set_filter(ResampleMode mode) {
    writer_.options.mode = mode;
    // Only once the settings have been read: the restore itself sets the control.
    if (shown_once_) {
        JvAppIniFileStorage1->ReloadIfChanged();
        WriteFilterName(*JvAppIniFileStorage1, ResampleModeName(mode));
    }
    emit filterChanged(mode);
    source_changed();
}

void TForm1::restore_additions() {
    const std::string filter = ReadFilterName(*JvAppIniFileStorage1);
    const ResampleMode mode = ParseResampleMode(filter).value_or(ResampleMode::Exact);
    writer_.options.mode = mode;
    emit filterChanged(mode);
    const PreviewState state = ReadPreviewState(*JvAppIniFileStorage1);
    if (state.open) {
        // After the main window, so that it stands beside it rather than under it.
        QTimer::singleShot(0, this, [this] { guarded([this] { show_preview(); }); });
    }
    // Once the window is up, so that the question about a crashed session stands over it.
    QTimer::singleShot(0, this, [this] { guarded([this] { recovery_->offer_and_start(); }); });
}

void TForm1::show_filter_status() {
    QStringList parts;
    const struct {
        GridView* grid;
        const char* what;
    } grids[] = {{cxGrid1, "Filter"}, {cxGrid2, "File types filter"}};
    for (const auto& [grid, what] : grids) {
        if (grid->proxy()->has_filters()) {
            parts << QString("%1: %2 of %3 rows shown")
                         .arg(what)
                         .arg(grid->proxy()->rowCount())
                         .arg(grid->table_model()->rowCount());
        }
    }
    filter_status_->setText(parts.join("; "));
    filter_status_->setVisible(!parts.isEmpty());
}

void TForm1::saved_for_close() {
    if (recovery_ != nullptr) {
        recovery_->stop(JvFormStorage1->save_done());
    }
}

void TForm1::save_additions() {
    PreviewState state = ReadPreviewState(*JvAppIniFileStorage1);
    state.open = preview_ != nullptr && preview_->isVisible();
    if (preview_ != nullptr) {
        // It exists only once it has been shown, so it has a place of its own.
        const QRect r = preview_->geometry();
        state.rect = std::array<int, 4>{r.left(), r.top(), r.width(), r.height()};
        preview_->fill_state(state);
        preview_->hide();
    }
    JvAppIniFileStorage1->ReloadIfChanged();
    WritePreviewState(*JvAppIniFileStorage1, state);
    if (export_ != nullptr) {
        ExportState export_state = ReadExportState(*JvAppIniFileStorage1);
        const QRect r = export_->geometry();
        export_state.rect = std::array<int, 4>{r.left(), r.top(), r.width(), r.height()};
        // Typed sizes are kept even when no export was made with them.
        export_state.sizes = export_->state().sizes;
        WriteExportState(*JvAppIniFileStorage1, export_state);
    }
}

void TForm1::close_by_user() {
    closing_by_user_ = true;
    close();
    closing_by_user_ = false;
}

bool TForm1::may_close(bool by_user) {
    // A close that arrives while a batch pumps saves at once and ends the program only after
    // the batch; a user closing the window asks whether the batch ends early for it. A close
    // of the program's own keeps that order unasked.
    if (by_user && running_batches_ > 0 && !stop_requested_) {
        if (!ask_stop_running_batch(this)) {
            return false;
        }
        request_stop();
    }
    // The save writes the tables; an editor still open holds what the user typed last.
    guarded([this] {
        cxGrid1->end_edit_for_close();
        cxGrid2->end_edit_for_close();
    });
    return true;
}

void TForm1::show_preview() {
    if (preview_ == nullptr) {
        preview_ = new PreviewWindow(
            this, *dxMemData1, *dxMemData2,
            [this]() -> std::shared_ptr<const TPngImage::Content> {
                return PngImage ? PngImage->Snapshot() : nullptr;
            },
            [this] { return filter(); });
        preview_->vector_source = [this] {
            return writer_.vector;
        };
        const PreviewState state = ReadPreviewState(*JvAppIniFileStorage1);
        preview_->apply_state(state);
        place_tool_window(*preview_, *this, state.rect);
    }
    preview_->show();
    preview_->raise();
    preview_->activateWindow();
}

void TForm1::show_export_dialog() {
    if (export_ == nullptr) {
        export_ = new ExportDialog(this, [this]() -> std::shared_ptr<const TPngImage::Content> {
            return PngImage ? PngImage->Snapshot() : nullptr;
        });
        export_->vector_source = [this] {
            return writer_.vector;
        };
        ExportState state = ReadExportState(*JvAppIniFileStorage1);
        if (state.folder.empty()) {
            state.folder = OutputDirectoryText();
        }
        export_->apply_state(state);
        place_tool_window(*export_, *this, state.rect);
        connect(export_, &ExportDialog::exportFinished, this, [this] {
            guarded([this] {
                JvAppIniFileStorage1->ReloadIfChanged();
                WriteExportState(*JvAppIniFileStorage1, export_->state());
            });
        });
    }
    export_->show();
    export_->raise();
    export_->activateWindow();
}

void TForm1::source_changed() {
    if (preview_ != nullptr) {
        preview_->schedule_refresh();
    }
}

void TForm1::Progress(std::int32_t position, std::int32_t total) {
    run_status_->show_progress(position, total);
}

void TForm1::request_stop() {
    if (running_batches_ == 0) {
        return;
    }
    stop_requested_ = true;
    run_status_->show_stopping();
}

void TForm1::batch_started() {
    if (running_batches_++ == 0) {
        stop_requested_ = false;
        stop_shortcut_->setEnabled(true);
    }
}

void TForm1::batch_ended() {
    if (--running_batches_ == 0) {
        stop_requested_ = false;
        stop_shortcut_->setEnabled(false);
        run_status_->hide_progress();
    }
}

} // namespace tarnwick
