#include "jobs/table_batch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "raster/icon_export.h"
#include "raster/render.h"
#include "tables/mem_table.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/case_name.h"
#include "tests/support/error_of.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

using Events = std::vector<std::string>;

// Ten launcher and splash rows give one PNG each and the three VCL_Icon_ rows give a PNG and then
// an icon, so 13 rows make 16 names. The order is the order of writing, so keep each .ico right
// behind its .png.
const std::vector<std::string> kDefaultOutputs = {
    "FM_LauncherIcon_36x36.png",  "FM_LauncherIcon_48x48.png",   "FM_LauncherIcon_72x72.png",
    "FM_LauncherIcon_96x96.png",  "FM_LauncherIcon_144x144.png", "FM_LauncherIcon_192x192.png",
    "FM_SplashImage_426x320.png", "FM_SplashImage_470x320.png",  "FM_SplashImage_640x480.png",
    "FM_SplashImage_960x720.png", "VCL_Icon_42x42.png",          "VCL_Icon_42x42.ico",
    "VCL_Icon_44x44.png",         "VCL_Icon_44x44.ico",          "VCL_Icon_150x150.png",
    "VCL_Icon_150x150.ico",
};

// The file name in a "render WxH path" or "icon dir name" event.
std::string output_name(const std::string& event) {
    // A render event ends in a full path and an icon event in a bare name. For "icon /out
    // VCL_Icon_42x42.ico" the second rfind finds no slash, and npos + 1 wraps to 0, so the whole
    // name is returned.
    const std::string last = event.substr(event.rfind(' ') + 1);
    return last.substr(last.rfind('/') + 1);
}

// Checks one full run in three ways: the order of the events, the exact content of the directory,
// and the bytes of each file against a separate render.
TEST(TableBatch, DefaultTablesWriteTheSixteenFilesInOrderExactly) {
    TempDir out;
    FakeHost host;
    host.render_files = true;
    // The picture is neither square nor of a size in the table, so each target needs real scaling.
    host.PngImage = make_picture(61, 47);
    host.output_dir = out.str();

    run_table_batch(host, host.writer);

    // The question must come before all other events, and its number counts rows, not files: 13
    // here, although 16 files follow.
    EXPECT_EQ(host.events.front(),
              "confirm Are you sure to generate 13\r\nto output directory :" + out.str());
    std::vector<std::string> written;
    for (const std::string& e : host.only({"render", "icon"})) {
        written.push_back(output_name(e));
    }
    EXPECT_EQ(written, kDefaultOutputs);
    std::vector<std::string> sorted = kDefaultOutputs;
    // The directory listing carries no writing order, so it is compared with a sorted copy; the
    // order itself was checked on the events above.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(out.entries(), sorted); // nothing else, no temporaries

    // Each file is exactly what one render of that size gives, and each icon is exactly that
    // render's icon.
    TempDir ref;
    for (const std::string& name : kDefaultOutputs) {
        if (name.ends_with(".ico")) {
            continue;
        }
        // The size is read back from the name. In "FM_LauncherIcon_36x36.png" the last underscore
        // is at 15 and the last x at 18, so the width is the two characters from 16, and stoi
        // stops at the dot after the height. Icon names are skipped above and are reached through
        // their PNG.
        const auto x = name.rfind('x');
        const auto underscore = name.rfind('_');
        const int w = std::stoi(name.substr(underscore + 1, x - underscore - 1));
        const int h = std::stoi(name.substr(x + 1));
        // Receives the picture that RenderToFile made, which the icon is then encoded from, just
        // as the batch makes its icon from the render before it.
        std::unique_ptr<TPngImage> dest;
        RenderToFile(host.PngImage, dest, w, h, ref.file(name), [](const std::string&) {});
        EXPECT_EQ(read_bytes(out.file(name)), read_bytes(ref.file(name))) << name;
        if (name.starts_with("VCL_Icon_")) {
            const std::string icon = name.substr(0, name.size() - 4) + ".ico";
            EXPECT_EQ(read_bytes(out.file(icon)), EncodeIcon(*dest)) << icon;
        }
    }
    // The sizes follow from an icon with one 32-bit image: 62 bytes of headers, four bytes a
    // pixel, and a one-bit mask whose rows are padded to four bytes. For 42 x 42 that is 62 + 7056
    // + 42 * 8 = 7454.
    EXPECT_EQ(read_bytes(out.file("VCL_Icon_42x42.ico")).size(), 7454u);
    EXPECT_EQ(read_bytes(out.file("VCL_Icon_44x44.ico")).size(), 8158u);
    EXPECT_EQ(read_bytes(out.file("VCL_Icon_150x150.ico")).size(), 93062u);

    // What a finished run leaves: the walk past the last row, the last lookup's row current, the
    // last PNG's status line, and Dest holding the last picture.
    EXPECT_TRUE(host.sizes->Eof());
    // Reaching the end does not clear the current row: the fields still read from the last one,
    // 150 wide.
    EXPECT_EQ(host.sizes->FieldByName("width").AsInteger(), 150);
    EXPECT_EQ(host.types->FieldByName("type").AsInteger(), 2);
    EXPECT_EQ(host.status, "Resizing " + out.str() + "VCL_Icon_150x150.png");
    ASSERT_TRUE(host.Dest);
    EXPECT_EQ(host.Dest->Width(), 150);
}

