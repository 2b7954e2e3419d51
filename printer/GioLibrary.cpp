#include "printer/GioLibrary.h"

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"

const TGioApi& GioLibrary() {
  // GIO brings GObject and GLib; every function below is found through it.
  static const TGioApi api =
      BindLibraryOnFirstUse<TGioApi>("libgio-2.0.so.0", "GIO", [](void* library, TGioApi& t) {
        bool bound = true;
#define KV_GIO_BIND(name) bound = bound && BindSymbol(library, #name, t.fn_##name);
        KV_GIO_FUNCTIONS(KV_GIO_BIND)
#undef KV_GIO_BIND
        return bound;
      });
  if (!api.LoadError.empty()) throw Exception(api.LoadError);
  return api;
}
