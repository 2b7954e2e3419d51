/*
 * Reads PDF content into operator objects with a byte-driven lexer and turns such a list back into
 * text. Words gather in token_; a word that is no operator waits in operands_ until an operator
 * arrives, whose object then takes its operands from there. Two results besides the list matter to
 * callers: HasError for damage and KeepOriginal for content whose rewritten form could read
 * differently. After the parse proper, content with inline images is written out and parsed once
 * more to see whether it survives the round trip.
 */
#include "Libraries/PDF/Content/PostScriptParser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Libraries/PDF/Objects/PdfTypes.h"

namespace {

// The counts are of entries on the operand stack, where array brackets are entries too. For "d"
// the 2 is therefore only a lower bound: "[] 0 d" arrives with three entries. FlushToken treats
// the counts as minimums, while OperandCountMatches wants the exact number.
constexpr TPSOperatorRecord kUnsortedOperators[] = {
    {psFillStroke, "B", 0},
    {psFillEvenOddStroke, "B*", 0},
    {psBeginImage, "BI", 0},
    {psBeginText, "BT", 0},
    {psBeginCompatibilitySection, "BX", 0},
    {psMarkedContentEnd, "EMC", 0},
    {psEndText, "ET", 0},
    {psEndCompatibilitySection, "EX", 0},
    {psFillObsolete, "F", 0},
    {psImageData, "ID", 0},
    {psInlineObject, "PS", 0},
    {psGraphicStateRestore, "Q", 0},
    {psStroke, "S", 0},
    {psLineFeed, "T*", 0},
    {psClip, "W", 0},
    {psClipEvenOdd, "W*", 0},
    {psCloseFillStroke, "b", 0},
    {psCloseFillEvenOddStroke, "b*", 0},
    {psFill, "f", 0},
    {psFillEvenOdd, "f*", 0},
    {psClosePath, "h", 0},
    {psNewPath, "n", 0},
    {psGraphicStateSave, "q", 0},
    {psCloseStroke, "s", 0},
    {psTextNextLine, "'", 1},
    {psMarkedContentBegin, "BMC", 1},
    {psColorSpaceStroking, "CS", 1},
    {psInvokeXObject, "Do", 1},
    {psGrayStroke, "G", 1},
    {psLineCap, "J", 1},
    {psMiterLimit, "M", 1},
    {psMarkedContentPoint, "MP", 1},
    {psTextLeading, "TL", 1},
    {psCharacterSpacing, "Tc", 1},
    {psText, "Tj", 1},
    {psTextRendering, "Tr", 1},
    {psTextRise, "Ts", 1},
    {psWordSpacing, "Tw", 1},
    {psHorizontalScaling, "Tz", 1},
    {psColorSpaceNonStroking, "cs", 1},
    {psGrayFill, "g", 1},
    {psGraphicState, "gs", 1},
    {psFlat, "i", 1},
    {psLineJoin, "j", 1},
    {psRenderingIntent, "ri", 1},
    {psSmoothShading, "sh", 1},
    {psLineWidth, "w", 1},
    {psMarkedContentPropsBegin, "BDC", 2},
    {psMarkedContentPointProps, "DP", 2},
    {psNextLineLeading, "TD", 2},
    {psNextLine, "Td", 2},
    {psFontNameSize, "Tf", 2},
    {psDash_, "d", 2},
    {psCharWidthType3, "d0", 2},
    {psLineTo, "l", 2},
    {psMoveTo, "m", 2},
    {psTextSpacing, "\"", 3},
    {psRgbColorStroke, "RG", 3},
    {psRgbColorFill, "rg", 3},
    {psCmykColorStroke, "K", 4},
    {psCmykColorFill, "k", 4},
    {psRectangle, "re", 4},
    {psCurveTo, "v", 4},
    {psCurveFrom, "y", 4},
    {psTextMatrix, "Tm", 6},
    {psCurveFromTo, "c", 6},
    {psTransformMatrix, "cm", 6},
    {psSetCacheDeviceType3, "d1", 6},
    {psColorStroking, "SC", -1},
    {psColorStrokingICC, "SCN", -1},
    {psTextExt, "TJ", -1},
    {psColorNonStroking, "sc", -1},
    {psColorNonStrokingICC, "scn", -1},
};
// The sorted copy has a fixed size of 73. A row added to the table above without changing that
// number stops the build here, instead of letting the copy write past the end of the array.
static_assert(std::size(kUnsortedOperators) == 73);

// The table sorted by operator text in byte order, for the binary search.
const std::array<TPSOperatorRecord, 73>& ContentOperatorTable() {
  // Sorted once, on the first lookup; the language makes this initialisation run once even when
  // threads race for it. Afterwards the table is only read, so the pointers FindRecord hands out
  // stay valid.
  static const std::array<TPSOperatorRecord, 73> table = [] {
    std::array<TPSOperatorRecord, 73> sorted{};
    std::copy(std::begin(kUnsortedOperators), std::end(kUnsortedOperators), sorted.begin());
    // string_view compares bytes as unsigned values, so a shorter word comes before its extensions
    // and upper case before lower: "B", "B*", "BDC", "BI", then later "b". The search in
    // FindRecord has to use the same order.
    std::sort(sorted.begin(), sorted.end(),
              [](const TPSOperatorRecord& a, const TPSOperatorRecord& b) { return a.sCmd < b.sCmd; });
    return sorted;
  }();
  return table;
}

// Exact, case-sensitive lookup: "q" and "Q" are different operators. The result points into the
// static table or is nullptr, also for an empty word.
const TPSOperatorRecord* FindRecord(std::string_view token) {
  if (token.empty()) return nullptr;
  const char first = token[0];
  // No operator in the table starts with a digit, "/" or "-", so names and most numbers leave
  // without a search. A new operator with such a first character would never be found.
  if ((first >= '0' && first <= '9') || first == '/' || first == '-') return nullptr;
  const auto& table = ContentOperatorTable();
  // lower_bound gives the first record not below the word, which need not be the word itself: "Tq"
  // lands on "Tr". Hence the comparison for equality afterwards.
  const auto found = std::lower_bound(
      table.begin(), table.end(), token,
      [](const TPSOperatorRecord& record, std::string_view text) { return record.sCmd < text; });
  return found != table.end() && found->sCmd == token ? &*found : nullptr;
}

// Every command of the table except those of "BI" and "ID" has a case here. FlushToken handles
// these two itself and uses the result for the others without a null test, so a new table row
// needs a new case as well.
std::unique_ptr<TPSObjectWrapper> CreateOperatorObject(TPostScriptCommand command, int32_t numArguments,
                                                       TPdfObjectManager* objectManager) {
  switch (command) {
    case psClosePath:
      return std::make_unique<TPSCloseSubPath>();
    case psCloseStroke:
      return std::make_unique<TPSStrokePathClose>();
    case psCloseFillStroke:
      return std::make_unique<TPSClosepathFillStroke>();
    case psCloseFillEvenOddStroke:
      return std::make_unique<TPSCloseFillEvenOddStroke>();
    case psClip:
      return std::make_unique<TPSSetClipPath>();
    case psClipEvenOdd:
      return std::make_unique<TPSSetClipPathEvenOdd>();
    case psFill:
      return std::make_unique<TPSFill>();
    case psFillObsolete:
      return std::make_unique<TPSFillObsolete>();
    case psFillEvenOdd:
      return std::make_unique<TPSFillEvenOdd>();
    case psFillStroke:
      return std::make_unique<TPSFillStroke>();
    case psFillEvenOddStroke:
      return std::make_unique<TPSEOFillStrokeEvenOdd>();
    case psStroke:
      return std::make_unique<TPSStrokePath>();
    case psNewPath:
      return std::make_unique<TPSEndPathNoFillAndStroke>();
    case psGraphicStateSave:
      return std::make_unique<TPSGraphicStateSave>();
    case psGraphicStateRestore:
      return std::make_unique<TPSGraphicStateRestore>();
    case psBeginText:
      return std::make_unique<TPSBeginText>();
    case psEndText:
      return std::make_unique<TPSEndText>();
    case psLineFeed:
      return std::make_unique<TPSTextNewLine>();
    case psBeginCompatibilitySection:
      return std::make_unique<TPSBeginCompatibilitySection>();
    case psEndCompatibilitySection:
      return std::make_unique<TPSEndCompatibilitySection>();
    case psMarkedContentEnd:
      return std::make_unique<TPSMarkedContentEnd>();
    case psLineWidth:
      return std::make_unique<TPSSetLineWidth>();
    case psMiterLimit:
      return std::make_unique<TPSMiterLimit>();
    case psFlat:
      return std::make_unique<TPSSetFlatness>();
    case psGrayFill:
      return std::make_unique<TPSGrayFill>();
    case psGrayStroke:
      return std::make_unique<TPSSetGrayStroking>();
    case psRgbColorFill:
      return std::make_unique<TPSSetRGBNonStroking>();
    case psRgbColorStroke:
      return std::make_unique<TPSSetRGBStroking>();
    case psCmykColorFill:
      return std::make_unique<TPSSetCMYKNonStroking>();
    case psCmykColorStroke:
      return std::make_unique<TPSSetCMYKStroking>();
    case psCharacterSpacing:
      return std::make_unique<TPSCharacterSpacing>();
    case psWordSpacing:
      return std::make_unique<TPSTextSetWordSpacing>();
    case psHorizontalScaling:
      return std::make_unique<TPSTextSetScaling>();
    case psTextLeading:
      return std::make_unique<TPSTextSetLeading>();
    case psTextRise:
      return std::make_unique<TPSTextSetRise>();
    case psNextLine:
      return std::make_unique<TPSTextMovePosition>();
    case psNextLineLeading:
      return std::make_unique<TPSNextLineLeading>();
    case psTextMatrix:
      return std::make_unique<TPSTextSetMatrix>();
    case psTransformMatrix:
      return std::make_unique<TPSConcatCTM>();
    case psRectangle:
      return std::make_unique<TPSAppendRectangleToPath>();
    case psCurveFromTo:
      return std::make_unique<TPSCurveToFinal>();
    case psCurveTo:
      return std::make_unique<TPSCurveToInitial>();
    case psCurveFrom:
      return std::make_unique<TPSCurveFrom>();
    case psCharWidthType3:
      return std::make_unique<TPSSetCharWidthType3>();
    case psSetCacheDeviceType3:
      return std::make_unique<TPSSetGlypWidthType3>();
    case psFontNameSize:
      return std::make_unique<TPSTextSetFont>();
    case psMoveTo:
      return std::make_unique<TPSMoveTo>();
    case psLineTo:
      return std::make_unique<TPSLineTo>();
    case psLineCap:
      return std::make_unique<TPSSetLineCapStyle>();
    case psLineJoin:
      return std::make_unique<TPSSetLineJoinStyle>();
    case psTextRendering:
      return std::make_unique<TPSTextSetRenderingMode>();
    // One class serves both the stroking and the non-stroking operator, so the command goes along
    // to tell them apart; the colour operators below do the same.
    case psColorSpaceStroking:
    case psColorSpaceNonStroking:
      return std::make_unique<TPSSetColorSpace>(command);
    case psGraphicState:
      return std::make_unique<TPSSetGraphicStateParam>();
    case psRenderingIntent:
      return std::make_unique<TPSSetColorRenderingIntent>();
    case psInlineObject:
      return std::make_unique<TPSInlineObject>();
    case psSmoothShading:
      return std::make_unique<TPSPaintFill>();
    case psInvokeXObject:
      return std::make_unique<TPSInvokeXObject>();
    case psMarkedContentBegin:
      return std::make_unique<TPSMarkedContentBegin>();
    case psMarkedContentPoint:
      return std::make_unique<TPSMarkedContentPoint>();
    case psDash_:
      return std::make_unique<TPSSetDash>();
    // These operators take a varying number of operands, so the object is also told how many words
    // were counted since the last operator.
    case psColorNonStroking:
    case psColorStroking:
      return std::make_unique<TPSSetCIEBasedColor>(command, numArguments);
    case psColorNonStrokingICC:
    case psColorStrokingICC:
      return std::make_unique<TPSSetICCBasedColor>(command, numArguments);
    case psText:
      return std::make_unique<TPSTextShowPosition>();
    case psTextNextLine:
      return std::make_unique<TPSTextNextLine>();
    case psTextSpacing:
      return std::make_unique<TPSTextNextLineShowSpacing>();
    case psTextExt:
      return std::make_unique<TPSTextExt>();
    case psMarkedContentPropsBegin:
      return std::make_unique<TPSMarkedContentPropBegin>(objectManager);
    case psMarkedContentPointProps:
      return std::make_unique<TPSMarkedContentPointProps>();
    default:
      return nullptr;
  }
}

// An operand word that begins with an operator word before a "/" ("ET/P0"): whether it splits there
// depends on the operands before it, so written back elsewhere it could read as an operator and a name.
// A plain operator word kept as an operand (before "]") reads back as the operator.
bool Ambiguous(std::string_view token) {
  if (FindRecord(token)) return true;
  // The search starts at index 1 because a leading "/" only begins a name. "ET/P0" has its slash
  // at 2 and "ET" is an operator, so it is ambiguous; "/F1/F2" is not, as "/F1" is no operator.
  const size_t slash = token.find('/', 1);
  return slash != std::string_view::npos && FindRecord(token.substr(0, slash));
}

bool IsContentWhite(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

TPostScriptCommand FindOperator(std::string_view token) {
  const TPSOperatorRecord* record = FindRecord(token);
  return record ? record->oCmd : psNone;
}

// One pass over the bytes; the state of the token being formed.
class TPostScriptParser::TLexer {
 public:
  TLexer(TPostScriptParser& parser, std::span<const uint8_t> data) : parser_(parser), data_(data) {}

  // The main loop hands each byte to StringByte or PlainByte. Those may move pos_ further by
  // themselves, over a comment, a dictionary or the data of an inline image, so the loop does not
  // see every byte.
  void Run() {
    const size_t size = data_.size();
    while (pos_ < size && !tooDeep_) {
      const uint8_t b = data_[pos_++];
      // Progress is reported when the position is a multiple of 256; a jump over such a position
      // skips that report. At byte 512 of 1024 the value is 50.
      if (pos_ % 256 == 0 && parser_.progress_) {
        parser_.progress_->RaiseProgressDetailEvent(
            int32_t(std::nearbyint(double(pos_) / double(size) * 100)));
        // An abort leaves without the final flush and without setting HasError. LoadFromBytes then
        // empties the list, so no half-read content remains.
        if (parser_.progress_->GetAborted()) return;
      }
      if (inString_)
        StringByte(b);
      else
        PlainByte(b);
      // PlainByte needs the byte dispatched before the current one to tell "<<" from two separate
      // "<".
      previous_ = b;
    }
    // The last word may end with the data instead of white space, as the "Q" in "q Q", and would
    // otherwise be lost.
    if (!tooDeep_) FlushToken();
    parser_.objectList_.SetHasError(parser_.objectList_.HasError() || operands_.Count() > 0 || tooDeep_);
  }

 private:
  // depth_ counts the unescaped brackets that are open; PlainByte starts it at 1. In "(a(b)\)c)"
  // the inner pair moves it to 2 and back to 1, the escaped ")" is only text, and the last ")"
  // brings it to 0 and ends the string. Escapes are kept as written, not decoded.
  void StringByte(uint8_t b) {
    switch (b) {
      case '(':
        if (!escape_) ++depth_;
        escape_ = false;
        token_ += char(b);
        return;
      case ')':
        if (escape_) {
          escape_ = false;
          token_ += char(b);
          return;
        }
        if (--depth_ > 0) {
          token_ += char(b);
          return;
        }
        inString_ = false;
        // token_ holds the text without its outer brackets, so they are put back. The operand is
        // added directly and not through FlushToken; otherwise its text could be looked up as an
        // operator.
        operands_.Add("(" + token_ + ")");
        token_.clear();
        return;
      case '\\':
        // Toggling instead of setting makes a pair of backslashes cancel out, so that a ")" after
        // the pair still closes the string.
        escape_ = !escape_;
        token_ += char(b);
        return;
      default:
        escape_ = false;
        token_ += char(b);
        return;
    }
  }

  void PlainByte(uint8_t b) {
    if (IsContentWhite(b)) {
      // White space inside a hex string is dropped and does not end it: "<48 65>" becomes the
      // single operand "<4865>".
      if (!hexOpen_) FlushToken();
      return;
    }
    switch (b) {
      case '%':
        // A comment ends the token before it, as white space does.
        if (!hexOpen_) FlushToken();
        Comment();
        return;
      case '(':
        depth_ = 1;
        if (!token_.empty()) FlushToken();
        inString_ = true;
        token_.clear();
        escape_ = false;
        return;
      case '/':
        // A "/" ends the word before it only if that word is an operator with its operands ready.
        // In "0.5 g/GS0 gs" one operand waits and "g" takes one, so "g" is executed and "/GS0"
        // begins a new word. Otherwise the slash joins the word before it.
        if (!hexOpen_ && OperandCountMatches()) FlushToken();
        // Keys and values of an image dictionary may stand without space between them, so here
        // each slash starts a new word: "/CS/RGB" gives "/CS" and "/RGB".
        if (inImageDictionary_) FlushToken();
        token_ += char(b);
        return;
      case '<':
        // The first "<" is taken as the start of a hex string; a second one right behind it shows
        // that it was a dictionary. The flush below puts the word before the bracket on the stack,
        // such as "/P" in "/P<</MCID 0>>".
        if (hexOpen_ && previous_ == '<') {
          Dictionary();
        } else {
          hexOpen_ = true;
        }
        FlushToken();
        return;
      case '>':
        if (hexOpen_) {
          operands_.Add("<" + token_ + ">");
          token_.clear();
          hexOpen_ = false;
        } else {
          token_ += char(b);
        }
        return;
      case '[':
        if (!token_.empty()) FlushToken();
        if (!Nest(arrayDepth_)) return;
        operands_.Add("[");
        token_.clear();
        return;
      case ']':
        // A "]" without its "[" does not take the depth below 0, which would let later arrays nest
        // deeper than the limit.
        if (arrayDepth_ > 0) --arrayDepth_;
        if (!token_.empty()) {
          // The word before "]" is kept as an operand without looking it up; an operator word there
          // ("q]") would read back as the operator once written apart from the bracket.
          if (Ambiguous(token_)) parser_.objectList_.SetKeepOriginal();
          operands_.Add(token_);
        }
        operands_.Add("]");
        token_.clear();
        escape_ = false;
        return;
      default:
        token_ += char(b);
        return;
    }
  }

  // Only a line feed ends the comment. It enters the list at once while waiting operands stay on
  // the stack, so a comment between operands comes out ahead of their operator.
  void Comment() {
    const size_t start = pos_;
    while (pos_ < data_.size() && data_[pos_] != '\n')
      ++pos_;
    if (pos_ >= data_.size()) return;  // a comment without its line end is dropped
    // end excludes the line feed, and pos_ moves past it. A "%" directly before the line feed has
    // no text and adds no object.
    const size_t end = pos_++;
    if (end > start)
      parser_.objectList_.Add(
          MakeCommentObject(TrimOperand({reinterpret_cast<const char*>(data_.data()) + start, end - start})));
  }

  // Copies a literal string from its "(" to its closing ")" (or the end of the data) as it stands:
  // brackets inside it are text, not dictionary ends.
  void LiteralStringInto(std::string& text) {
    // pos_ still stands on the "(", so the first character read raises open to 1. The matching ")"
    // brings it back to 0 and is copied too.
    int32_t open = 0;
    bool escaped = false;
    while (pos_ < data_.size()) {
      const char c = char(data_[pos_++]);
      text += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '(') {
        ++open;
      } else if (c == ')' && --open == 0) {
        return;
      }
    }
  }

  // Copies a dictionary as one operand by counting single angle brackets. count starts at 2 for
  // the "<<" already read; in "<</MCID 0>>" the first ">" is copied and makes it 1, the second
  // makes it 0 and ends the loop uncopied, which is why one ">" is appended below. A hex string
  // inside raises and lowers the count by one.
  void Dictionary() {
    int count = 2;
    std::string text;
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_];
      if (c == '(') {
        LiteralStringInto(text);
        continue;
      }
      // count includes the two opening brackets, so with a limit of 512 it may reach 513: 511
      // further brackets can be open at once, and a nested dictionary uses two of them.
      if (c == '<' && ++count > kMaxContentNesting + 1) {
        tooDeep_ = true;
        return;
      }
      if (c == '>') --count;
      if (count == 0) {
        ++pos_;
        break;
      }
      text += char(c);
      ++pos_;
    }
    operands_.Add("<<" + text + ">");
    token_.clear();
    hexOpen_ = false;
  }

  // One level deeper; false (and the parse stops) beyond the limit.
  bool Nest(int32_t& depth) {
    if (depth >= kMaxContentNesting) {
      tooDeep_ = true;
      return false;
    }
    ++depth;
    return true;
  }

  // Asks whether the word formed so far could run as an operator right now. An empty word or a
  // plain operand gives false, so the "/" in PlainByte is then simply appended.
  bool OperandCountMatches() const {
    const TPSOperatorRecord* record = FindRecord(token_);
    if (!record) return false;
    return record->nCmd >= 0 ? operands_.Count() == record->nCmd : operands_.Count() >= 1;
  }

  // Ends the current word. An operand is pushed; an operator becomes an object that takes its
  // operands from the stack. Does nothing for an empty word or once the nesting limit was hit, so
  // callers need not test for either.
  void FlushToken() {
    escape_ = false;
    if (token_.empty() || tooDeep_) return;
    const TPSOperatorRecord* record = FindRecord(token_);
    const TPostScriptCommand command = record ? record->oCmd : psNone;
    if (command == psNone) {
      if (Ambiguous(token_)) parser_.objectList_.SetKeepOriginal();
      operands_.Add(token_);
      token_.clear();
      // Counts only words that come through here; strings, hex strings, dictionaries and array
      // brackets are pushed without being counted.
      ++numArguments_;
      return;
    }
    // The record lies in the static table, so it outlives the word that found it.
    token_.clear();
    switch (command) {
      case psGraphicStateSave:
        if (!Nest(saveDepth_)) return;
        break;
      case psBeginText:
        if (!Nest(textDepth_)) return;
        break;
      case psGraphicStateRestore:
        // A surplus "Q" or "ET" leaves the depth at 0; a negative depth would let later content
        // nest beyond the limit.
        if (saveDepth_ > 0) --saveDepth_;
        break;
      case psEndText:
        if (textDepth_ > 0) --textDepth_;
        break;
      default:
        break;
    }
    // Between "BI" and "ID" stand only the keys and values of the image dictionary.
    if (inImageDictionary_ && command != psImageData) parser_.objectList_.SetHasError(true);
    // An operator with fewer operands than it takes is damage: written back it would not read the same.
    if (record->nCmd != 0 && operands_.Count() < std::max<int32_t>(record->nCmd, 1))
      parser_.objectList_.SetHasError(true);
    if (command == psBeginImage) {
      inImageDictionary_ = true;
      // Operands before "BI" are no part of the image; written back they would follow it and go
      // to the next operator: damage.
      if (operands_.Count() > 0) parser_.objectList_.SetHasError(true);
      // "BI" makes no object of its own. It only marks where the image's keys and values start on
      // the stack; "ID" collects them from there.
      imageStart_ = operands_.Count();
    } else if (command == psImageData) {
      // "ID" without its "BI" has no dictionary of its own: damage.
      if (!inImageDictionary_) parser_.objectList_.SetHasError(true);
      inImageDictionary_ = false;
      auto image = std::make_unique<TPSInLineImage>(parser_.objectManager_, parser_.fontManager_);
      TFasterStringList dictionary;
      // Operators between "BI" and "ID" may have taken operands, so the mark can lie above the
      // present count. Without a "BI" it is 0, and all waiting operands go to the image.
      const int32_t from = std::min(imageStart_, operands_.Count());
      for (int32_t i = from; i < operands_.Count(); ++i)
        dictionary.Add(operands_.Strings(i));
      while (operands_.Count() > from)
        operands_.Delete(operands_.Count() - 1);
      imageStart_ = 0;
      image->ReadFromStack(dictionary);
      // The image data is binary and must not be split into words. pos_ is already past the byte
      // that ended "ID"; LoadImage returns the position at which the lexer goes on.
      pos_ = image->LoadImage(data_, pos_);
      if (!image->EndFound() || image->Malformed()) parser_.objectList_.SetHasError(true);
      parser_.objectList_.Add(std::move(image));
    } else {
      std::unique_ptr<TPSObjectWrapper> object =
          CreateOperatorObject(command, numArguments_, parser_.objectManager_);
      // Operands "BT" discards decided how the words around them split into tokens; operands an
      // operator leaves go to a later one, and the rewritten content would put them after the
      // operators between. Either content is valid, but is kept as it stands.
      if (command == psBeginText && operands_.Count() > 0) parser_.objectList_.SetKeepOriginal();
      object->ReadFromStack(operands_);
      if (operands_.Count() > 0) parser_.objectList_.SetKeepOriginal();
      if (object->Malformed()) parser_.objectList_.SetHasError(true);
      parser_.objectList_.Add(std::move(object));
    }
    // Starts anew for the next operator, even when operands were left on the stack.
    numArguments_ = 0;
  }

  TPostScriptParser& parser_;
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  // The word being formed or, while inString_ is set, the string's text without its outer
  // brackets.
  std::string token_;
  TFasterStringList operands_;
  int32_t numArguments_ = 0;
  int32_t imageStart_ = 0;
  int depth_ = 0;
  int32_t arrayDepth_ = 0;
  int32_t saveDepth_ = 0;
  int32_t textDepth_ = 0;
  uint8_t previous_ = 0;
  bool tooDeep_ = false;
  bool inString_ = false;
  bool escape_ = false;
  bool hexOpen_ = false;
  bool inImageDictionary_ = false;
};

