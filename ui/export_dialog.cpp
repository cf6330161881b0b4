/*
 * Lets the user choose an icon export, checks the choices and makes the files on a worker thread
 * while the dialog stays usable. start() reads the widgets through choices(), refuses with a
 * status text or asks about existing files, and then launches the worker: run_preset for a
 * platform set, a lambda for a single ICO or ICNS. The worker touches no widget; it posts
 * step_done and finally run_ended to the dialog's thread. In the other direction stop_ asks it to
 * end, and it looks at that flag only between steps.
 */
#include "ui/export_dialog.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "jobs/preset.h"
#include "jobs/target_writer.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "raster/icon_container.h"
#include "raster/render.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace tarnwick {

namespace {

// Raised on the worker when Cancel was pressed between two steps.
struct ExportCancelled {};

// Indexed by the value of ExportChoices::Kind, in state() as well as in apply_state(), so the
// order here must follow the enum.
const char* const kKindNames[] = {"ico", "icns", "preset"};

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

// Every kind but Icns gets ".ico": the name "app" becomes "app.icns" or "app.ico". A platform set
// does not use this path, since its plan carries its own.
std::string export_file_path(const ExportChoices& choices) {
    return join_path(choices.folder,
                     choices.name + (choices.kind == ExportChoices::Kind::Icns ? ".icns" : ".ico"));
}

ExportDialog::ExportDialog(QWidget* owner, SourceFn source)
    : QDialog(owner), source_(std::move(source)) {
    setObjectName("ExportDialog");
    setWindowTitle("Export");
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    column->addLayout(form);

    kind_box_ = new QComboBox(this);
    kind_box_->setObjectName("ExportKind");
    // The rows stand in the order of ExportChoices::Kind, because choices() casts the row index to
    // that type and set_choices() does the reverse. Row 2, the platform set, is also addressed by
    // number further down.
    kind_box_->addItem("Multi-size ICO (Windows)");
    kind_box_->addItem("ICNS (macOS)");
    kind_box_->addItem("Platform set");
    form->addRow("&Make", kind_box_);

    sizes_edit_ = new QLineEdit(this);
    sizes_edit_->setObjectName("ExportSizes");
    sizes_edit_->setToolTip("The frames of the ICO, in pixels: whole numbers from 1 to 256");
    form->addRow("&Sizes", sizes_edit_);

    preset_box_ = new QComboBox(this);
    preset_box_->setObjectName("ExportPreset");
    form->addRow("&Preset", preset_box_);

    name_edit_ = new QLineEdit(this);
    name_edit_->setObjectName("ExportName");
    form->addRow("&Name", name_edit_);

    background_button_ = new QPushButton(this);
    background_button_->setObjectName("ExportBackground");
    background_button_->setToolTip("What the pictures of a platform set that keep no "
                                   "transparency are laid on");
    form->addRow("&Background", background_button_);

    auto* folder_row = new QHBoxLayout;
    folder_edit_ = new QLineEdit(this);
    folder_edit_->setObjectName("ExportFolder");
    folder_button_ = new QPushButton("Browse...", this);
    folder_row->addWidget(folder_edit_, 1);
    folder_row->addWidget(folder_button_);
    // A row whose field is a layout has no buddy for its label: the label is made here, so that
    // it shows its mnemonic and Alt+F reaches the folder box.
    auto* folder_label = new QLabel("&Folder", this);
    folder_label->setObjectName("ExportFolderLabel");
    folder_label->setBuddy(folder_edit_);
    form->addRow(folder_label, folder_row);

    filter_box_ = new QComboBox(this);
    filter_box_->setObjectName("ExportFilter");
    // Each row carries its ResampleMode as item data, so unlike the kind box this one can be
    // reordered freely.
    filter_box_->addItem("smooth", static_cast<int>(ResampleMode::Smooth));
    filter_box_->addItem("exact", static_cast<int>(ResampleMode::Exact));
    filter_box_->setToolTip("smooth: area averaging on premultiplied colour, for small sizes "
                            "without jagged edges or dark fringes; exact: the original resampler");
    form->addRow("F&ilter", filter_box_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("ExportProgress");
    // A range of 0 to 0 would make Qt show a moving busy bar, so the idle state is 0 of 1.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    column->addWidget(progress_);
    status_ = new QLabel(this);
    status_->setObjectName("ExportStatus");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(status_);
    file_list_ = new QListWidget(this);
    file_list_->setObjectName("ExportFiles");
    column->addWidget(file_list_, 1);

    auto* buttons = new QHBoxLayout;
    open_folder_button_ = new QPushButton("&Open folder", this);
    open_folder_button_->setObjectName("ExportOpenFolder");
    open_folder_button_->setEnabled(false);
    export_button_ = new QPushButton("&Export", this);
    export_button_->setObjectName("ExportRun");
    export_button_->setDefault(true);
    cancel_button_ = new QPushButton("Cancel", this);
    cancel_button_->setObjectName("ExportCancel");
    cancel_button_->setEnabled(false);
    close_button_ = new QPushButton("Close", this);
    buttons->addWidget(open_folder_button_);
    buttons->addStretch(1);
    buttons->addWidget(export_button_);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(close_button_);
    column->addLayout(buttons);

    // The built-in platform sets; without their folder (a build moved away from its source
    // tree) the choice is offered disabled, saying why.
    try {
        // Every preset is loaded here just for its description. One that throws empties the whole
        // list, so the box offers either all the built-in sets or none.
        for (const std::string& name : BuiltInPresetNames()) {
            const Preset preset = LoadBuiltInPreset(name);
            preset_box_->addItem(q(name));
            preset_box_->setItemData(preset_box_->count() - 1, q(preset.description),
                                     Qt::ToolTipRole);
        }
    } catch (const std::exception& error) {
        preset_box_->clear();
        kind_box_->setItemData(2, q(error.what()), Qt::ToolTipRole);
        // The combo box's standard item model keeps an item's flags under this role; writing 0
        // clears them, so the row can no longer be selected.
        kind_box_->setItemData(2, 0, Qt::UserRole - 1); // disables the item
    }
    has_presets_ = preset_box_->count() > 0;
    preset_box_->setToolTip("The platform's icon set: every file and size it asks for");

    connect(kind_box_, &QComboBox::currentIndexChanged, this, [this] { kind_changed(); });
    connect(folder_button_, &QPushButton::clicked, this,
            [this] { guarded([this] { choose_folder(); }); });
    connect(background_button_, &QPushButton::clicked, this,
            [this] { guarded([this] { choose_background(); }); });
    connect(export_button_, &QPushButton::clicked, this, [this] { guarded([this] { start(); }); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel(); });
    connect(close_button_, &QPushButton::clicked, this, [this] { close(); });
    connect(open_folder_button_, &QPushButton::clicked, this, [this] { open_folder(); });

    // This comes after the boxes are filled, since set_choices() looks the preset and the filter
    // up among their rows.
    set_choices(ExportChoices{});
    resize(460, 420);
}

// The worker uses this object, and destroying a std::thread that is still joinable ends the
// program. Setting stop_ first keeps the wait down to the step in hand.
ExportDialog::~ExportDialog() {
    stop_ = true;
    join();
}

void ExportDialog::join() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

// A preset name that is not in the box leaves the current selection, and a background QColor
// cannot parse becomes white. kind_changed() is called outright because the box sends no signal
// when its index stays the same, and the background button's caption has to be renewed in any
// case.
void ExportDialog::set_choices(const ExportChoices& choices) {
    kind_box_->setCurrentIndex(static_cast<int>(choices.kind));
    sizes_edit_->setText(q(choices.sizes));
    const int preset = preset_box_->findText(q(choices.preset));
    if (preset >= 0) {
        preset_box_->setCurrentIndex(preset);
    }
    name_edit_->setText(q(choices.name));
    const QColor colour(q(choices.background));
    background_ = colour.isValid() ? colour : QColor(255, 255, 255);
    folder_edit_->setText(q(choices.folder));
    filter_box_->setCurrentIndex(filter_box_->findData(static_cast<int>(choices.mode)));
    kind_changed();
}

// Reads the widgets afresh on each call. The name loses the spaces around it, the folder is taken
// as typed, and the colour comes out as upper-case "#RRGGBB" without alpha, white being "#FFFFFF".
ExportChoices ExportDialog::choices() const {
    ExportChoices choices;
    choices.kind = static_cast<ExportChoices::Kind>(kind_box_->currentIndex());
    choices.sizes = sizes_edit_->text().toStdString();
    choices.preset = preset_box_->currentText().toStdString();
    choices.name = name_edit_->text().trimmed().toStdString();
    choices.background = background_.name(QColor::HexRgb).toUpper().toStdString();
    choices.folder = folder_edit_->text().toStdString();
    choices.mode = static_cast<ResampleMode>(filter_box_->currentData().toInt());
    return choices;
}

// Starts from the current choices, so an unknown kind or an empty name in the state keeps what the
// dialog has. An unknown filter name falls back to Smooth.
void ExportDialog::apply_state(const ExportState& state) {
    ExportChoices c = choices();
    for (int i = 0; i < 3; ++i) {
        if (state.kind == kKindNames[i]) {
            c.kind = static_cast<ExportChoices::Kind>(i);
        }
    }
    // Without built-in sets the platform set's row is disabled, but setCurrentIndex would still
    // select it, so a state that asks for it is turned into an ICO export.
    if (c.kind == ExportChoices::Kind::Preset && !has_presets_) {
        c.kind = ExportChoices::Kind::Ico;
    }
    c.preset = state.preset;
    if (!state.name.empty()) {
        c.name = state.name;
    }
    c.background = state.background;
    c.folder = state.folder;
    c.mode = ParseResampleMode(state.filter).value_or(ResampleMode::Smooth);
    c.sizes = state.sizes;
    set_choices(c);
}

ExportState ExportDialog::state() const {
    const ExportChoices c = choices();
    ExportState state;
    state.kind = kKindNames[static_cast<int>(c.kind)];
    state.preset = c.preset;
    state.name = c.name;
    state.background = c.background;
    state.folder = c.folder;
    state.filter = std::string(ResampleModeName(c.mode));
    state.sizes = c.sizes;
    return state;
}

// Enables just the fields the chosen kind uses. It also writes the colour on the background
// button, which is why choose_background() calls it although the kind is the same.
void ExportDialog::kind_changed() {
    const auto kind = static_cast<ExportChoices::Kind>(kind_box_->currentIndex());
    sizes_edit_->setEnabled(kind == ExportChoices::Kind::Ico);
    preset_box_->setEnabled(kind == ExportChoices::Kind::Preset && has_presets_);
    background_button_->setEnabled(kind == ExportChoices::Kind::Preset);
    background_button_->setText(background_.name(QColor::HexRgb).toUpper());
}

void ExportDialog::choose_folder() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, "Output folder", folder_edit_->text());
    if (!folder.isEmpty()) {
        folder_edit_->setText(folder);
    }
}

