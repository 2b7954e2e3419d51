// Helpers of the image format tests: fixtures made with ImageMagick and friends, and the pixels
// those tools decode, to compare ours with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Libraries/Codec/Bitmap32.h"
#include "Libraries/Codec/IndexedPicture.h"
#include "support/TestSupport.h"

// Skips the test when a tool is missing.
#define KV_REQUIRE_TOOL(name)                               \
  do {                                                      \
    if (!ProgramAvailable(name)) KV_SKIP_MISSING() << name; \
  } while (0)

// Runs a tool; fails the test when it does not exit with 0.
void RunTool(const std::vector<std::string>& argv, std::string* out = nullptr);

// The pixels ImageMagick decodes from a file (its first picture), as a bitmap.
TBitmap32 ReferencePixels(const std::filesystem::path& file);

// Decodes a file with our format class for it (looked up by content, then by extension).
TBitmap32 DecodeWithRegistry(const std::filesystem::path& file);

// Expects both bitmaps to have the same size and pixels; pixels transparent in both compare equal
// whatever their colour. tolerance is the largest difference allowed per channel.
void ExpectSamePixels(const TBitmap32& actual, const TBitmap32& expected, int tolerance = 0);

// Expects a picture of palette entries to show what the bitmap shows: each pixel's entry its colour, or
// no alpha where the bitmap's pixel has none (its colour then does not count).
void ExpectIndexedLikeBitmap(const TIndexedPicture& picture, const TBitmap32& bitmap);

// A bitmap of the given size filled with a deterministic colourful pattern.
TBitmap32 PatternBitmap(int width, int height, bool withAlpha = false);

std::string BytesOf(const std::vector<uint8_t>& bytes);

// The bytes the calling thread reads from files and pipes (read, pread and their kin, as the kernel
// counts them for the thread) while work runs on it; nullopt where the kernel keeps no such count.
std::optional<int64_t> BytesReadBy(const std::function<void()>& work);

// Runs work in a child process and returns by how many KiB its peak resident memory rose above that of
// a child that does nothing (both from wait4's resource usage). The child's exceptions are swallowed;
// a child that dies fails the test.
long ChildPeakGrowthKb(const std::function<void()>& work);
