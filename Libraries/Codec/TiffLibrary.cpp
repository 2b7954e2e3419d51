/*
 * Fills one table of function pointers with libtiff's entry points, looked up by their exported
 * names when the table is first asked for, so that calls into the library go through the table's
 * members instead of link-time references.
 */
#include "Libraries/Codec/TiffLibrary.h"

#include "Common/DynamicLibrary.h"

// LoadError has to be empty before a pointer from the table is called.
const TTiffApi& TiffLibrary() {
  // A function-local static is initialised by the first call, and threads arriving meanwhile wait
  // for it; later calls get the same const table.
  static const TTiffApi api =
      BindLibraryOnFirstUse<TTiffApi>("libtiff.so.6", "TIFF", [](void* library, TTiffApi& t) {
        // The chain stops at the first name that fails: without TIFFIsTiled, IsCODECConfigured is
        // already set but IsTiled and the members bound after it stay null, so one non-null
        // pointer does not prove the table complete. A member added to TTiffApi needs its own line
        // here, or it stays null with no compile error. The string must name the function in the
        // member's decltype, as StripSize does with TIFFStripSize64, because a lookup by name
        // cannot check the signature.
        return BindSymbol(library, "TIFFClientOpenExt", t.ClientOpenExt) &&
               BindSymbol(library, "TIFFClose", t.Close) && BindSymbol(library, "TIFFGetField", t.GetField) &&
               BindSymbol(library, "TIFFGetFieldDefaulted", t.GetFieldDefaulted) &&
               BindSymbol(library, "TIFFSetField", t.SetField) &&
               BindSymbol(library, "TIFFOpenOptionsAlloc", t.OpenOptionsAlloc) &&
               BindSymbol(library, "TIFFOpenOptionsFree", t.OpenOptionsFree) &&
               BindSymbol(library, "TIFFOpenOptionsSetErrorHandlerExtR", t.OpenOptionsSetErrorHandlerExtR) &&
               BindSymbol(library, "TIFFOpenOptionsSetWarningHandlerExtR",
                          t.OpenOptionsSetWarningHandlerExtR) &&
               BindSymbol(library, "TIFFOpenOptionsSetMaxSingleMemAlloc",
                          t.OpenOptionsSetMaxSingleMemAlloc) &&
               BindSymbol(library, "TIFFIsCODECConfigured", t.IsCODECConfigured) &&
               BindSymbol(library, "TIFFIsTiled", t.IsTiled) &&
               BindSymbol(library, "TIFFNumberOfStrips", t.NumberOfStrips) &&
               BindSymbol(library, "TIFFReadEncodedStrip", t.ReadEncodedStrip) &&
               BindSymbol(library, "TIFFReadEncodedTile", t.ReadEncodedTile) &&
               BindSymbol(library, "TIFFReadRawStrip", t.ReadRawStrip) &&
               BindSymbol(library, "TIFFReadRawTile", t.ReadRawTile) &&
               BindSymbol(library, "TIFFNumberOfTiles", t.NumberOfTiles) &&
               BindSymbol(library, "TIFFStripSize64", t.StripSize) &&
               BindSymbol(library, "TIFFTileSize64", t.TileSize) &&
               BindSymbol(library, "TIFFReadRGBAImageOriented", t.ReadRGBAImageOriented) &&
               BindSymbol(library, "TIFFRGBAImageOK", t.RGBAImageOK) &&
               BindSymbol(library, "TIFFRGBAImageBegin", t.RGBAImageBegin) &&
               BindSymbol(library, "TIFFRGBAImageGet", t.RGBAImageGet) &&
               BindSymbol(library, "TIFFRGBAImageEnd", t.RGBAImageEnd) &&
               BindSymbol(library, "TIFFWriteDirectory", t.WriteDirectory) &&
               BindSymbol(library, "TIFFWriteEncodedStrip", t.WriteEncodedStrip);
      });
  return api;
}
