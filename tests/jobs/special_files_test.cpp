// FIFOs and devices where the jobs expect pictures: such a file is refused at its step like any
// picture that fails to load, and nothing ever waits on one, neither the job's own load nor a
// worker reading the listed files ahead, whose wait would keep the batch from ever ending.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/directory_batch.h"
#include "platform/error.h"
#include "raster/render_service.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct FifoCase {
    const char* name;
    bool a_is_damaged; // the run then stops at a.png, before the FIFO
};

// a.png, b.png (the FIFO) and c.png in a scanned tree, run in that order with no service, and
// with 0, 1 and 3 workers; every pump first lets the workers start all they can, so that a worker
// has got to the FIFO before the run does.
TEST(SpecialFiles, AFifoInTheTreeStopsTheDirectoryBatchAtItsStepAndNothingWaitsOnIt) {
    for (const FifoCase& c : {FifoCase{"the FIFO stops the run", false},
                              FifoCase{"the run stops before the FIFO", true}}) {
        for (const std::optional<int> workers : {std::optional<int>(), std::optional<int>(0),
                                                 std::optional<int>(1), std::optional<int>(3)}) {
            SCOPED_TRACE(std::string(c.name) + ", workers " +
                         (workers ? std::to_string(*workers) : "none"));
            TempDir dir;
            const std::string a = dir.file("a.png"), b = dir.file("b.png"),
                              c_png = dir.file("c.png");
            if (c.a_is_damaged) {
                write_text(a, "not a picture");
            } else {
                save_picture(a, 20, 10);
            }
            make_fifo(b);
            save_picture(c_png, 7, 9);
            const auto a_before = read_bytes(a);
            const auto c_before = read_bytes(c_png);

            std::string error;
            run_releasing_fifos(60s, {b}, [&] {
                FakeHost host;
                host.render_files = true;
                if (workers) {
                    host.service = std::make_unique<RenderService>(*workers);
                }
                host.PngImage = make_picture(40, 30);
                host.base_dir = dir.str();
                run_directory_scan(host);
                std::sort(host.files.begin(), host.files.end());
                ASSERT_EQ(host.files, (std::vector<std::string>{a, b, c_png}));
                host.on_pump = [](FakeHost& h) {
                    if (h.service) {
                        h.service->wait_until_idle();
                    }
                };
                try {
                    run_directory_batch(host, host.writer);
                } catch (const Error& e) {
                    error = e.what();
                }
                EXPECT_EQ(host.caption,
                          "Run Resize Batch (directory) - total 3 images - processing " +
                              std::string(c.a_is_damaged ? "1" : "2"));
                // Leaving the scope stops the service: its workers must all come back.
            });
            if (c.a_is_damaged) {
                EXPECT_EQ(error, "Invalid PNG file \"" + a + "\". Not a PNG file");
                EXPECT_EQ(read_bytes(a), a_before);
            } else {
                EXPECT_EQ(error, "Cannot open file \"" + b + "\". Not a regular file");
                EXPECT_NE(read_bytes(a), a_before);
            }
            EXPECT_TRUE(fs::is_fifo(b));
            EXPECT_EQ(read_bytes(c_png), c_before);
        }
    }
}

} // namespace
} // namespace tarnwick::testing
