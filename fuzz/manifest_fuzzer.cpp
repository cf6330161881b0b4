// A backup manifest comes from a folder anyone could have edited, and restore writes where it
// says. Any byte string either reads as a manifest (the journal or the older whole-file form) or
// raises our Error; a manifest that reads names only paths inside its folder, and writing it out
// in either form and reading that back gives the same manifest, names that are not UTF-8
// included, so a restore never acts on anything but what the file says.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "jobs/backup.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    Manifest manifest;
    try {
        manifest = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const Error&) {
        return 0;
    }
    for (const ManifestEntry& entry : manifest.files) {
        if (!is_safe_relative_path(entry.path) || entry.mode > 07777) {
            std::fprintf(stderr, "a manifest entry reads with an unsafe path or mode\n");
            std::abort();
        }
    }
    for (const bool journal : {true, false}) {
        const auto write = [journal](const Manifest& m) {
            return journal ? manifest_to_journal(m) : manifest_to_json(m);
        };
        const std::string text = write(manifest);
        Manifest again;
        try {
            again = parse_manifest(text);
        } catch (const Error& e) {
            std::fprintf(stderr, "a manifest we wrote does not read: %s\n", e.what());
            std::abort();
        }
        bool same = again.files.size() == manifest.files.size();
        for (std::size_t i = 0; same && i < again.files.size(); ++i) {
            same = again.files[i].path == manifest.files[i].path;
        }
        if (!same || write(again) != text) {
            std::fprintf(stderr, "a manifest changed on its way through the writer\n");
            std::abort();
        }
    }
    return 0;
}
