// Where the window keeps its settings and tables, its command line, and the program as started
// from the build tree.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include "platform/version.h"
#include "tables/default_tables.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/fixtures.h"
#include "tests/ui/qtest_main.h"
#include "ui/form1.h"
#include "ui/image_view.h"
#include "ui/open_picture_dialog.h"
#include "ui/window_arguments.h"

using tarnwick::TForm1;
using tarnwick::testing::read_bytes;
using tarnwick::testing::TempDir;
using tarnwick::testing::write_text;

namespace fs = std::filesystem;

namespace {

// Takes the write permission of a folder for its life.
class ReadOnly {
public:
    // Takes only the three write bits. The folder can still be listed and its files read, but no
    // entry can be created, renamed or removed in it. The files inside keep their own permissions.
    explicit ReadOnly(fs::path path) : path_(std::move(path)) {
        fs::permissions(path_,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    // Gives back the owner's write bit alone, which is enough for the owner to remove the folder's
    // entries again.
    ~ReadOnly() { fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add); }
    // A copy would give the permission back when it died, while the first guard was still meant to
    // hold.
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    fs::path path_;
};

// Sorted, because a directory iterator gives its entries in no promised order and the tests
// compare whole lists.
std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Run {
    // Stays -1 when the program did not end normally, so no expected exit code can match a crash
    // or a timeout.
    int code = -1;
    QString out;
    QString err;
};

// Starts the built program and collects its exit code and both outputs. Each `env` entry is
// NAME=value, split at the first "=" only: "A=b=c" sets A to "b=c". The entries go in after the
// platform is set to offscreen, so a caller can override that too.
Run run_program(const QStringList& args, const QStringList& env = {}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString& pair : env) {
        environment.insert(pair.section('=', 0, 0), pair.section('=', 1));
    }
    process.setProcessEnvironment(environment);
    process.start(TARNWICK_GUI, args);
    // False after 60 seconds, and also when the program could not be started. The second wait lets
    // the killed process end before QProcess is destroyed.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

} // namespace

class SettingsFolderTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void arguments_are_parsed();
    void settings_and_tables_live_in_the_settings_folder();
    void an_unwritable_settings_folder_loses_nothing();
    void the_program_answers_version_and_help_and_refuses_bad_arguments();

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::string> errors_;
};

// Errors are collected in errors_ in place of the message box, which would wait for a click. The
// display holds `this`, so cleanup() must take it back before the test object goes.
void SettingsFolderTest::init() {
    dir_ = std::make_unique<TempDir>();
    errors_.clear();
    tarnwick::Application::instance()->set_error_display(
        [this](const std::string& text) { errors_.push_back(text); });
}

void SettingsFolderTest::cleanup() {
    tarnwick::OpenPictureDialog::set_answerer({});
    tarnwick::Application::instance()->set_error_display({});
    dir_.reset();
}

// Each case gives the arguments and the four fields expected from them. After "--" even
// "--version" is a file name, and a lone "-" is one as well. With two files the first is kept and
// the error is set beside it, so a caller has to look at `error` and not just at `file`.
void SettingsFolderTest::arguments_are_parsed() {
    struct Case {
        QStringList args;
        bool version;
        bool help;
        std::optional<QString> file;
        QString error;
    };
    const Case cases[] = {
        {{}, false, false, std::nullopt, ""},
        {{"logo.png"}, false, false, "logo.png", ""},
        {{"--version"}, true, false, std::nullopt, ""},
        {{"--help", "x.png"}, false, true, "x.png", ""},
        {{"--", "-odd.png"}, false, false, "-odd.png", ""},
        {{"--", "--version"}, false, false, "--version", ""},
        {{"-"}, false, false, "-", ""},
        {{"--bogus"}, false, false, std::nullopt, "unknown option --bogus"},
        {{"a.png", "b.png"}, false, false, "a.png", "only one FILE can be opened"},
        {{""}, false, false, std::nullopt, "FILE must not be empty"},
    };
    for (const Case& c : cases) {
        const tarnwick::WindowArguments parsed = tarnwick::parse_window_arguments(c.args);
        // The joined arguments label a failure, since the line number is the same for every case.
        const QString what = c.args.join(' ');
        QVERIFY2(parsed.version == c.version, qPrintable(what));
        QVERIFY2(parsed.help == c.help, qPrintable(what));
        QVERIFY2(parsed.file == c.file, qPrintable(what));
        QVERIFY2(parsed.error == c.error, qPrintable(what + ": " + parsed.error));
    }
}

