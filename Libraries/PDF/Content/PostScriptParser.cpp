#include "Libraries/PDF/Content/PostScriptParser.h"

#include <algorithm>
#include <string_view>

#include "Common/Numbers.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfUtils.h"

namespace {

struct TOperatorInfo {
  std::string_view Name;
  TPostScriptCommand Type;
  int8_t Operands;  // -1: any number
};

constexpr TOperatorInfo kOperators[] = {
    {"w", psLineWidth, 1},
    {"J", psLineCap, 1},
    {"j", psLineJoin, 1},
    {"M", psMiterLimit, 1},
    {"d", psDash, 2},
    {"ri", psRenderingIntent, 1},
    {"i", psFlatness, 1},
    {"gs", psGraphicState, 1},
    {"q", psSaveState, 0},
    {"Q", psRestoreState, 0},
    {"cm", psConcatMatrix, 6},
    {"m", psMoveTo, 2},
    {"l", psLineTo, 2},
    {"c", psCurveTo, 6},
    {"v", psCurveToV, 4},
    {"y", psCurveToY, 4},
    {"h", psClosePath, 0},
    {"re", psRectangle, 4},
    {"S", psStroke, 0},
    {"s", psCloseStroke, 0},
    {"f", psFill, 0},
    {"F", psFillObsolete, 0},
    {"f*", psFillEvenOdd, 0},
    {"B", psFillStroke, 0},
    {"B*", psFillStrokeEvenOdd, 0},
    {"b", psCloseFillStroke, 0},
    {"b*", psCloseFillStrokeEvenOdd, 0},
    {"n", psEndPath, 0},
    {"W", psClip, 0},
    {"W*", psClipEvenOdd, 0},
    {"BT", psBeginText, 0},
    {"ET", psEndText, 0},
    {"Tc", psCharSpacing, 1},
    {"Tw", psWordSpacing, 1},
    {"Tz", psHorizontalScaling, 1},
    {"TL", psLeading, 1},
    {"Tf", psFontName, 2},
    {"Tr", psTextRenderMode, 1},
    {"Ts", psTextRise, 1},
    {"Td", psTextMove, 2},
    {"TD", psTextMoveLeading, 2},
    {"Tm", psTextMatrix, 6},
    {"T*", psNextLine, 0},
    {"Tj", psShowText, 1},
    {"TJ", psShowTextArray, 1},
    {"'", psNextLineShowText, 1},
    {"\"", psNextLineSpacingShowText, 3},
    {"d0", psGlyphWidth, 2},
    {"d1", psGlyphWidthBBox, 6},
    {"CS", psColorSpaceStroking, 1},
    {"cs", psColorSpaceNonStroking, 1},
    {"SC", psColorStroking, -1},
    {"SCN", psColorStrokingN, -1},
    {"sc", psColorNonStroking, -1},
    {"scn", psColorNonStrokingN, -1},
    {"G", psGrayStroking, 1},
    {"g", psGrayNonStroking, 1},
    {"RG", psRGBStroking, 3},
    {"rg", psRGBNonStroking, 3},
    {"K", psCMYKStroking, 4},
    {"k", psCMYKNonStroking, 4},
    {"sh", psShading, 1},
    {"Do", psInvokeXObject, 1},
    {"MP", psMarkedContentPoint, 1},
    {"DP", psMarkedContentPointProps, 2},
    {"BMC", psBeginMarkedContent, 1},
    {"BDC", psBeginMarkedContentProps, 2},
    {"EMC", psEndMarkedContent, 0},
    {"BX", psBeginCompatibility, 0},
    {"EX", psEndCompatibility, 0},
};

const TOperatorInfo* FindOperator(std::string_view keyword) {
  for (const TOperatorInfo& info : kOperators)
    if (info.Name == keyword) return &info;
  return nullptr;
}

bool IsWhite(uint8_t c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool IsDelimiter(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
bool IsRegular(uint8_t c) {
  return !IsWhite(c) && !IsDelimiter(c);
}

// One pass over the bytes of a content stream. Containers are built on an explicit stack.
class TContentLexer {
 public:
  TContentLexer(std::span<const uint8_t> data, TPSObjectList& list) : data_(data), list_(list) {}

  void Run() {
    while (pos_ < data_.size() && !stopped_) {
      const uint8_t c = data_[pos_];
      if (IsWhite(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r')
          ++pos_;
      } else if (c == '/') {
        ReadName();
      } else if (c == '(') {
        ReadLiteralString();
      } else if (c == '<') {
        if (pos_ + 1 < data_.size() && data_[pos_ + 1] == '<') {
          pos_ += 2;
          Open(std::make_unique<TPdfDictionary>());
        } else {
          ReadHexString();
        }
      } else if (c == '>') {
        const bool dictEnd = pos_ + 1 < data_.size() && data_[pos_ + 1] == '>';
        pos_ += dictEnd ? 2 : 1;
        if (dictEnd)
          Close(otDictionary);
        else
          Damage();
      } else if (c == '[') {
        ++pos_;
        Open(std::make_unique<TPdfArray>());
      } else if (c == ']') {
        ++pos_;
        Close(otArray);
      } else if (!IsRegular(c)) {
        // ')', '{' and '}' have no place in a content stream.
        ++pos_;
        Damage();
      } else {
        ReadRegular();
      }
    }
    if (!open_.empty() || !operands_.empty() || inInlineDict_) Damage();
  }

 private:
  struct TOpen {
    std::unique_ptr<TPdfBaseObject> Container;
    std::string Key;
    bool HasKey = false;
  };

  void Damage() { list_.SetHasError(true); }

  void Open(std::unique_ptr<TPdfBaseObject> container) {
    if (open_.size() >= size_t(kMaxPdfNesting)) {
      // Nothing after such nesting can be told apart from noise.
      Damage();
      stopped_ = true;
      return;
    }
    open_.push_back({std::move(container), {}, false});
  }

  void Close(TPdfObjectType kind) {
    if (open_.empty() || open_.back().Container->ObjectType() != kind) {
      Damage();
      return;
    }
    if (open_.back().HasKey) Damage();  // a key without its value
    std::unique_ptr<TPdfBaseObject> done = std::move(open_.back().Container);
    open_.pop_back();
    PushValue(std::move(done));
  }

  void PushValue(std::unique_ptr<TPdfBaseObject> value) {
    if (open_.empty()) {
      operands_.push_back(std::move(value));
      return;
    }
    TOpen& top = open_.back();
    if (top.Container->ObjectType() == otArray) {
      static_cast<TPdfArray&>(*top.Container).Add(std::move(value));
    } else if (!top.HasKey) {
      if (value->ObjectType() != otName) {
        Damage();
        return;
      }
      top.Key = static_cast<TPdfName&>(*value).Name();
      top.HasKey = true;
    } else {
      static_cast<TPdfDictionary&>(*top.Container).Add(top.Key, std::move(value));
      top.HasKey = false;
    }
  }

  std::string_view RegularRun() {
    const size_t start = pos_;
    while (pos_ < data_.size() && IsRegular(data_[pos_]))
      ++pos_;
    return {reinterpret_cast<const char*>(data_.data()) + start, pos_ - start};
  }

  void ReadName() {
    ++pos_;
    PushValue(std::make_unique<TPdfName>(DecodePdfName(RegularRun(), 1, 7)));
  }

  void ReadRegular() {
    const std::string_view token = RegularRun();
    const char first = token.front();
    if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
      if (ParseReal(token))
        PushValue(TPdfNumber::CreateAsString(token));
      else
        Damage();
      return;
    }
    if (token == "true" || token == "false") {
      PushValue(std::make_unique<TPdfBoolean>(token == "true"));
      return;
    }
    if (token == "null") {
      PushValue(std::make_unique<TPdfNull>());
      return;
    }
    Operator(token);
  }

  void ReadLiteralString() {
    // Find the closing parenthesis (nested pairs and escaped parentheses count), then decode the body.
    const size_t start = ++pos_;
    int depth = 1;
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_++];
      if (c == '\\') {
        ++pos_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    const bool closed = depth == 0;
    pos_ = std::min(pos_, data_.size());
    const size_t end = closed ? pos_ - 1 : pos_;
    if (!closed) Damage();
    const std::string_view body(reinterpret_cast<const char*>(data_.data()) + start, end - start);
    PushValue(std::make_unique<TPdfString>(UnescapePdfLiteral(body), false, stByteString));
  }

  void ReadHexString() {
    ++pos_;
    std::string out;
    int high = -1;
    bool closed = false;
    while (pos_ < data_.size()) {
      const uint8_t c = data_[pos_++];
      if (c == '>') {
        closed = true;
        break;
      }
      if (IsWhite(c)) continue;
      const int digit = HexDigitValue(c);
      if (digit < 0) {
        Damage();
        continue;
      }
      if (high < 0) {
        high = digit;
      } else {
        out += char(high * 16 + digit);
        high = -1;
      }
    }
    if (high >= 0) out += char(high * 16);
    if (!closed) Damage();
    PushValue(std::make_unique<TPdfString>(std::move(out), true, stByteString));
  }

  void Operator(std::string_view keyword) {
    if (!open_.empty()) {
      // An operator inside an array or dictionary: the open containers are incomplete.
      Damage();
      open_.clear();
    }
    if (inInlineDict_) {
      if (keyword == "ID") {
        InlineImage();
        return;
      }
      Damage();
      inInlineDict_ = false;
    }
    if (keyword == "BI") {
      if (!operands_.empty()) Damage();
      operands_.clear();
      inInlineDict_ = true;
      return;
    }
    if (keyword == "BX") ++compatibility_;
    if (keyword == "EX" && compatibility_ > 0) --compatibility_;
    const TOperatorInfo* info = FindOperator(keyword);
    if (!info && compatibility_ == 0) Damage();
    if (info && info->Operands >= 0 && size_t(info->Operands) != operands_.size()) Damage();
    std::unique_ptr<TPSObjectWrapper> item;
    if (info && info->Type == psFontName)
      item = std::make_unique<TPSTextSetFont>();
    else
      item = std::make_unique<TPSObjectWrapper>(info ? info->Type : psUnknownOperator, std::string(keyword));
    for (auto& operand : operands_)
      item->AddOperand(std::move(operand));
    operands_.clear();
    list_.Add(std::move(item));
  }

  // Whether "EI" at position p stands as a keyword.
  bool EndMarkerAt(size_t p) const {
    if (p + 2 > data_.size() || data_[p] != 'E' || data_[p + 1] != 'I') return false;
    return p + 2 == data_.size() || !IsRegular(data_[p + 2]);
  }

  void InlineImage() {
    inInlineDict_ = false;
    auto image = std::make_unique<TPSInLineImage>();
    if (operands_.size() % 2 != 0) Damage();
    for (size_t i = 0; i + 1 < operands_.size(); i += 2) {
      if (operands_[i]->ObjectType() != otName) {
        Damage();
        continue;
      }
      image->Dictionary().Add(static_cast<TPdfName&>(*operands_[i]).Name(), std::move(operands_[i + 1]));
    }
    operands_.clear();
    // One white-space byte separates "ID" from the data.
    if (pos_ < data_.size() && IsWhite(data_[pos_])) ++pos_;
    const size_t start = pos_;
    size_t end = std::string_view::npos;
    size_t after = 0;
    // A declared length is taken when "EI" follows it.
    int32_t length = -1;
    if (image->Dictionary().LookupInteger("L", length) ||
        image->Dictionary().LookupInteger("Length", length)) {
      if (length >= 0 && size_t(length) <= data_.size() - start) {
        size_t p = start + size_t(length);
        while (p < data_.size() && IsWhite(data_[p]))
          ++p;
        if (EndMarkerAt(p)) {
          end = start + size_t(length);
          after = p + 2;
        }
      }
    }
    for (size_t p = start; end == std::string_view::npos && p + 1 < data_.size(); ++p) {
      if ((p == start || IsWhite(data_[p - 1])) && EndMarkerAt(p)) {
        end = p > start && IsWhite(data_[p - 1]) ? p - 1 : p;
        after = p + 2;
      }
    }
    if (end == std::string_view::npos) {
      Damage();
      end = data_.size();
      after = data_.size();
    }
    image->Data().assign(data_.begin() + std::ptrdiff_t(start), data_.begin() + std::ptrdiff_t(end));
    pos_ = after;
    list_.Add(std::move(image));
  }

  std::span<const uint8_t> data_;
  TPSObjectList& list_;
  size_t pos_ = 0;
  std::vector<std::unique_ptr<TPdfBaseObject>> operands_;
  std::vector<TOpen> open_;
  int compatibility_ = 0;
  bool inInlineDict_ = false;
  bool stopped_ = false;
};

std::string ExpandColorSpaceAbbreviation(const std::string& name) {
  if (name == "G") return "DeviceGray";
  if (name == "RGB") return "DeviceRGB";
  if (name == "CMYK") return "DeviceCMYK";
  if (name == "I") return "Indexed";
  return name;
}

bool NamesLzw(const TPdfBaseObject* filter) {
  if (!filter) return false;
  if (filter->ObjectType() == otName) {
    const std::string& name = static_cast<const TPdfName*>(filter)->Name();
    return name == "LZW" || name == "LZWDecode";
  }
  if (filter->ObjectType() == otArray) {
    for (const auto& item : static_cast<const TPdfArray*>(filter)->ItemList())
      if (item->ObjectType() == otName && NamesLzw(item.get())) return true;
  }
  return false;
}

}  // namespace

// ---- TPSObjectWrapper ----

TPSObjectWrapper::TPSObjectWrapper(TPostScriptCommand type, std::string op)
    : type_(type), operator_(std::move(op)) {}

TPSObjectWrapper::~TPSObjectWrapper() = default;

TPdfBaseObject* TPSObjectWrapper::Operand(int32_t index) const {
  return index >= 0 && index < OperandCount() ? operands_[size_t(index)].get() : nullptr;
}

std::string TPSObjectWrapper::OperandAsText(int32_t index) const {
  const TPdfBaseObject* operand = Operand(index);
  return operand ? operand->AsString() : std::string();
}

std::string TPSObjectWrapper::OperandName(int32_t index) const {
  const TPdfBaseObject* operand = Operand(index);
  return operand && operand->ObjectType() == otName ? static_cast<const TPdfName*>(operand)->Name()
                                                    : std::string();
}

bool TPSObjectWrapper::OperandNumber(int32_t index, double& value) const {
  value = 0;
  const TPdfBaseObject* operand = Operand(index);
  if (!operand || operand->ObjectType() != otNumber) return false;
  value = static_cast<const TPdfNumber*>(operand)->AsSingle();
  return true;
}

double TPSObjectWrapper::X() const {
  double value = 0;
  OperandNumber(0, value);
  return value;
}

double TPSObjectWrapper::Y() const {
  double value = 0;
  OperandNumber(1, value);
  return value;
}

void TPSObjectWrapper::AddOperand(std::unique_ptr<TPdfBaseObject> operand) {
  if (operand) operands_.push_back(std::move(operand));
}

double TPSTextSetFont::FontSize() const {
  double size = 0;
  OperandNumber(1, size);
  return size;
}

// ---- TPSInLineImage ----

TPSInLineImage::TPSInLineImage() : TPSObjectWrapper(psImageData, "BI") {}

bool TPSInLineImage::HasLzwFilter() const {
  return NamesLzw(dictionary_.Lookup("F")) || NamesLzw(dictionary_.Lookup("Filter"));
}

std::string TPSInLineImage::ColorSpaceName() const {
  const TPdfBaseObject* space = dictionary_.Lookup("CS");
  if (!space) space = dictionary_.Lookup("ColorSpace");
  if (space && space->ObjectType() == otArray) {
    const auto* array = static_cast<const TPdfArray*>(space);
    space = array->Count() > 0 ? array->Items(0) : nullptr;
  }
  if (!space || space->ObjectType() != otName) return {};
  return ExpandColorSpaceAbbreviation(static_cast<const TPdfName*>(space)->Name());
}

// ---- TPSObjectList ----

TPSObjectWrapper& TPSObjectList::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return *items_[size_t(index)];
}

void TPSObjectList::Clear() {
  items_.clear();
  hasError_ = false;
}

// ---- TPostScriptParser ----

TPostScriptParser::TPostScriptParser(TPdfObjectManager* objectManager, TFontManagerPtr fontManager)
    : objectManager_(objectManager), fontManager_(std::move(fontManager)) {}

void TPostScriptParser::LoadFromStream(TStream& stream) {
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    LoadFromBytes(memory->View());
    return;
  }
  stream.SetPosition(0);
  const std::vector<uint8_t> bytes = stream.ReadToEnd();
  LoadFromBytes(bytes);
}

void TPostScriptParser::LoadFromBytes(std::span<const uint8_t> bytes) {
  objectList_.Clear();
  if (progress_) progress_->RaiseStatusDetailEventSaveMessage("Postscript wird gelesen....");
  try {
    TContentLexer(bytes, objectList_).Run();
  } catch (...) {
    if (progress_) progress_->RaiseStatusDetailEventRestoreMessage();
    throw;
  }
  if (progress_) progress_->RaiseStatusDetailEventRestoreMessage();
}

std::vector<std::string> ContentDefaultAppearanceFontNames(std::string_view defaultAppearance) {
  TPSObjectList list;
  TContentLexer({reinterpret_cast<const uint8_t*>(defaultAppearance.data()), defaultAppearance.size()}, list)
      .Run();
  std::vector<std::string> names;
  for (const auto& item : list.List())
    if (item->PostScriptType() == psFontName) names.push_back(static_cast<TPSTextSetFont&>(*item).FontName());
  return names;
}

void RegisterContentParser() {
  SetDefaultAppearanceParser(&ContentDefaultAppearanceFontNames);
}
