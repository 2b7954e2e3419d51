#include "printer/GioLibrary.h"

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"

const TGioApi& GioLibrary() {
  static const TGioApi api = [] {
    TGioApi t;
    // GIO brings GObject and GLib; every function below is found through it.
    void* library = OpenLibraryOnFirstUse("libgio-2.0.so.0", "GIO", t.LoadError);
    if (!library) return t;
    bool bound = true;
#define KV_GIO_BIND(name) bound = bound && BindSymbol(library, #name, t.fn_##name);
    KV_GIO_FUNCTIONS(KV_GIO_BIND)
#undef KV_GIO_BIND
    if (!bound) t.LoadError = "the GIO library libgio-2.0.so.0 is incomplete";
    return t;
  }();
  if (!api.LoadError.empty()) throw Exception(api.LoadError);
  return api;
}
