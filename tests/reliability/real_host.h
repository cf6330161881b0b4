#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/job_host.h"
#include "jobs/target_writer.h"
#include "raster/png_image.h"
#include "tables/mem_table.h"

namespace tarnwick::testing {

// The window as the jobs see it, writing real files through the target writer, so a fault in a
// write meets the job exactly as it would in the program. Every confirmation is answered OK;
// nothing pumps.
class RealHost final : public JobHost {
public:
    RealHost();

    std::string output_dir;
    std::string base_dir;
    std::vector<std::string> files;
    std::string caption = "Run Resize Batch (directory)";
    std::string status;
    bool panel_visible = false;
    TPngImage PngImage;
    std::unique_ptr<MemTable> sizes;
    std::unique_ptr<MemTable> types;
    // What the jobs write through (run_table_batch(host, host.writer)).
    TargetWriter writer;

    bool Confirm(const std::string&) override { return true; }
    void ProcessMessages() override {}
    void LogStatus(const std::string& text) override { status = text; }
    std::string OutputDirectoryText() override { return output_dir; }
    std::string BaseDirectoryText() override { return base_dir; }
    void ClearFileList() override { files.clear(); }
    void AppendFile(const std::string& path) override { files.push_back(path); }
    int FileCount() override { return static_cast<int>(files.size()); }
    std::string FileAt(int index) override { return files.at(static_cast<std::size_t>(index)); }
    void ShowFileListPanel() override { panel_visible = true; }
    void SetRunButtonCaption(const std::string& text) override { caption = text; }
    std::optional<FileIdentity> SourceFileIdentity() override { return std::nullopt; }
    MemTable& ResizeTable() override { return *sizes; }
    MemTable& FileTypeTable() override { return *types; }
};

// An RGBA picture of w x h whose pixels depend on `seed`, so two pictures of one size differ.
TPngImage make_picture(std::int32_t width, std::int32_t height, std::uint32_t seed);
void save_picture(const std::string& path, std::int32_t width, std::int32_t height,
                  std::uint32_t seed);

// Every name under `dir`, at any depth, relative to it and sorted: directories end in '/'.
std::vector<std::string> tree_of(const std::string& dir);

} // namespace tarnwick::testing
