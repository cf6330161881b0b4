#include "ui/form1.h"

#include <utility>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QUrl>

#include "jobs/directory_batch.h"
#include "jobs/refresh.h"
#include "jobs/source_loader.h"
#include "jobs/table_batch.h"
#include "platform/paths.h"
#include "platform/status_line.h"
#include "raster/render_service.h"
#include "tables/default_tables.h"
#include "ui/align_layout.h"
#include "ui/application.h"
#include "ui/dialogs.h"
#include "ui/frame_extents.h"
#include "ui/grid_view.h"
#include "ui/image_view.h"
#include "ui/preview_window.h"
#include "ui/recovery_keeper.h"
#include "ui/screen_image.h"
#include "ui/splitter.h"
#include "ui/table_model.h"
#include "ui/window_icon.h"

namespace tarnwick {

namespace {

constexpr const char* kCaption =
    "Batch Resize image into .pngs - Drag Drop image from FileExplorer - And press button "
    "(table/directory) to generate image outputs";

// Items of the file list are 13 pixels high, whatever the font would ask for.
class FixedHeightDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(13);
        return size;
    }
};

QWidget* make_panel(QWidget* parent, const char* name) {
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    return panel;
}

} // namespace

std::string default_output_directory() {
    return QDir::home().absoluteFilePath("Tarnwick/data").toStdString();
}

std::string default_base_directory() {
    return default_output_directory() + "/Artwork";
}

