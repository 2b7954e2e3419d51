// The picture data of a progressive Huffman-coded JPEG file read as the JPEG library reads them, code by
// code, without their coefficients. The library holds every coefficient of such a picture (two bytes each)
// until its last scan has been read; here only whether a coefficient is not zero is kept, one bit for each
// coefficient of a component that a scan of its AC coefficients reaches, which is all a later scan needs
// to be read in step. So a picture of 9000 x 5500 pixels is read in some twenty megabytes, not three
// hundred.
//
// What is met is what the library meets: the same bits are read at the same places, bytes are taken into
// the bit buffer as the library takes them (so the bytes it steps over before a marker are counted alike),
// and the data end as the library's memory source ends them (an end marker for every read past the end).
// Reading stops at the first message that means loss.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

// The most work reading the scans of a picture may take, counted in blocks: so many passes over the
// picture's blocks (an encoder's progression makes ten or so; a file that refines the same coefficients
// over and over makes as many as it has scans, from a few bytes each), a picture of fewer blocks than the
// floor counted as that many, so that a tiny picture may have the scans any picture has. The same for the
// JPEG library's decode (JPegEx.h) and this reading.
inline constexpr uint64_t kJpegScanPassLimit = 100;
inline constexpr uint64_t kJpegScanWorkFloorBlocks = 4096;
inline uint64_t JpegScanWorkLimit(uint64_t pictureBlocks, uint64_t passLimit = kJpegScanPassLimit) {
  return passLimit * std::max(pictureBlocks, kJpegScanWorkFloorBlocks);
}

// What reading the scans of a progressive file met.
struct TJpegScansReading {
  enum TOutcome {
    jsoWhole,    // every scan was read without loss
    jsoLoss,     // Code is the library's warning of the first loss
    jsoRefused,  // Code is the library's error: it stops reading there
    jsoTooMuch,  // the memory or work the reading would take is beyond what was allowed
  };
  TOutcome Outcome = jsoWhole;
  int Code = 0;  // the library's message code (JWRN_... or JERR_...)
  int Parameters[2] = {};
  // The data ended before their end marker (the library's memory source reports it), and when it did:
  // before the first loss, or at all for a reading without loss.
  bool DataEnded = false;
  // Every coefficient of every component was refined to its last bit.
  bool AllRefined = false;
  // jsoTooMuch: whether memory (else work) was the bound, and the bytes the bits would have taken.
  bool MemoryBound = false;
  uint64_t MemoryNeeded = 0;
};

// Reads the scans of a file the JPEG library has read the header of as progressive and Huffman-coded.
// gaps: where bytes between segments may stand (the end of each segment other than a scan header and the
// start of the segment after it, in file order): bytes the library steps over there lose nothing. The bits
// it keeps take at most memoryLimit bytes, and it visits at most passLimit times as many blocks as the
// picture has (with at least a floor), else it stops with jsoTooMuch. Before the bits of a component are
// allocated, their bytes are announced to the allocation hook of the thread (ReserveRasterWork).
TJpegScansReading ReadProgressiveScans(std::span<const uint8_t> file,
                                       const std::vector<std::pair<size_t, size_t>>& gaps,
                                       uint64_t memoryLimit, uint64_t passLimit);
