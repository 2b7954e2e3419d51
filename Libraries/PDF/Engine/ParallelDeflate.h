// Flate compression of large pictures on several cores: the data are cut into blocks of 1 MiB, each
// compressed at the best level on a thread of its own with the 32 KiB before it as its dictionary, and
// the blocks joined into one zlib stream (each but the last ends on a byte boundary with an empty
// stored block). The result does not depend on the number of threads, so output stays deterministic,
// and is within a few bytes per block of what one pass would give.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// The zlib stream (header, deflate data, Adler-32) of data at the best compression.
std::vector<uint8_t> DeflateInParallel(std::span<const uint8_t> data);
