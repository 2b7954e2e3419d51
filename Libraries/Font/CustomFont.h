// The base of the font program classes that read from and write to streams.
#pragma once

#include <string>

#include "Common/Stream.h"

enum TFontType : uint8_t { fontType_Unknown, fontType_TrueType, fontType_OpenType, fontType_Type1 };

class TCustomFont {
 public:
  virtual ~TCustomFont() = default;

  // Reads from the stream's position.
  void LoadFromStream(TStream& stream) { DoLoadFromStream(stream); }
  // Empties the stream, then writes the font.
  void SaveToStream(TStream& stream) {
    stream.SetSize(0);
    stream.SetPosition(0);
    DoSaveToStream(stream);
  }

  TFontType FontType() const { return fontType_; }
  std::string FileName;

 protected:
  virtual void DoLoadFromStream(TStream&) {}
  virtual void DoSaveToStream(TStream&) {}

  TFontType fontType_ = fontType_Unknown;
};
