#include "jobs/forecast.h"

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
        told_ = true;
        number_ = writer_.forecast(list(), read_size_);
    } catch (...) {
        number_ = 0;
    }
}

TargetSize read_target_size(const std::string& path) {
    TPngImage scratch;
    scratch.LoadFromFile(path);
    return {scratch.Width(), scratch.Height()};
}

} // namespace tarnwick
