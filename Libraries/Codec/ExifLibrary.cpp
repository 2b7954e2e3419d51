/*
 * Binds libexif once, on the first call; a failed binding is kept and raises on later calls too.
 */
#include "Libraries/Codec/ExifLibrary.h"

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"

const TExifApi& ExifLibrary() {
  static const TExifApi api =
      BindLibraryOnFirstUse<TExifApi>("libexif.so.12", "EXIF", [](void* library, TExifApi& t) {
        bool bound = true;
// After one missing symbol the remaining ones are not looked up.
#define KV_EXIF_BIND(name) bound = bound && BindSymbol(library, #name, t.fn_##name);
        KV_EXIF_FUNCTIONS(KV_EXIF_BIND)
#undef KV_EXIF_BIND
        return bound;
      });
  if (!api.LoadError.empty()) throw Exception(api.LoadError);
  return api;
}
