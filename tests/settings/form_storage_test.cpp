/*
 * Checks how the window's placement, state and two box texts travel through Tarnwick.ini from one
 * run to the next, and when the tables are loaded and saved on the way. A test prepares a
 * temporary directory, often with an ini file or a FakeWindow, drives a ProgramRun through show,
 * close and destroy, and compares window fields, counters and exact file contents. Two runs on one
 * directory act as two program starts. The outcome of one step governs the next: after a restore
 * that broke off, the close writes only FormVersion, and a destroy repeats a save that did not
 * complete.
 */
#include "settings/form_storage.h"

#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/files.h"
#include "tests/support/fake_window.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::FakeWindow;
using testing::kFreshSection;
using testing::ProgramRun;
using testing::read_bytes;
using testing::read_text;
using testing::TempDir;
using testing::write_bytes;
using testing::write_text;

TEST(FormStorage, FirstStartCreatesAnEmptyFileAtShowAndTheTenKeysAtClose) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    ProgramRun run(dir);
    // Constructing the run must not touch the disk; the file first appears at the show.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});

    run.form.OnShow();
    EXPECT_EQ(read_text(path), "");
    EXPECT_TRUE(run.form.restore_done());
    EXPECT_EQ(run.tables_loaded, 1) << "the tables are loaded even without a settings file";
    // With nothing stored, the window is not moved and its boxes keep the text they started with.
    EXPECT_EQ(run.window.set_placement_calls, 0);
    EXPECT_EQ(run.window.edit1, "built-in output");

    run.form.OnShow(); // later showings restore nothing
    EXPECT_EQ(run.tables_loaded, 1);

    EXPECT_TRUE(run.form.OnCloseQuery());
    // The ten keys are FormVersion, ShowCmd, Flags, PixelsPerInch, the two box texts, and
    // MinMaxPos and NormPos twice each, with and without the desktop size.
    EXPECT_EQ(read_text(path), kFreshSection);
    EXPECT_TRUE(run.form.save_done());
    EXPECT_EQ(run.tables_saved, 1);

    run.form.OnDestroy(); // the close completed its save
    EXPECT_EQ(run.tables_saved, 1);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"Tarnwick.ini"});
}

TEST(FormStorage, TheSettingsFileReachesTheDiskBeforeTheTablesAreWritten) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    ProgramRun run(dir);
    std::string seen_by_handler;
    // The handler runs in the middle of the close, so reading the file here shows what is already
    // on disk at that moment. A check after OnCloseQuery could not tell which was written first.
    run.form.after_save_placement = [&] {
        seen_by_handler = read_text(path);
    };
    run.form.OnShow();
    run.form.OnCloseQuery();
    EXPECT_EQ(seen_by_handler, kFreshSection);
}

TEST(FormStorage, NextRunGetsPlacementStateAndTextsBack) {
    struct Case {
        const char* name;
        ShowState state;
        const char* show_cmd;
    };
    const Case cases[] = {
        {"normal", ShowState::Normal, "ShowCmd=1"},
        {"maximized", ShowState::Maximized, "ShowCmd=3"},
        {"minimized", ShowState::Minimized, "ShowCmd=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            ProgramRun run(dir);
            run.form.OnShow();
            // The user moves the window to the second monitor, then maximizes or minimizes it:
            // the normal rectangle is the one it had before.
            run.window.monitors.push_back({1920, 0, 3840, 1200});
            run.window.desktop = {3840, 1200};
            run.window.placement.normal = {2000, 100, 2801, 701};
            run.window.placement.flags = 2;
            run.window.state = c.state;
            run.window.edit1 = "/srv/out";
            run.window.edit2 = "/srv/base dir";
            run.form.OnCloseQuery();
            run.form.OnDestroy();
        }
        const std::string text = read_text(dir.file("Tarnwick.ini"));
        // The line end is part of the search, so that ShowCmd=1 would not match a longer number
        // such as 10.
        EXPECT_NE(text.find(std::string(c.show_cmd) + "\r\n"), std::string::npos) << text;
        EXPECT_NE(text.find("NormPos(3840x1200)=2000,100,2801,701\r\n"), std::string::npos);

        // The next run needs the same two monitors. The stored rectangle starts at 2000, beyond a
        // single 1920-wide monitor, and would be refused as out of reach there; the desktop size
        // also selects the NormPos(3840x1200) key.
        FakeWindow two_monitors;
        two_monitors.monitors.push_back({1920, 0, 3840, 1200});
        two_monitors.desktop = {3840, 1200};
        ProgramRun next(dir, two_monitors);
        next.form.OnShow();
        EXPECT_EQ(next.window.state, c.state);
        EXPECT_EQ(next.window.placement.normal, (Rect{2000, 100, 2801, 701}));
        EXPECT_EQ(next.window.placement.flags, 2);
        // The first run stored -1,-1 for both positions. A missing field would give 0,0 instead,
        // so this shows that the stored values were read.
        EXPECT_EQ(next.window.placement.minimized_position, (ScreenPoint{-1, -1}));
        EXPECT_EQ(next.window.placement.maximized_position, (ScreenPoint{-1, -1}));
        EXPECT_EQ(next.window.edit1, "/srv/out");
        EXPECT_EQ(next.window.edit2, "/srv/base dir");
    }
}

