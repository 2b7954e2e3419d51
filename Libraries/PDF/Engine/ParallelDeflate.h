// Flate compression of large pictures on several cores: the data are cut into blocks of 1 MiB, each
// compressed at the best level on a thread of its own with the 32 KiB before it as its dictionary, and
// the blocks joined into one zlib stream (each but the last ends on a byte boundary with an empty
// stored block). A block is packed as runs, and also with the full match search when it packs tightly
// as runs; the smaller result stays. The result does not depend on the number of threads, so output
// stays deterministic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The zlib stream (header, deflate data, Adler-32) of data at the best compression.
std::vector<uint8_t> DeflateInParallel(std::span<const uint8_t> data);

// Runs work on as many threads as there are pieces of it, at most 4 and at most one per processor, this
// one among them; work takes its pieces itself (from a shared counter) and returns when none is left.
void RunOnFewThreads(size_t pieces, const std::function<void()>& work);
