/*
 * Runs Type 1 font programs as PostScript and lets the caller read values out of the dictionaries
 * they leave behind. Execute wraps the stream in a file object, RunFile feeds its tokens to
 * HandleToken, and names are looked up through the dictionary stack and end in operators that work
 * on the shared operand stack. Failures travel back as result codes, and scanner errors as
 * exceptions. Strings, arrays, dictionaries and files belong to one list in the interpreter, while
 * the objects on the stacks merely refer to them. Step, byte, memory and depth limits bound the
 * work of a program. After Execute, a caller selects a font dictionary, reads values by name and
 * unselects it again.
 */
#include "Libraries/Font/PostScriptInterpreter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Common/Exceptions.h"
#include "Common/TextEncoding.h"

namespace {

// Starting key of the eexec cipher in the Type 1 format. Charstrings use the same cipher with
// another key, which is why Type1Decrypt takes the key as a parameter.
constexpr uint16_t kEexecKey = 55665;
// Upper bound for the elements of a procedure or bracketed array and for the sizes that string,
// array and dict accept. It keeps a single request from asking for a huge block.
constexpr int32_t kMaxCompositeLength = 65535;

// Builds the 256 names of Adobe StandardEncoding. Everything starts as .notdef, so the codes named
// in neither table below keep that name. The ASCII part differs from plain ASCII in two places:
// code 39 is quoteright and code 96 is quoteleft.
std::array<std::string, 256> MakeStandardEncoding() {
  std::array<std::string, 256> names;
  names.fill(".notdef");
  static const char* const kAscii[] = {"space",       "exclam",
                                       "quotedbl",    "numbersign",
                                       "dollar",      "percent",
                                       "ampersand",   "quoteright",
                                       "parenleft",   "parenright",
                                       "asterisk",    "plus",
                                       "comma",       "hyphen",
                                       "period",      "slash",
                                       "zero",        "one",
                                       "two",         "three",
                                       "four",        "five",
                                       "six",         "seven",
                                       "eight",       "nine",
                                       "colon",       "semicolon",
                                       "less",        "equal",
                                       "greater",     "question",
                                       "at",          "A",
                                       "B",           "C",
                                       "D",           "E",
                                       "F",           "G",
                                       "H",           "I",
                                       "J",           "K",
                                       "L",           "M",
                                       "N",           "O",
                                       "P",           "Q",
                                       "R",           "S",
                                       "T",           "U",
                                       "V",           "W",
                                       "X",           "Y",
                                       "Z",           "bracketleft",
                                       "backslash",   "bracketright",
                                       "asciicircum", "underscore",
                                       "quoteleft",   "a",
                                       "b",           "c",
                                       "d",           "e",
                                       "f",           "g",
                                       "h",           "i",
                                       "j",           "k",
                                       "l",           "m",
                                       "n",           "o",
                                       "p",           "q",
                                       "r",           "s",
                                       "t",           "u",
                                       "v",           "w",
                                       "x",           "y",
                                       "z",           "braceleft",
                                       "bar",         "braceright",
                                       "asciitilde"};
  // The list covers codes 32 to 126 without a gap, so its order is significant: element 33 lands
  // on code 65 and is "A".
  for (int i = 0; i < 95; ++i)
    names[size_t(32 + i)] = kAscii[i];
  static const std::pair<int, const char*> kHigh[] = {{161, "exclamdown"},
                                                      {162, "cent"},
                                                      {163, "sterling"},
                                                      {164, "fraction"},
                                                      {165, "yen"},
                                                      {166, "florin"},
                                                      {167, "section"},
                                                      {168, "currency"},
                                                      {169, "quotesingle"},
                                                      {170, "quotedblleft"},
                                                      {171, "guillemotleft"},
                                                      {172, "guilsinglleft"},
                                                      {173, "guilsinglright"},
                                                      {174, "fi"},
                                                      {175, "fl"},
                                                      {177, "endash"},
                                                      {178, "dagger"},
                                                      {179, "daggerdbl"},
                                                      {180, "periodcentered"},
                                                      {182, "paragraph"},
                                                      {183, "bullet"},
                                                      {184, "quotesinglbase"},
                                                      {185, "quotedblbase"},
                                                      {186, "quotedblright"},
                                                      {187, "guillemotright"},
                                                      {188, "ellipsis"},
                                                      {189, "perthousand"},
                                                      {191, "questiondown"},
                                                      {193, "grave"},
                                                      {194, "acute"},
                                                      {195, "circumflex"},
                                                      {196, "tilde"},
                                                      {197, "macron"},
                                                      {198, "breve"},
                                                      {199, "dotaccent"},
                                                      {200, "dieresis"},
                                                      {202, "ring"},
                                                      {203, "cedilla"},
                                                      {205, "hungarumlaut"},
                                                      {206, "ogonek"},
                                                      {207, "caron"},
                                                      {208, "emdash"},
                                                      {225, "AE"},
                                                      {227, "ordfeminine"},
                                                      {232, "Lslash"},
                                                      {233, "Oslash"},
                                                      {234, "OE"},
                                                      {235, "ordmasculine"},
                                                      {241, "ae"},
                                                      {245, "dotlessi"},
                                                      {248, "lslash"},
                                                      {249, "oslash"},
                                                      {250, "oe"},
                                                      {251, "germandbls"}};
  for (const auto& [code, name] : kHigh)
    names[size_t(code)] = name;
  return names;
}

// Tells which types carry an access attribute that readonly and noaccess may change. OpReadOnly
// passes other types through untouched, whereas OpNoAccess rejects them.
bool IsCompound(const TPLObject& o) {
  const TPLObjectType t = o.ObjectType();
  return t == pltString || t == pltArray || t == pltDictionary || t == pltPackedArray || t == pltFile;
}

// Expects a character already checked as a hexadecimal digit. Setting bit 0x20 folds upper case
// into lower: 'F' (0x46) becomes 0x66, and 0x66 - 0x61 + 10 gives 15.
int HexValue(uint8_t c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// A section of hexadecimal digits (white space between them allowed) becomes its bytes.
std::vector<uint8_t> HexToBytes(const std::vector<uint8_t>& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 2);
  // Holds the first digit of a pair until the second arrives, with -1 meaning that none is
  // waiting. White space may split a pair, and a single digit left at the end is dropped: "4A 6"
  // gives the one byte 0x4A.
  int high = -1;
  for (uint8_t c : text) {
    if (!IsAsciiHexDigit(c)) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
      // Any other character ends the hexadecimal data, and the bytes collected so far are kept.
      break;
    }
    if (high < 0) {
      high = HexValue(c);
    } else {
      out.push_back(uint8_t(high * 16 + HexValue(c)));
      high = -1;
    }
  }
  return out;
}

}  // namespace

// PFB segments: 0x80, the type (1 text, 2 binary, 3 end), a 32-bit little-endian length.
std::vector<uint8_t> JoinType1Segments(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  size_t at = 0;
  // An empty result stands for malformed input. Execute takes it as the sign to read the stream as
  // it is instead of a joined copy.
  while (at + 2 <= data.size() && data[at] == 0x80) {
    const uint8_t type = data[at + 1];
    // The end segment finishes the program, and bytes after it are ignored.
    if (type == 3) return out;
    if ((type != 1 && type != 2) || at + 6 > data.size()) return {};
    // Least significant byte first: the bytes 10 02 00 00 (hex) mean 0x210, that is 528 bytes of
    // content.
    const uint32_t length = uint32_t(data[at + 2]) | uint32_t(data[at + 3]) << 8 |
                            uint32_t(data[at + 4]) << 16 | uint32_t(data[at + 5]) << 24;
    at += 6;
    // Compared by subtraction, since adding a length taken from the data to the position could
    // overflow where size_t has 32 bits. The position is never beyond the size here.
    if (length > data.size() - at) return {};
    out.insert(out.end(), data.begin() + long(at), data.begin() + long(at + length));
    at += length;
  }
  // Without an end segment the result counts only if the last segment stops exactly at the end of
  // the data.
  return at == data.size() ? out : std::vector<uint8_t>{};
}

