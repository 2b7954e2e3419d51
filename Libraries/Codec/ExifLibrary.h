// libexif, bound on the first EXIF block read: linked, its tables cost every run about 240 KB of
// relocated mappings, while only JPEG pictures carry EXIF.
//
// A unit that calls these functions includes this header after the libexif headers: each name below then
// stands for the bound function, so that the code reads as plain libexif. Never include it from a header.
#pragma once

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <string>

#define KV_EXIF_FUNCTIONS(X)  \
  X(exif_content_get_entry)   \
  X(exif_data_get_byte_order) \
  X(exif_data_load_data)      \
  X(exif_data_new)            \
  X(exif_data_unref)          \
  X(exif_data_unset_option)   \
  X(exif_format_get_size)     \
  X(exif_get_long)            \
  X(exif_get_rational)        \
  X(exif_get_short)           \
  X(exif_get_slong)           \
  X(exif_get_srational)       \
  X(exif_get_sshort)

struct TExifApi {
#define KV_EXIF_MEMBER(name) decltype(&::name) fn_##name = nullptr;
  KV_EXIF_FUNCTIONS(KV_EXIF_MEMBER)
#undef KV_EXIF_MEMBER
  // Why the library cannot be used; empty once it is bound.
  std::string LoadError;
};

// The bound functions; raises Exception (naming the library and the loader's reason) when libexif cannot
// be loaded.
const TExifApi& ExifLibrary();

#define exif_content_get_entry (ExifLibrary().fn_exif_content_get_entry)
#define exif_data_get_byte_order (ExifLibrary().fn_exif_data_get_byte_order)
#define exif_data_load_data (ExifLibrary().fn_exif_data_load_data)
#define exif_data_new (ExifLibrary().fn_exif_data_new)
#define exif_data_unref (ExifLibrary().fn_exif_data_unref)
#define exif_data_unset_option (ExifLibrary().fn_exif_data_unset_option)
#define exif_format_get_size (ExifLibrary().fn_exif_format_get_size)
#define exif_get_long (ExifLibrary().fn_exif_get_long)
#define exif_get_rational (ExifLibrary().fn_exif_get_rational)
#define exif_get_short (ExifLibrary().fn_exif_get_short)
#define exif_get_slong (ExifLibrary().fn_exif_get_slong)
#define exif_get_srational (ExifLibrary().fn_exif_get_srational)
#define exif_get_sshort (ExifLibrary().fn_exif_get_sshort)
