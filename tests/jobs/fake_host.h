#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/target_writer.h"
#include "raster/png_image.h"
#include "raster/render_service.h"
#include "tables/mem_table.h"

namespace tarnwick::testing {

class FakeHost;

// The target writer of a FakeHost: writes for real only with the host's `render_files`, and
// writes every target down in the host's events.
class RecordingWriter final : public TargetWriter {
public:
    explicit RecordingWriter(FakeHost& host);
    void write(const Target& target) override;

private:
    FakeHost& host_;
};

// The window as the jobs see it, with every call written down in `events`. Rendering is
// recorded only, unless `render_files` is set, when the real renderer and icon writer run.
//
// Pumps (ProcessMessages and every LogStatus) call `on_pump`, where a test runs what a user
// could start from the window meanwhile: a nested batch, a new source, an edit.
class FakeHost final : public JobHost {
public:
    FakeHost();

    // What the window holds.
    bool answer = true;
    std::string output_dir = "/out";
    std::string base_dir;
    std::vector<std::string> files;
    bool panel_visible = false;
    std::string caption = "Run Resize Batch (directory)";
    std::string status; // the status bar's text, without the time stamp
    std::optional<FileIdentity> source_identity;
    std::unique_ptr<MemTable> sizes;
    std::unique_ptr<MemTable> types;

    // What StopRequested answers: a test sets it where the user would press Cancel.
    bool stop = false;
    bool render_files = false;
    TPngImage PngImage;
    // What the jobs write through (run_table_batch(host, host.writer)).
    RecordingWriter writer;
    std::unique_ptr<TPngImage>& Dest = writer.Dest;
    // With render_files: render through this service, forecasting targets to it, as the window
    // and tarnwick-batch do. Without it nothing is rendered ahead.
    std::unique_ptr<RenderService>& service = writer.service;
    // Called before a recorded render or icon; may throw to make that step fail.
    std::function<void(const std::string& what)> fail_at;

    // "confirm <text>", "status <text>", "caption <text>", "pump", "render <w>x<h> <path>",
    // "icon <output dir text> <name>", "write <path>" (any other output kind),
    // "progress <n>/<total>".
    std::vector<std::string> events;
    std::function<void(FakeHost&)> on_pump;
    int pumps = 0;

    // Only the events whose kind is one of `kinds`, e.g. {"render", "icon"}.
    std::vector<std::string> only(std::initializer_list<std::string> kinds) const;
    std::vector<std::string> statuses() const { return only({"status"}); }

    bool Confirm(const std::string& text) override;
    void ProcessMessages() override;
    void LogStatus(const std::string& text) override;
    std::string OutputDirectoryText() override { return output_dir; }
    std::string BaseDirectoryText() override { return base_dir; }
    void ClearFileList() override { files.clear(); }
    void AppendFile(const std::string& path) override { files.push_back(path); }
    int FileCount() override { return static_cast<int>(files.size()); }
    std::string FileAt(int index) override;
    void ShowFileListPanel() override { panel_visible = true; }
    void SetRunButtonCaption(const std::string& text) override;
    std::optional<FileIdentity> SourceFileIdentity() override { return source_identity; }
    MemTable& ResizeTable() override { return *sizes; }
    MemTable& FileTypeTable() override { return *types; }
    void Progress(std::int32_t position, std::int32_t total) override;
    bool StopRequested() override { return stop; }

private:
    void pump();
};

// Runs `action` at the `n`-th pump only (1-based), so a nested command's own pumps do not
// start it again.
std::function<void(FakeHost&)> at_pump(int n, std::function<void(FakeHost&)> action);

// A resize table of these rows (width, height, type; nullopt leaves a cell empty).
struct SizeRow {
    std::optional<std::int32_t> width, height, type;
};
std::unique_ptr<MemTable> resize_table_with(const std::vector<SizeRow>& rows);

struct TypeRow {
    std::int32_t type;
    std::string filename;
    std::string ext;
};
std::unique_ptr<MemTable> file_type_table_with(const std::vector<TypeRow>& rows);

// A picture with a colour gradient and a soft alpha ramp, colour type 6 (or 2 without alpha).
TPngImage make_picture(std::int32_t width, std::int32_t height, bool alpha = true);
void save_picture(const std::string& path, std::int32_t width, std::int32_t height,
                  bool alpha = true);
// A valid 8-bit greyscale PNG, which our own writer does not produce.
void save_grey_png(const std::string& path, std::int32_t width, std::int32_t height);

} // namespace tarnwick::testing
