// JPEG files placed on a page without decoding: the file's bytes, less the segments a PDF reader does
// not need, become a /DCTDecode image.
//
// Only what every PDF reader decodes is passed through: baseline, extended and progressive Huffman
// frames (SOF0, SOF1, SOF2) of 8-bit samples with 1, 3 or 4 components. Lossless, hierarchical,
// arithmetic-coded and 12-bit files, mirrored Exif orientations and files whose ICC profile does not
// fit their components are left to the decoding path, which reads what the codec can. So are files the
// JPEG library reads only with a warning (cut short, damaged inside their picture data): decoded, they
// are joined as the library decodes them and the damage is reported with the file's name.
//
// The entropy-coded data are stored as they are: deflating them would cost a full pass over every
// picture and make the data larger, not smaller.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Libraries/Codec/JpegSegments.h"
#include "Libraries/PDF/Document/PdfDocument.h"

class TStream;
class TPdfObjPageAttributes;

using TJpegMarkerSet = std::bitset<256>;

// Copies source to target without the segments whose marker is in markers (EOI is never left out) and
// without bytes between the segments before the first scan; returns the markers of the segments left
// out.
TJpegMarkerSet CopyJpegWithoutSegments(std::span<const uint8_t> source, TStream& target,
                                       TJpegMarkerSet markers);

// The ICC profile of the file's APP2 chunks; empty when there is none or a chunk is missing.
std::vector<uint8_t> ReadICCProfile(std::span<const uint8_t> file);

// [/ICCBased profile] for samples of 1, 3 or 4 components, the profile's stream added to manager; null
// when there is no profile, it cannot be read or is of no model a device space has, and when it is of
// another model than the components' (otherModel then set).
std::unique_ptr<TPdfArray> IccBasedColorSpace(TPdfObjectManager& manager, int components,
                                              std::span<const uint8_t> profile, bool& otherModel);

// Sets /ColorSpace (and /Decode) of the image: a device space by component count, or [/ICCBased ...]
// when the profile fits the components. inverted gives four components the decode array that undoes
// the inverted samples Adobe's writers store. False when the image must not be passed through (a
// component count other than 1, 3 or 4, or a profile of another colour model).
bool SetJpegColorSpace(TPdfStream& image, TPdfObjectManager& manager, int components, bool inverted,
                       std::span<const uint8_t> profile);

// What the check of a file's picture data found: whether the JPEG library reads them without losing any,
// the costly part of the pass-through's checks (every code of every scan is decoded), which the join makes
// ahead on its picture threads.
struct TJpegDataCheck {
  bool Done = false;   // the check was made
  bool Sound = false;  // nothing is lost, or the data were left unchecked (Unchecked)
  // Why the data were passed without a check: a progressive picture whose check would take more memory or
  // work than allowed (JpegDataLoss). Empty when they were checked.
  std::string Unchecked;
};

// Checks the picture data of the file; not sound for a file that cannot be read.
TJpegDataCheck CheckJpegFileData(const std::string& fileName);

// Places the JPEG file on a new last page of document; nullptr when the file does not qualify or cannot be
// read, and then nothing was added. check: the check of its picture data when it was made ahead, else made
// here and left in it (the caller names a file passed through unchecked).
TPdfObjPageAttributes* AppendJpegPage(TPdfDocument& document, const std::string& fileName,
                                      TJpegDataCheck& check);