QFont window_font() {
    QFont font;
    if (QFontDatabase::families().contains("Tahoma")) {
        font = QFont("Tahoma");
    } else {
        font = QFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

TForm1::TForm1(std::string exe_dir, QWidget* parent) : TForm1(exe_dir, exe_dir, parent) {}

TForm1::TForm1(std::string exe_dir, std::string settings_dir, QWidget* parent)
    : QWidget(parent), dxMemData1(MakeResizeTable()), dxMemData2(MakeFileTypeTable()),
      writer_(PngImage, [this](const std::string& text) { LogStatus(text); }),
      exe_dir_(std::move(exe_dir)), settings_dir_(std::move(settings_dir)),
      table_files_(settings_dir_, *dxMemData1, *dxMemData2) {
    // The batches' targets are rendered ahead on worker threads (raster/render_service.h).
    writer_.service = std::make_unique<RenderService>();
    setObjectName("Form1");
    setWindowTitle(kCaption);
    // Drawn again at twice the size, not scaled up, for a screen of twice the density.
    QIcon icon(QPixmap::fromImage(window_icon_image()));
    icon.addPixmap(QPixmap::fromImage(window_icon_image(2)));
    setWindowIcon(icon);
    setFont(window_font());
    build_controls();
    resize(kClientWidth, kClientHeight);

    DataSource1 = new TableModel(*dxMemData1, this);
    DataSource1->setObjectName("DataSource1");
    DataSource2 = new TableModel(*dxMemData2, this);
    DataSource2->setObjectName("DataSource2");
    cxGrid1->set_table(DataSource1, {1, 1, 1});
    cxGrid2->set_table(DataSource2, {20, 117, 40});

    JvAppIniFileStorage1 = std::make_unique<IniFileStorage>(settings_file_path(settings_dir_));
    JvFormStorage1 = std::make_unique<FormStorage>(*JvAppIniFileStorage1, *this, "Form1");
    JvFormStorage1->after_restore_placement = [this] {
        JvFormStorage1AfterRestorePlacement();
    };
    JvFormStorage1->after_save_placement = [this] {
        JvFormStorage1AfterSavePlacement();
    };
    JvFormStorage1->show_error = [](const std::string& message) {
        if (auto* app = Application::instance()) {
            app->show_error(std::make_exception_ptr(Error(message)));
        } else {
            guarded([&] { throw Error(message); });
        }
    };

    // The whole window takes dropped files from the file manager.
    setAcceptDrops(true);
    connect(Button1, &QPushButton::clicked, this, [this] {
        batch_started();
        guarded([this] { Button1Click(); });
        batch_ended();
    });
    connect(Button2, &QPushButton::clicked, this, [this] { guarded([this] { Button2Click(); }); });
    connect(Button3, &QPushButton::clicked, this, [this] {
        batch_started();
        guarded([this] { Button3Click(); });
        batch_ended();
    });
    connect(Image1, &ImageView::doubleClicked, this,
            [this] { guarded([this] { Image1DblClick(); }); });

    guarded([this] { FormCreate(); });
    build_additions();
}

TForm1::~TForm1() {
    guarded([this] { JvFormStorage1->OnDestroy(); });
    saved_for_close();
    guarded([this] { FormDestroy(); });
    // The grids, their models, the preview and the recovery copy follow the tables; they go
    // before the tables do.
    delete recovery_;
    delete preview_;
    delete cxGrid1;
    delete cxGrid2;
    delete DataSource1;
    delete DataSource2;
}

void TForm1::FormCreate() {
    PngImage = std::make_unique<TPngImage>();
}

void TForm1::FormDestroy() {
    Dest.reset();
    PngImage.reset();
}

// --- The source picture -----------------------------------------------------------------------

void TForm1::LoadSource(const std::string& path) {
    if (!PngImage) {
        throw Error("There is no source image to load into");
    }
    // A load that fails half way may still have changed the picture the renders read.
    struct Notify {
        TForm1& form;
        ~Notify() { form.source_changed(); }
    } notify{*this};
    // Every kind of source through the step the command-line tool takes too; an SVG's vector
    // goes to the writer, which draws the targets from it.
    const LoadedSource loaded = LoadSourceFile(path);
    PngImage->Assign(loaded.picture);
    writer_.vector = loaded.vector;
    Image1->set_picture(picture_of(*PngImage));
    source_identity_ = identify_file(path);
    OpenPictureDialog1.LastOpened = QString::fromStdString(path);
    emit sourceLoaded(QString::fromStdString(path));
}

void TForm1::Button1Click() {
    run_table_batch(*this, writer_, {.refuse_blank_output = true});
}

void TForm1::Button2Click() {
    // Exclude patterns set in Directory > Options leave their files out (ui/form1_directory.cpp).
    if (scan_with_options()) {
        return;
    }
    last_scan_ = {Edit2->text().toStdString(), 0};
    run_directory_scan(*this);
}

void TForm1::Button3Click() {
    // Directory > Options may make the run a refresh, and the question offers the run's plan
    // (ui/form1_directory.cpp).
    const RefreshOptions options = directory_run_options();
    const PlanOffer offer(*this);
    if (!options.any()) {
        run_directory_batch(*this, writer_);
        return;
    }
    run_refresh(options);
}

void TForm1::Image1DblClick() {
    if (OpenPictureDialog1.InitialDir.isEmpty()) {
        OpenPictureDialog1.InitialDir = QString::fromStdString(exe_dir_);
    }
    if (!OpenPictureDialog1.Execute(this)) {
        return;
    }
    LoadSource(OpenPictureDialog1.FileName.toStdString());
}

void TForm1::PJFormDropFiles1DropFiles(const QStringList& names) {
    if (names.isEmpty()) {
        return;
    }
    LoadSource(names.constFirst().toStdString());
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void TForm1::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        return;
    }
    QStringList names;
    for (const QUrl& url : event->mimeData()->urls()) {
        names << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    }
    event->acceptProposedAction();
    guarded([&] { PJFormDropFiles1DropFiles(names); });
}

// --- What the jobs see of the window ----------------------------------------------------------

bool TForm1::Confirm(const std::string& text) {
    // Only the directory batch's own question offers the plan; a nested command's does not.
    if (std::exchange(asking_directory_batch_, false)) {
        return confirm_with_plan(text);
    }
    return ask_confirmation(this, QString::fromStdString(text));
}

void TForm1::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TForm1::LogStatus(const std::string& text) {
    status_panel_->setText(QString::fromStdString(status_line(text)));
    QCoreApplication::processEvents();
}

std::string TForm1::OutputDirectoryText() {
    return Edit1->text().toStdString();
}

std::string TForm1::BaseDirectoryText() {
    return Edit2->text().toStdString();
}

void TForm1::ClearFileList() {
    ListBox1->clear();
}

void TForm1::AppendFile(const std::string& path) {
    ListBox1->addItem(QString::fromStdString(path));
}

int TForm1::FileCount() {
    return ListBox1->count();
}

std::string TForm1::FileAt(int index) {
    const QListWidgetItem* item = ListBox1->item(index);
    if (item == nullptr) {
        throw Error("List index out of bounds (" + std::to_string(index) + ")");
    }
    return item->text().toStdString();
}

void TForm1::ShowFileListPanel() {
    Panel3->show();
}

void TForm1::SetRunButtonCaption(const std::string& caption) {
    Button3->setText(QString::fromStdString(caption));
}

void TForm1::RenderToFile(std::int32_t width, std::int32_t height, const std::string& path) {
    writer_.write({OutputKind::Png, width, height, path});
}

void TForm1::SaveIcon(const std::string& name) {
    writer_.write({OutputKind::Icon, 0, 0, join_path(OutputDirectoryText(), name)});
}

std::optional<FileIdentity> TForm1::SourceFileIdentity() {
    return source_identity_;
}

void TForm1::JvFormStorage1AfterRestorePlacement() {
    table_files_.LoadExisting();
}

void TForm1::JvFormStorage1AfterSavePlacement() {
    table_files_.SaveAll();
}

void TForm1::setVisible(bool visible) {
    // The first showing restores the settings before the window appears, so it comes up
    // where and how it was left.
    if (visible && !shown_once_) {
        shown_once_ = true;
        // Known before the restore, so that the stored frame rectangle becomes the right client
        // rectangle before the window is mapped: no correction afterwards, which could undo a
        // move the user made in the meantime or the maximized state. Some platforms know the
        // frame as soon as the platform window exists.
        winId();
        normal_frame_ = request_frame_extents(*this);
        if (!normal_frame_ && !current_frame_margins().isNull()) {
            normal_frame_ = current_frame_margins();
        }
        guarded([this] { JvFormStorage1->OnShow(); });
        guarded([this] { restore_additions(); });
    }
    QWidget::setVisible(visible);
    if (visible) {
        note_normal_geometry();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!may_close(event->spontaneous() || std::exchange(closing_by_user_, false))) {
        event->ignore();
        return;
    }
    guarded([this] { save_additions(); });
    guarded([this] {
        JvFormStorage1->OnCloseQuery();
        saved_for_close();
        if (auto* app = Application::instance()) {
            app->request_quit();
        }
    });
    event->accept();
}

// --- Window placement -------------------------------------------------------------------------

namespace {

Rect to_rect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

bool normal_state(Qt::WindowStates states) {
    return !(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

} // namespace

Placement TForm1::GetPlacement() const {
    Placement placement = kept_placement_;
    // Qt keeps the client rectangle from before maximizing; in the normal state it is the
    // current one.
    QRect client = normalGeometry();
    if (!client.isValid()) {
        client = geometry();
    }
    QRect frame = client.marginsAdded(normal_frame_margins());
    if (!placed_ && !(isVisible() && normal_state(windowState()))) {
        // Never shown in its normal state, the window has no real position: its frame then
        // starts where Qt would put the client, so that the rectangle lies on the screen and a
        // later start puts the window there.
        frame.moveTopLeft(client.topLeft());
    }
    placement.normal = to_rect(frame);
    return placement;
}

void TForm1::SetPlacement(const Placement& placement) {
    kept_placement_ = placement;
    const Rect& r = placement.normal;
    const QRect frame(r.left, r.top, r.right - r.left, r.bottom - r.top);
    // A client rectangle asks the window manager to put the window itself there and its frame
    // around it, whatever gravity it goes by; frameless (offscreen) the two are the same.
    setGeometry(frame.marginsRemoved(normal_frame_margins()));
    placed_ = true;
}

QMargins TForm1::normal_frame_margins() const {
    if (normal_frame_) {
        return *normal_frame_;
    }
    return normal_state(windowState()) ? current_frame_margins() : QMargins();
}

QMargins TForm1::current_frame_margins() const {
    if (const auto extents = current_frame_extents(*this)) {
        return *extents;
    }
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void TForm1::note_normal_geometry() {
    if (!isVisible() || !normal_state(windowState())) {
        return;
    }
    placed_ = true;
    // A window manager that does not answer the frame request still tells the frame of a window
    // it has framed.
    if (!normal_frame_ && !current_frame_margins().isNull()) {
        normal_frame_ = current_frame_margins();
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    note_normal_geometry();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    note_normal_geometry();
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        note_normal_geometry();
    }
}

ShowState TForm1::GetShowState() const {
    if (isMinimized()) {
        return ShowState::Minimized;
    }
    if (isMaximized()) {
        return ShowState::Maximized;
    }
    return ShowState::Normal;
}

void TForm1::SetShowState(ShowState state) {
    Qt::WindowStates states = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == ShowState::Minimized) {
        states |= Qt::WindowMinimized;
    } else if (state == ShowState::Maximized) {
        states |= Qt::WindowMaximized;
    }
    setWindowState(states);
}

int TForm1::ScreenPixelsPerInch() const {
    const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    return s != nullptr ? qRound(s->logicalDotsPerInch()) : 96;
}

Size TForm1::DesktopSize() const {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) {
        return {};
    }
    const QSize size = s->virtualSize();
    return {size.width(), size.height()};
}

bool TForm1::PointOnMonitor(ScreenPoint point) const {
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(), [&](const QScreen* s) {
        return s->geometry().contains(QPoint(point.x, point.y));
    });
}

std::string TForm1::Edit1Text() const {
    return Edit1->text().toStdString();
}
void TForm1::SetEdit1Text(const std::string& text) {
    Edit1->setText(QString::fromStdString(text));
    Edit1->setCursorPosition(0); // a long path shows from its start
}
std::string TForm1::Edit2Text() const {
    return Edit2->text().toStdString();
}
void TForm1::SetEdit2Text(const std::string& text) {
    Edit2->setText(QString::fromStdString(text));
    Edit2->setCursorPosition(0);
}

namespace {

// The names and texts of one of the two side panels, from the top: a grid, a label, a directory
// box and a button.
struct SidePanelNames {
    const char* panel;
    const char* grid;
    const char* label;
    const char* label_text;
    const char* edit;
    const char* button;
    const char* button_text;
};

// The window's fields that receive a side panel's controls.
struct SidePanelFields {
    QWidget*& panel;
    GridView*& grid;
    QLabel*& label;
    QLineEdit*& edit;
    QPushButton*& button;
};

void build_side_panel(QWidget* window, AlignLayout* layout, const SidePanelNames& names,
                      const SidePanelFields& side) {
    side.panel = make_panel(window, names.panel);
    layout->add(side.panel, Align::Left, 185, true);
    auto* inner = new AlignLayout(side.panel);
    side.button = new QPushButton(names.button_text, side.panel);
    side.button->setObjectName(names.button);
    side.edit = new QLineEdit(side.panel);
    side.edit->setObjectName(names.edit);
    // A file dropped on the box is meant for the window, not as text for the box.
    side.edit->setAcceptDrops(false);
    side.label = new QLabel(names.label_text, side.panel);
    side.label->setObjectName(names.label);
    side.grid = new GridView(side.panel);
    side.grid->setObjectName(names.grid);
    inner->add(side.button, Align::Bottom, 25, true);
    inner->add(side.edit, Align::Bottom, 21, true);
    inner->add(side.label, Align::Bottom, 13, true);
    inner->add(side.grid, Align::Client, 0, true);
}

// The status bar and its one panel, which stretches over the whole bar.
QStatusBar* build_status_bar(QWidget* window, QLabel*& panel) {
    auto* bar = new QStatusBar(window);
    bar->setObjectName("StatusBar1");
    bar->setSizeGripEnabled(true);
    // The bar keeps the system's status-bar font rather than the window's.
    const QFont bar_font = QApplication::font("QStatusBar");
    QFont own_font(bar_font.family());
    own_font.setPointSizeF(bar_font.pointSizeF() > 0 ? bar_font.pointSizeF() : 9.0);
    bar->setFont(own_font);
    panel = new QLabel(bar);
    panel->setObjectName("StatusBar1Panel");
    panel->setMinimumWidth(50);
    panel->setTextFormat(Qt::PlainText);
    bar->addWidget(panel, 1);
    return bar;
}

} // namespace

void TForm1::build_controls() {
    layout_ = new AlignLayout(this);

    // The bottom edge, from the bottom up: status bar, list panel, splitter.
    StatusBar1 = build_status_bar(this, status_panel_);
    layout_->add(StatusBar1, Align::Bottom, 19, false);

    Panel3 = make_panel(this, "Panel3");
    layout_->add(Panel3, Align::Bottom, 190, false);
    {
        auto* inner = new AlignLayout(Panel3);
        Button3 = new QPushButton("Run Resize Batch (directory)", Panel3);
        Button3->setObjectName("Button3");
        inner->add(Button3, Align::Bottom, 25, true);
        ListBox1 = new QListWidget(Panel3);
        ListBox1->setObjectName("ListBox1");
        ListBox1->setSortingEnabled(false);
        ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
        ListBox1->setUniformItemSizes(true);
        ListBox1->setItemDelegate(new FixedHeightDelegate(ListBox1));
        inner->add(ListBox1, Align::Client, 0, true);
    }
    Panel3->hide();

    Splitter1 = new Splitter(layout_, Panel3, this);
    Splitter1->setObjectName("Splitter1");
    layout_->add(Splitter1, Align::Bottom, 8, false);

    // Above them, from the left: Panel2, Panel1, and the image view takes the rest.
    build_side_panel(this, layout_,
                     {"Panel2", "cxGrid1", "Label2", "Output directory", "Edit1", "Button1",
                      "Run Resize Batch (table)"},
                     {Panel2, cxGrid1, Label2, Edit1, Button1});
    build_side_panel(this, layout_,
                     {"Panel1", "cxGrid2", "Label1", "Base source directory", "Edit2", "Button2",
                      "FindFiles Directory"},
                     {Panel1, cxGrid2, Label1, Edit2, Button2});
    Edit1->setText(QString::fromStdString(default_output_directory()));
    Edit2->setText(QString::fromStdString(default_base_directory()));
    Edit1->setCursorPosition(0);
    Edit2->setCursorPosition(0);

    Image1 = new ImageView(this);
    Image1->setObjectName("Image1");
    layout_->add(Image1, Align::Client, 0, false);

    // Tab order: Panel1, Panel2, Panel3, and inside each panel its own order.
    QWidget* const chain[] = {cxGrid2, Button2, Edit2, cxGrid1, Edit1, Button1, ListBox1, Button3};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        QWidget::setTabOrder(chain[i], chain[i + 1]);
    }
    cxGrid2->setFocus();
}

QString TForm1::status_text() const {
    return status_panel_->text();
}

} // namespace tarnwick