void ExportDialog::choose_background() {
    const QColor chosen = QColorDialog::getColor(background_, this, "Background colour");
    // A cancelled colour dialog returns an invalid colour, and the old background then stays.
    if (chosen.isValid()) {
        background_ = chosen;
        kind_changed();
    }
}

// Empty while a run is on: start() clears it at launch and run_ended() fills it. status_text()
// also shows progress and the reasons for a refusal.
QString ExportDialog::outcome() const {
    return outcome_;
}

QString ExportDialog::status_text() const {
    return status_->text();
}

// Returns true once a worker is launched, and false if one is running already, a check fails or
// the user declines to replace files. The checks form one chain, so only the first problem found
// is reported.
bool ExportDialog::start() {
    if (running()) {
        return false;
    }
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined before worker_ is used again.
    join();
    const ExportChoices c = choices();
    // Everything the user must fix is said before anything is made.
    std::vector<std::int32_t> sizes;
    std::optional<PresetPlan> plan;
    QString problem;
    std::shared_ptr<const TPngImage::Content> source = source_();
    std::shared_ptr<const VectorSource> vector = vector_source ? vector_source() : nullptr;
    if (!source || source->header.width == 0 || source->header.height == 0) {
        problem = "There is no source image: drop a PNG on the main window first.";
    } else if ((c.name.empty() && c.kind != ExportChoices::Kind::Preset) ||
               c.name.find('/') != std::string::npos || c.name == "." || c.name == "..") {
        problem = "The name must be a file name without a folder.";
    } else if (c.folder.empty() ||
               (c.kind != ExportChoices::Kind::Preset && !QDir(q(c.folder)).exists())) {
        // A platform set makes its folder, one level, as tarnwick-batch preset does; the plan
        // below says when it cannot.
        problem = "The output folder does not exist: " + q(c.folder);
    } else if (c.kind == ExportChoices::Kind::Preset) {
        // The same checks as tarnwick-batch preset makes, before anything is written.
        try {
            // The plan made here is the one the worker carries out, so the paths that are checked
            // and asked about are the paths it writes.
            PresetRunOptions options;
            options.icon_name = c.name;
            options.background = c.background;
            options.mode = c.mode;
            plan = PlanPreset(LoadBuiltInPreset(c.preset), options, c.folder);
            CheckPresetPlanOnDisk(*plan, std::nullopt);
        } catch (const std::exception& error) {
            problem = q(error.what());
        }
    } else if (c.kind == ExportChoices::Kind::Ico) {
        try {
            sizes = ParseIconSizes(c.sizes);
        } catch (const std::exception& error) {
            problem = q(error.what());
        }
    } else {
        sizes = IcnsSizes();
    }
    // The question about replacing comes last, so nobody is asked about files of an export that
    // could not start anyway.
    if (problem.isEmpty()) {
        problem = ask_before_replacing(c, plan ? &*plan : nullptr);
    }
    if (!problem.isEmpty()) {
        // Nothing of the last run stands for this one.
        show_nothing_written();
        status_->setText(problem);
        return false;
    }

    written_.clear();
    outcome_.clear();
    file_list_->clear();
    open_folder_button_->setEnabled(false);
    export_button_->setEnabled(false);
    cancel_button_->setEnabled(true);
    // A container counts one step for each frame and one for saving: sizes 16, 32 and 48 give a
    // range of 0 to 4. A platform set counts its files.
    progress_->setRange(0, plan ? static_cast<int>(plan->file_count())
                                : static_cast<int>(sizes.size()) + 1);
    progress_->setValue(0);
    status_->setText("Rendering...");
    // Reset before the thread exists. Cancel, closing and Esc leave stop_ set, and a stale true
    // would end the new run at its first step.
    stop_ = false;
    finished_ = false;
    const std::string path = export_file_path(c);
    if (plan) {
        // The worker owns the plan and a share of each source, so a new picture in the main window
        // does not take them away during the run.
        worker_ = std::thread([this, source = std::move(source), vector = std::move(vector),
                               plan = std::move(*plan)] { run_preset(source, vector, plan); });
        return true;
    }
    // The lambda copies the choices and the path, so editing the fields during a run does not
    // affect it. Exceptions are caught inside, because one that left the thread's function would
    // end the program.
    worker_ = std::thread([this, source = std::move(source), vector, sizes, c, path] {
        QStringList written;
        QString error;
        bool cancelled = false;
        try {
            const TPngImage picture(source);
            const int total = static_cast<int>(sizes.size()) + 1;
            int step = 0;
            const FrameRenderer render = [mode = c.mode, &vector](const TPngImage& from,
                                                                  std::int32_t size) {
                // The vector source serves Smooth only; Exact is defined by its resampler and so
                // starts from the PNG's pixels.
                if (vector && mode == ResampleMode::Smooth) {
                    return RenderVectorTarget(*vector, size, size, false);
                }
                return RenderTarget(from, size, size, false, nullptr, mode);
            };
            const std::vector<IconFrame> frames =
                RenderIconFramesOnWorkers(picture, sizes, render, [&](std::int32_t size) {
                    if (before_step) {
                        before_step(step);
                    }
                    if (stop_) {
                        throw ExportCancelled{};
                    }
                    // Both %1 marks take the same number, so 48 gives "48 x 48".
                    const QString what = QString("%1 x %1").arg(size);
                    const int done = step++;
                    QMetaObject::invokeMethod(
                        this, [this, done, total, what] { step_done(done, total, what); },
                        Qt::QueuedConnection);
                });
            // This is the last look at stop_. Once saving has begun, Cancel no longer has an
            // effect on a container, and the file is reported as written.
            if (before_step) {
                before_step(step);
            }
            if (stop_) {
                throw ExportCancelled{};
            }
            if (c.kind == ExportChoices::Kind::Icns) {
                SaveIcnsFile(frames, path);
            } else {
                SaveMultiSizeIconFile(frames, path);
            }
            // Reached only when the save returned without throwing, so a failed save lists no
            // file.
            written << q(path);
        } catch (const ExportCancelled&) {
            cancelled = true;
        } catch (const std::exception& failure) {
            error = q(failure.what());
        }
        // Queued, so that it runs on the dialog's thread. It is posted after the step_done calls,
        // and the event queue keeps that order, so no late progress text overwrites the outcome.
        QMetaObject::invokeMethod(
            this, [this, written, error, cancelled] { run_ended(written, error, cancelled); },
            Qt::QueuedConnection);
    });
    return true;
}

