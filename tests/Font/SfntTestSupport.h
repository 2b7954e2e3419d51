// Helpers shared by the sfnt font tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/Font/TTFsfnt.h"

// A cut-down DejaVu Sans with a few glyphs, small enough to damage byte by byte.
inline std::filesystem::path DejaVuCutFixture() {
  return std::filesystem::path(KV_FIXTURE_DIR) / "fonts" / "dejavu-cut.ttf";
}

// The font written back to bytes.
inline std::vector<uint8_t> SaveSfnt(TTrueTypeSfntWrapper& font) {
  TMemoryStream out;
  font.SaveToStream(out);
  return out.TakeBytes();
}