// Decrypts with the Type 1 running key and keeps the length, so the leading random bytes are still
// in the result and the caller must skip them. The key for a byte depends on the cipher bytes
// before it, which means that decryption has to start at the beginning of a section.
std::vector<uint8_t> Type1Decrypt(const std::vector<uint8_t>& cipher, uint16_t key) {
  std::vector<uint8_t> plain(cipher.size());
  uint16_t r = key;
  for (size_t i = 0; i < cipher.size(); ++i) {
    plain[i] = uint8_t(cipher[i] ^ (r >> 8));
    // The cipher byte, not the plain one, feeds the key, and the result is cut to 16 bits. With
    // key 55665 a first cipher byte 0 gives plain byte 217 (55665 >> 8), and the next key is
    // 56284.
    r = uint16_t((cipher[i] + r) * 52845u + 22719u);
  }
  return plain;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A code outside 0..255 is answered with entry 0, which is .notdef.
const std::string& StandardEncodingName(int32_t code) {
  static const std::array<std::string, 256> names = MakeStandardEncoding();
  return names[(code >= 0 && code <= 255) ? size_t(code) : 0];
}

TPsInterpreter::TPsInterpreter(TPsLimits limits) : limits_(limits) {
  // These four dictionaries must exist before FillSystemDict runs, because it stores three of them
  // as entries in the system dictionary. They are created without a charge against the memory
  // limit.
  systemDict_ = TPLObject::Dictionary(NewVMDictionary());
  globalDict_ = TPLObject::Dictionary(NewVMDictionary());
  userDict_ = TPLObject::Dictionary(NewVMDictionary());
  fontResources_ = TPLObject::Dictionary(NewVMDictionary());
  // The last element is the top of the stack. Lookups start there, so a definition in the user
  // dictionary hides a system one of the same name.
  dictionaries_ = {systemDict_, globalDict_, userDict_};
  FillSystemDict();
}

TPsInterpreter::~TPsInterpreter() = default;

// Drops the stacks first and then the objects they refer to. The dictionary stack is left empty, a
// state that OpEnd by itself cannot produce because it keeps the three base dictionaries.
void TPsInterpreter::Clear() {
  operands_.clear();
  execution_.clear();
  dictionaries_.clear();
  vmObjects_.clear();
  vmBytes_ = 0;
}

// Books bytes against the memory limit, and callers do this before they allocate. The sum only
// grows until Clear: an object the program no longer uses is not credited back.
bool TPsInterpreter::ChargeVM(int64_t bytes) {
  // Written as a subtraction so that a very large request cannot overflow the sum and slip under
  // the limit.
  if (bytes < 0 || bytes > limits_.MaxVMBytes - vmBytes_) return false;
  vmBytes_ += bytes;
  return true;
}

// The interpreter owns the new object through vmObjects_. The raw pointer stays good when that
// list grows, since the list moves the owning pointers and not the objects. No memory is charged
// here; operators call ChargeVM beforehand.
TPLObjectVMString* TPsInterpreter::NewVMString(std::vector<uint8_t> bytes) {
  auto vm = std::make_unique<TPLObjectVMString>(std::move(bytes));
  auto* raw = vm.get();
  vmObjects_.push_back(std::move(vm));
  return raw;
}

// Callers that already have their elements pass 0 and fill FValue themselves.
TPLObjectVMArray* TPsInterpreter::NewVMArray(int32_t length) {
  auto vm = std::make_unique<TPLObjectVMArray>(length);
  auto* raw = vm.get();
  vmObjects_.push_back(std::move(vm));
  return raw;
}

TPLObjectVMDictionary* TPsInterpreter::NewVMDictionary() {
  auto vm = std::make_unique<TPLObjectVMDictionary>();
  auto* raw = vm.get();
  vmObjects_.push_back(std::move(vm));
  return raw;
}

// The stream is not owned. Whoever creates the file object must reset FStream before the stream
// goes away, as Execute and RunEexec do.
TPLObjectVMFile* TPsInterpreter::NewVMFile(TStream* stream) {
  auto vm = std::make_unique<TPLObjectVMFile>(stream);
  auto* raw = vm.get();
  vmObjects_.push_back(std::move(vm));
  return raw;
}

// Adds work to the running total and reports whether the budget is used up. Negative amounts count
// as zero, so no caller can win steps back.
TPLResult TPsInterpreter::Spend(int64_t steps) {
  operations_ += std::max<int64_t>(steps, 0);
  return OverBudget() ? plrLimitCheck : plrSuccess;
}

// Turns bytes into steps and carries the remainder over, so that many short pieces add up. Two
// calls of half kBytesPerStep each cost nothing at first and then one step together.
TPLResult TPsInterpreter::SpendBytes(int64_t bytes) {
  bytesWorked_ += std::max<int64_t>(bytes, 0);
  const int64_t steps = bytesWorked_ / kBytesPerStep;
  bytesWorked_ %= kBytesPerStep;
  return Spend(steps);
}

TPLResult TPsInterpreter::Push(TPLObject obj) {
  if (int64_t(operands_.size()) >= limits_.MaxOperandStack) return plrLimitCheck;
  operands_.push_back(std::move(obj));
  return plrSuccess;
}

// Moves the top operand out. On an empty stack obj keeps its old value, and operands that an
// operator popped before a later failure are not put back.
bool TPsInterpreter::Pop(TPLObject& obj) {
  if (operands_.empty()) return false;
  obj = std::move(operands_.back());
  operands_.pop_back();
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Running

TPLResult TPsInterpreter::Execute(TStream& stream, std::vector<TPLObject>* operandsLeft) {
  // Runs the program from the stream's present position. Definitions and registered fonts remain
  // afterwards for the value readers, while operands either go to operandsLeft or are discarded.
  const int64_t size = stream.GetSize();
  int64_t position = stream.Position();
  if (position >= size) return plrError;
  binaryHeader_ = false;
  // Looks at the first byte to tell plain text from a segmented program, then steps back so that
  // the scanner sees it too.
  uint8_t first = 0;
  stream.Read(&first, 1);
  stream.SetPosition(position);

  // A segmented program whose segments are all well formed is joined into plain text first, so that a
  // binary section split over several segments decrypts as one.
  std::unique_ptr<TMemoryStream> joined;
  TStream* source = &stream;
  if (first == 0x80) {
    std::vector<uint8_t> data = stream.ReadToEnd();
    std::vector<uint8_t> plain = JoinType1Segments(data);
    if (!plain.empty()) {
      joined = std::make_unique<TMemoryStream>(std::move(plain));
      source = joined.get();
      // The joined copy starts at its own beginning and has no segment headers left, so the header
      // skipping below and in RunEexec stays off.
      position = 0;
    } else {
      // Joining read the stream to its end. It goes back to the start so that the path for raw
      // segments can be taken.
      stream.SetPosition(position);
    }
  }
  // A program that does not begin with '%' is taken to have a six-byte segment header in front.
  // The flag makes RunEexec skip the headers before and after the encrypted section as well.
  if (!joined && first != '%') {
    if (position + 6 >= size) return plrError;
    stream.SetPosition(position + 6);
    binaryHeader_ = true;
  }

  TPLObjectVMFile* vm = NewVMFile(source);
  TPLObject file = TPLObject::File(vm);
  // Only an executable file is run by EvaluateObject; a literal one would be pushed as an operand.
  file.SetExecutable(true);
  // The program may keep its file (currentfile) and use it from a procedure that the value readers run
  // later, when the stream may be gone: from then on the file reads nothing.
  struct TDetach {
    // The destructor runs on normal return and when a scanner error passes through. It is declared
    // after the joined copy and so runs before that copy is destroyed, which means that no object
    // is left pointing at a dead stream.
    TPLObjectVMFile* File;
    TPsScanner& Scanner;
    ~TDetach() {
      File->FStream = nullptr;
      Scanner.SetInput(nullptr);
    }
  } detach{vm, scanner_};
  TPLResult result = plrSuccess;
  try {
    result = EvaluateObject(file);
  } catch (const EPsScannerError&) {
    // A scanner error leaves half-finished operands behind. They are dropped so that later value
    // readers start from an empty stack.
    operands_.clear();
    throw;
  }
  // The operands are handed over even when the result is an error. A moved-from vector has no
  // guaranteed content, hence the clear that follows.
  if (operandsLeft) *operandsLeft = std::move(operands_);
  operands_.clear();
  return result;
}

// Evaluates one object as it is met in a file or a procedure and charges a step for it. Literal
// objects go onto the operand stack, while names, files and operators are acted on.
TPLResult TPsInterpreter::EvaluateObject(const TPLObject& obj) {
  if (TPLResult r = Step(); r != plrSuccess) return r;
  if (!obj.IsExecutable()) return Push(obj);
  switch (obj.ObjectType()) {
    case pltInteger:
    case pltNumber:
    case pltBoolean:
      return Push(obj);
    case pltName:
      return ExecuteName(obj);
    case pltArray:
      // A procedure met in the flow is data for a later operator, so it is pushed here and not
      // run. In "true {1} if" the braces are pushed and the if operator runs them through
      // CallObject.
      return Push(obj);
    case pltFile:
      return RunFile(obj);
    // Evaluating an executable null has no effect at all; it is not pushed either.
    case pltNull:
      return plrSuccess;
    case pltOperator:
      return (this->*obj.Function())();
    default:
      return plrTypeCheck;  // a string, dictionary or mark made executable (cvx)
  }
}

TPLResult TPsInterpreter::CallObject(const TPLObject& obj) {
  // Names that stand for names, procedures that call themselves: every call counts against the depth.
  if (depth_ >= limits_.MaxExecutionDepth) return plrLimitCheck;
  ++depth_;
  TPLResult result = plrSuccess;
  // This is where CallObject differs from EvaluateObject: an executable array is run instead of
  // pushed. The extra step makes calls to empty procedures count too.
  if (obj.IsExecutable() && obj.ObjectType() == pltArray) {
    result = Step();
    if (result == plrSuccess) result = RunProcedure(obj);
  } else {
    result = EvaluateObject(obj);
  }
  --depth_;
  return result;
}

// Searches from the top of the dictionary stack downwards and returns a pointer into the
// dictionary that holds the value, so a caller must copy it before running anything that could
// change that dictionary. foundIn is set only on a hit.
const TPLObject* TPsInterpreter::LookupName(const TPLObject& key, TPLObject* foundIn) {
  for (size_t i = dictionaries_.size(); i-- > 0;) {
    const TPLObjectVMDictionary* d = dictionaries_[i].VMDictionary();
    if (!d) continue;
    // Each dictionary searched is a step of its own, however short the key.
    Step();
    // The cost is booked but the results are not looked at here, so callers test OverBudget() once
    // the search has returned.
    SpendKey(key);
    if (const TPLObject* value = d->Lookup(key)) {
      if (foundIn) *foundIn = dictionaries_[i];
      return value;
    }
  }
  return nullptr;
}

TPLResult TPsInterpreter::ExecuteName(const TPLObject& name) {
  const TPLObject* value = LookupName(name);
  // Tested before the missing value, so that an exhausted budget is reported as a limit and not as
  // an undefined name.
  if (OverBudget()) return plrLimitCheck;
  if (!value) return plrUndefined;
  const TPLObject copy = *value;  // the call may redefine the name
  return CallObject(copy);
}

// Runs the elements in order and stops at the first that fails. Inner procedures are pushed by
// EvaluateObject and wait for the operator that calls them.
TPLResult TPsInterpreter::RunProcedure(const TPLObject& proc) {
  const size_t entry = execution_.size();
  execution_.push_back(proc);
  TPLResult result = plrSuccess;
  for (int32_t i = 0; i < proc.Count() && result == plrSuccess; ++i) {
    TPLObject element;
    result = proc.Get(i, element);
    if (result == plrSuccess) result = EvaluateObject(element);
  }
  // Cuts the execution stack back to its earlier height, whether the body finished or failed.
  execution_.resize(entry);
  return result;
}

// Runs a file's tokens until it ends or something fails. An eexec section comes through here again
// while the outer file is still running, so the scanner is switched to the new stream and back
// afterwards.
TPLResult TPsInterpreter::RunFile(const TPLObject& file) {
  TPLObjectVMFile* vm = file.VMFile();
  if (!vm || !vm->FStream) return plrError;
  if (depth_ >= limits_.MaxExecutionDepth) return plrLimitCheck;
  ++depth_;
  const size_t entry = execution_.size();
  // The entry is what lets currentfile find the file being read.
  execution_.push_back(file);
  scanner_.SetInput(vm->FStream);

  // Bodies of procedures whose closing brace has not come yet, innermost last. The list belongs to
  // this file, so a brace opened here cannot be closed by tokens of another file.
  std::vector<std::vector<TPLObject>> procedures;
  TPLResult result = plrSuccess;
  for (;;) {
    const int32_t token = scanner_.ScanToken();
    if (token == psTokEnd) break;
    result = Step();
    if (result == plrSuccess) result = HandleToken(token, procedures);
    if (result != plrSuccess) break;
  }
  --depth_;
  execution_.resize(entry);
  // The enclosing file, if any, is read again from where its stream now stands.
  for (size_t i = execution_.size(); i-- > 0;) {
    // Procedures on the execution stack have no file and are passed over; the nearest file below
    // takes the scanner back.
    if (TPLObjectVMFile* outer = execution_[i].VMFile()) {
      scanner_.SetInput(outer->FStream);
      break;
    }
  }
  return result;
}

// Acts on one token. Outside braces a value is pushed and a name is run at once. Inside braces
// both are just collected into the innermost body, so nothing in a procedure runs while it is
// being read.
TPLResult TPsInterpreter::HandleToken(int32_t token, std::vector<std::vector<TPLObject>>& procedures) {
  auto target = [&](TPLObject obj) -> TPLResult {
    if (procedures.empty()) return Push(std::move(obj));
    if (int64_t(procedures.back().size()) >= kMaxCompositeLength) return plrLimitCheck;
    procedures.back().push_back(std::move(obj));
    return plrSuccess;
  };
  const std::string& text = scanner_.TokenText();
  switch (token) {
    case psTokCommentEnd:
      return plrSuccess;
    case psTokReal:
      return target(TPLObject::Number(TPsScanner::ParseReal(text)));
    case psTokInteger:
      return target(TPLObject::Integer(TPsScanner::ParseInteger(text)));
    case psTokRadix: {
      int32_t value = 0;
      bool rangeCheck = false;
      // A number that does not parse is reported as a range error or a limit error, depending on
      // what the parser found wrong.
      if (!TPsScanner::ParseRadixNumber(text, value, rangeCheck))
        return rangeCheck ? plrRangeCheck : plrLimitCheck;
      return target(TPLObject::Integer(value));
    }
    case psTokString: {
      const std::string bytes = TPsScanner::DecodeStringToken(text);
      if (TPLResult r = SpendBytes(int64_t(text.size())); r != plrSuccess) return r;
      // The flat 32 on top of the content makes empty strings use up the memory limit too, so a
      // program cannot create them without end.
      if (!ChargeVM(int64_t(bytes.size()) + 32)) return plrLimitCheck;
      return target(TPLObject::String(NewVMString(std::vector<uint8_t>(bytes.begin(), bytes.end()))));
    }
    case psTokLiteralName:
      if (TPLResult r = SpendBytes(int64_t(text.size())); r != plrSuccess) return r;
      // Drops the leading slash: /FontName is stored under the key FontName, the same key that the
      // executable name FontName looks up.
      return target(TPLObject::Name(text.substr(1)));
    case psTokName:
    case psTokArrayOpen:
    case psTokArrayClose: {
      if (TPLResult r = SpendBytes(int64_t(text.size())); r != plrSuccess) return r;
      // Brackets take the same way as names and find their operators in the system dictionary.
      // Within a procedure they are stored, so an array written there is built anew on each run.
      TPLObject name = TPLObject::Name(text, true);
      if (!procedures.empty()) return target(std::move(name));
      return ExecuteName(name);
    }
    case psTokProcOpen:
      if (int32_t(procedures.size()) >= limits_.MaxProcedureNesting) return plrLimitCheck;
      procedures.emplace_back();
      return plrSuccess;
    case psTokProcClose: {
      if (procedures.empty()) return plrUnmatchedmark;
      // The body is taken off the list before target is called, so it lands in the enclosing
      // procedure or, at the outermost level, on the operand stack. In "{a {b} if}" the inner body
      // becomes the second element of the outer one.
      std::vector<TPLObject> body = std::move(procedures.back());
      procedures.pop_back();
      if (TPLResult r = Spend(int64_t(body.size())); r != plrSuccess) return r;
      if (!ChargeVM(int64_t(body.size()) * int64_t(sizeof(TPLObject)) + 32)) return plrLimitCheck;
      TPLObjectVMArray* vm = NewVMArray(0);
      // The array is created empty and takes over the collected elements, which avoids copying
      // them.
      vm->FValue = std::move(body);
      TPLObject proc = TPLObject::Array(vm);
      proc.SetExecutable(true);
      return target(std::move(proc));
    }
    default:
      return plrSuccess;
  }
}

// ---------------------------------------------------------------------------------------------------
// Reading values back

int32_t TPsInterpreter::FontCount() const {
  return fontResources_.VMDictionary()->Count();
}

// Fonts may be registered under a key that is not a name; such an entry gives an empty string.
// Valid indexes run from 0 to FontCount() - 1.
std::string TPsInterpreter::GetFontname(int32_t i) const {
  const TPLObject& key = fontResources_.VMDictionary()->GetEntry(i).Key;
  return key.ObjectType() == pltName ? key.NameValue() : std::string();
}

// Puts a registered font on top of the dictionary stack, where the value readers look first. Names
// missing from the font are still searched in the dictionaries below. Each successful call needs
// its own UnselectDictionary.
bool TPsInterpreter::SelectFontDictionary(const std::string& fontName) {
  const TPLObject* font = fontResources_.VMDictionary()->Lookup(TPLObject::Name(fontName));
  if (!font || font->ObjectType() != pltDictionary) return false;
  if (int32_t(dictionaries_.size()) >= limits_.MaxDictionaryStack) return false;
  dictionaries_.push_back(*font);
  return true;
}

bool TPsInterpreter::SelectDictionary(const std::string& dictName) {
  if (dictionaries_.empty()) return false;
  // Only the dictionary on top is searched, not the whole stack. To reach an inner dictionary,
  // select the font first and then the inner one, and unselect twice afterwards.
  const TPLObjectVMDictionary* current = dictionaries_.back().VMDictionary();
  const TPLObject* value = current ? current->Lookup(TPLObject::Name(dictName)) : nullptr;
  if (!value || value->ObjectType() != pltDictionary) return false;
  if (int32_t(dictionaries_.size()) >= limits_.MaxDictionaryStack) return false;
  dictionaries_.push_back(*value);
  return true;
}

bool TPsInterpreter::UnselectDictionary() {
  // With just the three base dictionaries left, this reports success and removes nothing, so true
  // does not prove that a dictionary was taken off.
  return OpEnd() == plrSuccess;
}

// Runs the name as a program would and takes the top operand as its value. A value written in
// braces is therefore executed, and further results may remain on the stack; depthBefore tells a
// caller where they begin.
bool TPsInterpreter::ReadValue(const std::string& name, TPLObject& value, size_t* depthBefore) {
  if (depthBefore) *depthBefore = operands_.size();
  if (ExecuteName(TPLObject::Name(name, true)) != plrSuccess) return false;
  return Pop(value);
}

bool TPsInterpreter::GetNameValue(const std::string& name, std::string& value,
                                  const std::string& defaultValue) {
  // The default is stored first, so a missing name or a value of another type returns false with
  // the default in place. The other single-value getters follow the same pattern.
  value = defaultValue;
  TPLObject obj;
  if (!ReadValue(name, obj) || obj.ObjectType() != pltName) return false;
  value = obj.NameValue();
  return true;
}

bool TPsInterpreter::GetStringValue(const std::string& name, std::string& value,
                                    const std::string& defaultValue) {
  value = defaultValue;
  TPLObject obj;
  if (!ReadValue(name, obj) || obj.ObjectType() != pltString) return false;
  value = obj.AsString();
  return true;
}

bool TPsInterpreter::GetIntegerValue(const std::string& name, int32_t& value, int32_t defaultValue) {
  value = defaultValue;
  TPLObject obj;
  // Only a true integer is accepted: a value written as 3.0 is a real and yields the default.
  // GetNumberValue takes both kinds.
  if (!ReadValue(name, obj) || obj.ObjectType() != pltInteger) return false;
  value = obj.IntValue();
  return true;
}

bool TPsInterpreter::GetNumberValue(const std::string& name, double& value, double defaultValue) {
  value = defaultValue;
  TPLObject obj;
  if (!ReadValue(name, obj) || !obj.IsNumber()) return false;
  value = obj.AsDouble();
  return true;
}

bool TPsInterpreter::GetBoolValue(const std::string& name, bool& value, bool defaultValue) {
  value = defaultValue;
  TPLObject obj;
  if (!ReadValue(name, obj) || obj.ObjectType() != pltBoolean) return false;
  value = obj.BoolValue();
  return true;
}

// Accepts an array or a procedure that leaves numbers on the stack. The output is replaced only
// when everything was numeric; on failure values keeps its old content.
bool TPsInterpreter::LoadNumberArray(const std::string& name, std::vector<double>& values) {
  TPLObject obj;
  size_t before = 0;
  if (!ReadValue(name, obj, &before)) return false;
  std::vector<double> result;
  if (obj.ObjectType() == pltArray) {
    for (int32_t i = 0; i < obj.Count(); ++i) {
      TPLObject e;
      if (obj.Get(i, e) != plrSuccess || !e.IsNumber()) return false;
      result.push_back(e.AsDouble());
    }
  } else {
    // A procedure such as {-168 -218 1000 898} leaves its numbers on the stack.
    if (!obj.IsNumber()) return false;
    // ReadValue has already popped the last number, and the loop takes the others from the top
    // down. For {-168 -218 1000 898} that gives 898, 1000, -218, -168, which the reversal puts
    // back into written order. A single plain number becomes a list of one.
    result.push_back(obj.AsDouble());
    while (operands_.size() > before) {
      TPLObject e;
      Pop(e);
      if (!e.IsNumber()) return false;
      result.push_back(e.AsDouble());
    }
    std::reverse(result.begin(), result.end());
  }
  values = std::move(result);
  return true;
}

bool TPsInterpreter::LoadIntegerArray(const std::string& name, std::vector<int32_t>& values) {
  std::vector<double> numbers;
  if (!LoadNumberArray(name, numbers)) return false;
  values.clear();
  for (double v : numbers) {
    // Converting a double outside the int32_t range is undefined in C++, so the range is tested
    // first. The negated form also catches NaN, for which both comparisons are false.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return false;
    // Fractions are cut toward zero: 12.7 becomes 12 and -12.7 becomes -12.
    values.push_back(int32_t(v));
  }
  return true;
}

bool TPsInterpreter::LoadNameArray(const std::string& name, std::vector<std::string>& values) {
  TPLObject obj;
  if (!ReadValue(name, obj)) return false;
  // A value that is not an array still counts as read, but values is left as the caller passed it
  // in.
  if (obj.ObjectType() != pltArray) return true;
  values.assign(size_t(obj.Count()), std::string());
  for (int32_t i = 0; i < obj.Count(); ++i) {
    TPLObject e;
    // Elements that are not names leave an empty string at their index, so positions, for instance
    // character codes in an encoding, stay correct.
    if (obj.Get(i, e) == plrSuccess && e.ObjectType() == pltName) values[size_t(i)] = e.NameValue();
  }
  return true;
}

bool TPsInterpreter::LoadStringArray(const std::string& name, std::vector<std::vector<uint8_t>>& values) {
  // Unlike in LoadNameArray, the output is emptied first, so a missing or non-array value leaves
  // an empty list.
  values.clear();
  TPLObject obj;
  if (!ReadValue(name, obj)) return false;
  if (obj.ObjectType() != pltArray) return true;
  values.resize(size_t(obj.Count()));
  for (int32_t i = 0; i < obj.Count(); ++i) {
    TPLObject e;
    // Copies the bytes, so the result does not depend on the interpreter's objects. An element of
    // another type leaves an empty entry at its index.
    if (obj.Get(i, e) == plrSuccess && e.ObjectType() == pltString) values[size_t(i)] = e.VMString()->FString;
  }
  return true;
}

bool TPsInterpreter::LoadNameStringDictionary(const std::string& name, std::vector<std::string>& names,
                                              std::vector<std::vector<uint8_t>>& values) {
  values.clear();
  if (!SelectDictionary(name)) return false;
  // Entries are read straight from the dictionary and not through ReadValue, so nothing stored in
  // it gets executed. The dictionary was put on the stack by SelectDictionary and has to come off
  // again at the end.
  const TPLObjectVMDictionary* dict = dictionaries_.back().VMDictionary();
  values.resize(size_t(dict->Count()));
  for (int32_t i = 0; i < dict->Count(); ++i) {
    const auto& entry = dict->GetEntry(i);
    if (entry.Key.ObjectType() != pltName) continue;
    // Names are appended to what the caller passed in, while the values list is replaced.
    names.push_back(entry.Key.NameValue());
    if (entry.Value.ObjectType() == pltString) values[size_t(i)] = entry.Value.VMString()->FString;
  }
  return UnselectDictionary();
}

// ---------------------------------------------------------------------------------------------------
// The system dictionary

void TPsInterpreter::AddOperator(const char* name, TBuiltInFunction function) {
  systemDict_.VMDictionary()->Add(TPLObject::Name(name), TPLObject::Operator(function));
}

// Defines the subset of PostScript that is supported. A name without an entry here, such as add,
// ends in plrUndefined unless the program defines it itself.
void TPsInterpreter::FillSystemDict() {
  TPLObjectVMDictionary* sys = systemDict_.VMDictionary();
  AddOperator("idiv", &TPsInterpreter::OpIdiv);
  AddOperator("mod", &TPsInterpreter::OpMod);
  sys->Add(TPLObject::Name("false"), TPLObject::Boolean(false));
  sys->Add(TPLObject::Name("true"), TPLObject::Boolean(true));
  AddOperator("not", &TPsInterpreter::OpNot);
  AddOperator("or", &TPsInterpreter::OpOr);
  AddOperator("dup", &TPsInterpreter::OpDup);
  AddOperator("index", &TPsInterpreter::OpIndex);
  AddOperator("exch", &TPsInterpreter::OpExch);
  AddOperator("pop", &TPsInterpreter::OpPop);
  AddOperator("mark", &TPsInterpreter::OpMark);
  AddOperator("cleartomark", &TPsInterpreter::OpClearToMark);
  AddOperator("count", &TPsInterpreter::OpCount);
  AddOperator("exec", &TPsInterpreter::OpExec);
  AddOperator("for", &TPsInterpreter::OpFor);
  AddOperator("if", &TPsInterpreter::OpIf);
  AddOperator("ifelse", &TPsInterpreter::OpIfElse);
  AddOperator("eq", &TPsInterpreter::OpEq);
  AddOperator("ne", &TPsInterpreter::OpNe);
  AddOperator("readonly", &TPsInterpreter::OpReadOnly);
  AddOperator("executeonly", &TPsInterpreter::OpExecuteOnly);
  AddOperator("noaccess", &TPsInterpreter::OpNoAccess);
  AddOperator("cvx", &TPsInterpreter::OpCvx);
  AddOperator("type", &TPsInterpreter::OpType);
  AddOperator("string", &TPsInterpreter::OpString);
  AddOperator("readstring", &TPsInterpreter::OpReadString);
  AddOperator("array", &TPsInterpreter::OpArray);
  // The opening bracket is the same operator as mark, and OpArrayEnd searches back for that mark.
  AddOperator("[", &TPsInterpreter::OpMark);
  AddOperator("]", &TPsInterpreter::OpArrayEnd);
  AddOperator("put", &TPsInterpreter::OpPut);
  AddOperator("get", &TPsInterpreter::OpGet);
  AddOperator("getinterval", &TPsInterpreter::OpGetInterval);
  AddOperator("putinterval", &TPsInterpreter::OpPutInterval);
  AddOperator("dict", &TPsInterpreter::OpDict);
  AddOperator("begin", &TPsInterpreter::OpBegin);
  AddOperator("end", &TPsInterpreter::OpEnd);
  AddOperator("def", &TPsInterpreter::OpDef);
  AddOperator("known", &TPsInterpreter::OpKnown);
  AddOperator("where", &TPsInterpreter::OpWhere);
  AddOperator("load", &TPsInterpreter::OpLoad);
  AddOperator("currentdict", &TPsInterpreter::OpCurrentDict);
  sys->Add(TPLObject::Name("systemdict"), systemDict_);
  sys->Add(TPLObject::Name("userdict"), userDict_);
  AddOperator("currentfile", &TPsInterpreter::OpCurrentFile);
  AddOperator("closefile", &TPsInterpreter::OpCloseFile);
  AddOperator("bind", &TPsInterpreter::OpBind);
  AddOperator("matrix", &TPsInterpreter::OpMatrix);
  AddOperator("eexec", &TPsInterpreter::OpEexec);
  AddOperator("definefont", &TPsInterpreter::OpDefineFont);
  AddOperator("findfont", &TPsInterpreter::OpFindFont);
  // An operator rather than a stored array: each use builds a new one, so a program that changes
  // its copy with put does not alter the encoding for others.
  AddOperator("StandardEncoding", &TPsInterpreter::OpStandardEncoding);
  // The very dictionary that definefont fills, so programs can look up registered fonts in it
  // directly.
  sys->Add(TPLObject::Name("FontDirectory"), fontResources_);
}

// ---------------------------------------------------------------------------------------------------
// Operators

TPLResult TPsInterpreter::PopIntPair(int32_t& a, int32_t& b) {
  // Operands come off in reverse order: the divisor lies on top. A zero divisor is refused here,
  // so OpIdiv and OpMod can divide without a test of their own.
  TPLObject ob, oa;
  if (!Pop(ob) || !Pop(oa)) return plrStackUnderFlow;
  if (oa.ObjectType() != pltInteger || ob.ObjectType() != pltInteger) return plrTypeCheck;
  a = oa.IntValue();
  b = ob.IntValue();
  return b == 0 ? plrUndefinedResult : plrSuccess;
}

TPLResult TPsInterpreter::OpIdiv() {
  int32_t a = 0, b = 0;
  if (TPLResult r = PopIntPair(a, b); r != plrSuccess) return r;
  // The division is done in 64 bits because -2147483648 / -1 does not fit into 32 bits and would
  // be undefined. The quotient is cut toward zero: -7 2 idiv gives -3.
  return Push(TPLObject::Integer(int32_t(int64_t(a) / b)));
}

TPLResult TPsInterpreter::OpMod() {
  int32_t a = 0, b = 0;
  if (TPLResult r = PopIntPair(a, b); r != plrSuccess) return r;
  // The remainder takes the sign of the dividend, matching idiv: -7 2 mod gives -1, and -3 * 2 - 1
  // is -7.
  return Push(TPLObject::Integer(int32_t(int64_t(a) % b)));
}

TPLResult TPsInterpreter::OpNot() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  if (o.ObjectType() != pltBoolean) return plrTypeCheck;
  o.SetBool(!o.BoolValue());
  return Push(std::move(o));
}

TPLResult TPsInterpreter::OpOr() {
  TPLObject b, a;
  if (!Pop(b) || !Pop(a)) return plrStackUnderFlow;
  if (a.ObjectType() != pltBoolean || b.ObjectType() != pltBoolean) return plrTypeCheck;
  return Push(TPLObject::Boolean(a.BoolValue() || b.BoolValue()));
}

TPLResult TPsInterpreter::OpDup() {
  if (operands_.empty()) return plrStackUnderFlow;
  const TPLObjectType t = operands_.back().ObjectType();
  // Marks are refused, so dup cannot multiply the markers that ] and cleartomark search for.
  if (t == pltMark || t == pltProcedureMark) return plrTypeCheck;
  return Push(TPLObject(operands_.back()));
}

TPLResult TPsInterpreter::OpIndex() {
  TPLObject n;
  if (!Pop(n)) return plrStackUnderFlow;
  if (n.ObjectType() != pltInteger) return plrTypeCheck;
  if (n.IntValue() < 0) return plrRangeCheck;
  // The count itself has been popped by now, so 0 means the operand just below it. With 10 20 30
  // on the stack, 2 index copies element 3 - 1 - 2 = 0, the 10.
  if (size_t(n.IntValue()) >= operands_.size()) {
    operands_.clear();
    return plrStackUnderFlow;
  }
  return Push(TPLObject(operands_[operands_.size() - 1 - size_t(n.IntValue())]));
}

TPLResult TPsInterpreter::OpExch() {
  if (operands_.size() < 2) {
    operands_.clear();
    return plrStackUnderFlow;
  }
  std::swap(operands_[operands_.size() - 1], operands_[operands_.size() - 2]);
  return plrSuccess;
}

TPLResult TPsInterpreter::OpPop() {
  TPLObject o;
  return Pop(o) ? plrSuccess : plrStackUnderFlow;
}

TPLResult TPsInterpreter::OpMark() {
  return Push(TPLObject::Mark());
}

// Removes everything down to and including the nearest mark. Without a mark the whole stack is
// emptied before the error is returned.
TPLResult TPsInterpreter::OpClearToMark() {
  while (!operands_.empty()) {
    const bool mark = operands_.back().ObjectType() == pltMark;
    operands_.pop_back();
    if (mark) return plrSuccess;
  }
  return plrUnmatchedmark;
}

TPLResult TPsInterpreter::OpCount() {
  // The size is taken before the push, so the result does not count itself.
  return Push(TPLObject::Integer(int32_t(operands_.size())));
}

TPLResult TPsInterpreter::OpExec() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  // A literal object is simply pushed again; a procedure is run.
  return CallObject(o);
}

