#include "settings/window_sections.h"

#include <algorithm>

#include "platform/text.h"

namespace tarnwick {

namespace {

// Writes only what differs from the file, so that reading and writing back the defaults leaves
// a file without the section as it was.
void write_if_changed(IniFileStorage& storage, std::string_view section, std::string_view key,
                      std::string_view value, std::string_view default_value) {
    const std::optional<std::string> stored = storage.ReadString(section, key);
    // Once a key is stored, the default no longer matters: going from "smooth" back to the default
    // "exact" is written. With no key stored, "exact" is skipped and the file stays as it was.
    if (stored ? *stored == value : value == default_value) {
        return;
    }
    storage.WriteString(section, key, value);
}

// The default stands in for a missing key, not for an empty value, which is returned as empty
// text.
std::string read_or(const IniFileStorage& storage, std::string_view section, std::string_view key,
                    std::string default_value) {
    std::optional<std::string> value = storage.ReadString(section, key);
    return value ? std::move(*value) : std::move(default_value);
}

// Accepts exactly four whole numbers between commas, the last two being width and height, as in
// "10,20,300,200". Negative positions pass.
std::optional<std::array<int, 4>> parse_rect(const std::string& text) {
    std::array<int, 4> fields{};
    std::size_t start = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::size_t comma = text.find(',', start);
        // A comma must follow each field but the last, and none may follow that. "1,2,3" fails at
        // the third field and "1,2,3,4,5" at the fourth.
        if ((comma == std::string::npos) != (i + 1 == fields.size())) {
            return std::nullopt;
        }
        const auto value = parse_integer(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!value) {
            return std::nullopt;
        }
        fields[i] = *value;
        // After the last field comma is npos and start wraps to 0, but the loop ends before it is
        // used.
        start = comma + 1;
    }
    // A window is at least a pixel in each direction.
    if (fields[2] < 1 || fields[3] < 1) {
        return std::nullopt;
    }
    return fields;
}

// Must keep the order and separators that parse_rect expects, or a saved rectangle would not be
// read back.
std::string rect_text(const std::array<int, 4>& rect) {
    return std::to_string(rect[0]) + "," + std::to_string(rect[1]) + "," + std::to_string(rect[2]) +
           "," + std::to_string(rect[3]);
}

} // namespace

std::string ReadFilterName(const IniFileStorage& storage) {
    const std::string name = read_or(storage, kRenderSection, "Filter", "exact");
    // The comparison is exact, so "Smooth" or an unknown name reads as "exact".
    return name == "smooth" ? name : "exact";
}

void WriteFilterName(IniFileStorage& storage, std::string_view name) {
    // The default has to equal the one ReadFilterName uses: a name skipped as the default would
    // otherwise read back as a different one.
    write_if_changed(storage, kRenderSection, "Filter", name, "exact");
}

PreviewState ReadPreviewState(const IniFileStorage& storage) {
    PreviewState state;
    state.open = read_or(storage, kPreviewSection, "Open", "0") == "1";
    if (const auto rect = storage.ReadString(kPreviewSection, "Rect")) {
        // Text that parse_rect rejects leaves no rectangle, the same as a missing key.
        state.rect = parse_rect(*rect);
    }
    const std::string background =
        read_or(storage, kPreviewSection, "Background", state.background);
    // An unknown word keeps the struct's default, so the caller gets one of these four or that
    // default.
    if (background == "checkerboard" || background == "light" || background == "dark" ||
        background == "colour") {
        state.background = background;
    }
    state.colour = read_or(storage, kPreviewSection, "Colour", state.colour);
    return state;
}