// progress_ starts with an object of its own and SetProgress refuses nullptr, so LoadFromBytes can
// use it without a test.
TPostScriptParser::TPostScriptParser(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager),
      fontManager_(std::move(fontManager)),
      progress_(std::make_shared<TPdfProgressObject>()) {}

TPostScriptParser::~TPostScriptParser() = default;

void TPostScriptParser::SetProgress(std::shared_ptr<IPdfProgress> progress) {
  if (!progress) throw EAssertionFailed("Parser.SetProgress: Value is nil");
  progress_ = std::move(progress);
}

void TPostScriptParser::LoadFromStream(TMemoryStream& stream) {
  LoadFromBytes(stream.View());
}

void TPostScriptParser::LoadFromBytes(std::span<const uint8_t> bytes) {
  Clear();
  // Runs on success and after an exception alike, so that the hub's status and progress are reset
  // either way. An aborted parse keeps nothing.
  auto finish = [this] {
    if (progress_->GetAborted()) Clear();
    progress_->RaiseStatusDetailEvent("");
    progress_->RaiseProgressDetailEvent(0);
  };
  progress_->RaiseStatusDetailEvent("Postscript wird gelesen....");
  try {
    TLexer(*this, bytes).Run();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  CheckInlineImagesReadBack();
}

// Writes the list as text, parses that text with a second parser and compares both lists object by
// object. The second parser has its own progress object, so the caller's hub hears nothing of this
// pass.
void TPostScriptParser::CheckInlineImagesReadBack() {
  if (!checkReadBack_ || objectList_.KeepOriginal()) return;
  const auto& items = objectList_.List();
  if (std::none_of(items.begin(), items.end(),
                   [](const auto& item) { return item->PostScriptType() == psImageData; }))
    return;
  const std::string text = SaveToString();
  TPostScriptParser again(objectManager_, fontManager_);
  // Without this the second parser would check its own result with a third one, and so on without
  // end.
  again.checkReadBack_ = false;
  try {
    again.LoadFromBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  } catch (const Exception&) {
    objectList_.SetKeepOriginal();
    return;
  }
  const auto& second = again.objectList_.List();
  // The lists must have equal length before the loop indexes both; the loop then stops at the
  // first object whose text differs.
  bool same = !again.objectList_.KeepOriginal() && second.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i)
    same = items[i]->AsString() == second[i]->AsString();
  if (!same) objectList_.SetKeepOriginal();
}

