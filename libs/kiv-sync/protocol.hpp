#pragma once
// The limits of what an event may carry, shared by the device and the centre.

#include <cstddef>

namespace kiv::sync {

// A memory's kind and key, held by the unique index of live items by owner, kind and key in both
// databases; in bytes, well under the 2,704 bytes of an index row of PostgreSQL.
inline constexpr std::size_t kMaxMemoryKindBytes = 64;
inline constexpr std::size_t kMaxMemoryKeyBytes = 1024;

// A file's content hash, held by the centre's index of files by hash: exactly this many lower-case
// hexadecimal digits, those of the content's SHA-256.
inline constexpr std::size_t kContentHashDigits = 64;

}  // namespace kiv::sync
