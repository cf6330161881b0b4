#include "ui/recovery_keeper.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <unistd.h>

#include <QLineEdit>
#include <QTimer>

#include "platform/error.h"
#include "tables/recovery_copy.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace tarnwick {

namespace {

std::string process_name(const std::string& process) {
    std::ifstream comm("/proc/" + process + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Whether the window that wrote the copy still runs. Its process number alone does not say so:
// after a crash and a new login, or a restart of the machine, that number is soon some other
// program's, and the copy would never be offered. The name is compared rather than the
// executable's file, so that a window still running from before an update counts too.
bool window_runs(std::int64_t pid) {
    if (pid <= 0 || pid == ::getpid()) {
        return false;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    const std::string ours = process_name("self");
    return ours.empty() || process_name(std::to_string(pid)) == ours;
}

} // namespace

RecoveryKeeper::RecoveryKeeper(QWidget* window, std::string path, MemTable& resize_table,
                               MemTable& file_type_table, QLineEdit* output_box,
                               QLineEdit* base_box)
    : QObject(window), window_(window), path_(std::move(path)), resize_table_(resize_table),
      file_type_table_(file_type_table), output_box_(output_box), base_box_(base_box) {
    resize_table_.AddObserver(this);
    file_type_table_.AddObserver(this);
    connect(output_box_, &QLineEdit::textChanged, this, [this] { edited(); });
    connect(base_box_, &QLineEdit::textChanged, this, [this] { edited(); });
}

RecoveryKeeper::~RecoveryKeeper() {
    resize_table_.RemoveObserver(this);
    file_type_table_.RemoveObserver(this);
}

void RecoveryKeeper::offer_and_start() {
    std::optional<RecoveryCopy> left;
    try {
        left = ReadRecoveryFile(path_);
    } catch (const Error&) {
        // A copy that cannot be read back is no use to anyone; it is replaced by this session's.
    }
    if (left && window_runs(left->pid)) {
        return; // another window keeps it
    }
    if (left && ask_restore_recovery(window_)) {
        restore(*left);
    }
    keeping_ = true;
    // The file now says what this session holds, whether the old copy was taken or declined.
    write_now();
}

void RecoveryKeeper::restore(const RecoveryCopy& copy) {
    restoring_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{restoring_};
    guarded([&] { resize_table_.LoadFromStream(copy.resize_table); });
    guarded([&] { file_type_table_.LoadFromStream(copy.file_type_table); });
    output_box_->setText(QString::fromStdString(copy.output_directory));
    output_box_->setCursorPosition(0);
    base_box_->setText(QString::fromStdString(copy.base_directory));
    base_box_->setCursorPosition(0);
}

void RecoveryKeeper::stop(bool saved) {
    if (!keeping_) {
        return;
    }
    keeping_ = false;
    due_ = false;
    if (saved) {
        RemoveRecoveryFile(path_);
    }
}

void RecoveryKeeper::RowChanged(int) {
    edited();
}
void RecoveryKeeper::RowInserted(int) {
    edited();
}
void RecoveryKeeper::RowDeleted(int) {
    edited();
}
void RecoveryKeeper::RowsReset() {
    edited();
}

void RecoveryKeeper::edited() {
    if (!keeping_ || restoring_ || due_) {
        return;
    }
    // One write for all the notifications of one edit, once they have all run.
    due_ = true;
    QTimer::singleShot(0, this, [this] {
        if (due_) {
            due_ = false;
            write_now();
        }
    });
}

void RecoveryKeeper::write_now() {
    if (!keeping_) {
        return;
    }
    RecoveryCopy copy;
    copy.pid = ::getpid();
    copy.output_directory = output_box_->text().toStdString();
    copy.base_directory = base_box_->text().toStdString();
    copy.resize_table = TableSnapshotStream(resize_table_);
    copy.file_type_table = TableSnapshotStream(file_type_table_);
    try {
        if (!WriteRecoveryFile(path_, copy)) {
            keeping_ = false; // something not ours stands there; it is left alone
        }
    } catch (const Error&) {
        // As with the settings file, a folder that cannot be written loses the copy quietly; the
        // work itself is still in the window.
    }
}

} // namespace tarnwick
