#pragma once

// The window's settings beyond [Form1]. Each feature added to the window keeps its settings in a
// section of its own, so [Form1] and its ten keys stay exactly as they always were, and a file
// written before the feature existed reads as the feature's defaults. Nothing here writes a key
// whose value is already in the file: a run that changes nothing adds nothing to the file.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_file_storage.h"

namespace tarnwick {

inline constexpr std::string_view kRenderSection = "Render";
inline constexpr std::string_view kPreviewSection = "Preview";
inline constexpr std::string_view kExportSection = "Export";
inline constexpr std::string_view kRecentSection = "Recent";

// [Render] Filter: the resampling mode's name as the command line spells it. A file without the
// key, or with a value that is neither name, means "exact", the window's original output.
std::string ReadFilterName(const IniFileStorage& storage);
void WriteFilterName(IniFileStorage& storage, std::string_view name);

// [Preview]: whether the preview window was open at the last close, where it was, and its
// background.
struct PreviewState {
    bool open = false;
    // Left, top, width and height of the window's client area, when it has been placed.
    std::optional<std::array<int, 4>> rect;
    std::string background = "checkerboard"; // checkerboard, light, dark or colour
    std::string colour = "#808080";          // the background "colour", as #RRGGBB
};
// A key that is missing or does not read as its kind keeps the default.
PreviewState ReadPreviewState(const IniFileStorage& storage);
void WritePreviewState(IniFileStorage& storage, const PreviewState& state);

// [Export]: the choices of the export dialog's last run.
struct ExportState {
    std::string kind = "ico"; // ico, icns or preset
    std::string preset;       // the platform set's name
    std::string name;         // the file name without extension, or the preset's icon name
    std::string background = "#FFFFFF";
    std::string folder;
    std::string filter = "smooth";
    std::string sizes = "16,20,24,32,40,48,64,256"; // the ICO's frames, as typed
    // Left, top, width and height of the dialog's client area at the last close, once it has
    // been shown.
    std::optional<std::array<int, 4>> rect;
};
ExportState ReadExportState(const IniFileStorage& storage);
void WriteExportState(IniFileStorage& storage, const ExportState& state);

// [Recent]: the sources opened last, the newest first, for the File menu's "Open recent".
inline constexpr std::size_t kRecentSourceCount = 8;
std::vector<std::string> ReadRecentSources(const IniFileStorage& storage);
void WriteRecentSources(IniFileStorage& storage, const std::vector<std::string>& sources);
// `sources` after `path` was opened: `path` first, its older entry gone, at most
// kRecentSourceCount entries.
std::vector<std::string> WithRecentSource(std::vector<std::string> sources,
                                          const std::string& path);

} // namespace tarnwick