TEST(FormStorage, ShowCmdMapsToAState) {
    struct Case {
        const char* value;
        ShowState state;
    };
    // Of the numbers tried, 2, 6 and 7 give minimized and 3 gives maximized. The rest, a negative
    // one and the largest 32-bit integer among them, fall back to normal without an error.
    const Case cases[] = {
        {"0", ShowState::Normal},          {"1", ShowState::Normal},    {"2", ShowState::Minimized},
        {"3", ShowState::Maximized},       {"4", ShowState::Normal},    {"5", ShowState::Normal},
        {"6", ShowState::Minimized},       {"7", ShowState::Minimized}, {"8", ShowState::Normal},
        {"9", ShowState::Normal},          {"10", ShowState::Normal},   {"-3", ShowState::Normal},
        {"2147483647", ShowState::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TempDir dir;
        write_text(dir.file("Tarnwick.ini"), std::string("[Form1]\r\nShowCmd=") + c.value + "\r\n");
        FakeWindow maximized;
        maximized.state = ShowState::Maximized; // so that "normal" is seen to be set
        ProgramRun run(dir, maximized);
        run.form.OnShow();
        EXPECT_EQ(run.window.state, c.state);
        EXPECT_EQ(run.window.set_placement_calls, 0) << "no NormPos or MinMaxPos in the file";
    }
}

TEST(FormStorage, MissingKeysLeaveTheWindowAsItIs) {
    TempDir dir;
    // The section exists and its version is accepted, so the restore runs in full and finds none
    // of the other keys. An absent ShowCmd must leave the state alone, unlike ShowCmd=0, which
    // sets normal.
    write_text(dir.file("Tarnwick.ini"), "[Form1]\r\nFormVersion=0\r\n");
    FakeWindow minimized;
    minimized.state = ShowState::Minimized; // started minimized by the desktop
    ProgramRun run(dir, minimized);
    run.form.OnShow();
    EXPECT_EQ(run.window.state, ShowState::Minimized);
    EXPECT_EQ(run.window.set_placement_calls, 0);
    EXPECT_EQ(run.window.edit1, "built-in output");
    EXPECT_EQ(run.window.edit2, "built-in base");
    EXPECT_EQ(run.tables_loaded, 1);
}

TEST(FormStorage, PlacementIsAppliedOnlyWhereTheUserCanReachIt) {
    struct Case {
        const char* name;
        std::string keys;
        bool applied;
    };
    // The monitor spans 0,0 to 1920,1080. Both the top-left and the bottom-right corner must lie
    // on a monitor, with the far edge counted as inside: 1920,1080 passes, while 2300,1100 or a
    // left of -100 fails. A PixelsPerInch other than the window's 96 also rejects the rectangle,
    // but a missing one does not. With only MinMaxPos the window's own rectangle is used, and that
    // one is reachable.
    const Case cases[] = {
        {"on the monitor", "NormPos=10,20,810,620\r\n", true},
        {"touching the far corner", "NormPos=1120,480,1920,1080\r\n", true},
        {"off every monitor", "NormPos=-3000,-2000,-2200,-1400\r\n", false},
        {"only its top-left on a monitor", "NormPos=1500,500,2300,1100\r\n", false},
        {"only its bottom-right on a monitor", "NormPos=-100,10,700,610\r\n", false},
        {"left not less than right", "NormPos=500,20,500,620\r\n", false},
        {"top not less than bottom", "NormPos=10,620,810,20\r\n", false},
        {"other pixels per inch", "PixelsPerInch=120\r\nNormPos=10,20,810,620\r\n", false},
        {"same pixels per inch", "PixelsPerInch=96\r\nNormPos=10,20,810,620\r\n", true},
        {"only MinMaxPos", "MinMaxPos=1,2,3,4\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // ShowCmd and Edit1_Text stand on either side of the tested keys, to show that a refused
        // placement skips only itself.
        write_text(dir.file("Tarnwick.ini"),
                   "[Form1]\r\nShowCmd=3\r\n" + c.keys + "Edit1_Text=kept\r\n");
        ProgramRun run(dir);
        run.form.OnShow();
        EXPECT_EQ(run.window.set_placement_calls, c.applied ? 1 : 0);
        // State and texts are restored either way.
        EXPECT_EQ(run.window.state, ShowState::Maximized);
        EXPECT_EQ(run.window.edit1, "kept");
        EXPECT_TRUE(run.errors.empty());
    }
}

TEST(FormStorage, PlacementFieldsSplitAtCommasAndBlanksWithDefaultsForTheRest) {
    // The window stands at 100,50 and is 800 by 600.
    struct Case {
        const char* min_max;
        const char* norm;
        ScreenPoint minimized;
        ScreenPoint maximized;
        Rect normal;
    };
    // Commas, blanks and tabs separate fields, and a run of them counts as one separator. A field
    // that is missing, not a number or too large takes its default: 0 in MinMaxPos, the window's
    // own left and top in NormPos, and for right and bottom the left plus 800 and the top plus
    // 600. So "30,40" gives 830 and 640, "10" gives 10,50,810,650, and 99999999999 becomes 10 +
    // 800 = 810. A fifth field is ignored.
    const Case cases[] = {
        {"1,2,3,4", "10,20,810,620", {1, 2}, {3, 4}, {10, 20, 810, 620}},
        {"1 2  3\t4", "10 , 20,,810 620", {1, 2}, {3, 4}, {10, 20, 810, 620}},
        {"5,6", "30,40", {5, 6}, {0, 0}, {30, 40, 830, 640}},
        {"x,2,y", "a,b,400,300", {0, 2}, {0, 0}, {100, 50, 400, 300}},
        {"", "10", {0, 0}, {0, 0}, {10, 50, 810, 650}},
        {nullptr, "10,20,30,40,50", {0, 0}, {0, 0}, {10, 20, 30, 40}},
        {"-1,-1,-1,-1", nullptr, {-1, -1}, {-1, -1}, {100, 50, 900, 650}},
        {"1,2,3,4", "+10,20,99999999999,620", {1, 2}, {3, 4}, {10, 20, 810, 620}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.min_max ? c.min_max : "-") + " / " + (c.norm ? c.norm : "-"));
        TempDir dir;
        std::string text = "[Form1]\r\n";
        // A null pointer leaves the key out of the file altogether.
        if (c.min_max) {
            text += std::string("MinMaxPos=") + c.min_max + "\r\n";
        }
        if (c.norm) {
            text += std::string("NormPos=") + c.norm + "\r\n";
        }
        write_text(dir.file("Tarnwick.ini"), text);
        ProgramRun run(dir);
        run.form.OnShow();
        // One of the two keys is enough for a placement, so each case expects exactly one call.
        ASSERT_EQ(run.window.set_placement_calls, 1);
        EXPECT_EQ(run.window.placement.minimized_position, c.minimized);
        EXPECT_EQ(run.window.placement.maximized_position, c.maximized);
        EXPECT_EQ(run.window.placement.normal, c.normal);
        EXPECT_TRUE(run.errors.empty());
    }
}

TEST(FormStorage, DefaultRectangleFromAHugeLeftDoesNotOverflow) {
    TempDir dir;
    // Only left and top are given, so the defaults for right and bottom would be 2147483647 plus
    // 800 and plus 600, past the range of a 32-bit integer. The sum must not wrap round to a
    // rectangle that passes the checks; the placement is dropped.
    write_text(dir.file("Tarnwick.ini"), "[Form1]\r\nNormPos=2147483647,2147483647\r\n");
    ProgramRun run(dir);
    run.form.OnShow();
    EXPECT_EQ(run.window.set_placement_calls, 0);
}

TEST(FormStorage, FlagsMissingKeepTheWindowsOwn) {
    TempDir dir;
    write_text(dir.file("Tarnwick.ini"), "[Form1]\r\nNormPos=10,20,810,620\r\n");
    FakeWindow window;
    // A fresh window saves Flags=0, so a 2 that survives the restore shows that the missing key
    // did not reset the field.
    window.placement.flags = 2;
    ProgramRun run(dir, window);
    run.form.OnShow();
    EXPECT_EQ(run.window.placement.flags, 2);
}

// The first run falls back to the plain keys and then saves; the second, on a smaller desktop,
// must still find the keys stored for its own size. Keys already in the section are updated where
// they stand, and new ones are added at its end.
TEST(FormStorage, KeysOfTheCurrentDesktopSizeComeFirstThePlainKeysAreTheFallback) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\n"
                     "MinMaxPos(1024x768)=7,7,7,7\r\n"
                     "MinMaxPos=1,2,3,4\r\n"
                     "NormPos(1024x768)=1,1,500,400\r\n"
                     "NormPos=10,20,810,620\r\n");
    {
        ProgramRun run(dir); // on a 1920x1080 desktop: no keys of its own
        run.form.OnShow();
        EXPECT_EQ(run.window.placement.normal, (Rect{10, 20, 810, 620}));
        EXPECT_EQ(run.window.placement.minimized_position, (ScreenPoint{1, 2}));
        // Moving the window makes the close write a rectangle that differs from the restored one,
        // so the plain NormPos visibly changes while the 1024x768 keys do not.
        run.window.placement.normal = {30, 40, 830, 640};
        run.form.OnCloseQuery();
    }
    // The close adds the keys for this size and updates the plain ones; the other size stays.
    EXPECT_EQ(read_text(path), "[Form1]\r\n"
                               "MinMaxPos(1024x768)=7,7,7,7\r\n"
                               "MinMaxPos=1,2,3,4\r\n"
                               "NormPos(1024x768)=1,1,500,400\r\n"
                               "NormPos=30,40,830,640\r\n"
                               "FormVersion=0\r\n"
                               "ShowCmd=1\r\n"
                               "Flags=0\r\n"
                               "PixelsPerInch=96\r\n"
                               "MinMaxPos(1920x1080)=1,2,3,4\r\n"
                               "NormPos(1920x1080)=30,40,830,640\r\n"
                               "Edit1_Text=built-in output\r\n"
                               "Edit2_Text=built-in base\r\n");

    // The plain NormPos is now 30,40,830,640, which would fit this monitor too. Getting
    // 1,1,500,400 therefore shows that the sized key takes precedence, not that the plain one was
    // refused.
    FakeWindow small;
    small.desktop = {1024, 768};
    small.monitors = {{0, 0, 1024, 768}};
    ProgramRun run(dir, small);
    run.form.OnShow();
    EXPECT_EQ(run.window.placement.normal, (Rect{1, 1, 500, 400}));
    EXPECT_EQ(run.window.placement.minimized_position, (ScreenPoint{7, 7}));
}