// Runs on the worker thread and reports as the container's lambda does, but a cancelled or failed
// set can leave finished files behind, so it keeps count of them as it goes.
void ExportDialog::run_preset(const std::shared_ptr<const TPngImage::Content>& source,
                              const std::shared_ptr<const VectorSource>& vector,
                              const PresetPlan& plan) {
    QStringList written;
    QString error;
    bool cancelled = false;
    std::string current;
    int step = 0;
    const int total = static_cast<int>(plan.file_count());
    try {
        const TPngImage picture(source);
        TargetWriter writer(picture, [](const std::string&) {});
        writer.vector = vector;
        // The runner names each file before it writes it, so the one named before is whole.
        RunPresetPlan(plan, writer, [&](const std::string& line) {
            constexpr std::string_view kWriting = "Writing ";
            if (!line.starts_with(kWriting)) {
                return;
            }
            // The new line proves the file before it complete. With a, b and c, a Cancel noticed
            // when c is announced lists a and b, and c is not begun. If writing b fails, only a is
            // listed.
            if (!current.empty()) {
                written << q(current);
                current.clear();
            }
            if (before_step) {
                before_step(step);
            }
            if (stop_) {
                throw ExportCancelled{};
            }
            current = line.substr(kWriting.size());
            const QString what = q(current);
            const int done = step++;
            QMetaObject::invokeMethod(
                this, [this, done, total, what] { step_done(done, total, what); },
                Qt::QueuedConnection);
        });
        // No further line follows the last file, so it is added once the runner has returned.
        if (!current.empty()) {
            written << q(current);
        }
    } catch (const ExportCancelled&) {
        cancelled = true;
    } catch (const std::exception& failure) {
        error = q(failure.what());
    }
    QMetaObject::invokeMethod(
        this, [this, written, error, cancelled] { run_ended(written, error, cancelled); },
        Qt::QueuedConnection);
}

