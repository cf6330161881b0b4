// Any byte string as Tarnwick.ini survives a whole run of the window's settings: the restore at
// the first showing, the save at the close and the repeat at the destroy, over a window that
// accepts whatever placement it is given. Whatever the run leaves on disk reads back and writes
// out again unchanged, so a settings file never drifts from one start to the next.
//
// The storage reads and writes a real file, so the harness keeps one in a directory of its own,
// in memory-backed /dev/shm where there is one (the settings are flushed to disk on every write).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "settings/form_storage.h"
#include "settings/ini_file_storage.h"
#include "settings/window_placement.h"

namespace {

using namespace tarnwick;

class FuzzWindow final : public WindowPlacement {
public:
    Placement GetPlacement() const override { return placement_; }
    void SetPlacement(const Placement& placement) override { placement_ = placement; }
    ShowState GetShowState() const override { return state_; }
    void SetShowState(ShowState state) override { state_ = state; }
    int ScreenPixelsPerInch() const override { return 96; }
    Size DesktopSize() const override { return {1920, 1080}; }
    bool PointOnMonitor(ScreenPoint p) const override {
        return p.x >= 0 && p.x < 1920 && p.y >= 0 && p.y < 1080;
    }
    std::string Edit1Text() const override { return edit1_; }
    void SetEdit1Text(const std::string& text) override { edit1_ = text; }
    std::string Edit2Text() const override { return edit2_; }
    void SetEdit2Text(const std::string& text) override { edit2_ = text; }

private:
    Placement placement_{0, {-1, -1}, {-1, -1}, {100, 50, 900, 650}};
    ShowState state_ = ShowState::Normal;
    std::string edit1_ = "out";
    std::string edit2_ = "base";
};

std::string make_work_dir() {
    std::error_code ec;
    std::filesystem::path root = "/dev/shm";
    if (!std::filesystem::is_directory(root, ec)) {
        root = std::filesystem::temp_directory_path();
    }
    std::string templ = (root / "tarnwick-ini-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return templ;
}

struct WorkDir {
    std::string dir = make_work_dir();
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void put_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    try {
        return read_whole_file(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static WorkDir work;
    const std::string path = settings_file_path(work.dir + "/");
    put_file(path, data, size);

    {
        IniFileStorage storage(path);
        FuzzWindow window;
        FormStorage form(storage, window);
        form.after_restore_placement = [] {
        };
        form.after_save_placement = [] {
        };
        form.show_error = [](const std::string&) {
        };
        form.OnShow();
        (void)form.OnCloseQuery();
        form.OnDestroy();
    }

    // The run rewrote the file (every restore and save does); reading that and writing it once
    // more must change nothing.
    const std::vector<std::uint8_t> written = file_bytes(path);
    {
        IniFileStorage storage(path);
        storage.Flush();
    }
    if (file_bytes(path) != written) {
        std::fprintf(stderr, "Tarnwick.ini changed when it was read and written back\n");
        std::abort();
    }
    return 0;
}
