/*
 * Tracks whether the writer's current forecast still fits a job's walk, and replaces it when it
 * does not. At each step the job passes the result of matches to due, and calls tell_list_from
 * when due returns true. A number_ of 0 means no forecast is held.
 */
#include "jobs/forecast.h"

#include "jobs/job_host.h"
#include "jobs/target_writer.h"
#include "raster/png_image.h"

namespace tarnwick {

Forecast::Forecast(TargetWriter& writer, SizeReader read_size)
    : writer_(writer), read_size_(std::move(read_size)) {}

bool Forecast::due(bool walk_as_told) const {
    if (number_ != 0 && walk_as_told && writer_.is_current_forecast(number_)) {
        return false;
    }
    return !(told_ && number_ == 0); // once told and not taken, the writer renders nothing ahead
}

void Forecast::tell(const std::function<std::vector<ForecastTarget>()>& list) {
    try {
        // Set before the attempt, so that a throw leaves told_ true with number_ 0, and due then
        // stays false for the rest of the job.
        told_ = true;
        number_ = writer_.forecast(list(), read_size_);
    } catch (...) {
        number_ = 0;
    }
}

bool ListAsTold::matches(JobHost& host, int index, const std::string& path) const {
    // `files` may be short of `count` when the forecast failed while it was told.
    return host.FileCount() == count && index >= first &&
           static_cast<std::size_t>(index - first) < files.size() &&
           files[static_cast<std::size_t>(index - first)] == path;
}

void tell_list_from(Forecast& forecast, ListAsTold& told, JobHost& host, int first) {
    forecast.tell([&] {
        told.first = first;
        told.count = host.FileCount();
        told.files.clear();
        std::vector<ForecastTarget> targets;
        for (int i = first; i < told.count; ++i) {
            told.files.push_back(host.FileAt(i));
            targets.push_back({0, 0, told.files.back()});
        }
        return targets;
    });
}

// A load error passes to the caller.
TargetSize read_target_size(const std::string& path) {
    TPngImage scratch;
    scratch.LoadFromFile(path);
    return {scratch.Width(), scratch.Height()};
}

} // namespace tarnwick