// Pushes the counter before each pass and leaves whatever the body leaves. In "256 array 0 1 255
// {1 index exch /.notdef put} for" each pass copies the array below the counter, stores one name
// and leaves the array for the next pass, 256 times in all.
TPLResult TPsInterpreter::OpFor() {
  TPLObject proc, limit, increment, initial;
  if (!Pop(proc) || !Pop(limit) || !Pop(increment) || !Pop(initial)) return plrStackUnderFlow;
  for (const TPLObject* o : {&initial, &increment, &limit})
    if (o->ObjectType() != pltInteger) return plrTypeCheck;  // the loop counts in integers only
  // Only counting upwards is supported. A zero increment would never reach the limit and is
  // refused with the negative ones.
  if (increment.IntValue() <= 0) return plrRangeCheck;
  // The counter has 64 bits, so a limit of 2147483647 ends the loop instead of overflowing.
  for (int64_t v = initial.IntValue(); v <= limit.IntValue(); v += increment.IntValue()) {
    // Charged per pass, so a long loop around an empty body still uses up the budget.
    if (TPLResult r = Step(); r != plrSuccess) return r;
    if (TPLResult r = Push(TPLObject::Integer(int32_t(v))); r != plrSuccess) return r;
    if (TPLResult r = CallObject(proc); r != plrSuccess) return r;
  }
  return plrSuccess;
}