// Returns an empty string when the export may go on, and otherwise the text for the status line.
// Runs on the dialog's thread before the worker starts, since it may open a question.
QString ExportDialog::ask_before_replacing(const ExportChoices& c, const PresetPlan* plan) {
    std::vector<std::string> paths;
    if (plan != nullptr) {
        for (const Target& picture : plan->pictures) {
            paths.push_back(picture.path);
        }
        for (const auto& text : plan->texts) {
            paths.push_back(text.first);
        }
    } else {
        paths.push_back(export_file_path(c));
    }
    std::vector<std::string> existing;
    for (const std::string& path : paths) {
        struct stat st {};
        // lstat looks at a link itself, not at what it points to, so a link fails the regular-file
        // test below even when its target is an ordinary file.
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        // The set's plan has refused whatever is not a regular file already; the container is
        // refused here, and never written through a link.
        if (!S_ISREG(st.st_mode)) {
            return "Not replaced, since it is not a regular file: " + q(path);
        }
        existing.push_back(path);
    }
    if (existing.empty()) {
        return {};
    }
    // One existing file is named in full; for more, the question gives the count and the folder,
    // such as "2 of the files already exist in" and the folder's path.
    const QString question = existing.size() == 1
                                 ? q(existing.front()) + " already exists. Replace it?"
                                 : QString("%1 of the files already exist in %2. Replace them?")
                                       .arg(existing.size())
                                       .arg(q(c.folder));
    return ask_replace_files(this, question) ? QString() : QString("Nothing was written.");
}

