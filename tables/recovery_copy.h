#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tables/mem_table.h"

namespace tarnwick {

// The window's recovery copy: what a session has edited (both tables and the two directory
// boxes), written after each edit to a file of its own in the settings folder, so that a crash
// loses nothing. The table files and Tarnwick.ini keep their own moments; this file is removed
// at a normal close and offered back at the next start after a crash.
//
// The file: "Tarnwick recovery 1\n", then five fields, each a 32-bit little-endian byte count
// and that many bytes: the writing process's id in decimal, the output directory box, the base
// source directory box, the resize table and the file-type table as table streams.
inline constexpr const char* kRecoveryFileName = "Tarnwick.recovery";

struct RecoveryCopy {
    std::int64_t pid = 0;
    std::string output_directory;              // Edit1
    std::string base_directory;                // Edit2
    std::vector<std::uint8_t> resize_table;    // table stream
    std::vector<std::uint8_t> file_type_table; // table stream
};

std::vector<std::uint8_t> EncodeRecoveryCopy(const RecoveryCopy& copy);
// Raises "The recovery copy is damaged" for bytes that are not a whole copy.
RecoveryCopy DecodeRecoveryCopy(std::span<const std::uint8_t> bytes);

// The table as the grid shows it, pending values included, as a table stream; unlike a save it
// commits nothing, so an edit in progress can still be cancelled. A row being inserted that is
// still empty is left out, as a save would drop it.
std::vector<std::uint8_t> TableSnapshotStream(const MemTable& table);

// The file at `path` as the program wrote it, or nothing when there is none. A path that is
// there but not a regular file of this user (a link, a FIFO, another user's file) counts as
// none: it was not made by us. Read errors and damaged bytes raise.
std::optional<RecoveryCopy> ReadRecoveryFile(const std::string& path);
// Replaces the file whole. Refuses (false, nothing written) when something other than a regular
// file of this user stands at `path`. Write errors raise.
bool WriteRecoveryFile(const std::string& path, const RecoveryCopy& copy);
// Removes the file when it is a regular file of this user.
void RemoveRecoveryFile(const std::string& path);

} // namespace tarnwick