TPLResult TPsInterpreter::OpIf() {
  TPLObject proc, cond;
  if (!Pop(proc) || !Pop(cond)) return plrStackUnderFlow;
  if (cond.ObjectType() != pltBoolean) return plrTypeCheck;
  return cond.BoolValue() ? CallObject(proc) : plrSuccess;
}

TPLResult TPsInterpreter::OpIfElse() {
  TPLObject proc2, proc1, cond;
  if (!Pop(proc2) || !Pop(proc1) || !Pop(cond)) return plrStackUnderFlow;
  if (cond.ObjectType() != pltBoolean) return plrTypeCheck;
  // Both procedures have been popped before either runs, so the chosen one sees the stack as it
  // was below the condition.
  return CallObject(cond.BoolValue() ? proc1 : proc2);
}

TPLResult TPsInterpreter::OpEq() {
  TPLObject b, a;
  if (!Pop(b) || !Pop(a)) return plrStackUnderFlow;
  // Comparing two keys needs no more bytes than the shorter one has, so that is what is charged.
  if (TPLResult r = SpendBytes(int64_t(std::min(KeyBytes(a), KeyBytes(b)))); r != plrSuccess) return r;
  return Push(TPLObject::Boolean(a.IsEqual(b)));
}

TPLResult TPsInterpreter::OpNe() {
  if (TPLResult r = OpEq(); r != plrSuccess) return r;
  // OpEq has just pushed a boolean, which is flipped in place.
  operands_.back().SetBool(!operands_.back().BoolValue());
  return plrSuccess;
}

