#pragma once

#include <string>

#include <QObject>

#include "tables/mem_table.h"

class QLineEdit;
class QWidget;

namespace tarnwick {

// Keeps the recovery copy of one window (tables/recovery_copy.h): after every edit of either
// table or either directory box it writes the copy, once the events of that edit have run. It
// starts keeping only once the start has offered a copy left by a crash, and stops at the close,
// which removes the file.
//
// Two windows over one settings folder would overwrite each other's copy; a window that finds
// the copy of another window still running keeps none of its own.
class RecoveryKeeper final : public QObject, private TableObserver {
    Q_OBJECT

public:
    RecoveryKeeper(QWidget* window, std::string path, MemTable& resize_table,
                   MemTable& file_type_table, QLineEdit* output_box, QLineEdit* base_box);
    ~RecoveryKeeper() override;

    // At the start, after the settings and the table files have been read: a copy that a
    // session which did not close left behind is offered; restored, or declined and removed.
    // From here on every edit is kept.
    void offer_and_start();
    // At the close: keeps nothing more, and removes the file when `saved` (the table files and
    // the settings hold the session's work). A save that failed leaves the copy for the next
    // start.
    void stop(bool saved);

    const std::string& path() const { return path_; }
    bool keeping() const { return keeping_; }

private:
    void RowChanged(int row) override;
    void RowInserted(int row) override;
    void RowDeleted(int row) override;
    void RowsReset() override;
    void edited();
    void write_now();
    void restore(const struct RecoveryCopy& copy);

    QWidget* window_;
    std::string path_;
    MemTable& resize_table_;
    MemTable& file_type_table_;
    QLineEdit* output_box_;
    QLineEdit* base_box_;
    bool keeping_ = false;
    bool due_ = false;
    bool restoring_ = false;
};

} // namespace tarnwick
