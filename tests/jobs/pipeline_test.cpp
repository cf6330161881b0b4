// Rendering ahead changes nothing a user can see: each scenario runs once rendering every target
// on the spot and again through a RenderService with several worker counts, and both runs must
// leave the same files byte for byte, the same events (status lines, captions, pumps, renders and
// icons in the same order), the same error and the same Dest. The scenarios include what a user
// can do while a batch pumps: drop a new source, edit or click rows, change a listed file.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/directory_batch.h"
#include "jobs/table_batch.h"
#include "platform/files.h"
#include "raster/render_service.h"
#include "tables/mem_table.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// What one run leaves behind, collected after the job ended or threw. Each run has its own
// temporary root, so texts carry ROOT/ in its place. `handed_out` shows how far rendering ahead
// was used and is not compared between runs.
struct Outcome {
    std::vector<std::string> events;
    std::string error;
    std::map<std::string, std::vector<std::uint8_t>> files; // by path below the scenario's root
    std::vector<std::uint8_t> dest;
    int resize_row = 0;
    int type_row = 0;
    std::string status;
    std::string caption;
    std::size_t handed_out = 0; // renders the service gave
};

// `root` ends in "/"; everything a scenario writes lives under it.
using Setup = std::function<void(FakeHost& host, const std::string& root)>;
using Job = std::function<void(FakeHost& host, const std::string& root)>;

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// `settle`: at every pump, first let the workers start all they can, so that each step finds its
// render started (deterministically, whatever the machine's load).
Outcome run_scenario(const Setup& setup, const Job& job, std::optional<int> workers,
                     bool settle = false) {
    TempDir dir;
    const std::string root = dir.str();
    FakeHost host;
    host.render_files = true;
    // Without a worker count `service` stays null and every target is rendered on the spot, which
    // gives the baseline.
    if (workers) {
        host.service = std::make_unique<RenderService>(*workers);
    }
    host.output_dir = root + "out/";
    fs::create_directories(root + "out");
    // Runs after the defaults, so that it can override them, and before the wrapping below, which
    // has to pick up its on_pump.
    setup(host, root);
    if (settle) {
        // Waiting comes first, so an edit made by the scenario's own action meets renders already
        // started from the old state. The service is used without a check, so `settle` needs
        // `workers`.
        host.on_pump = [inner = host.on_pump](FakeHost& h) {
            h.service->wait_until_idle();
            if (inner) {
                inner(h);
            }
        };
    }

    Outcome outcome;
    try {
        job(host, root);
    } catch (const std::exception& e) {
        outcome.error = replace_all(e.what(), root, "ROOT/");
    }
    if (host.service) {
        outcome.handed_out = host.service->handed_out();
        host.service.reset();
    }
    for (const std::string& e : host.events) {
        outcome.events.push_back(replace_all(e, root, "ROOT/"));
    }
    // Covers the whole root, so a source file altered by one run shows up as well as a wrong
    // output.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            outcome.files[fs::relative(entry.path(), dir.path()).string()] =
                read_bytes(entry.path().string());
        }
    }
    if (host.Dest) {
        outcome.dest = host.Dest->ToRgba();
    }
    outcome.resize_row = host.sizes->CurrentRow();
    outcome.type_row = host.types->CurrentRow();
    outcome.status = replace_all(host.status, root, "ROOT/");
    outcome.caption = host.caption;
    return outcome;
}