// One pair of tables with the events they must lead to. The rows are given as width, height and
// type, and as type, prefix and extension.
struct LookupCase {
    const char* what;
    std::vector<SizeRow> rows;
    std::vector<TypeRow> types;
    Events expected; // renders and icons, output directory "/out"
};

// Found by GoogleTest through argument-dependent lookup, so a failing case is reported by its
// description and not as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.what;
}

class TableBatchNames : public ::testing::TestWithParam<LookupCase> {};

// Both tables are replaced before the run, while the output directory stays at the host's default,
// which is why the expected paths start with /out.
TEST_P(TableBatchNames, FollowTheLastFoundType) {
    const LookupCase& c = GetParam();
    FakeHost host;
    host.sizes = resize_table_with(c.rows);
    host.types = file_type_table_with(c.types);
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.only({"render", "icon"}), c.expected);
}

// The usual three types. Type 2 carries ".ico" here, yet its rows still render a PNG first,
// because the extension plays no part in the names.
const std::vector<TypeRow> kTypes = {
    {0, "FM_LauncherIcon_", ".png"}, {1, "FM_SplashImage_", ".png"}, {2, "VCL_Icon_", ".ico"}};

// The batch remembers the last type it found and its prefix, starting from -1 and an empty prefix.
// So in the -1 case the first row matches the remembered value and gets no prefix, but after type
// 0 was found the third row differs, is looked up and gets NEG_. The icon depends on the type
// number alone: 42 x 42 of type 2 has no row, keeps A_ and still writes its icon. Sizes pass
// through unchecked, even -5 and 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableBatchNames,
    ::testing::Values(
        LookupCase{"a first type without a row has the empty prefix",
                   {{36, 36, 5}, {48, 48, 0}},
                   kTypes,
                   {"render 36x36 /out/36x36.png", "render 48x48 /out/FM_LauncherIcon_48x48.png"}},
        LookupCase{"a missing type keeps the prefix of the last type found",
                   {{36, 36, 0}, {48, 48, 7}, {72, 72, 7}, {96, 96, 0}},
                   kTypes,
                   {"render 36x36 /out/FM_LauncherIcon_36x36.png",
                    "render 48x48 /out/FM_LauncherIcon_48x48.png",
                    "render 72x72 /out/FM_LauncherIcon_72x72.png",
                    "render 96x96 /out/FM_LauncherIcon_96x96.png"}},
        LookupCase{"type -1 before any lookup succeeded is never looked up",
                   {{36, 36, -1}, {48, 48, 0}, {72, 72, -1}},
                   {{-1, "NEG_", ".png"}, {0, "Z_", ".png"}},
                   {"render 36x36 /out/36x36.png", "render 48x48 /out/Z_48x48.png",
                    "render 72x72 /out/NEG_72x72.png"}},
        LookupCase{"the first of two rows with the same type gives the prefix",
                   {{36, 36, 1}},
                   {{1, "UPPER_", ".png"}, {1, "LOWER_", ".png"}},
                   {"render 36x36 /out/UPPER_36x36.png"}},
        LookupCase{"type 2 writes its icon even without a type 2 row; ext is never read",
                   {{36, 36, 0}, {42, 42, 2}},
                   {{0, "A_", ".ico"}, {3, "B_", ".png"}},
                   {"render 36x36 /out/A_36x36.png", "render 42x42 /out/A_42x42.png",
                    "icon /out A_42x42.ico"}},
        LookupCase{"plain decimal sizes, empty cells as 0, repeated rows written again",
                   {{1024, 768, 0}, {-5, 10, 0}, {36, std::nullopt, std::nullopt}, {1024, 768, 0}},
                   kTypes,
                   {"render 1024x768 /out/FM_LauncherIcon_1024x768.png",
                    "render -5x10 /out/FM_LauncherIcon_-5x10.png",
                    "render 36x0 /out/FM_LauncherIcon_36x0.png",
                    "render 1024x768 /out/FM_LauncherIcon_1024x768.png"}}),
    CaseIndexName());

