// Simple fonts of subtype Type 1 (also those whose program is CFF or CFF-based OpenType): the
// dictionary, its descriptor, the embedded program and the one-byte encoding built from them.
#pragma once

#include "Libraries/PDF/Fonts/PdfDictBaseFont.h"
#include "Libraries/PDF/Fonts/Type1EmbeddedFont.h"

class TPdfDictFontType1 : public TPdfDictBaseFont {
 public:
  TPdfDictFontType1(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPdfDictFontType1() override;

  // The kind of the embedded program: ftUnknownFont until one is loaded (and for one that cannot be
  // read), then ftType1, ftType1C or ftOpenType. A Type 1 program becomes ftType1C when the encoding is
  // prepared (it is converted to CFF).
  TPdfFontType EmbeddedFontType() const { return embeddedFont_->EmbeddedFontType(); }
  // The CFF program (of a CFF-based OpenType program: its CFF table), once read.
  TCffFont& CffFont() const { return embeddedFont_->CffFont(); }
  const TType1FontProgram& Type1FontProgram() const { return embeddedFont_->Type1FontProgram(); }
  // Why the embedded program could not be read (the font then works from its dictionary alone).
  const std::string& ProgramError() const { return programError_; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override {
    return std::make_unique<TPdfDictFontType1>(PdfObjectManager(), PdfFontManager());
  }
  bool DoAddCharactersToEncoding(const std::vector<TUnicodeWithEntry>& unicodes) override;
  bool DoLoadFont(TPdfDictionary& fontDict) override;
  void DoLoadEncoding(TStringArray& encoding) override;
  bool DoPrepareEncoding() override;

 private:
  // Reads the program; false (with ProgramError set) when it cannot be read.
  bool LoadProgram(TPdfFontType kind, TPdfStream& stream);
  void ConvertType1Program();
  void LoadEmbeddedCharset();
  // Glyph names of the font's own encoding as charset entries, for a program that cannot be read.
  void LoadNamedCharset();
  // The glyph names and built-in codes of a Type 1 program that was not converted.
  void LoadType1Charset();

  std::unique_ptr<TType1EmbeddedFont> embeddedFont_;
  // The CFF form of a Type 1 program; FontFile points at it once converted.
  std::unique_ptr<TPdfStream> convertedFontFile_;
  std::string programError_;
};