void expect_same_outcome(const Outcome& piped, const Outcome& plain) {
    EXPECT_EQ(piped.error, plain.error);
    EXPECT_EQ(piped.events, plain.events);
    EXPECT_EQ(piped.status, plain.status);
    EXPECT_EQ(piped.caption, plain.caption);
    EXPECT_EQ(piped.resize_row, plain.resize_row);
    EXPECT_EQ(piped.type_row, plain.type_row);
    EXPECT_EQ(piped.dest, plain.dest);
    // Equal counts, plus every plain name found among the piped files, mean the same set of names.
    // The bytes are compared inside EXPECT_TRUE so that a mismatch prints the file's name and not
    // its contents.
    ASSERT_EQ(piped.files.size(), plain.files.size());
    for (const auto& [name, bytes] : plain.files) {
        const auto it = piped.files.find(name);
        ASSERT_NE(it, piped.files.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs";
    }
}

// Returns the outcome of the settled run.
Outcome expect_same_as_on_the_spot(const Setup& setup, const Job& job) {
    // Every run calls `setup` and `job` afresh on a new host and root, four times in all, so
    // neither may carry state from one call to the next.
    const Outcome plain = run_scenario(setup, job, std::nullopt);
    // These runs leave open how far the workers got at each step, so the result must hold for
    // whatever mix of early and late renders occurs.
    for (const int workers : {1, 3}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        expect_same_outcome(run_scenario(setup, job, workers), plain);
    }
    SCOPED_TRACE("workers 2, settled at every pump");
    Outcome settled = run_scenario(setup, job, 2, true);
    expect_same_outcome(settled, plain);
    return settled;
}

const Job kTableBatch = [](FakeHost& host, const std::string&) {
    run_table_batch(host, host.writer);
};

struct TableCase {
    const char* name;
    Setup setup;
};

// GoogleTest finds this through the parameter's namespace; without it a failing case would be
// shown as raw bytes.
void PrintTo(const TableCase& c, std::ostream* os) {
    *os << c.name;
}

class PipelinedTableBatch : public ::testing::TestWithParam<TableCase> {};

TEST_P(PipelinedTableBatch, WritesWhatTheSequentialBatchWrites) {
    expect_same_as_on_the_spot(GetParam().setup, kTableBatch);
}

// The identity above would hold trivially if nothing were ever rendered ahead.
TEST(RenderingAhead, TheTableBatchUsesTheRendersMadeAhead) {
    const Outcome settled = expect_same_as_on_the_spot(
        [](FakeHost& host, const std::string&) { host.PngImage = make_picture(61, 47); },
        kTableBatch);
    // One render for each of the 13 rows; in the unsettled runs the number depends on timing.
    EXPECT_EQ(settled.handed_out, 13u);
}

// The default tables' shape (13 rows, types 0, 1 and 2 in runs) at smaller sizes, for the cases
// that edit the walk while it runs.
std::unique_ptr<MemTable> small_table() {
    // Rows 0 to 5 have type 0, rows 6 to 9 type 1 and rows 10 to 12 type 2. The cases below
    // address rows by index, so a row inserted here changes which one they edit.
    return resize_table_with({{36, 36, 0},
                              {48, 48, 0},
                              {72, 72, 0},
                              {96, 96, 0},
                              {20, 30, 0},
                              {64, 64, 0},
                              {42, 20, 1},
                              {47, 32, 1},
                              {64, 48, 1},
                              {96, 72, 1},
                              {42, 42, 2},
                              {44, 44, 2},
                              {50, 50, 2}});
}

const std::vector<TableCase> kTableCases = {
    {"default tables, RGBA source",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(61, 47);
     }},
    {"default tables, RGB source of odd size",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(37, 23, false);
     }},
    {"repeated rows, tiny and wide targets, then a row that fails",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(53, 71);
         // Rows 0 and 2 are equal, so two targets look alike. Row 5 has width 0, and the valid row
         // behind it makes both runs show what happens afterwards.
         host.sizes = resize_table_with({{36, 36, 0},
                                         {1, 1, 2},
                                         {36, 36, 0},
                                         {97, 13, 1},
                                         {13, 97, 2},
                                         {0, 5, 0},
                                         {48, 48, 0}});
     }},
    {"no source loaded",
     [](FakeHost& host, const std::string&) {
         host.PngImage = TPngImage();
     }},
    {"a new source dropped while the third row renders",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(61, 47);
         host.sizes = small_table();
         // The new source differs in size and has no alpha, so a render made ahead from the 61 x
         // 47 picture would show in the files.
         host.on_pump = at_pump(3, [](FakeHost& h) { h.PngImage = make_picture(40, 90, false); });
     }},
    {"the source written to in place while a row renders",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(61, 47);
         host.sizes = small_table();
         host.on_pump = at_pump(2, [](FakeHost& h) {
             // Flips one of the first ten bytes of each row, so within the first four pixels. The
             // image object and its size stay the same; only the pixels reveal the change.
             for (std::int32_t y = 0; y < h.PngImage.Height(); ++y) {
                 h.PngImage.Scanline(y)[y % 10] ^= 0xFF;
             }
         });
     }},
    {"a later row edited while a row renders",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(61, 47);
         host.sizes = small_table();
         host.on_pump = at_pump(2, [](FakeHost& h) {
             // The batch walks with the table's own current row, so the edit has to put it back;
             // otherwise it would move the walk too.
             const int walking = h.sizes->CurrentRow();
             h.sizes->MoveTo(5);
             h.sizes->SetCell(0, 77); // 64 x 64 becomes 77 x 64
             h.sizes->Post();
             h.sizes->MoveTo(walking);
         });
     }},
    {"a click in the grid moves the walk back, a row is deleted",
     [](FakeHost& host, const std::string&) {
         host.PngImage = make_picture(61, 47);
         host.sizes = small_table();
         host.on_pump = [](FakeHost& h) {
             // `pumps` only grows, so each branch runs once and the jump back to row 0 cannot
             // repeat for ever.
             if (h.pumps == 4) {
                 h.sizes->MoveTo(0);
             } else if (h.pumps == 9) {
                 h.sizes->MoveTo(11);
                 h.sizes->Delete();
                 h.sizes->MoveTo(8);
             }
         };
     }},
    {"a nested table batch and an edited output directory",
     [](FakeHost& host, const std::string& root) {
         host.PngImage = make_picture(61, 47);
         host.sizes = small_table();
         fs::create_directories(root + "other");
         host.on_pump = [root](FakeHost& h) {
             // The nested batch pumps from 4 on, so it does not start itself again. The edit made
             // at pump 1 is in place by then.
             if (h.pumps == 3) {
                 run_table_batch(h, h.writer);
             } else if (h.pumps == 1) {
                 h.output_dir = root + "other";
             }
         };
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, PipelinedTableBatch, ::testing::ValuesIn(kTableCases),
                         CaseIndexName());

// A tree of PNG files of mixed colour types and sizes, created the same way for both runs.
void make_tree(const std::string& base) {
    struct File {
        const char* name;
        std::int32_t w, h;
        int kind; // 0 RGBA, 1 RGB, 2 grey
    };
    // Nine files, four of them below sub/, with both spellings of the extension and sizes down to
    // 1 x 1. Counts and list indices used below depend on this table.
    const File files[] = {
        {"a.png", 36, 36, 0},       {"b.PNG", 17, 29, 1},        {"sub/c.png", 101, 7, 2},
        {"sub/d.png", 48, 48, 0},   {"sub/deep/e.png", 3, 2, 1}, {"sub/deep/f.png", 150, 120, 0},
        {"other/g.png", 64, 33, 2}, {"other/h.png", 1, 1, 0},    {"other/i.png", 36, 36, 1},
    };
    for (const File& f : files) {
        const std::string path = base + f.name;
        fs::create_directories(fs::path(path).parent_path());
        if (f.kind == 2) {
            save_grey_png(path, f.w, f.h);
        } else {
            save_picture(path, f.w, f.h, f.kind == 0);
        }
    }
}

// The scan fills the host's file list and the batch then walks it. This must stay above
// kDirectoryCases, whose entries copy it while the globals are initialised in order.
const Job kScanAndRun = [](FakeHost& host, const std::string&) {
    run_directory_scan(host);
    run_directory_batch(host, host.writer);
};

struct DirectoryCase {
    const char* name;
    Setup setup;
    Job job = kScanAndRun;
};

void PrintTo(const DirectoryCase& c, std::ostream* os) {
    *os << c.name;
}

class PipelinedDirectoryBatch : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(PipelinedDirectoryBatch, WritesWhatTheSequentialBatchWrites) {
    expect_same_as_on_the_spot(GetParam().setup, GetParam().job);
}

Setup tree_with(std::function<void(FakeHost&, const std::string& base)> more = nullptr) {
    return [more](FakeHost& host, const std::string& root) {
        const std::string base = root + "tree/";
        make_tree(base);
        host.base_dir = base;
        host.PngImage = make_picture(61, 47);
        // Called last, so it can change the finished tree and override the base directory or the
        // source.
        if (more) {
            more(host, base);
        }
    };
}

// The listed file at `index` of the host's list, replaced by a picture of another size. The
// replacement goes through the atomic writer, so the file gets a new inode as well.
void replace_listed(FakeHost& host, int index, std::int32_t w, std::int32_t h) {
    // The index follows the order in which the scan listed the files; `at` throws if the list is
    // shorter than a case assumes.
    save_picture(host.files.at(static_cast<std::size_t>(index)), w, h);
}

// The same, rewritten in place: same inode, other size and contents.
void rewrite_listed_in_place(FakeHost& host, int index, std::int32_t w, std::int32_t h) {
    // The new picture has no alpha. The stream closes on return, so the file is complete before
    // the batch goes on.
    const std::vector<std::uint8_t> bytes = EncodePng(make_picture(w, h, false));
    std::ofstream out(host.files.at(static_cast<std::size_t>(index)),
                      std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

const std::vector<DirectoryCase> kDirectoryCases = {
    {"a tree of RGB, RGBA and grey files", tree_with()},
    {"a file replaced between the scan and the run", tree_with(),
     [](FakeHost& host, const std::string&) {
         run_directory_scan(host);
         // Both files change after the list is made, so anything noted about them during the scan
         // is out of date when the batch starts.
         replace_listed(host, 2, 70, 20);
         rewrite_listed_in_place(host, 4, 12, 31);
         run_directory_batch(host, host.writer);
     }},
    {"later files changed while the run pumps", tree_with([](FakeHost& host, const std::string&) {
         host.on_pump = [](FakeHost& h) {
             // Pumps 9 and 10 belong to the first file, so 14 is the second pump of the third.
             // Files 5 and 7 are still ahead and may already have been rendered from their old
             // contents.
             if (h.pumps == 14) { // 8 pumps of the scan, then 2 for each file of the run
                 replace_listed(h, 5, 33, 44);
                 rewrite_listed_in_place(h, 7, 9, 90);
             }
         };
     })},
    {"a damaged file stops the run at its step", tree_with([](FakeHost&, const std::string& base) {
         // The name still ends in .png, so the damage shows only when the contents are read. Both
         // runs must stop with the same error and files, whatever was rendered ahead for later
         // entries.
         write_text(base + "sub/deep/e.png", "not a picture");
     })},
    {"a new source dropped while the run pumps", tree_with([](FakeHost& host, const std::string&) {
         // 17 is the scan's 8 pumps plus 9, which is the first pump of the fifth file.
         host.on_pump = at_pump(17, [](FakeHost& h) { h.PngImage = make_picture(20, 80); });
     })},
    {"a nested scan replaces the list while the run pumps",
     tree_with([](FakeHost& host, const std::string& base) {
         // One pump later than above, still at index 4. Only four files lie below sub/, so the
         // run's position is then past the end of the new list. `base` is copied because it is a
         // local of the setup and gone when the pump comes.
         host.on_pump = at_pump(18, [base](FakeHost& h) {
             h.base_dir = base + "sub";
             run_directory_scan(h);
         });
     })},
    {"the source's own file is listed", tree_with([](FakeHost& host, const std::string& base) {
         // Needs the file that make_tree wrote. Image and identity come from the same path, so the
         // host reports a listed entry as its source's file.
         host.PngImage.LoadFromFile(base + "sub/d.png");
         host.source_identity = identify_file(base + "sub/d.png");
     })},
};

TEST(RenderingAhead, TheDirectoryBatchUsesTheSizesAndRendersMadeAhead) {
    const Outcome settled = expect_same_as_on_the_spot(tree_with(), kScanAndRun);
    // One render for each of the nine files that make_tree writes.
    EXPECT_EQ(settled.handed_out, 9u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PipelinedDirectoryBatch, ::testing::ValuesIn(kDirectoryCases),
                         CaseIndexName());

} // namespace
} // namespace tarnwick::testing
