#pragma once

// A job's forecast: before and during its walk a job tells the writer which targets it is about
// to write, in walk order, so that a writer with a render service renders them ahead. Nothing the
// job does or shows depends on it: every step still reads its row or file after its pumps and
// writes that target only then. A forecast is told again, from where the walk stands, when the
// walk finds its table or list other than the forecast expected, or when another forecast (a
// nested batch's) replaced it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "raster/render_forecast.h"

namespace tarnwick {

class JobHost;
class TargetWriter;

class Forecast {
public:
    // `read_size` learns the size of the file targets the forecasts hold.
    explicit Forecast(TargetWriter& writer, SizeReader read_size = {});

    // Whether a forecast is to be told now: none was told yet, or the last one is no longer the
    // writer's or no longer matches the walk (`walk_as_told` false). Once the writer renders
    // nothing ahead, it never is again.
    bool due(bool walk_as_told) const;

    // Tells the writer the targets `list` gives. `list` also notes what the forecast expects of
    // the walk. A forecast that cannot be made (no memory for it) is not made: it never fails
    // the job.
    void tell(const std::function<std::vector<ForecastTarget>()>& list);

private:
    TargetWriter& writer_;
    SizeReader read_size_;
    bool told_ = false;
    std::uint64_t number_ = 0;
};

// Where the forecast of a walk over the host's file list expects the walk: at a file of the list
// it was told from. A nested scan that replaced the list makes it tell again.
struct ListAsTold {
    int first = 0;
    int count = 0;
    std::vector<std::string> files;

    bool matches(JobHost& host, int index, const std::string& path) const;
};

// Tells `forecast` the host's files from `first` to the end of the list, noting them in `told`.
void tell_list_from(Forecast& forecast, ListAsTold& told, JobHost& host, int first);

// The pixel size of the PNG file at `path`, learnt by loading it whole: the one way a job learns
// a listed file's size, on its own step or ahead on a worker.
TargetSize read_target_size(const std::string& path);

} // namespace tarnwick
