// libtiff, bound on first use: the library and what it brings (WebP, Zstandard, LZMA, JBIG, LERC; about a
// megabyte of mappings) are loaded by the first TIFF picture or CCITT fax stream, not by every run.
#pragma once

#include <tiffio.h>

#include <string>

struct TTiffApi {
  decltype(&::TIFFClientOpenExt) ClientOpenExt = nullptr;
  decltype(&::TIFFClose) Close = nullptr;
  decltype(&::TIFFGetField) GetField = nullptr;
  decltype(&::TIFFGetFieldDefaulted) GetFieldDefaulted = nullptr;
  decltype(&::TIFFSetField) SetField = nullptr;
  decltype(&::TIFFOpenOptionsAlloc) OpenOptionsAlloc = nullptr;
  decltype(&::TIFFOpenOptionsFree) OpenOptionsFree = nullptr;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR = nullptr;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR = nullptr;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) OpenOptionsSetMaxSingleMemAlloc = nullptr;
  decltype(&::TIFFIsCODECConfigured) IsCODECConfigured = nullptr;
  decltype(&::TIFFIsTiled) IsTiled = nullptr;
  decltype(&::TIFFNumberOfStrips) NumberOfStrips = nullptr;
  decltype(&::TIFFReadEncodedStrip) ReadEncodedStrip = nullptr;
  decltype(&::TIFFReadEncodedTile) ReadEncodedTile = nullptr;
  decltype(&::TIFFReadRawStrip) ReadRawStrip = nullptr;
  decltype(&::TIFFReadRawTile) ReadRawTile = nullptr;
  decltype(&::TIFFNumberOfTiles) NumberOfTiles = nullptr;
  decltype(&::TIFFStripSize64) StripSize = nullptr;
  decltype(&::TIFFTileSize64) TileSize = nullptr;
  decltype(&::TIFFReadRGBAImageOriented) ReadRGBAImageOriented = nullptr;
  decltype(&::TIFFRGBAImageOK) RGBAImageOK = nullptr;
  decltype(&::TIFFRGBAImageBegin) RGBAImageBegin = nullptr;
  decltype(&::TIFFRGBAImageGet) RGBAImageGet = nullptr;
  decltype(&::TIFFRGBAImageEnd) RGBAImageEnd = nullptr;
  decltype(&::TIFFWriteDirectory) WriteDirectory = nullptr;
  decltype(&::TIFFWriteEncodedStrip) WriteEncodedStrip = nullptr;
  // Why the library cannot be used; empty once it is bound.
  std::string LoadError;
};

// The library's entry points, bound once.
const TTiffApi& TiffLibrary();