// A slash is added only where the directory does not end in one, and an empty directory gives a
// path at the root. Type 9 is in no row, so the names have no prefix. The question shows the
// directory as it was entered, before a slash is added.
TEST(TableBatch, OutputDirectoryGetsOneDelimiter) {
    for (const auto& [dir, expected] :
         std::vector<std::pair<std::string, std::string>>{{"/tmp/out", "/tmp/out/36x36.png"},
                                                          {"/tmp/out/", "/tmp/out/36x36.png"},
                                                          {"", "/36x36.png"},
                                                          {"rel", "rel/36x36.png"}}) {
        FakeHost host;
        host.sizes = resize_table_with({{36, 36, 9}});
        host.output_dir = dir;
        run_table_batch(host, host.writer);
        EXPECT_EQ(host.only({"render"}), Events{"render 36x36 " + expected}) << dir;
        EXPECT_EQ(host.events.front(),
                  "confirm Are you sure to generate 1\r\nto output directory :" + dir);
    }
}

// Edits made while a row renders show which rows look their type up: an edit of a prefix
// reaches a row only through a lookup.
TEST(TableBatch, LooksUpExactlyTheRowsWhoseTypeDiffersFromTheLastFound) {
    // Changes the prefix of the first type row from A_ to B_. Post is needed to store the edit
    // before the batch reads the table again.
    const auto rename_type0 = [](FakeHost& h) {
        h.types->MoveTo(0);
        h.types->SetCell(1, std::string("B_"));
        h.types->Post();
    };
    {
        // 0, 7, 7, 0 with 7 missing: the last row's 0 is still the last found type.
        FakeHost host;
        host.sizes = resize_table_with({{1, 1, 0}, {2, 2, 7}, {3, 3, 7}, {4, 4, 0}});
        host.types = file_type_table_with({{0, "A_", ""}});
        // The rename happens while row 1 renders. Row 2 looks up 7 and fails, which leaves 0 as
        // the last found type, so row 4 matches it, skips the lookup and never sees B_.
        host.on_pump = at_pump(1, rename_type0);
        run_table_batch(host, host.writer);
        EXPECT_EQ(host.only({"render"}),
                  (Events{"render 1x1 /out/A_1x1.png", "render 2x2 /out/A_2x2.png",
                          "render 3x3 /out/A_3x3.png", "render 4x4 /out/A_4x4.png"}));
    }
    {
        // A missing type is looked up again on its next row, and found once it exists.
        FakeHost host;
        host.sizes = resize_table_with({{1, 1, 0}, {2, 2, 7}, {3, 3, 7}, {4, 4, 0}});
        host.types = file_type_table_with({{0, "A_", ""}});
        // Row 2 fails to find 7, and the type is added while that row renders. Row 3 then finds it
        // and takes S_, which makes 7 the last found type; so row 4 differs, looks up 0 again and
        // gets the renamed B_.
        host.on_pump = [&](FakeHost& h) {
            if (h.pumps == 1) {
                rename_type0(h);
            }
            if (h.pumps == 2) {
                h.types->MoveTo(0);
                h.types->Insert();
                h.types->SetCell(0, 7);
                h.types->SetCell(1, std::string("S_"));
                h.types->Post();
            }
        };
        run_table_batch(host, host.writer);
        EXPECT_EQ(host.only({"render"}),
                  (Events{"render 1x1 /out/A_1x1.png", "render 2x2 /out/A_2x2.png",
                          "render 3x3 /out/S_3x3.png", "render 4x4 /out/B_4x4.png"}));
    }
}