// Program and settings folders are kept apart here, so a file written to the wrong one shows up.
// Both paths end in "/", as the window is given them.
void SettingsFolderTest::settings_and_tables_live_in_the_settings_folder() {
    fs::create_directory(dir_->path() / "program");
    fs::create_directory(dir_->path() / "settings");
    const std::string program = dir_->file("program") + "/";
    const std::string settings = dir_->file("settings") + "/";
    write_text(settings + "Tarnwick.ini", "[Form1]\r\nEdit1_Text=/out/here\r\n");
    QStringList asked;
    // Answering nullopt stands for a cancelled dialog: only the folder it was to start in is
    // noted, and no picture is loaded.
    tarnwick::OpenPictureDialog::set_answerer([&](const QString& d, const QString&) {
        asked << d;
        return std::nullopt;
    });
    {
        // The window lives in its own block, so whatever it writes on closing or on destruction is
        // on disk before the folders are looked at.
        TForm1 form(program, settings);
        form.show();
        QCOMPARE(form.Edit1->text(), QString("/out/here"));
        // The open dialog still starts beside the program.
        QTest::mouseDClick(form.Image1, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(asked, QStringList{QString::fromStdString(program)});
        form.close();
    }
    QVERIFY(fs::is_empty(dir_->path() / "program"));
    QCOMPARE(entries_of(dir_->path() / "settings"),
             (std::vector<std::string>{"Tarnwick.ini", "filetypes.dat", "resizetable.dat"}));
    QVERIFY(errors_.empty());
}

void SettingsFolderTest::an_unwritable_settings_folder_loses_nothing() {
    // Permission bits do not stop root, so the read-only folder would be written to and the test
    // would prove nothing.
    if (::geteuid() == 0) {
        QSKIP("root writes into any folder; the unprivileged run of this test covers it");
    }
    const std::string ini = "[Form1]\r\nEdit1_Text=/kept\r\nNormPos=1,2,3,4\r\n";
    write_text(dir_->file("Tarnwick.ini"), ini);
    {
        // A table with its first row deleted differs from the default one, so the count of 12
        // further down shows that the saved table was loaded and not a fresh one.
        auto table = tarnwick::MakeResizeTable();
        table->First();
        table->Delete();
        table->SaveToBinaryFile(dir_->file("resizetable.dat"));
    }
    const auto table_bytes = read_bytes(dir_->file("resizetable.dat"));
    {
        // Declared before the window and so destroyed after it: the folder is still read-only
        // while the window is being torn down.
        const ReadOnly guard(dir_->path());
        TForm1 form(dir_->str(), dir_->str());
        form.show();
        QCOMPARE(form.Edit1->text(), QString("/kept")); // what the folder holds is read
        QCOMPARE(form.dxMemData1->RecordCount(), 12);
        // Both the settings and the table are changed, so the close has something new to save in
        // each and a write that got through would alter the bytes.
        form.Edit1->setText("/changed");
        form.dxMemData1->First();
        form.dxMemData1->Delete();
        form.close();
    }
    // The close could not write the tables, and says so; nothing of the user's was replaced.
    QVERIFY(!errors_.empty());
    // Only the first error is checked, as more than one may have been collected by now.
    QVERIFY2(QString::fromStdString(errors_.front()).startsWith("Cannot create file \""),
             errors_.front().c_str());
    QCOMPARE(tarnwick::testing::read_bytes(dir_->file("Tarnwick.ini")),
             std::vector<std::uint8_t>(ini.begin(), ini.end()));
    QCOMPARE(read_bytes(dir_->file("resizetable.dat")), table_bytes);
    // The exact list also shows that no filetypes.dat and no half-written file was left in the
    // folder.
    QCOMPARE(dir_->entries(), (std::vector<std::string>{"Tarnwick.ini", "resizetable.dat"}));
}

void SettingsFolderTest::the_program_answers_version_and_help_and_refuses_bad_arguments() {
    const Run version = run_program({"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QString("tarnwick %1\n").arg(tarnwick::kVersion));

    const Run help = run_program({"--help"});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.startsWith("Usage: tarnwick "));

    // Bad arguments give exit code 2, with the message, an empty line and the usage on standard
    // error. The test uses contains(), so other lines before or after them do no harm.
    const Run bad = run_program({"--bogus"});
    QCOMPARE(bad.code, 2);
    QVERIFY2(bad.err.contains("tarnwick: unknown option --bogus\n\nUsage: tarnwick "),
             qPrintable(bad.err));
}

TARNWICK_QTEST_MAIN(SettingsFolderTest)
#include "settings_folder_test.moc"