// A negative version is a deliberate stop and not an error: nothing is restored and the tables are
// not loaded, yet the restore counts as done.
TEST(FormStorage, NegativeFormVersionRestoresNothingAndTheCloseWritesEverything) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    write_text(path, "[Form1]\r\nFormVersion=-1\r\nShowCmd=3\r\nNormPos=10,20,810,620\r\n"
                     "Edit1_Text=stored\r\n");
    ProgramRun run(dir);
    run.form.OnShow();
    EXPECT_TRUE(run.form.restore_done());
    EXPECT_EQ(run.tables_loaded, 0);
    EXPECT_EQ(run.window.set_placement_calls, 0);
    EXPECT_EQ(run.window.state, ShowState::Normal);
    EXPECT_EQ(run.window.edit1, "built-in output");
    EXPECT_TRUE(run.errors.empty());

    // Since the restore counts as done, the close saves the full set and replaces the stored
    // values with the window's own: ShowCmd goes from 3 to 1 and Edit1_Text from "stored" to the
    // built-in text.
    run.form.OnCloseQuery();
    EXPECT_EQ(read_text(path), "[Form1]\r\n"
                               "FormVersion=0\r\n"
                               "ShowCmd=1\r\n"
                               "NormPos=100,50,900,650\r\n"
                               "Edit1_Text=built-in output\r\n"
                               "Flags=0\r\n"
                               "PixelsPerInch=96\r\n"
                               "MinMaxPos(1920x1080)=-1,-1,-1,-1\r\n"
                               "MinMaxPos=-1,-1,-1,-1\r\n"
                               "NormPos(1920x1080)=100,50,900,650\r\n"
                               "Edit2_Text=built-in base\r\n");
    EXPECT_EQ(run.tables_saved, 1);
}