TPLResult TPsInterpreter::OpReadOnly() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  if (IsCompound(o)) {
    // Access can only be tightened: an object already restricted further than read-only is refused
    // instead of being opened up again.
    if (o.AccessType() == plaExecuteOnly || o.AccessType() == plaNoAccess) return plrInvalidAccess;
    o.SetAccessType(plaReadOnly);
  }
  return Push(std::move(o));
}

TPLResult TPsInterpreter::OpExecuteOnly() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  const TPLObjectType t = o.ObjectType();
  // Dictionaries are refused here, although readonly and noaccess accept them.
  if (t != pltString && t != pltArray && t != pltPackedArray && t != pltFile) return plrTypeCheck;
  if (o.AccessType() == plaNoAccess) return plrInvalidAccess;
  o.SetAccessType(plaExecuteOnly);
  return Push(std::move(o));
}

TPLResult TPsInterpreter::OpNoAccess() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  if (!IsCompound(o)) return plrTypeCheck;
  if (o.ObjectType() == pltDictionary && o.AccessType() == plaReadOnly) return plrInvalidAccess;
  o.SetAccessType(plaNoAccess);
  return Push(std::move(o));
}

TPLResult TPsInterpreter::OpCvx() {
  if (operands_.empty()) return plrStackUnderFlow;
  // Changes only the attribute of the top operand. An array becomes a procedure that exec can run,
  // whereas an executable string or dictionary is refused by EvaluateObject when it is evaluated.
  operands_.back().SetExecutable(true);
  return plrSuccess;
}

