#pragma once

// The window's settings beyond [Form1]. Each feature added to the window keeps its settings in a
// section of its own, so [Form1] and its ten keys stay exactly as they always were, and a file
// written before the feature existed reads as the feature's defaults. Nothing here writes a key
// whose value is already in the file: a run that changes nothing adds nothing to the file.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "settings/ini_file_storage.h"

namespace tarnwick {

inline constexpr std::string_view kRenderSection = "Render";
inline constexpr std::string_view kPreviewSection = "Preview";
inline constexpr std::string_view kExportSection = "Export";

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
};
ExportState ReadExportState(const IniFileStorage& storage);
void WriteExportState(IniFileStorage& storage, const ExportState& state);

} // namespace tarnwick