TEST(FormStorage, EmptyBoxIsStoredEmptyAndRestoredEmpty) {
    TempDir dir;
    {
        ProgramRun run(dir);
        run.form.OnShow();
        run.window.edit2.clear();
        run.form.OnCloseQuery();
    }
    // The line breaks on both sides pin the whole line, so a value after the equals sign would
    // fail the search.
    EXPECT_NE(read_text(dir.file("Tarnwick.ini")).find("\r\nEdit2_Text=\r\n"), std::string::npos);
    ProgramRun run(dir);
    run.form.OnShow();
    // The box starts as "built-in base", so finding it empty shows that a stored empty value is
    // applied and not mistaken for a missing key.
    EXPECT_EQ(run.window.edit2, "");
    EXPECT_EQ(run.window.edit1, "built-in output");
}

TEST(FormStorage, BoxThatRefusesItsTextDoesNotStopTheRestore) {
    TempDir dir;
    write_text(dir.file("Tarnwick.ini"), "[Form1]\r\nEdit1_Text=a\r\nEdit2_Text=b\r\n");
    FakeWindow window;
    // A refused text must leave the box as it was without showing an error, and the tables must
    // still be loaded.
    window.boxes_refuse_text = true;
    ProgramRun run(dir, window);
    run.form.OnShow();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.tables_loaded, 1);
    EXPECT_EQ(run.window.edit1, "built-in output");
}

