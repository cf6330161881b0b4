// A forecast that cannot be made never fails the directory batch: the batch gives up rendering
// ahead and renders every file on the spot, with the same files and steps as a host that renders
// nothing ahead.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/directory_batch.h"
#include "platform/error.h"
#include "raster/render_service.h"
#include "tests/jobs/fake_host.h"
#include "tests/support/temp_dir.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// The fake window, whose list box fails (as a list without memory left would) on the `n`-th read
// of an entry after arm(n). Everything else is the inner host's.
class FailingListHost final : public JobHost {
public:
    explicit FailingListHost(FakeHost& inner) : inner_(inner) {}
    void arm(int n) { reads_left_ = n; }
    int failures() const { return failures_; }

    bool Confirm(const std::string& text) override { return inner_.Confirm(text); }
    void ProcessMessages() override { inner_.ProcessMessages(); }
    void LogStatus(const std::string& text) override { inner_.LogStatus(text); }
    std::string OutputDirectoryText() override { return inner_.OutputDirectoryText(); }
    std::string BaseDirectoryText() override { return inner_.BaseDirectoryText(); }
    void ClearFileList() override { inner_.ClearFileList(); }
    void AppendFile(const std::string& path) override { inner_.AppendFile(path); }
    int FileCount() override { return inner_.FileCount(); }
    std::string FileAt(int index) override {
        if (reads_left_ > 0 && --reads_left_ == 0) {
            ++failures_;
            throw std::bad_alloc();
        }
        return inner_.FileAt(index);
    }
    void ShowFileListPanel() override { inner_.ShowFileListPanel(); }
    void SetRunButtonCaption(const std::string& caption) override {
        inner_.SetRunButtonCaption(caption);
    }
    std::optional<FileIdentity> SourceFileIdentity() override {
        return inner_.SourceFileIdentity();
    }
    MemTable& ResizeTable() override { return inner_.ResizeTable(); }
    MemTable& FileTypeTable() override { return inner_.FileTypeTable(); }
    void Progress(std::int32_t position, std::int32_t total) override {
        inner_.Progress(position, total);
    }

private:
    FakeHost& inner_;
    int reads_left_ = 0;
    int failures_ = 0;
};

struct Outcome {
    std::vector<std::string> events;
    std::string error;
    std::map<std::string, std::vector<std::uint8_t>> files;
    std::size_t handed_out = 0;
    int list_failures = 0;
};

// Three files in sub/ and three in other/. With `failing`, the list fails in the forecast: at the
// run's first step, or at the step after a nested scan of sub/ replaced the list (the second read
// after the scan: the step's own read of its entry comes first).
Outcome run(bool with_service, bool failing, bool after_a_nested_scan) {
    TempDir dir;
    const std::string base = dir.str() + "tree/";
    for (const auto& [name, w, h] :
         {std::tuple{"sub/a.png", 20, 10}, std::tuple{"sub/b.png", 7, 9},
          std::tuple{"sub/c.png", 36, 36}, std::tuple{"other/d.png", 5, 5},
          std::tuple{"other/e.png", 17, 3}, std::tuple{"other/f.png", 9, 40}}) {
        fs::create_directories(fs::path(base + name).parent_path());
        save_picture(base + name, w, h);
    }
    FakeHost inner;
    inner.render_files = true;
    if (with_service) {
        inner.service = std::make_unique<RenderService>(2);
    }
    inner.PngImage = make_picture(61, 47);
    inner.base_dir = base;
    FailingListHost host(inner);
    run_directory_scan(host);
    std::sort(inner.files.begin(), inner.files.end());
    const int pumps_of_the_scan = inner.pumps;
    if (failing && !after_a_nested_scan) {
        host.arm(2); // the run's own read of its first entry, then the forecast's
    }
    // Every pump first lets the workers start all they can, so that the run finds renders made
    // ahead whenever there is a plan.
    inner.on_pump = [&, pumps_of_the_scan, after_a_nested_scan](FakeHost& h) {
        if (h.service) {
            h.service->wait_until_idle();
        }
        if (after_a_nested_scan && h.pumps == pumps_of_the_scan + 3) { // inside the second step
            h.base_dir = base + "sub";
            run_directory_scan(h);
            std::sort(h.files.begin(), h.files.end());
            if (failing) {
                host.arm(2);
            }
        }
    };
    Outcome outcome;
    try {
        run_directory_batch(host, inner.writer);
    } catch (const std::exception& e) {
        outcome.error = e.what();
    }
    outcome.list_failures = host.failures();
    if (inner.service) {
        outcome.handed_out = inner.service->handed_out();
        inner.service.reset();
    }
    for (const std::string& e : inner.events) {
        std::string text = e;
        for (auto at = text.find(dir.str()); at != std::string::npos; at = text.find(dir.str())) {
            text.replace(at, dir.str().size(), "ROOT/");
        }
        outcome.events.push_back(text);
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            outcome.files[fs::relative(entry.path(), dir.path()).string()] =
                read_bytes(entry.path().string());
        }
    }
    return outcome;
}

TEST(RenderingAhead, AForecastThatFailsGivesUpThePlanAndTheBatchGoesOn) {
    for (const bool after_a_nested_scan : {false, true}) {
        SCOPED_TRACE(after_a_nested_scan ? "at the step after a nested scan" : "at the start");
        const Outcome plain = run(false, false, after_a_nested_scan);
        const Outcome ahead = run(true, false, after_a_nested_scan);
        const Outcome failed = run(true, true, after_a_nested_scan);
        EXPECT_EQ(plain.error, "");
        EXPECT_GT(plain.events.size(), 20u);
        // The runs that did render ahead, and the one that gave it up, match the plain run.
        for (const Outcome* o : {&ahead, &failed}) {
            EXPECT_EQ(o->error, plain.error);
            EXPECT_EQ(o->events, plain.events);
            EXPECT_TRUE(o->files == plain.files);
        }
        EXPECT_EQ(failed.list_failures, 1);
        EXPECT_GT(ahead.handed_out, 0u);
        if (!after_a_nested_scan) {
            EXPECT_EQ(failed.handed_out, 0u); // nothing was ever announced
        }
    }
}

} // namespace
} // namespace tarnwick::testing