TPLResult TPsInterpreter::OpType() {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  // Indexed by the numeric value of TPLObjectType, so the order must follow that enumeration. The
  // blank names belong to the types that are rejected before the lookup.
  static const char* const kNames[] = {
      "",         "integertype", "realtype", "booleantype",     "nametype", "stringtype", "arraytype",
      "dicttype", "marktype",    "",         "packedarraytype", "filetype", "nulltype",   "operatortype"};
  const TPLObjectType t = o.ObjectType();
  if (t == pltProcedureMark || t == pltUnknown) return plrError;
  return Push(TPLObject::Name(kNames[t]));
}

// Pops the size operand for string, array and dict. Zero is allowed, negative sizes are range
// errors and sizes above 65535 are limit errors.
TPLResult TPsInterpreter::PopCount(int32_t& n) {
  TPLObject o;
  if (!Pop(o)) return plrStackUnderFlow;
  if (o.ObjectType() != pltInteger) return plrTypeCheck;
  n = o.IntValue();
  if (n < 0) return plrRangeCheck;
  if (n > kMaxCompositeLength) return plrLimitCheck;
  return plrSuccess;
}

TPLResult TPsInterpreter::OpString() {
  int32_t n = 0;
  if (TPLResult r = PopCount(n); r != plrSuccess) return r;
  // Work and memory are both charged before the allocation, so a refused request allocates
  // nothing.
  if (TPLResult r = SpendBytes(n); r != plrSuccess) return r;
  if (!ChargeVM(int64_t(n) + 32)) return plrLimitCheck;
  return Push(TPLObject::String(NewVMString(std::vector<uint8_t>(size_t(n), 0))));
}

// Replaces the content of the string operand with bytes that follow in the program, which is how
// binary data such as charstrings gets in. The length of the string says how many bytes to read,
// so an empty one is refused.
TPLResult TPsInterpreter::OpReadString() {
  TPLObject str, file;
  if (!Pop(str) || !Pop(file)) return plrStackUnderFlow;
  if (str.ObjectType() != pltString || file.ObjectType() != pltFile) return plrTypeCheck;
  if (str.AccessType() != plaUnlimited) return plrInvalidAccess;
  TPLObjectVMString* vm = str.VMString();
  if (!vm || vm->FString.empty()) return plrRangeCheck;
  // The same string may be read into again and again: every read counts its bytes.
  if (TPLResult r = SpendBytes(int64_t(vm->FString.size())); r != plrSuccess) return r;
  TMemoryStream bytes;
  // The bytes are fetched through the scanner, because it reads ahead and may already hold some of
  // them.
  scanner_.ReadInputBytes(bytes, int64_t(vm->FString.size()));
  vm->FString = bytes.TakeBytes();
  if (TPLResult r = Push(std::move(str)); r != plrSuccess) return r;
  return Push(TPLObject::Boolean(true));
}

TPLResult TPsInterpreter::OpArray() {
  int32_t n = 0;
  if (TPLResult r = PopCount(n); r != plrSuccess) return r;
  if (TPLResult r = Spend(n); r != plrSuccess) return r;
  if (!ChargeVM(int64_t(n) * int64_t(sizeof(TPLObject)) + 32)) return plrLimitCheck;
  return Push(TPLObject::Array(NewVMArray(n)));
}

TPLResult TPsInterpreter::OpArrayEnd() {
  size_t mark = operands_.size();
  // Ends with mark one past the marker, which is the index of the first element. For "[ 1 2 3 ]"
  // on an otherwise empty stack mark is 1 and n is 3.
  while (mark > 0 && operands_[mark - 1].ObjectType() != pltMark)
    --mark;
  if (mark == 0) return plrUnmatchedmark;
  const size_t n = operands_.size() - mark;
  if (n > size_t(kMaxCompositeLength)) return plrLimitCheck;
  if (TPLResult r = Spend(int64_t(n)); r != plrSuccess) return r;
  if (!ChargeVM(int64_t(n) * int64_t(sizeof(TPLObject)) + 32)) return plrLimitCheck;
  TPLObjectVMArray* vm = NewVMArray(0);
  vm->FValue.assign(std::make_move_iterator(operands_.begin() + long(mark)),
                    std::make_move_iterator(operands_.end()));
  // Cuts off the moved-out elements together with the marker itself.
  operands_.resize(mark - 1);
  return Push(TPLObject::Array(vm));
}