// A malformed number ends the restore on the spot with one error: no box text is set and no table
// loaded. As restore_done stays false, the close leaves the stored placement and texts alone
// instead of replacing them with values the user never saw restored.
TEST(FormStorage, BadIntegerEndsTheRestoreAndTheCloseWritesOnlyFormVersion) {
    struct Case {
        const char* key_line;
        bool placement_applied; // placement comes before ShowCmd
    };
    // The first three keys are read before the placement is applied, so NormPos has no effect
    // there. "96dpi" shows that leading digits are not enough; the whole value must be a number.
    const Case cases[] = {
        {"FormVersion=zero", false},
        {"Flags=abc", false},
        {"PixelsPerInch=96dpi", false},
        {"ShowCmd=max", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_line);
        TempDir dir;
        const std::string path = dir.file("Tarnwick.ini");
        const std::string before = std::string("[Form1]\r\n") + c.key_line +
                                   "\r\nNormPos=10,20,810,620\r\nEdit1_Text=stored\r\n";
        write_text(path, before);
        ProgramRun run(dir);
        run.form.OnShow();
        // The message quotes only what follows the equals sign, so for ShowCmd=max it names 'max'.
        const std::string value =
            std::string(c.key_line).substr(std::string(c.key_line).find('=') + 1);
        EXPECT_EQ(run.errors,
                  std::vector<std::string>{"'" + value + "' is not a valid integer value"});
        EXPECT_FALSE(run.form.restore_done());
        EXPECT_EQ(run.tables_loaded, 0);
        EXPECT_EQ(run.window.edit1, "built-in output");
        EXPECT_EQ(run.window.set_placement_calls, c.placement_applied ? 1 : 0);
        EXPECT_EQ(read_text(path), before) << "the file is still written";

        EXPECT_TRUE(run.form.OnCloseQuery());
        // The tables are saved even though this run never loaded them.
        EXPECT_EQ(run.tables_saved, 1);
        EXPECT_TRUE(run.form.save_done());
        const std::string after = read_text(path);
        // A FormVersion line that is already there is corrected in place, which also cures the bad
        // value; otherwise the key is added at the end of the section and the malformed line stays
        // as it was.
        if (std::string(c.key_line).rfind("FormVersion", 0) == 0) {
            EXPECT_EQ(after, "[Form1]\r\nFormVersion=0\r\nNormPos=10,20,810,620\r\n"
                             "Edit1_Text=stored\r\n");
        } else {
            EXPECT_EQ(after, before + "FormVersion=0\r\n");
        }
        // The one error is from the show; the close must not add another.
        EXPECT_EQ(run.errors.size(), 1u);
    }
}

