// The CCITTFaxDecode filter of image XObjects, on libtiff's Group 3 and Group 4 decoders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The decode parameters of the filter, with the defaults a missing key takes.
struct TCcittFaxParams {
  int32_t K = 0;  // < 0 Group 4, 0 Group 3 one-dimensional, > 0 Group 3 mixed
  int32_t Columns = 1728;
  int32_t Rows = 0;  // 0: as many as the image is high
  bool EncodedByteAlign = false;
  bool EndOfLine = false;
  bool EndOfBlock = true;
  bool BlackIs1 = false;
};

// Decodes rows of 1-bit pixels, each row padded to a byte; 0 is black unless params.BlackIs1. Rows
// the data do not reach are white. Answers false with the cause in error for parameters out of range,
// Group 3 data without line ends (which the decoder cannot find the rows of) and data libtiff cannot
// decode.
bool DecodeCcittFax(std::span<const uint8_t> data, const TCcittFaxParams& params, int32_t rows,
                    std::vector<uint8_t>& out, std::string& error);
