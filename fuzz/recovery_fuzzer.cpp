// Any byte string read as the window's recovery copy either decodes or raises our Error; a copy
// that decodes encodes back to the very same bytes, and its two tables load into the tables or
// raise Error, as a start that offers the copy does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/error.h"
#include "tables/default_tables.h"
#include "tables/recovery_copy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwick;
    RecoveryCopy copy;
    try {
        copy = DecodeRecoveryCopy({data, size});
    } catch (const Error&) {
        return 0;
    }
    const std::vector<std::uint8_t> again = EncodeRecoveryCopy(copy);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
        std::fprintf(stderr, "the copy did not encode back to its bytes (%zu -> %zu)\n", size,
                     again.size());
        std::abort();
    }
    const auto resize_table = MakeResizeTable();
    const auto file_type_table = MakeFileTypeTable();
    try {
        resize_table->LoadFromStream(copy.resize_table);
    } catch (const Error&) {
    }
    try {
        file_type_table->LoadFromStream(copy.file_type_table);
    } catch (const Error&) {
    }
    return 0;
}