void WritePreviewState(IniFileStorage& storage, const PreviewState& state) {
    // Taken from the same struct that ReadPreviewState starts from, so a value left out as the
    // default reads back as itself.
    const PreviewState defaults;
    // Gathers the writes below into one write of the file at the end of the function.
    IniFileStorage::DeferredWrites once(storage);
    write_if_changed(storage, kPreviewSection, "Open", state.open ? "1" : "0", "0");
    // Without a rectangle a stored one stays in the file. The empty default never equals the text
    // of a rectangle, so the first one is written.
    if (state.rect) {
        write_if_changed(storage, kPreviewSection, "Rect", rect_text(*state.rect), "");
    }
    write_if_changed(storage, kPreviewSection, "Background", state.background, defaults.background);
    write_if_changed(storage, kPreviewSection, "Colour", state.colour, defaults.colour);
}

ExportState ReadExportState(const IniFileStorage& storage) {
    ExportState state;
    const std::string kind = read_or(storage, kExportSection, "Kind", state.kind);
    if (kind == "ico" || kind == "icns" || kind == "preset") {
        state.kind = kind;
    }
    state.preset = read_or(storage, kExportSection, "Preset", state.preset);
    state.name = read_or(storage, kExportSection, "Name", state.name);
    state.background = read_or(storage, kExportSection, "Background", state.background);
    state.folder = read_or(storage, kExportSection, "Folder", state.folder);
    const std::string filter = read_or(storage, kExportSection, "Filter", state.filter);
    if (filter == "exact" || filter == "smooth") {
        state.filter = filter;
    }
    state.sizes = read_or(storage, kExportSection, "Sizes", state.sizes);
    if (const auto rect = storage.ReadString(kExportSection, "Rect")) {
        state.rect = parse_rect(*rect);
    }
    return state;
}

void WriteExportState(IniFileStorage& storage, const ExportState& state) {
    const ExportState defaults;
    IniFileStorage::DeferredWrites once(storage);
    write_if_changed(storage, kExportSection, "Kind", state.kind, defaults.kind);
    write_if_changed(storage, kExportSection, "Preset", state.preset, defaults.preset);
    write_if_changed(storage, kExportSection, "Name", state.name, defaults.name);
    write_if_changed(storage, kExportSection, "Background", state.background, defaults.background);
    write_if_changed(storage, kExportSection, "Folder", state.folder, defaults.folder);
    write_if_changed(storage, kExportSection, "Filter", state.filter, defaults.filter);
    write_if_changed(storage, kExportSection, "Sizes", state.sizes, defaults.sizes);
    if (state.rect) {
        write_if_changed(storage, kExportSection, "Rect", rect_text(*state.rect), "");
    }
}

std::vector<std::string> ReadRecentSources(const IniFileStorage& storage) {
    std::vector<std::string> sources;
    const auto count = parse_integer(read_or(storage, kRecentSection, "Count", "0"));
    const int listed = std::clamp(count.value_or(0), 0, static_cast<int>(kRecentSourceCount));
    for (int i = 1; i <= listed; ++i) {
        std::string path = read_or(storage, kRecentSection, "File" + std::to_string(i), "");
        // A hand-edited list may repeat a path or leave one empty; the menu shows each once.
        if (!path.empty() && std::find(sources.begin(), sources.end(), path) == sources.end()) {
            sources.push_back(std::move(path));
        }
    }
    return sources;
}

void WriteRecentSources(IniFileStorage& storage, const std::vector<std::string>& sources) {
    IniFileStorage::DeferredWrites once(storage);
    const std::size_t count = std::min(sources.size(), kRecentSourceCount);
    write_if_changed(storage, kRecentSection, "Count", std::to_string(count), "0");
    for (std::size_t i = 0; i < count; ++i) {
        write_if_changed(storage, kRecentSection, "File" + std::to_string(i + 1), sources[i], "");
    }
}

std::vector<std::string> WithRecentSource(std::vector<std::string> sources,
                                          const std::string& path) {
    std::erase(sources, path);
    sources.insert(sources.begin(), path);
    if (sources.size() > kRecentSourceCount) {
        sources.resize(kRecentSourceCount);
    }
    return sources;
}

} // namespace tarnwick