// Stores into a dictionary or an array; a string container is a type error. Nothing is pushed
// back, so programs duplicate the container first if they still need it.
TPLResult TPsInterpreter::OpPut() {
  TPLObject value, key, container;
  if (!Pop(value) || !Pop(key) || !Pop(container)) return plrStackUnderFlow;
  if (container.ObjectType() == pltDictionary) {
    if (key.ObjectType() == pltNull) return plrTypeCheck;
    if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
    // Charged for each put, even when the key exists already, because memory is not credited back.
    if (!ChargeVM(2 * int64_t(sizeof(TPLObject)))) return plrLimitCheck;
    container.VMDictionary()->Add(key, std::move(value));
    return plrSuccess;
  }
  if (container.ObjectType() != pltArray) return plrTypeCheck;
  if (key.ObjectType() != pltInteger) return plrTypeCheck;
  if (container.AccessType() != plaUnlimited) return plrInvalidAccess;
  return container.Put(key.IntValue(), std::move(value));
}

// Reads from a dictionary or an array. A missing key is plrUndefined, and strings are not
// supported as containers.
TPLResult TPsInterpreter::OpGet() {
  TPLObject key, container;
  if (!Pop(key) || !Pop(container)) return plrStackUnderFlow;
  if (container.ObjectType() == pltDictionary) {
    if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
    const TPLObject* value = container.VMDictionary()->Lookup(key);
    if (!value) return plrUndefined;
    return Push(*value);
  }
  if (container.ObjectType() != pltArray) return plrTypeCheck;
  if (key.ObjectType() != pltInteger) return plrTypeCheck;
  TPLObject element;
  if (TPLResult r = container.Get(key.IntValue(), element); r != plrSuccess) return r;
  return Push(std::move(element));
}

TPLResult TPsInterpreter::OpGetInterval() {
  TPLObject count, index, array;
  if (!Pop(count) || !Pop(index) || !Pop(array)) return plrStackUnderFlow;
  if (count.ObjectType() != pltInteger || index.ObjectType() != pltInteger) return plrTypeCheck;
  if (array.ObjectType() != pltArray) return plrTypeCheck;  // strings have no intervals here
  const int64_t i = index.IntValue(), n = count.IntValue();
  // The sum is formed in 64 bits, so two large operands cannot wrap around and pass the test. An
  // empty interval at the very end is allowed, since index plus count may equal the length.
  if (i < 0 || n < 0 || i + n > array.Count()) return plrRangeCheck;
  return Push(array.Interval(int32_t(i), int32_t(n)));
}

TPLResult TPsInterpreter::OpPutInterval() {
  TPLObject source, index, dest;
  if (!Pop(source) || !Pop(index) || !Pop(dest)) return plrStackUnderFlow;
  if (index.ObjectType() != pltInteger) return plrTypeCheck;
  if (source.ObjectType() != pltArray || dest.ObjectType() != pltArray) return plrTypeCheck;
  const int64_t at = index.IntValue();
  // The source has to fit completely: six elements at index 250 fill an array of 256 to its end,
  // while seven are refused before anything is written.
  if (at < 0 || at + source.Count() > dest.Count()) return plrRangeCheck;
  // Copying a whole array over itself again and again is the costly part, not the step that asks it.
  if (TPLResult r = Spend(source.Count()); r != plrSuccess) return r;
  // Elements are read first, so that an overlapping interval of the same array copies correctly.
  std::vector<TPLObject> elements(size_t(source.Count()));
  for (int32_t k = 0; k < source.Count(); ++k)
    if (TPLResult r = source.Get(k, elements[size_t(k)]); r != plrSuccess) return r;
  for (int32_t k = 0; k < source.Count(); ++k)
    if (TPLResult r = dest.Put(int32_t(at) + k, elements[size_t(k)]); r != plrSuccess) return r;
  return plrSuccess;
}

TPLResult TPsInterpreter::OpDict() {
  int32_t n = 0;
  // The capacity is checked but not used further: the dictionary starts empty, and its entries are
  // charged as they are stored.
  if (TPLResult r = PopCount(n); r != plrSuccess) return r;
  if (!ChargeVM(64)) return plrLimitCheck;
  return Push(TPLObject::Dictionary(NewVMDictionary()));
}

TPLResult TPsInterpreter::OpBegin() {
  TPLObject d;
  if (!Pop(d)) return plrStackUnderFlow;
  if (d.ObjectType() != pltDictionary) return plrTypeCheck;
  // SelectFontDictionary and SelectDictionary apply the same limit, so programs and value readers
  // share one bound.
  if (int32_t(dictionaries_.size()) >= limits_.MaxDictionaryStack) return plrLimitCheck;
  dictionaries_.push_back(std::move(d));
  return plrSuccess;
}

TPLResult TPsInterpreter::OpEnd() {
  if (dictionaries_.empty()) return plrDictStackUnderFlow;
  // The system, global and user dictionaries stay in place. A surplus end is accepted without an
  // error and changes nothing, which keeps the built-in names reachable.
  if (dictionaries_.size() > 3) dictionaries_.pop_back();
  return plrSuccess;
}

// Stores into the dictionary on top of the stack, not into the one where the name may already be
// defined. A name from a lower dictionary is thus hidden until end, not overwritten.
TPLResult TPsInterpreter::OpDef() {
  if (dictionaries_.empty()) return plrError;
  TPLObject value, key;
  if (!Pop(value) || !Pop(key)) return plrStackUnderFlow;
  // Strings are refused as keys here, while put rejects only null.
  if (key.ObjectType() == pltNull || key.ObjectType() == pltString) return plrTypeCheck;
  const TPLObject& dict = dictionaries_.back();
  if (dict.AccessType() != plaUnlimited) return plrInvalidAccess;
  if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
  if (!ChargeVM(2 * int64_t(sizeof(TPLObject)))) return plrLimitCheck;
  dict.VMDictionary()->Add(key, std::move(value));
  return plrSuccess;
}

TPLResult TPsInterpreter::OpKnown() {
  TPLObject key, dict;
  if (!Pop(key) || !Pop(dict)) return plrStackUnderFlow;
  if (dict.ObjectType() != pltDictionary || key.ObjectType() == pltNull) return plrTypeCheck;
  if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
  return Push(TPLObject::Boolean(dict.VMDictionary()->Lookup(key) != nullptr));
}

// Leaves the dictionary and true when the key is found and just false otherwise, so programs must
// branch on the boolean before they touch the dictionary.
TPLResult TPsInterpreter::OpWhere() {
  TPLObject key;
  if (!Pop(key)) return plrStackUnderFlow;
  if (key.ObjectType() == pltNull) return plrTypeCheck;
  TPLObject dict;
  const bool found = LookupName(key, &dict) != nullptr;
  if (OverBudget()) return plrLimitCheck;
  if (!found) return Push(TPLObject::Boolean(false));
  if (TPLResult r = Push(std::move(dict)); r != plrSuccess) return r;
  return Push(TPLObject::Boolean(true));
}

TPLResult TPsInterpreter::OpLoad() {
  TPLObject key;
  if (!Pop(key)) return plrStackUnderFlow;
  if (key.ObjectType() == pltNull) return plrTypeCheck;
  const TPLObject* value = LookupName(key);
  if (OverBudget()) return plrLimitCheck;
  if (!value) return plrUndefined;
  // Pushes the value without running it, which is the difference from ExecuteName: a procedure or
  // operator ends up on the stack as an object.
  return Push(*value);
}

TPLResult TPsInterpreter::OpCurrentDict() {
  if (dictionaries_.empty()) return plrDictStackUnderFlow;
  return Push(dictionaries_.back());
}

// Walks down the execution stack past running procedures to the nearest file. Inside an eexec
// section that is the decrypted section, not the outer program.
TPLResult TPsInterpreter::OpCurrentFile() {
  for (size_t i = execution_.size(); i-- > 0;) {
    if (TPLObjectVMFile* vm = execution_[i].VMFile()) {
      // The scanner reads ahead, so its stream is first set to the place it has really consumed.
      // Operators such as eexec work on the stream directly and would otherwise start too late.
      if (vm->FStream == scanner_.Input()) scanner_.SyncScannerStream();
      TPLObject copy = execution_[i];
      // Made literal so that evaluating the operand pushes it instead of running the file a second
      // time.
      copy.SetExecutable(false);
      return Push(std::move(copy));
    }
  }
  return plrError;  // a procedure run by a value reader, after the program's file has ended
}

