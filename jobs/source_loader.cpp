/*
 * Opens a source file for a host: a bitmap is copied and leaves vector null, while a drawing is
 * kept and also drawn once.
 */
#include "jobs/source_loader.h"

#include "raster/source.h"

namespace tarnwick {

LoadedSource LoadSourceFile(const std::string& path) {
    Source source = OpenSource(path);
    LoadedSource loaded;
    if (!source.is_vector()) {
        loaded.picture = *source.bitmap();
        return loaded;
    }
    loaded.vector = source.vector();
    const TargetSize shown{kVectorPictureSide, kVectorPictureSide};
    loaded.picture = DrawForExact(*loaded.vector, {&shown, 1});
    return loaded;
}

} // namespace tarnwick
