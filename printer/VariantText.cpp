/*
 * Chooses a D-Bus type by the text's content and reads both types back. A text with a NUL can be
 * sent as bytes, but VariantText refuses it on return.
 */
#include "printer/VariantText.h"

#include <gio/gio.h>

#include <cstring>

#include "Common/TextEncoding.h"
#include "printer/GioLibrary.h"

GVariant* BytesVariant(const std::string& text) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
}

GVariant* TextVariant(const std::string& text) {
  // A variant string stops at the first NUL, so "a\0b" would shrink to "a"; it goes as three bytes
  // instead.
  if (IsValidUtf8(text) && text.find('\0') == std::string::npos) return g_variant_new_string(text.c_str());
  return BytesVariant(text);
}

std::optional<std::string> VariantText(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return std::string(g_variant_get_string(value, nullptr));
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return std::nullopt;
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
  std::string text(bytes ? bytes : "", bytes ? size : 0);
  // No file name and no text holds a NUL: such an array is not a text.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  return text;
}
