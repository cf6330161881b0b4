// Any byte string handed to either table's stream reader either loads or raises our Error, and
// whatever it leaves in the table is a fixed point of the writer: saving, loading that and saving
// again gives the same bytes. A table file that changed on every start and close would slowly
// lose the user's rows.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/error.h"
#include "platform/files.h"
#include "tables/default_tables.h"
#include "tables/mem_table.h"

namespace {

void check_round_trip(tarnwick::MemTable& table, const std::uint8_t* data, std::size_t size,
                      const char* name) {
    using namespace tarnwick;
    try {
        table.LoadFromStream({data, size});
    } catch (const Error&) {
        // The table is left empty; that state must still round-trip.
    }
    MemorySink first;
    table.SaveToStream(first);
    table.LoadFromStream(first.bytes());
    MemorySink second;
    table.SaveToStream(second);
    if (first.bytes() != second.bytes()) {
        std::fprintf(stderr, "%s: the stream changed on its way through the table (%zu -> %zu)\n",
                     name, first.bytes().size(), second.bytes().size());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto resize_table = tarnwick::MakeResizeTable();
    check_round_trip(*resize_table, data, size, "ResizeTable");
    const auto file_type_table = tarnwick::MakeFileTypeTable();
    check_round_trip(*file_type_table, data, size, "FileTypeTable");
    return 0;
}
