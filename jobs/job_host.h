#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files.h"

namespace tarnwick {

class MemTable;

// What the two batch jobs need of the window. The window, the tests and the command-line tool
// each implement it; writing the targets is not the host's but the target writer's
// (jobs/target_writer.h). Any call may run other commands of the host before it returns (the window
// pumps its messages), so a job reads everything it needs again after each such call.
class JobHost {
public:
    virtual ~JobHost() = default;

    // The confirmation dialog: true for OK, false for Cancel.
    virtual bool Confirm(const std::string& text) = 0;
    // Lets pending window messages run; nested commands may run inside.
    virtual void ProcessMessages() = 0;
    // Shows the status line text (the host adds the time stamp) and pumps messages.
    virtual void LogStatus(const std::string& text) = 0;

    virtual std::string OutputDirectoryText() = 0; // Edit1
    virtual std::string BaseDirectoryText() = 0;   // Edit2

    virtual void ClearFileList() = 0;
    virtual void AppendFile(const std::string& path) = 0;
    virtual int FileCount() = 0;
    virtual std::string FileAt(int index) = 0; // 0-based
    virtual void ShowFileListPanel() = 0;
    virtual void SetRunButtonCaption(const std::string& caption) = 0;

    // The file the current source image was loaded from, if any.
    virtual std::optional<FileIdentity> SourceFileIdentity() = 0;

    virtual MemTable& ResizeTable() = 0;   // dxMemData1
    virtual MemTable& FileTypeTable() = 0; // dxMemData2

    // Where a batch stands: target `position` (1-based) of `total`, told just before that
    // target is worked on. For hosts that draw their own progress (the command-line tool); the
    // window shows progress through the grid and the run button instead. Must not pump.
    virtual void Progress(std::int32_t position, std::int32_t total) {
        static_cast<void>(position);
        static_cast<void>(total);
    }

    // Whether the user asked the running batch to stop. The batches ask after each file (a row
    // of the table batch, its icon included), so the file in hand is always finished whole.
    // Must not pump.
    virtual bool StopRequested() { return false; }
};

} // namespace tarnwick