TEST(FormStorage, ErrorLoadingTheTablesIsShownAndTheRestoreStillCounts) {
    TempDir dir;
    ProgramRun run(dir);
    run.load_error = "Cannot open file \"resizetable.dat\". Permission denied";
    run.form.OnShow();
    EXPECT_EQ(run.errors, std::vector<std::string>{*run.load_error});
    // Unlike a malformed number, a failure in the tables leaves the restore counted as done, and
    // that is why the close below writes the full section.
    EXPECT_TRUE(run.form.restore_done());
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), "");
    run.form.OnCloseQuery();
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), kFreshSection);
}

TEST(FormStorage, SaveThatFailsInTheTablesIsRepeatedAtDestroy) {
    TempDir dir;
    ProgramRun run(dir);
    // The error stays set until it is reset, so each save attempt before that fails the same way.
    run.save_error = "Cannot create file \"resizetable.dat\". No space left on device";
    run.form.OnShow();
    run.form.OnCloseQuery();
    EXPECT_FALSE(run.form.save_done());
    // The settings are complete although the save failed, because they are written ahead of the
    // tables.
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), kFreshSection);
    EXPECT_EQ(run.errors.size(), 1u);

    run.form.OnDestroy();
    // tables_saved counts attempts, failed ones included: one at the close, one at this destroy
    // and a third once the error is gone.
    EXPECT_EQ(run.tables_saved, 2);
    EXPECT_EQ(run.errors.size(), 2u) << "the cause remains, so the error shows again";

    run.save_error.reset();
    run.form.OnDestroy();
    EXPECT_TRUE(run.form.save_done());
    EXPECT_EQ(run.tables_saved, 3);
}

TEST(FormStorage, SilentAbortShowsNothing) {
    TempDir dir;
    ProgramRun run(dir);
    run.save_silent_abort = true;
    run.ShowAndClose();
    EXPECT_TRUE(run.errors.empty());
    EXPECT_FALSE(run.form.save_done());
    // An abort without a message leaves the save undone just as an error does, so it is attempted
    // a second time.
    EXPECT_EQ(run.tables_saved, 2);
}

TEST(FormStorage, DestroyWithoutShowOrCloseSavesFormVersionOnly) {
    TempDir dir;
    ProgramRun run(dir);
    // With no show there was no restore, so the window's values are not saved, but the tables
    // still are.
    run.form.OnDestroy();
    EXPECT_EQ(read_text(dir.file("Tarnwick.ini")), "[Form1]\r\nFormVersion=0\r\n");
    EXPECT_EQ(run.tables_saved, 1);
}

TEST(FormStorage, UnknownSectionsAndKeysSurviveARun) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    // The input has bare line feeds and the saved file has CRLF throughout. The comment line, the
    // foreign sections and the Custom key keep their places, and the new keys go in before the
    // blank line that closes [Form1], not after it.
    write_text(path, "; written by hand\n"
                     "[Tools]\n"
                     "Editor=vim\n"
                     "\n"
                     "[Form1]\n"
                     "Custom=1\n"
                     "Edit1_Text=old\n"
                     "\n"
                     "[Zeta]\n"
                     "z=26\n");
    ProgramRun run(dir);
    run.ShowAndClose();
    EXPECT_EQ(read_text(path), "; written by hand\r\n"
                               "[Tools]\r\n"
                               "Editor=vim\r\n"
                               "\r\n"
                               "[Form1]\r\n"
                               "Custom=1\r\n"
                               "Edit1_Text=old\r\n"
                               "FormVersion=0\r\n"
                               "ShowCmd=1\r\n"
                               "Flags=0\r\n"
                               "PixelsPerInch=96\r\n"
                               "MinMaxPos(1920x1080)=-1,-1,-1,-1\r\n"
                               "MinMaxPos=-1,-1,-1,-1\r\n"
                               "NormPos(1920x1080)=100,50,900,650\r\n"
                               "NormPos=100,50,900,650\r\n"
                               "Edit2_Text=built-in base\r\n"
                               "\r\n"
                               "[Zeta]\r\n"
                               "z=26\r\n");
}

