// libzip, bound on first use (office documents, packed OCR languages, the archive of named CMaps): linked,
// it brought libcrypto into every run, about 1.5 MB of mappings that a join of PDF files never uses.
#pragma once

#include <zip.h>

#include <string>

#include "Common/DynamicLibrary.h"
#include "Common/Exceptions.h"

struct TZipApi {
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_name_locate) name_locate = nullptr;
  decltype(&::zip_stat) stat = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_stat_init) stat_init = nullptr;
  decltype(&::zip_fopen) fopen = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  std::string LoadError;
};

// The library's entry points, bound once; raises Exception (naming the library and the loader's reason)
// when it cannot be used.
inline const TZipApi& ZipLibrary() {
  static const TZipApi api =
      BindLibraryOnFirstUse<TZipApi>("libzip.so.4", "ZIP", [](void* library, TZipApi& t) {
        return BindSymbol(library, "zip_open", t.open) && BindSymbol(library, "zip_discard", t.discard) &&
               BindSymbol(library, "zip_get_num_entries", t.get_num_entries) &&
               BindSymbol(library, "zip_get_name", t.get_name) &&
               BindSymbol(library, "zip_name_locate", t.name_locate) &&
               BindSymbol(library, "zip_stat", t.stat) &&
               BindSymbol(library, "zip_stat_index", t.stat_index) &&
               BindSymbol(library, "zip_stat_init", t.stat_init) &&
               BindSymbol(library, "zip_fopen", t.fopen) &&
               BindSymbol(library, "zip_fopen_index", t.fopen_index) &&
               BindSymbol(library, "zip_fread", t.fread) && BindSymbol(library, "zip_fclose", t.fclose);
      });
  if (!api.LoadError.empty()) throw Exception(api.LoadError);
  return api;
}