std::string TPostScriptParser::SaveToString() const {
  const char* lineEnd = DebugOutput ? "\r\n" : "\n";
  std::string out;
  for (const auto& item : objectList_.List()) {
    out += item->AsString();
    out += lineEnd;
  }
  return out;
}

void TPostScriptParser::SaveToStream(TStream& stream) const {
  const std::string text = SaveToString();
  stream.WriteBuffer(text.data(), int64_t(text.size()));
}

// For "/Helv 12 Tf 0 g" the result is the single name "Helv". Names come in content order, and a
// font selected twice is listed twice.
std::vector<std::string> ContentDefaultAppearanceFontNames(std::string_view defaultAppearance) {
  TPostScriptParser parser(nullptr, nullptr);
  std::vector<std::string> names;
  try {
    parser.LoadFromBytes(
        {reinterpret_cast<const uint8_t*>(defaultAppearance.data()), defaultAppearance.size()});
  } catch (const Exception&) {
    // What was read before the damage still names fonts.
  }
  for (const auto& item : parser.ObjectList().List())
    if (item->PostScriptType() == psFontNameSize) {
      // The cast relies on CreateOperatorObject making a TPSTextSetFont for the "Tf" command.
      std::string name = static_cast<TPSTextSetFont&>(*item).FontName();
      if (!name.empty() && name[0] == '/') name.erase(0, 1);
      names.push_back(std::move(name));
    }
  return names;
}

void RegisterContentParser() {
  SetDefaultAppearanceParser(&ContentDefaultAppearanceFontNames);
}
