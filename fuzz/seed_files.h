#pragma once

// What the two seed writers (make_seeds.cpp, source_seeds.cpp) share: writing one seed file, whole
// or not at all, since a corpus with a cut seed would fuzz something other than we think.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace seed_files {

using Bytes = std::vector<std::uint8_t>;

inline void save(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

inline void save_text(const std::filesystem::path& path, const std::string& text) {
    save(path, Bytes(text.begin(), text.end()));
}

// The source readers' seeds (source_seeds.cpp), in the folders of their harnesses below `root`.
void make_source_seeds(const std::filesystem::path& root);

} // namespace seed_files
