#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli/console_output.h"
#include "jobs/job_host.h"
#include "jobs/source_loader.h"
#include "jobs/target_writer.h"
#include "raster/png_image.h"
#include "tables/mem_table.h"

namespace tarnwick::cli {

// A confirmation was needed and there is no terminal to ask on.
class NoTerminal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The window's part in the jobs, played on a console: the directory boxes are the command's
// arguments, the file list is a vector, the confirmation is a question on the terminal and
// there are no messages to pump. It holds the loaded source and the writer over it.
class ConsoleHost final : public JobHost {
public:
    ConsoleHost(ConsoleOutput& output, bool assume_yes);

    // Any source kind, through the shared step of jobs/source_loader.h; an SVG's vector goes to
    // the writer.
    void LoadSource(const std::string& path);
    // A source loaded already (the outputs of a project file share one load); `path` names it.
    void UseSource(const std::string& path, const LoadedSource& loaded);
    void SetOutputDirectory(std::string dir) { output_dir_ = std::move(dir); }
    void SetBaseDirectory(std::string dir) { base_dir_ = std::move(dir); }
    void SetTables(std::unique_ptr<MemTable> resize_table,
                   std::unique_ptr<MemTable> file_type_table);
    // The table command makes a missing output directory before its first file.
    void CreateOutputDirectoryWhenMissing() { create_output_dir_ = true; }
    TargetWriter& Writer() { return writer_; }

    const std::vector<std::string>& Files() const { return files_; }
    bool Cancelled() const { return cancelled_; }

    bool Confirm(const std::string& text) override;
    void ProcessMessages() override {}
    void LogStatus(const std::string& text) override;
    std::string OutputDirectoryText() override { return output_dir_; }
    std::string BaseDirectoryText() override { return base_dir_; }
    void ClearFileList() override;
    void AppendFile(const std::string& path) override;
    int FileCount() override { return static_cast<int>(files_.size()); }
    std::string FileAt(int index) override;
    void ShowFileListPanel() override {}
    void SetRunButtonCaption(const std::string&) override {}
    std::optional<FileIdentity> SourceFileIdentity() override { return source_identity_; }
    MemTable& ResizeTable() override { return *resize_table_; }
    MemTable& FileTypeTable() override { return *file_type_table_; }
    void Progress(std::int32_t position, std::int32_t total) override;

private:
    void make_output_directory_once();

    ConsoleOutput& output_;
    bool assume_yes_;
    bool cancelled_ = false;
    bool create_output_dir_ = false;
    TPngImage PngImage;
    std::optional<FileIdentity> source_identity_;
    std::string output_dir_;
    std::string base_dir_;
    std::vector<std::string> files_;
    std::unique_ptr<MemTable> resize_table_;
    std::unique_ptr<MemTable> file_type_table_;
    // Last, so that its workers stop before anything they could still be reading goes.
    TargetWriter writer_;
};

} // namespace tarnwick::cli
