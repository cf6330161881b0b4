#include "jobs/preset_run.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace tarnwick {

namespace fs = std::filesystem;

std::size_t RunPresetPlan(const PresetPlan& plan, TargetWriter& writer,
                          const std::function<void(const std::string&)>& status) {
    return RunPresetPlan(plan, writer, {}, status);
}

std::size_t RunPresetPlan(const PresetPlan& plan, TargetWriter& writer,
                          const std::map<std::string, TargetWriter*>& layers,
                          const std::function<void(const std::string&)>& status) {
    // Whatever calls the run has planned it; the disk may have changed since.
    CheckPresetPlanOnDisk(plan, writer.source_file);
    for (const auto& [layer, layer_writer] : layers) {
        CheckPresetPlanOnDisk(plan, layer_writer->source_file);
    }
    const auto writer_of = [&](std::size_t picture) -> TargetWriter& {
        if (picture < plan.picture_layers.size()) {
            if (const auto it = layers.find(plan.picture_layers[picture]); it != layers.end()) {
                return *it->second;
            }
        }
        return writer;
    };
    std::size_t written = 0;
    const auto step = [&](const std::string& path, const std::function<void()>& write) {
        status("Writing " + path);
        try {
            // Each folder is made in turn, so that one that cannot be made is named with its own
            // reason: left to the file's create, a folder refused for want of permission would
            // read as "No such file or directory".
            fs::path folder;
            for (const fs::path& part : fs::path(path).parent_path()) {
                folder /= part;
                if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
                    throw cannot_create_error(folder.string(), errno);
                }
            }
            write();
        } catch (const std::exception& e) {
            throw Error("Stopped at " + escape_controls(path) + " (" + std::to_string(written) +
                        " of " + std::to_string(plan.file_count()) +
                        " files written and left whole): " + e.what());
        }
        ++written;
    };
    // One level only, as the table command makes its output folder: a mistyped parent stays an
    // error rather than a new tree.
    static_cast<void>(::mkdir(plan.out_dir.c_str(), 0777));
    std::vector<TargetWriter*> writers = {&writer};
    for (const auto& [layer, layer_writer] : layers) {
        writers.push_back(layer_writer);
    }
    for (TargetWriter* each : writers) {
        std::vector<Target> own;
        for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
            if (&writer_of(i) == each) {
                own.push_back(plan.pictures[i]);
            }
        }
        each->options.mode = plan.mode;
        each->begin_run([&] {
            std::vector<TargetSize> sizes;
            for (const Target& target : own) {
                const std::vector<TargetSize> rendered = RenderedSizes(target);
                sizes.insert(sizes.end(), rendered.begin(), rendered.end());
            }
            return sizes;
        });
        each->render_ahead(own);
    }
    for (std::size_t i = 0; i < plan.pictures.size(); ++i) {
        step(plan.pictures[i].path, [&] { writer_of(i).write(plan.pictures[i]); });
    }
    for (const auto& file : plan.texts) {
        const std::string& text = file.second;
        step(file.first, [&] {
            write_file_atomic(
                file.first,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                Durability::Fast);
        });
    }
    status("Wrote " + std::to_string(written) + (written == 1 ? " file" : " files") + " into " +
           plan.out_dir);
    return written;
}

} // namespace tarnwick