TEST(FormStorage, ByteOrderMarkSurvivesARun) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    // UTF-16 LE with a mark, as Windows Notepad saves "Unicode".
    const std::u16string text = u"[Form1]\r\nEdit1_Text=D:\\\u00C4pfel\r\n";
    std::vector<std::uint8_t> bytes = {0xFF, 0xFE};
    // Each UTF-16 unit is stored low byte first, so U+00C4 becomes C4 00.
    for (const char16_t u : text) {
        bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    write_bytes(path, bytes);
    ProgramRun run(dir);
    run.form.OnShow();
    // The box receives UTF-8, where the same letter is the two bytes C3 84.
    EXPECT_EQ(run.window.edit1, "D:\\\xC3\x84pfel");
    EXPECT_EQ(read_bytes(path), bytes) << "step 8 rewrites the same bytes";
    run.form.OnCloseQuery();
    const auto after = read_bytes(path);
    // The close adds keys, so the contents can no longer be compared whole. The mark followed by
    // '[' and a zero byte shows that the file is still little-endian UTF-16.
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(after[0], 0xFF);
    EXPECT_EQ(after[1], 0xFE);
    EXPECT_EQ(after[2], '[');
    EXPECT_EQ(after[3], 0);
    EXPECT_EQ(run.ini.encoding(), TextEncoding::Utf16Le);
}

TEST(FormStorage, ReadOnlyFileIsRestoredFromButNeverChanged) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    const std::string content = "[Form1]\nShowCmd=3\nEdit1_Text=stored\n";
    write_text(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    ProgramRun run(dir);
    run.form.OnShow();
    EXPECT_EQ(run.window.state, ShowState::Maximized);
    EXPECT_EQ(run.window.edit1, "stored");
    // The changed box gives the close something to save, so an unchanged file is a real result.
    run.window.edit1 = "changed";
    run.form.OnCloseQuery();
    run.form.OnDestroy();
    // Even the bare line feeds remain, so the file was not rewritten with the same values either.
    EXPECT_EQ(read_text(path), content);
    EXPECT_TRUE(run.form.save_done()) << "an unwritable file is no error";
    EXPECT_TRUE(run.errors.empty());
    // The settings in memory also stay as they were read: neither the new text nor a FormVersion
    // key is found there.
    EXPECT_EQ(run.ini.ReadString("Form1", "Edit1_Text"), "stored");
    EXPECT_FALSE(run.ini.ValueExists("Form1", "FormVersion"));
}

TEST(FormStorage, TheCloseSeesWhatChangedOnDiskDuringTheRun) {
    TempDir dir;
    const std::string path = dir.file("Tarnwick.ini");
    ProgramRun run(dir);
    run.form.OnShow();
    // This replaces the empty file from the show behind the program's back. The close has to read
    // the file again before it writes, or the [Extra] section would be lost.
    write_text(path, "[Extra]\nadded=while running\n");
    run.form.OnCloseQuery();
    EXPECT_EQ(read_text(path), "[Extra]\r\nadded=while running\r\n" + kFreshSection);
}

TEST(FormStorage, UnwritableSettingsFileIsNoErrorAndTheTablesAreStillHandled) {
    TempDir dir;
    ProgramRun run(dir);
    // The hook fails every file step it is asked about, whatever the path, so the settings file
    // can be neither created nor replaced.
    set_file_fault_hook([](FileStep, const std::string&) { return EACCES; });
    run.ShowAndClose();
    // The hook is set outside the run object and would outlast it, so it has to be cleared before
    // other tests write files.
    set_file_fault_hook(nullptr);
    EXPECT_TRUE(run.errors.empty());
    EXPECT_EQ(run.tables_loaded, 1);
    EXPECT_EQ(run.tables_saved, 1);
    EXPECT_TRUE(run.form.save_done());
}

} // namespace
} // namespace tarnwick
