/*
 * Checks where the settings are kept and how that folder is made ready. The location tests pass
 * settings_dir an environment of program folder, XDG value and home over a temporary tree, where
 * permissions and a marker file decide the answer; one test asks the real process instead. The
 * preparation tests run prepare_settings_dir on real folders and look both at its message, where
 * nullopt means success, and at what is left on disk.
 */
#include "platform/settings_location.h"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/version.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Makes a folder read-only for its life and writable again at its end, so TempDir can remove it.
class ReadOnly {
public:
    // Replaces the whole mode, which leaves 0555: the folder can be listed and entered, but
    // nothing can be made in it.
    explicit ReadOnly(fs::path path) : path_(std::move(path)) {
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    }
    // Adds the owner's bits to the others instead of replacing them, so 0555 becomes 0755.
    ~ReadOnly() { fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add); }
    // A copy would unlock the folder at its own end while the first guard still counts on it being
    // locked.
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    fs::path path_;
};

TEST(SettingsLocation, FollowsTheProgramsFolderAndTheEnvironment) {
    // A folder read-only by its permission bits counts as read-only for root as well, so these
    // cases hold for every user.
    TempDir tmp;
    const std::string writable = tmp.str();
    fs::create_directory(tmp.path() / "ro");
    const std::string read_only = tmp.file("ro") + "/";
    // Declared after tmp and so destroyed before it, which makes the folder writable again in time
    // for the clean-up.
    const ReadOnly guard(tmp.path() / "ro");
    const std::string missing = tmp.file("gone") + "/";

    struct Case {
        const char* what;
        std::string exe_dir;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // Once the program's folder is ruled out, an absolute XDG value wins, with or without its
    // slash. An unset, empty or relative one falls back to home, where "/h" and "/h/" give the
    // same result.
    const Case cases[] = {
        {"writable folder, XDG unset", writable, std::nullopt, "/h", writable},
        {"writable folder, XDG set", writable, "/x", "/h", writable},
        {"read-only folder, XDG unset", read_only, std::nullopt, "/h", "/h/.config/tarnwick/"},
        {"read-only folder, XDG set", read_only, "/x/cfg", "/h", "/x/cfg/tarnwick/"},
        {"read-only folder, XDG with slash", read_only, "/x/cfg/", "/h", "/x/cfg/tarnwick/"},
        {"read-only folder, XDG empty", read_only, "", "/h", "/h/.config/tarnwick/"},
        {"read-only folder, XDG relative", read_only, "cfg", "/h/", "/h/.config/tarnwick/"},
        {"missing folder", missing, "/x", "/h", "/x/tarnwick/"},
    };
    for (const Case& c : cases) {
        const SettingsEnvironment env{c.exe_dir, c.xdg, c.home};
        EXPECT_EQ(settings_dir(env), c.expected) << c.what;
        // The two functions must agree: the settings are beside the program exactly when the
        // chosen folder is the program's own.
        EXPECT_EQ(settings_beside_program(env), c.expected == c.exe_dir) << c.what;
    }
}

TEST(SettingsLocation, AnInstalledProgramUsesTheConfigurationFolderEvenWhereItMayWrite) {
    // The layout of an install tree: bin/ and share/applications/ side by side.
    TempDir tmp;
    fs::create_directories(tmp.path() / "usr/bin");
    fs::create_directories(tmp.path() / "usr/share/applications");
    const SettingsEnvironment env{tmp.file("usr/bin") + "/", "/x", "/h"};
    // Without a desktop entry this tree is just a writable folder, so the entry written next is
    // the one thing that changes the answer.
    EXPECT_EQ(settings_dir(env), env.executable_dir);

    // The stream is a temporary, so the file is flushed and closed before settings_dir looks for
    // it.
    std::ofstream(tmp.path() / "usr/share/applications" /
                  (std::string(kApplicationId) + ".desktop"))
        << "[Desktop Entry]\n";
    EXPECT_EQ(settings_dir(env), "/x/tarnwick/");
}

TEST(SettingsLocation, TheRunningProgramInTheBuildTreeKeepsItsFilesBesideItself) {
    const SettingsEnvironment env = current_settings_environment();
    // Where the folder is not writable the configuration folder is the right answer, so the
    // expectation below would not hold.
    if (::access(env.executable_dir.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "this user may not write the build tree";
    }
    EXPECT_EQ(settings_dir(), env.executable_dir);
}

TEST(PrepareSettingsDir, MakesTheMissingFoldersPrivateToTheUser) {
    TempDir tmp;
    const std::string dir = tmp.file("config/tarnwick") + "/";
    EXPECT_EQ(prepare_settings_dir(dir), std::nullopt);
    ASSERT_TRUE(fs::is_directory(dir));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Again, with everything there: nothing to do, nothing to say.
    EXPECT_EQ(prepare_settings_dir(dir), std::nullopt);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{"config"});
}

TEST(PrepareSettingsDir, SaysWhyAFolderCannotBeUsedAndLeavesWhatItHolds) {
    TempDir tmp;
    std::ofstream(tmp.file("file")) << "not a folder";
    fs::create_directory(tmp.path() / "locked");
    std::ofstream(tmp.file("locked/Tarnwick.ini")) << "[Form1]\r\nEdit1_Text=/mine\r\n";
    const ReadOnly guard(tmp.path() / "locked");

    struct Case {
        std::string dir;
        std::string reason;
    };
    // A file stands in for the folder itself in the first row and for its parent in the second;
    // the third is a real folder without write permission.
    const Case cases[] = {
        {tmp.file("file") + "/", "(Not a directory)"},
        {tmp.file("file/tarnwick") + "/", "(Not a directory)"},
        {tmp.file("locked") + "/", "(Permission denied)"},
    };
    for (const Case& c : cases) {
        const auto message = prepare_settings_dir(c.dir);
        ASSERT_TRUE(message.has_value()) << c.dir;
        std::string shown = c.dir;
        // The message names the folder without its trailing slash.
        shown.pop_back();
        std::string expected = "The settings folder \"";
        expected += shown;
        expected += "\" cannot be written ";
        expected += c.reason;
        expected += ". The settings and tables of this run will not be saved; what the folder "
                    "holds is left as it is";
        EXPECT_EQ(*message, expected);
    }
    std::ifstream in(tmp.file("locked/Tarnwick.ini"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "[Form1]\r\nEdit1_Text=/mine\r\n");
}

TEST(PrepareSettingsDir, ReportsAParentItMayNotWriteIn) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root makes folders anywhere; the unprivileged run of this test covers it";
    }
    TempDir tmp;
    fs::create_directory(tmp.path() / "home");
    const ReadOnly guard(tmp.path() / "home");
    const std::string dir = tmp.file("home/.config/tarnwick") + "/";
    const auto message = prepare_settings_dir(dir);
    ASSERT_TRUE(message.has_value());
    std::string expected = "\"";
    expected += tmp.file("home/.config/tarnwick");
    expected += "\" cannot be written (Permission denied)";
    // The message must quote the whole folder asked for, not the parent that refused; the wording
    // around it is left open.
    EXPECT_NE(message->find(expected), std::string::npos) << *message;
    EXPECT_FALSE(fs::exists(tmp.path() / "home/.config"));
}

} // namespace
} // namespace tarnwick