// Clears the list and the bar of an earlier run, so that a refused start does not appear beside
// its files.
void ExportDialog::show_nothing_written() {
    written_.clear();
    file_list_->clear();
    open_folder_button_->setEnabled(false);
    progress_->setRange(0, 1);
    progress_->setValue(0);
}

void ExportDialog::open_folder() {
    const QString folder = folder_edit_->text();
    // fromLocalFile keeps characters such as # and % in a folder's name from being read as parts
    // of a URL.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
        status_->setText("No file manager could be started to show " + folder + ".");
    }
}

// Only asks. The buttons stay as they are until the worker reaches its next check and run_ended()
// arrives.
void ExportDialog::cancel() {
    stop_ = true;
}

// Called as a step begins, so done counts the steps before it: the first of four shows 0 of 4, and
// only run_ended() fills the bar. The slash tells a file's path from a frame size such as "48 x
// 48".
void ExportDialog::step_done(int done, int total, const QString& what) {
    progress_->setRange(0, total);
    progress_->setValue(done);
    status_->setText((what.contains('/') ? "Writing " : "Rendering ") + what);
}

// The worker posts this as its last act, so the join is short. Files finished before a cancel or a
// failure are still listed, and they are enough to enable the folder button.
void ExportDialog::run_ended(QStringList written, QString error, bool cancelled) {
    join();
    finished_ = true;
    written_ = std::move(written);
    export_button_->setEnabled(true);
    cancel_button_->setEnabled(false);
    // A cancelled or failed run leaves the bar where it stopped; a complete one fills it.
    progress_->setValue(cancelled || !error.isEmpty() ? progress_->value() : progress_->maximum());
    file_list_->addItems(written_);
    open_folder_button_->setEnabled(!written_.isEmpty());
    if (cancelled) {
        outcome_ = written_.isEmpty()
                       ? QString("Cancelled: nothing was written.")
                       : QString("Cancelled after %1 files; those are whole.").arg(written_.size());
    } else if (!error.isEmpty()) {
        outcome_ = "Failed: " + error;
    } else {
        outcome_ = QString("Written: %1 file%2.")
                       .arg(written_.size())
                       .arg(written_.size() == 1 ? "" : "s");
    }
    status_->setText(outcome_);
    emit exportFinished();
}

void ExportDialog::closeEvent(QCloseEvent* event) {
    // The worker writes into files the user is waiting for; closing stops it as Cancel does,
    // after the step it is on.
    stop_ = true;
    QDialog::closeEvent(event);
}

// Esc comes through here and not through closeEvent, so the stop is asked for here too. Neither
// waits for the worker, so the window disappears at once.
void ExportDialog::reject() {
    stop_ = true;
    QDialog::reject();
}

} // namespace tarnwick