TPLResult TPsInterpreter::OpCloseFile() {
  TPLObject file;
  if (!Pop(file)) return plrStackUnderFlow;
  TPLObjectVMFile* vm = file.VMFile();
  if (!vm) return plrTypeCheck;
  if (vm->FStream) {
    // The scanner reads ahead: the position that counts is the one it has consumed up to.
    if (vm->FStream == scanner_.Input()) scanner_.SyncScannerStream();
    vm->FClosedPosition = vm->FStream->Position();
    // The recorded position tells RunEexec where the section ended. Moving to the end then makes
    // the scanner find no more tokens, so the RunFile loop over this file stops.
    vm->FStream->Seek(0, TSeekOrigin::End);
  }
  // Discards input that was read ahead before the close and would still be scanned otherwise.
  scanner_.ResetScanner();
  return plrSuccess;
}

TPLResult TPsInterpreter::Bind(const TPLObject& proc, int32_t depth) {
  // Procedures can be made to contain themselves with put; the depth bound ends that.
  if (depth > limits_.MaxProcedureNesting) return plrLimitCheck;
  for (int32_t i = 0; i < proc.Count(); ++i) {
    if (TPLResult r = Step(); r != plrSuccess) return r;
    TPLObject e;
    proc.Get(i, e);
    KV_ASSERT(e.ObjectType() != pltPackedArray);
    if (e.ObjectType() == pltName && e.IsExecutable()) {
      const TPLObject* value = LookupName(e);
      if (OverBudget()) return plrLimitCheck;
      // Just names that stand for operators are replaced. A later redefinition of such a name no
      // longer affects this procedure, while other names are still looked up when it runs.
      if (value && value->ObjectType() == pltOperator) proc.Put(i, *value);
    } else if (e.ObjectType() == pltArray && e.IsExecutable()) {
      // The inner procedure is bound before it is made read-only and stored back. The outermost
      // one keeps its access, since OpBind does not change it.
      if (TPLResult r = Bind(e, depth + 1); r != plrSuccess) return r;
      e.SetAccessType(plaReadOnly);
      proc.Put(i, e);
    }
  }
  return plrSuccess;
}

TPLResult TPsInterpreter::OpBind() {
  if (operands_.empty()) return plrStackUnderFlow;
  // The operand stays on the stack, and binding works through this copy, which refers to the same
  // elements. A literal array is accepted and left as it is.
  const TPLObject proc = operands_.back();
  if (proc.ObjectType() != pltArray) {
    operands_.pop_back();
    return plrTypeCheck;
  }
  if (!proc.IsExecutable()) return plrSuccess;
  return Bind(proc, 0);
}

TPLResult TPsInterpreter::OpMatrix() {
  if (TPLResult r = Spend(6); r != plrSuccess) return r;
  if (!ChargeVM(6 * int64_t(sizeof(TPLObject)) + 32)) return plrLimitCheck;
  TPLObjectVMArray* vm = NewVMArray(0);
  // The identity matrix. A new array is built on each call, so a program may overwrite its
  // elements without affecting other matrices.
  for (int v : {1, 0, 0, 1, 0, 0})
    vm->FValue.push_back(TPLObject::Integer(v));
  return Push(TPLObject::Array(vm));
}

TPLResult TPsInterpreter::OpEexec() {
  TPLObject file;
  if (!Pop(file)) return plrStackUnderFlow;
  TPLObjectVMFile* vm = file.VMFile();
  if (!vm || !vm->FStream) return plrTypeCheck;
  return RunEexec(*vm->FStream);
}

// Decrypts the rest of the source, runs it as a nested file and sets the source to the place after
// the section. The program goes on from there with its trailing clear text.
TPLResult TPsInterpreter::RunEexec(TStream& source) {
  if (&source == scanner_.Input()) scanner_.SyncScannerStream();
  // The encrypted part is a segment of its own in this form, and its six-byte header is not part
  // of the cipher text.
  if (binaryHeader_) source.Seek(6, TSeekOrigin::Current);
  const int64_t start = source.Position();
  // The length of the section is not known in advance, so everything up to the end is read. Text
  // after the section is decrypted into meaningless bytes too, but closefile inside the section
  // stops the scanner before it gets there.
  std::vector<uint8_t> cipher = source.ReadToEnd();
  if (TPLResult r = SpendBytes(int64_t(cipher.size())); r != plrSuccess) return r;
  if (!ChargeVM(int64_t(cipher.size()))) return plrLimitCheck;

  // The section is binary or, when its first four bytes are hexadecimal digits, written in hex.
  const bool hex = cipher.size() >= 4 && IsAsciiHexDigit(cipher[0]) && IsAsciiHexDigit(cipher[1]) &&
                   IsAsciiHexDigit(cipher[2]) && IsAsciiHexDigit(cipher[3]);
  if (hex) cipher = HexToBytes(cipher);
  TMemoryStream section(Type1Decrypt(cipher, kEexecKey));
  // The first four plain bytes are random filler in the Type 1 format. A shorter section is
  // entered at its end and holds no tokens.
  section.SetPosition(std::min<int64_t>(4, section.GetSize()));
  TPLObjectVMFile* vm = NewVMFile(&section);
  TPLObject file = TPLObject::File(vm);
  file.SetExecutable(true);
  const TPLResult result = EvaluateObject(file);
  // The section is a local stream, but the program may have stored its file object. Without its
  // stream the object reads nothing later.
  vm->FStream = nullptr;

  // Resume after the section: in a hex section the plaintext offset counts two digits per byte.
  const int64_t closed = hex ? 2 * vm->FClosedPosition : vm->FClosedPosition;
  // The closing position counts from the start of the decrypted data, filler included, so it
  // matches the cipher bytes one to one in binary form. A section closed at 1000 resumes 1000
  // bytes after start.
  source.SetPosition(start + closed);
  if (binaryHeader_) source.Seek(6, TSeekOrigin::Current);
  uint8_t b = 0;
  // Skips line ends, spaces and the rows of zeros that follow an encrypted section in a Type 1
  // font. The first other byte, usually the start of cleartomark, is given back.
  while (source.Read(&b, 1) == 1) {
    if (b != 10 && b != 13 && b != 32 && b != '0') {
      source.Seek(-1, TSeekOrigin::Current);
      break;
    }
  }
  // The source was moved behind the scanner's back, so what it had buffered no longer matches the
  // position.
  scanner_.ResetScanner();
  return result;
}

TPLResult TPsInterpreter::OpDefineFont() {
  TPLObject font, key;
  if (!Pop(font) || !Pop(key)) return plrStackUnderFlow;
  if (font.ObjectType() != pltDictionary) return plrTypeCheck;
  if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
  // The font is stored first and moved onto the operand stack afterwards; in the other order an
  // emptied object would be registered.
  fontResources_.VMDictionary()->Add(key, font);
  return Push(std::move(font));
}

TPLResult TPsInterpreter::OpFindFont() {
  TPLObject key;
  if (!Pop(key)) return plrStackUnderFlow;
  if (TPLResult r = SpendKey(key); r != plrSuccess) return r;
  // Only fonts registered in this interpreter are found; there is no search for fonts installed on
  // the system.
  const TPLObject* font = fontResources_.VMDictionary()->Lookup(key);
  if (!font) return plrInvalidFont;
  // Needed because programs reach the same dictionary as FontDirectory and can put any object into
  // it.
  if (font->ObjectType() != pltDictionary) return plrTypeCheck;
  return Push(*font);
}

// Builds an array whose index is the character code: element 65 is the name A, and unassigned
// codes hold .notdef. All 256 elements are charged up front.
TPLResult TPsInterpreter::OpStandardEncoding() {
  if (TPLResult r = Spend(256); r != plrSuccess) return r;
  if (!ChargeVM(256 * int64_t(sizeof(TPLObject)))) return plrLimitCheck;
  TPLObjectVMArray* vm = NewVMArray(0);
  vm->FValue.reserve(256);
  for (int32_t code = 0; code < 256; ++code)
    vm->FValue.push_back(TPLObject::Name(StandardEncodingName(code)));
  return Push(TPLObject::Array(vm));
}