// Even with no rows the question is asked, with a count of 0. The whole event list is compared, so
// a progress report would fail the test as well.
TEST(TableBatch, EmptyTableAsksWithZeroAndDoesNothing) {
    FakeHost host;
    host.sizes = resize_table_with({});
    host.status = "before";
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.events,
              Events{"confirm Are you sure to generate 0\r\nto output directory :/out"});
    EXPECT_EQ(host.status, "before");
}

TEST(TableBatch, CancelChangesNothing) {
    FakeHost host;
    host.answer = false;
    // Both tables stand away from their first row, so that a walk or a lookup started before the
    // answer would show as a moved row.
    host.sizes->MoveTo(4);
    host.types->MoveTo(1);
    host.status = "before";
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.sizes->CurrentRow(), 4);
    EXPECT_EQ(host.types->CurrentRow(), 1);
    EXPECT_EQ(host.status, "before");
}

TEST(TableBatch, ABlankOutputDirectoryIsRefusedAfterTheQuestionAndWritesNothing) {
    const TableBatchOptions kRefuseBlank{.refuse_blank_output = true};
    for (const std::string blank : {"", " ", "\t  \t"}) {
        FakeHost host;
        host.output_dir = blank;
        host.sizes->MoveTo(3);
        EXPECT_EQ(error_of([&] { run_table_batch(host, host.writer, kRefuseBlank); }),
                  "The output directory is empty.")
            << "[" << blank << "]";
        EXPECT_EQ(host.events,
                  Events{"confirm Are you sure to generate 13\r\nto output directory :" + blank});
        EXPECT_EQ(host.sizes->CurrentRow(), 3);

        host.answer = false; // Cancel still says nothing
        EXPECT_EQ(error_of([&] { run_table_batch(host, host.writer, kRefuseBlank); }),
                  "(no error)");
    }

    // The box is read again for every path: emptied while a row renders, it stops the run at
    // the next file instead of writing into the root.
    FakeHost host;
    host.fail_at = [&](const std::string& what) {
        if (what == "render 72x72 /out/FM_LauncherIcon_72x72.png") {
            host.output_dir = " ";
        }
    };
    EXPECT_EQ(error_of([&] { run_table_batch(host, host.writer, kRefuseBlank); }),
              "The output directory is empty.");
    EXPECT_EQ(host.only({"render", "icon"}).size(), 3u);
    EXPECT_EQ(host.sizes->CurrentRow(), 3);
}

TEST(TableBatch, AStopEndsTheRunAfterTheRowInHandAndSaysHowFar) {
    struct StopCase {
        std::string during;  // the step in which the user asks to stop
        std::size_t written; // the files the run then wrote
        std::string last;    // the last of them
    };
    for (const StopCase& c : {
             StopCase{"render 36x36 /out/FM_LauncherIcon_36x36.png", 1,
                      "render 36x36 /out/FM_LauncherIcon_36x36.png"},
             // An icon row's icon follows its PNG even when the stop came during the PNG.
             StopCase{"render 42x42 /out/VCL_Icon_42x42.png", 12, "icon /out VCL_Icon_42x42.ico"},
             StopCase{"icon /out VCL_Icon_44x44.ico", 14, "icon /out VCL_Icon_44x44.ico"},
         }) {
        FakeHost host;
        host.fail_at = [&](const std::string& what) {
            if (what == c.during) {
                host.stop = true;
            }
        };
        run_table_batch(host, host.writer);
        const Events done = host.only({"render", "icon"});
        ASSERT_EQ(done.size(), c.written) << c.during;
        EXPECT_EQ(done.back(), c.last);
        EXPECT_EQ(host.status,
                  "The run was stopped after " + std::to_string(c.written) + " of 16 files.");
    }

    // A stop asked for during the last row changes nothing: the run is done anyway.
    FakeHost host;
    host.fail_at = [&](const std::string& what) {
        host.stop = what == "icon /out VCL_Icon_150x150.ico";
    };
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.only({"render", "icon"}).size(), 16u);
    EXPECT_TRUE(host.sizes->Eof());
}

