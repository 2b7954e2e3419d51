// The content-stream parser and writer: the bytes of a content stream become a list of operator
// objects (PsObjects.h), one per operator in content order, and such a list is written back as content
// text, one operator per line.
//
// The parser forms tokens byte by byte and recognises operators through a fixed, sorted table; every
// other word is an operand. It does not interpret graphics. Strings keep their brackets and escapes as
// operand text, a dictionary stays one operand, array brackets are operands of their own. Comments are
// kept in the list as marked-content points with the tag kCommentTag and are written back as comments.
// Faulty content makes the list's HasError true: operands that no operator took, an operator without
// the operands it needs, an inline image whose end was not found. Content that is valid but would not
// read back the same once written (operands that "BT" discards, an operator word run into a name, an
// inline image whose end a rewrite would move) only sets KeepOriginal, which every error sets too.
// Nothing recurses on the input and nothing is allocated by a count read from it.
//
// Arrays, dictionaries, "q"/"Q" and "BT"/"ET" nest at most kMaxContentNesting deep: the parse stops at
// the first level beyond, with HasError set, so that no reader of the list meets deeper nesting and the
// content is never rewritten from the part read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Content/PsObjects.h"
#include "Libraries/PDF/Objects/PdfFactories.h"
#include "Libraries/PDF/Progress/PdfProgress.h"

class TPdfObjectManager;

inline constexpr int32_t kMaxContentNesting = 512;

// One row of the operator table: the command, its text, its operand count (-1: at least one).
struct TPSOperatorRecord {
  TPostScriptCommand oCmd;
  std::string_view sCmd;
  int8_t nCmd;
};

// The operator of a token; psNone for a word that is no operator.
TPostScriptCommand FindOperator(std::string_view token);

class TPostScriptParser : public TObject {
 public:
  // Both managers may be nullptr.
  TPostScriptParser(TPdfObjectManager* objectManager, TFontManagerPtr fontManager);
  ~TPostScriptParser() override;

  // A nullptr hub is an assertion failure.
  void SetProgress(std::shared_ptr<IPdfProgress> progress);
  const std::shared_ptr<IPdfProgress>& Progress() const { return progress_; }

  // Parses the whole stream (from its first byte, whatever its position) into ObjectList, replacing
  // what it held. Errors of operator objects leave here; the objects made before stay in the list.
  void LoadFromStream(TMemoryStream& stream);
  void LoadFromBytes(std::span<const uint8_t> bytes);
  // Writes every object's text followed by "\n" ("\r\n" with DebugOutput).
  void SaveToStream(TStream& stream) const;
  std::string SaveToString() const;
  void Clear() { objectList_.Clear(); }

  TPSObjectList& ObjectList() { return objectList_; }
  bool DebugOutput = false;

 private:
  class TLexer;
  // The end of an inline image is found by looking at the bytes after it, which a rewrite changes: a
  // parse with inline images is kept as it stands unless its written text reads back the same.
  void CheckInlineImagesReadBack();

  TPdfObjectManager* objectManager_;
  TFontManagerPtr fontManager_;
  std::shared_ptr<IPdfProgress> progress_;
  TPSObjectList objectList_;
  bool checkReadBack_ = true;
};

// The font resource names (without "/") selected by the "Tf" operators of a default-appearance
// string, for the object layer's hook (SetDefaultAppearanceParser).
std::vector<std::string> ContentDefaultAppearanceFontNames(std::string_view defaultAppearance);
// Makes this parser the object layer's reader of default-appearance strings; the document calls it at
// start-up.
void RegisterContentParser();