// The user's stop comes while a file renders, and the window sees it only at the next pump, the
// next file's status line: that file is then not written at all.
TEST(TableBatch, AStopSeenAtTheNextStatusLineWritesNoFurtherFile) {
    TempDir out;
    FakeHost host;
    host.render_files = true;
    host.output_dir = out.str();
    host.PngImage = make_picture(61, 47);
    int status_lines = 0;
    host.on_pump = [&](FakeHost& h) {
        if (h.status.starts_with("Resizing ") && ++status_lines == 2) {
            h.stop = true;
        }
    };
    run_table_batch(host, host.writer);
    EXPECT_EQ(out.entries(), std::vector<std::string>{"FM_LauncherIcon_36x36.png"});
    EXPECT_EQ(host.status, "The run was stopped after 1 of 16 files.");
    EXPECT_FALSE(host.writer.stop_requested) << "the run's check outlives it";
}

// Stops the job once in a render and once in an icon. The error must reach the caller, and the
// tables and the status line must stay where the failure found them.
TEST(TableBatch, AFailureEndsTheJobAtItsRow) {
    for (const std::string failing :
         {"render 72x72 /out/FM_LauncherIcon_72x72.png", "icon /out VCL_Icon_44x44.ico"}) {
        FakeHost host;
        host.fail_at = [&](const std::string& what) {
            if (what == failing) {
                throw Error("Disk full");
            }
        };
        EXPECT_THROW(run_table_batch(host, host.writer), Error) << failing;
        const Events done = host.only({"render", "icon"});
        ASSERT_FALSE(done.empty());
        // The failing step is the last one attempted: nothing after it ran.
        const auto& last_status = host.status;
        if (failing.starts_with("render")) {
            // The failing step is not logged, so only 36 x 36 and 48 x 48 are listed. The third
            // row, index 2, is still current, and its status line was already shown.
            EXPECT_EQ(done.size(), 2u);
            EXPECT_EQ(host.sizes->CurrentRow(), 2);
            EXPECT_EQ(last_status, "Resizing /out/FM_LauncherIcon_72x72.png");
        } else {
            EXPECT_EQ(done.back(), "render 44x44 /out/VCL_Icon_44x44.png"); // the PNG stays
            // Index 11 is the 44 x 44 row, after six launcher rows, four splash rows and 42 x 42.
            // An icon shows no status line of its own, so the one of its PNG remains.
            EXPECT_EQ(host.sizes->CurrentRow(), 11);
            EXPECT_EQ(last_status, "Resizing /out/VCL_Icon_44x44.png");
        }
    }
}

// No picture is set on the host. The error comes after the status line and before a file is
// created, so the line names a file that does not exist.
TEST(TableBatch, WithoutASourceTheFirstRowFailsBeforeAnyFile) {
    TempDir out;
    FakeHost host;
    host.render_files = true;
    host.output_dir = out.str();
    try {
        run_table_batch(host, host.writer);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Division by zero");
    }
    EXPECT_TRUE(out.entries().empty());
    EXPECT_EQ(host.sizes->CurrentRow(), 0);
    EXPECT_EQ(host.status, "Resizing " + out.str() + "FM_LauncherIcon_36x36.png");
}

// Commands run from a pump, as the window lets them run while a render logs its status line.
TEST(TableBatchConcurrency, ANestedBatchRunsToItsEndAndTheOuterRunThenStops) {
    FakeHost host;
    // The hook must act at the first pump only: the nested run pumps too, and would otherwise
    // start further runs without end.
    host.on_pump = at_pump(1, [](FakeHost& h) { run_table_batch(h, h.writer); });
    run_table_batch(host, host.writer);
    const Events done = host.only({"render", "icon"});
    // The outer render is logged after its pump returns, so it comes last, at index 16. Both runs
    // walk the same size table, and the nested one left it at its end, so the outer run finds no
    // next row.
    ASSERT_EQ(done.size(), 17u); // the nested run's 16 files, then the outer run's first
    EXPECT_EQ(done[15], "icon /out VCL_Icon_150x150.ico");
    EXPECT_EQ(done[16], "render 36x36 /out/FM_LauncherIcon_36x36.png");
    EXPECT_TRUE(host.sizes->Eof());
}

// A row's PNG path is built before its status line is shown, so that PNG still goes to /out, while
// its icon reads the directory afterwards.
TEST(TableBatchConcurrency, EditsTakeEffectFromThePathBuiltAfterThem) {
    FakeHost host;
    // The render of row 11 (42 x 42, type 2) pumps at its status line: a new output directory
    // then reaches its icon and every later row, and a new source image is the host's matter.
    host.on_pump = [](FakeHost& h) {
        // The status line picks out the pump of one row. Later lines start with /new/, so the
        // change is made once.
        if (h.status == "Resizing /out/VCL_Icon_42x42.png") {
            h.output_dir = "/new/";
        }
    };
    run_table_batch(host, host.writer);
    const Events done = host.only({"render", "icon"});
    EXPECT_EQ(
        std::vector<std::string>(done.begin() + 10, done.end()),
        (Events{"render 42x42 /out/VCL_Icon_42x42.png", "icon /new/ VCL_Icon_42x42.ico",
                "render 44x44 /new/VCL_Icon_44x44.png", "icon /new/ VCL_Icon_44x44.ico",
                "render 150x150 /new/VCL_Icon_150x150.png", "icon /new/ VCL_Icon_150x150.ico"}));
}

TEST(TableBatchConcurrency, AClickInTheGridMovesTheWalk) {
    FakeHost host;
    // Index 8 becomes current during the first row, and the step to the next row then leads to
    // index 9. So 640 x 480 is not rendered itself, and the walk goes on with 960 x 720.
    host.on_pump = at_pump(1, [](FakeHost& h) { h.sizes->MoveTo(8); }); // row 9, 640 x 480
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.only({"render"}), (Events{"render 36x36 /out/FM_LauncherIcon_36x36.png",
                                             "render 960x720 /out/FM_SplashImage_960x720.png",
                                             "render 42x42 /out/VCL_Icon_42x42.png",
                                             "render 44x44 /out/VCL_Icon_44x44.png",
                                             "render 150x150 /out/VCL_Icon_150x150.png"}));
}

TEST(TableBatchConcurrency, TablesReplacedMeanwhileAreReadWhereTheyStand) {
    // A nested command that reloads the tables (a table file opened meanwhile) leaves the resize
    // table on its first row; the outer walk goes on from there, with the new rows.
    FakeHost host;
    // The batch has to reach both tables through the host after each pump, since the old ones are
    // gone. The new table stands on 5 x 5, the step moves past it to 6 x 6, and type 1 differs
    // from the last found 0, so the new prefix is looked up.
    host.on_pump = at_pump(1, [](FakeHost& h) {
        h.sizes = resize_table_with({{5, 5, 1}, {6, 6, 1}});
        h.types = file_type_table_with({{1, "NEW_", ""}});
    });
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.only({"render"}), (Events{"render 36x36 /out/FM_LauncherIcon_36x36.png",
                                             "render 6x6 /out/NEW_6x6.png"}));
}

TEST(TableBatch, ReportsProgressOncePerRow) {
    FakeHost host;
    // The second row writes a PNG and an icon but still counts as one step of two.
    host.sizes = resize_table_with({{1, 1, 0}, {2, 2, 2}});
    run_table_batch(host, host.writer);
    EXPECT_EQ(host.only({"progress"}), (Events{"progress 1/2", "progress 2/2"}));
}

} // namespace
} // namespace tarnwick::testing
