/*
 * Turns PDF function dictionaries and streams into objects that map input bytes to output bytes,
 * where a byte 0 to 255 stands for 0 to 1. CreatePdfFunction picks the class from FunctionType and
 * runs its Initialize, which first lets the base read Domain and Range and then checks its own
 * entries. Most parse errors stay inside the object as FIsOK and FLastError, while an exceeded
 * limit aborts the whole build. Stitching functions build their subfunctions through the same
 * factory, so a tree of functions shares one thread-local budget. Calculator programs are
 * flattened into a record array once and then run on a value stack, with recent answers cached.
 */
#include "Libraries/PDF/Content/PdfFunction.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfTypes.h"
#include "Libraries/PDF/Platform/PdfPlatform.h"

bool NearValue(double a, double b) {
  return std::fabs(a - b) <= 0.001;
}

namespace {

// Compares the first count pairs; what stands behind them does not affect the result. The count
// must not exceed 8, the size of the arrays.
bool NearPairs(const std::array<TFunctionPair, 8>& a, const std::array<TFunctionPair, 8>& b, int count) {
  for (int i = 0; i < count; ++i)
    if (!NearValue(a[size_t(i)].first, b[size_t(i)].first) ||
        !NearValue(a[size_t(i)].second, b[size_t(i)].second))
      return false;
  return true;
}

TPdfNumber* AsNumber(TPdfBaseObject* object) {
  return object && object->ObjectType() == otNumber ? static_cast<TPdfNumber*>(object) : nullptr;
}

TPdfArray* ResolvedArray(TPdfDictionary& dict, std::string_view key) {
  TPdfBaseObject* value = ResolvedObject(dict.Lookup(key));
  return value && value->ObjectType() == otArray ? static_cast<TPdfArray*>(value) : nullptr;
}

// Gives array readers one place to reject a missing or non-numeric entry; the message is what ends
// up in FLastError when the function is built by CreatePdfFunction.
double NumberOrThrow(TPdfBaseObject* item, const char* message) {
  TPdfNumber* number = AsNumber(item);
  if (!number) throw EPdfFunctionError(message);
  return number->AsSingle();
}

// The low 8 bits of an integer given as a double (any size, either sign).
uint8_t LowByte(double integral) {
  // Converting NaN or an infinity to an integer is undefined, so those give 0.
  if (!std::isfinite(integral)) return 0;
  // The remainder lies between -255 and 255 and therefore fits the integer conversion whatever the
  // size of the input. The mask then wraps instead of saturating: 300 gives 44 and -1 gives 255.
  // Callers that want saturation have to clip first.
  const double wrapped = std::fmod(integral, 256.0);
  return uint8_t(int32_t(wrapped) & 0xFF);
}

// A NaN fails both comparisons and passes through unchanged.
double Clip(double value, const TFunctionPair& range) {
  return value < range.first ? range.first : value > range.second ? range.second : value;
}

// The budget the functions being built on this thread draw on.
thread_local TPdfFunctionBudgetScope* currentFunctionBudget = nullptr;

// Without an active scope the full allowance is reported. An overdrawn budget is negative, so it
// is raised to 0 before the cast, which would otherwise turn it into a huge size.
size_t FunctionBytesLeft() {
  return size_t(
      std::max<int64_t>(currentFunctionBudget ? currentFunctionBudget->BytesLeft : kMaxFunctionBytes, 0));
}

// Takes bytes off the shared budget and raises EPdfFunctionLimit once it is overdrawn. Without an
// active scope nothing is charged.
void ChargeFunctionBytes(size_t bytes) {
  if (!currentFunctionBudget) return;
  // Capping the amount keeps the conversion to a signed number in range, yet one byte above the
  // maximum is still enough to overdraw a full budget.
  currentFunctionBudget->BytesLeft -= int64_t(std::min<size_t>(bytes, size_t(kMaxFunctionBytes) + 1));
  // The deficit is left in place, so later charges under the same scope fail as well.
  if (currentFunctionBudget->BytesLeft < 0)
    throw EPdfFunctionLimit("Function holds more than " + std::to_string(kMaxFunctionBytes >> 20) +
                            " MB of samples and programs");
}

}  // namespace

// The outermost scope on a thread installs itself and inner ones find it already there and stay
// passive. This is what makes nested CreatePdfFunction calls draw on a single budget instead of
// starting afresh at each level.
TPdfFunctionBudgetScope::TPdfFunctionBudgetScope() {
  if (!currentFunctionBudget) currentFunctionBudget = this;
}

// Passive inner scopes must leave the pointer alone, or the rest of the outer build would run
// without its budget. The pointer is thread-local, so a scope has to end on the thread it began
// on.
TPdfFunctionBudgetScope::~TPdfFunctionBudgetScope() {
  if (currentFunctionBudget == this) currentFunctionBudget = nullptr;
}

// Under the default rounding mode an exact half goes to the even neighbour: 126.5 gives 126 and
// 127.5 gives 128. Values outside 0 to 255 wrap as in LowByte.
uint8_t RoundToByte(double value) {
  return LowByte(std::nearbyint(value));
}

// ---- base ----

void TPdfCustomFunction::Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth) {
  (void)functionObj;
  (void)depth;
  // Subclasses call this first, because it establishes FM, FN, the domain and the range that their
  // own checks rely on.
  TPdfArray* domain = ResolvedArray(dict, "Domain");
  if (!domain) throw EPdfFunctionError("Keine Funktion Domain gefunden.");
  // Two entries make one input, and an odd entry at the end is dropped: five numbers give FM = 2.
  // The limit check has to come before the loop, since FDomain has room for eight pairs.
  FM = domain->Count() / 2;
  if (FM > 8)
    throw EPdfFunctionError("Funktionen mit mehr als 8 Eingabeparametern werden nicht unterstützt: " +
                            std::to_string(FM) + " Parameter");
  FDomain.fill({0, 1});
  FRange.fill({0, 1});
  for (int i = 0; i < FM; ++i)
    FDomain[size_t(i)] = {
        NumberOrThrow(ResolvedObject(domain->Items(2 * i)), "Ungültiger Wert in Domain Array Funktion."),
        NumberOrThrow(ResolvedObject(domain->Items(2 * i + 1)), "Ungültiger Wert in Domain Array Funktion.")};
  // Without a Range the output count stays 0 here; the exponential function then takes it from C0
  // or C1, and the stitching function from its first usable subfunction.
  FHasRange = false;
  FN = 0;
  if (TPdfArray* range = ResolvedArray(dict, "Range")) {
    FHasRange = true;
    FN = range->Count() / 2;
    if (FN > 8)
      throw EPdfFunctionError("Funktionen mit mehr als 8 Ausgabeparametern werden nicht unterstützt: " +
                              std::to_string(FN) + " Parameter");
    for (int j = 0; j < FN; ++j)
      FRange[size_t(j)] = {
          NumberOrThrow(ResolvedObject(range->Items(2 * j)), "Ungültiger Wert in Domain Array Funktion."),
          NumberOrThrow(ResolvedObject(range->Items(2 * j + 1)),
                        "Ungültiger Wert in Domain Array Funktion.")};
  }
  // This success is provisional: the subclasses that parse further entries set the flag back to
  // false right after this call and raise it again at their own end.
  FIsOK = true;
}

// There is no general comparison, so a class that does not override this ends in the exception.
// Overrides start with BaseIsEqual and then compare their own parameters.
bool TPdfCustomFunction::DoIsEqual(const TPdfCustomFunction& other) const {
  (void)other;
  throw EAssertionFailed("Assertion fehlgeschlagen (PdfFunction)");
}

// The type tag is not copied, as the target's constructor sets it. The target must therefore be of
// the same class, and the subclass adds its own fields afterwards.
void TPdfCustomFunction::CopyBaseTo(TPdfCustomFunction& target) const {
  target.FM = FM;
  target.FN = FN;
  target.FIsOK = FIsOK;
  target.FHasRange = FHasRange;
  target.FDomain = FDomain;
  target.FRange = FRange;
}

// Comparing the type tag here is what entitles the DoIsEqual overrides to cast the other function
// to their own class once this has returned true.
bool TPdfCustomFunction::BaseIsEqual(const TPdfCustomFunction& other) const {
  return other.functionType_ == functionType_ && other.FM == FM && other.FN == FN && other.FIsOK == FIsOK &&
         other.FHasRange == FHasRange && NearPairs(FDomain, other.FDomain, std::min(FM, 8)) &&
         NearPairs(FRange, other.FRange, std::min(FN, 8));
}

// There are four outcomes to tell apart: a null object gives nullptr; a wrong object kind or an
// unknown FunctionType throws; an error inside Initialize gives an object with FIsOK false and the
// text in FLastError; an exceeded limit throws EPdfFunctionLimit. Callers must check isOk before
// relying on the result.
std::unique_ptr<TPdfCustomFunction> CreatePdfFunction(TPdfBaseObject* functionObj, int depth) {
  if (!functionObj) return nullptr;
  TPdfBaseObject* object = functionObj->AsObject();
  TPdfDictionary* dict = nullptr;
  TPdfStream* stream = nullptr;
  if (object && object->ObjectType() == otStream) {
    stream = static_cast<TPdfStream*>(object);
    dict = stream->Dictionary();
  } else if (object && object->ObjectType() == otDictionary) {
    dict = static_cast<TPdfDictionary*>(object);
  } else if (object && object->ObjectType() == otName &&
             static_cast<TPdfName*>(object)->Name() == "Identity") {
    // The name Identity is answered before the budget is touched, so it does not count as a built
    // function.
    return std::make_unique<TPdfIdentityFunction>();
  }
  if (!dict) throw EPdfFunctionError("Funktionsverzeichnis oder Stream erwartet.");
  TPdfNumber* type = AsNumber(dict->Lookup("FunctionType"));
  if (!type) throw EPdfFunctionError("Fehlender oder falscher Funktionstyp");
  std::unique_ptr<TPdfCustomFunction> function;
  switch (type->AsInteger()) {
    case 0:
      function = std::make_unique<TPdfSampledFunction>();
      break;
    case 2:
      function = std::make_unique<TPdfExponentialFunction>();
      break;
    case 3:
      function = std::make_unique<TPdfStitchingFunction>();
      break;
    case 4:
      function = std::make_unique<TPdfPostScriptFunction>();
      break;
    default:
      throw EPdfFunctionError("Nicht unterstützter Funktionstyp (" + std::to_string(type->AsInteger()) +
                              ").");
  }
  // At the outermost call this opens a fresh budget for the whole tree, and in nested calls it
  // changes nothing. After this line currentFunctionBudget is set, which the next line depends on.
  const TPdfFunctionBudgetScope scope;
  // The count goes down before Initialize runs, so functions that later turn out to be unusable
  // are paid for too.
  if (--currentFunctionBudget->FunctionsLeft < 0)
    throw EPdfFunctionLimit("Function builds more than " + std::to_string(kMaxFunctionsBuilt) + " functions");
  try {
    // The depth test sits inside the try block on purpose: a subfunction nested too deeply becomes
    // an unusable one, for which its stitching parent keeps an empty slot, instead of ending the
    // whole build.
    if (depth > kMaxFunctionNesting) throw EPdfFunctionError("Functions nested too deeply");
    function->Initialize(stream, *dict, depth);
  } catch (const EPdfFunctionLimit&) {
    // A limit has to pass through every level. If it were recorded like other errors, each parent
    // would carry on building its remaining subfunctions after the budget is spent.
    throw;
  } catch (const Exception& error) {
    // Initialize may have stopped at a point where the base had already reported success, so the
    // flag is cleared here whatever the subclass did.
    function->FIsOK = false;
    function->FLastError = error.Message();
  }
  return function;
}

// ---- identity ----

TPdfIdentityFunction::TPdfIdentityFunction() : TPdfCustomFunction(ftIdentity) {
  FM = 8;
  FN = 8;
  FDomain.fill({0, 1});
  FIsOK = true;
}

// Copies as many bytes as both spans have; output bytes beyond the input are left untouched.
void TPdfIdentityFunction::DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  std::copy_n(in.begin(), std::min(in.size(), out.size()), out.begin());
}

std::unique_ptr<TPdfCustomFunction> TPdfIdentityFunction::DoCopy() const {
  auto copy = std::make_unique<TPdfIdentityFunction>();
  CopyBaseTo(*copy);
  return copy;
}

// ---- exponential ----

void TPdfExponentialFunction::Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth) {
  TPdfCustomFunction::Initialize(functionObj, dict, depth);
  // The base has just set the flag, and it must not stay set while the checks below can still
  // throw.
  FIsOK = false;
  if (FM != 1) throw EPdfFunctionError("Exponential function with more than one input");
  // The number of outputs comes from the first source that is present, in the order Range, C0, C1,
  // and is 1 when there is none. From then on each later array has to agree with it.
  bool countKnown = FHasRange;
  // These defaults are filled in before the arrays are read, because an absent C0 or C1 returns
  // early from the reader and leaves them in force.
  FC0.fill(0);
  FC1.fill(1);
  auto readArray = [&](const char* key, std::array<double, 8>& target, const char* wrongLength,
                       const char* badValue) {
    TPdfArray* array = ResolvedArray(dict, key);
    if (!array) return;
    if (!countKnown) {
      // Eight outputs at most, as for every function.
      if (array->Count() > 8)
        throw EPdfFunctionError("Funktionen mit mehr als 8 Ausgabeparametern werden nicht unterstützt: " +
                                std::to_string(array->Count()) + " Parameter");
      // With no Range, a C0 of three numbers fixes FN at 3, and a C1 of four numbers is then
      // refused.
      FN = array->Count();
      countKnown = true;
    } else if (array->Count() != FN) {
      throw EPdfFunctionError(wrongLength);
    }
    for (int j = 0; j < FN; ++j)
      target[size_t(j)] = NumberOrThrow(array->Items(j), badValue);
  };
  readArray("C0", FC0, "Function's C0 array is wrong length", "Illegal value in function C0 array");
  readArray("C1", FC1, "Function's C1 array is wrong length", "Illegal value in function C1 array");
  FE = 1.0;
  if (TPdfNumber* exponent = AsNumber(ResolvedObject(dict.Lookup("N")))) FE = exponent->AsSingle();
  if (!countKnown && FN == 0) FN = 1;
  FIsOK = true;
}

// Computes C0 + x^N * (C1 - C0) for each output. With C0 = 1, C1 = 0 and N = 1, input byte 51
// gives x = 0.2, y = 0.8 and output byte 204.
void TPdfExponentialFunction::DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  const double x = Clip(Input(in, 0) / 255.0, FDomain[0]);
  // An exponent of 1 is plain linear interpolation and skips the costly pow call.
  const double p = std::fabs(FE - 1) < 1e-10 ? x : std::pow(x, FE);
  for (int j = 0; j < FN; ++j) {
    double y = FC0[size_t(j)] + p * (FC1[size_t(j)] - FC0[size_t(j)]);
    if (FHasRange) {
      y = Clip(y, FRange[size_t(j)]);
      // A range reaching outside 0 to 1 is taken to be on the byte scale already, so the division
      // cancels the multiplication by 255 below: with a range of 0 to 255, y = 128 comes out as
      // byte 128.
      if (FRange[size_t(j)].first < 0 || FRange[size_t(j)].second > 1) y /= 255;
    }
    Output(out, j, LowByte(std::trunc(y * 255 + 0.5)));
  }
}

std::unique_ptr<TPdfCustomFunction> TPdfExponentialFunction::DoCopy() const {
  auto copy = std::make_unique<TPdfExponentialFunction>();
  CopyBaseTo(*copy);
  copy->FC0 = FC0;
  copy->FC1 = FC1;
  copy->FE = FE;
  return copy;
}

// The type check in BaseIsEqual must succeed before the cast. It also establishes that both
// functions have the same FN, so one loop bound serves both.
bool TPdfExponentialFunction::DoIsEqual(const TPdfCustomFunction& other) const {
  if (!BaseIsEqual(other)) return false;
  const auto& that = static_cast<const TPdfExponentialFunction&>(other);
  for (int j = 0; j < std::min(FN, 8); ++j)
    if (!NearValue(FC0[size_t(j)], that.FC0[size_t(j)]) || !NearValue(FC1[size_t(j)], that.FC1[size_t(j)]))
      return false;
  return NearValue(FE, that.FE);
}

// ---- stitching ----

void TPdfStitchingFunction::Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth) {
  TPdfCustomFunction::Initialize(functionObj, dict, depth);
  FIsOK = false;
  // The lists are emptied first so that a repeated Initialize does not append to the subfunctions
  // of an earlier one.
  FFunctionList.clear();
  FBounds.clear();
  FEncode.clear();
  if (FM != 1) throw EPdfFunctionError("Stitching function with more than one input");
  TPdfArray* functions = ResolvedArray(dict, "Functions");
  if (!functions) throw EPdfFunctionError("Missing 'Functions' entry in stitching function");
  FK = functions->Count();
  // FBounds gets one entry more than there are subfunctions, because it also stores both ends of
  // the domain. Subfunction k then covers FBounds[k] up to FBounds[k + 1] without special cases at
  // the edges.
  FBounds.assign(size_t(FK) + 1, 0);
  FEncode.assign(size_t(FK) * 2, 0);
  FScale.assign(size_t(FK), 0);
  TPdfArray* bounds = ResolvedArray(dict, "Bounds");
  if (!bounds) throw EPdfFunctionError("Missing or invalid 'Bounds' entry in stitching function");
  FBounds[0] = FDomain[0].first;
  // The inner bounds go to positions 1 to FK - 1; surplus entries in the array are ignored.
  for (int i = 1; i < FK && i <= bounds->Count(); ++i)
    FBounds[size_t(i)] = NumberOrThrow(ResolvedObject(bounds->Items(i - 1)),
                                       "Invalid type in 'Bounds' array in stitching function");
  FBounds[size_t(FK)] = FDomain[0].second;
  TPdfArray* encode = ResolvedArray(dict, "Encode");
  // Encode has to hold exactly one pair per subfunction, since FEncode is indexed by 2 * k and 2 *
  // k + 1.
  if (!encode || encode->Count() != 2 * FK)
    throw EPdfFunctionError("Missing or invalid 'Encode' entry in stitching function");
  for (int i = 0; i < 2 * FK; ++i)
    FEncode[size_t(i)] = NumberOrThrow(ResolvedObject(encode->Items(i)),
                                       "Invalid type in 'Encode' array in stitching function");
  // The slope from an interval to its encode pair is worked out once here. The interval 0 to 0.5
  // with encode 0 to 1 gives 2. An empty interval gets 0, which avoids a division by zero and maps
  // it to the start of its encode pair.
  for (int k = 0; k < FK; ++k)
    FScale[size_t(k)] = FBounds[size_t(k)] == FBounds[size_t(k) + 1]
                            ? 0
                            : (FEncode[size_t(2 * k + 1)] - FEncode[size_t(2 * k)]) /
                                  (FBounds[size_t(k) + 1] - FBounds[size_t(k)]);
  const TPdfCustomFunction* first = nullptr;
  for (int k = 0; k < FK; ++k) {
    // The increased depth is what the nesting limit in CreatePdfFunction measures.
    std::unique_ptr<TPdfCustomFunction> sub = CreatePdfFunction(functions->Items(k), depth + 1);
    if (!sub) throw EPdfFunctionError("error parsing subfunctions in stitching function");
    if (!sub->isOk()) {
      // An unusable subfunction keeps an empty slot, because dropping it would shift the later
      // ones against their bounds and encode pairs. DoTransform handles the empty slot.
      FFunctionList.push_back(nullptr);
      continue;
    }
    // The first usable subfunction sets the output count, replacing one taken from Range, and the
    // remaining ones must match it.
    if (!first) {
      first = sub.get();
      FN = sub->OutputSize();
    }
    if (sub->InputSize() != 1 || sub->OutputSize() != first->OutputSize())
      throw EPdfFunctionError("Incompatible subfunctions in stitching function");
    FFunctionList.push_back(std::move(sub));
  }
  FIsOK = true;
}

void TPdfStitchingFunction::DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  float x = float(Input(in, 0) / 255.0);
  x = float(Clip(x, FDomain[0]));
  int k = 0;
  // A value equal to an inner bound belongs to the upper interval: with bounds 0, 0.5 and 1, x =
  // 0.5 selects k = 1. The last subfunction takes what is left, including the upper end of the
  // domain.
  while (k < FK - 1 && !(x < FBounds[size_t(k) + 1]))
    ++k;
  auto fill = [&](double value) { std::fill(out.begin(), out.end(), RoundToByte(value * 255)); };
  // With no subfunction to ask, the clipped input itself is written to the outputs.
  if (FK <= 0 || size_t(k) >= FFunctionList.size() || !FFunctionList[size_t(k)]) {
    fill(x);
    return;
  }
  // Maps x from its interval to the subfunction's input. For the interval 0 to 0.5 with encode 0
  // to 1, input byte 64 gives x = 0.251, an encoded value of 0.502 and so input byte 128.
  const float encoded = float((x - FBounds[size_t(k)]) * FScale[size_t(k)] + FEncode[size_t(2 * k)]);
  const uint8_t input[1] = {RoundToByte(double(encoded) * 255)};
  // An evaluation error in one subfunction is contained here, so it does not reach the caller of
  // the stitching function.
  try {
    FFunctionList[size_t(k)]->Transform(input, out);
  } catch (const Exception&) {
    // The outputs stay as they are.
  }
}

std::unique_ptr<TPdfCustomFunction> TPdfStitchingFunction::DoCopy() const {
  auto copy = std::make_unique<TPdfStitchingFunction>();
  CopyBaseTo(*copy);
  copy->FK = FK;
  copy->FBounds = FBounds;
  copy->FEncode = FEncode;
  copy->FScale = FScale;
  // Subfunctions are copied deeply, and empty slots are kept as empty so that the indices still
  // fit the bounds.
  for (const auto& sub : FFunctionList)
    copy->FFunctionList.push_back(sub ? sub->Copy() : nullptr);
  return copy;
}

bool TPdfStitchingFunction::DoIsEqual(const TPdfCustomFunction& other) const {
  if (!BaseIsEqual(other)) return false;
  const auto& that = static_cast<const TPdfStitchingFunction&>(other);
  if (FBounds.size() != that.FBounds.size() || FEncode.size() != that.FEncode.size() ||
      FFunctionList.size() != that.FFunctionList.size())
    return false;
  for (size_t i = 0; i < FBounds.size(); ++i)
    if (!NearValue(FBounds[i], that.FBounds[i])) return false;
  for (size_t i = 0; i < FEncode.size(); ++i)
    if (!NearValue(FEncode[i], that.FEncode[i])) return false;
  for (size_t i = 0; i < FFunctionList.size(); ++i) {
    const auto& a = FFunctionList[i];
    const auto& b = that.FFunctionList[i];
    // Two empty slots are equal, an empty and a filled one are not, and two filled ones are
    // compared by content rather than by address.
    if (!a || !b ? a != b : !a->IsEqual(*b)) return false;
  }
  return true;
}

// ---- sampled ----

void TPdfSampledFunction::Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth) {
  TPdfCustomFunction::Initialize(functionObj, dict, depth);
  FIsOK = false;
  FPacked.clear();
  FSampleCount = 0;
  FBuffer.clear();
  // Range is mandatory for this type because it is the source of FN, without which the table
  // cannot be laid out.
  if (!FHasRange) throw EPdfFunctionError("Fehlender Bereich in Type0 - Funktion.");
  // One buffer entry is needed for each corner of the cell around the input point, that is 2 to
  // the power FM. The base allows eight inputs, so there are at most 256.
  FBuffer.assign(size_t(1) << FM, 0);
  if (!functionObj || functionObj->ObjectType() != otStream)
    throw EPdfFunctionError("Type0-Funktion muss ein Stream-Typ sein.");
  auto& stream = static_cast<TPdfStream&>(*functionObj);

  TPdfArray* size = ResolvedArray(dict, "Size");
  if (!size || size->Count() != FM)
    throw EPdfFunctionError("Funktion Grösse des Arrays hat keinen oder ungültigen Wert.");
  for (int i = 0; i < FM; ++i) {
    TPdfNumber* value = AsNumber(ResolvedObject(size->Items(i)));
    if (!value || !value->IsInteger() || value->AsInteger() < 1)
      throw EPdfFunctionError("Funktion Grösse des Arrays hat ungültigen Wert.");
    FSampleSize[size_t(i)] = value->AsInteger();
  }
  TPdfNumber* bits = AsNumber(ResolvedObject(dict.Lookup("BitsPerSample")));
  if (!bits) throw EPdfFunctionError("Function has missing or invalid BitsPerSample");
  FBitsPerSample = bits->AsInteger();
  // Any width from 0 to 32 is accepted, not just the usual ones. With 0 bits there is no data to
  // read and each sample is 0.
  if (FBitsPerSample < 0 || FBitsPerSample > 32)
    throw EPdfFunctionError("Function has missing or invalid BitsPerSample");

  // The table's size, checked against the data before anything is allocated.
  int64_t count = FN;
  for (int i = 0; i < FM; ++i) {
    count *= FSampleSize[size_t(i)];
    if (count > int64_t(1) << 40) throw EPdfFunctionError("Sampled function table too large");
  }
  // The samples /Size asks for are all that is read of the data, and only when the budget can pay for
  // them: data that inflate to far more cost no more than the table.
  const size_t packedSize = size_t((count * FBitsPerSample + 7) / 8);
  // A table that does not fit the remaining budget is charged at once, which raises the limit
  // before any of the stream is decoded. A table that fits is charged further down, after its
  // entries have been checked.
  if (packedSize > FunctionBytesLeft()) ChargeFunctionBytes(packedSize);
  std::vector<uint8_t> data = stream.DecodedPrefix(packedSize);
  // The number of samples the data really contain: 10 bytes at 4 bits each back 20 samples. A
  // short stream is accepted and padded with zeros up to kMaxUnbackedSamples; beyond that a small
  // stream may not claim a large table.
  const int64_t backed = FBitsPerSample > 0 ? int64_t(data.size()) * 8 / FBitsPerSample : 0;
  if (count > backed && count > kMaxUnbackedSamples)
    throw EPdfFunctionError("Sampled function has fewer data than samples");
  // The output index varies fastest, followed by the first input. With 3 outputs and sizes 4 and 5
  // the multipliers are 3 and 12, so output 1 at grid point (1, 2) is sample 1 + 3 + 24 = 28.
  FIndexMultiplier[0] = FN;
  for (int i = 1; i < FM; ++i)
    FIndexMultiplier[size_t(i)] = FIndexMultiplier[size_t(i) - 1] * FSampleSize[size_t(i) - 1];

  FOrder = sfoLinear;
  if (TPdfNumber* order = AsNumber(ResolvedObject(dict.Lookup("Order"))); order && order->AsInteger() == 3)
    FOrder = sfoCubicSpline;

  // An Encode array of the wrong length is treated like a missing one, and the input then spans
  // the whole grid from 0 to size - 1. A non-numeric entry in an array of the right length is an
  // error.
  TPdfArray* encode = ResolvedArray(dict, "Encode");
  for (int i = 0; i < FM; ++i)
    if (encode && encode->Count() == 2 * FM)
      FEncode[size_t(i)] = {NumberOrThrow(encode->Items(2 * i), "Ungültiger Wert in Enkoding-Array."),
                            NumberOrThrow(encode->Items(2 * i + 1), "Ungültiger Wert in Enkoding-Array.")};
    else
      FEncode[size_t(i)] = {0, FSampleSize[size_t(i)] - 1.0};
  for (int i = 0; i < FM; ++i) {
    // The domain width is a divisor below, so an input with an empty domain makes the function
    // unusable.
    const double width = FDomain[size_t(i)].second - FDomain[size_t(i)].first;
    if (width == 0) throw EPdfFunctionError("Division by zero");
    FInputMultipliers[size_t(i)] = (FEncode[size_t(i)].second - FEncode[size_t(i)].first) / width;
  }
  // Without a Decode array of matching length the samples are spread over the output's Range.
  TPdfArray* decode = ResolvedArray(dict, "Decode");
  for (int j = 0; j < FN; ++j)
    if (decode && decode->Count() == 2 * FN)
      FDecode[size_t(j)] = {NumberOrThrow(decode->Items(2 * j), "Ungültiger Wert in Enkoding-Array."),
                            NumberOrThrow(decode->Items(2 * j + 1), "Ungültiger Wert in Enkoding-Array.")};
    else
      FDecode[size_t(j)] = FRange[size_t(j)];

  // The bit stream runs on across rows and outputs; what the data lacks reads 0.
  FSampleCount = count;
  // The divisor is the largest value a sample can hold, 255 for 8 bits, so Sample returns numbers
  // from 0 to 1.
  FSampleScale = FBitsPerSample > 0 ? 1.0 / (std::ldexp(1.0, FBitsPerSample) - 1) : 0;
  ChargeFunctionBytes(packedSize);
  FPacked = std::move(data);
  // Missing data are padded with zeros. Sample checks its index against FSampleCount but not
  // against the byte count, so FPacked must have its full size here.
  FPacked.resize(packedSize, 0);
  FIsOK = true;
}

// Returns sample i scaled to 0 to 1, and 0 for an index outside the table.
double TPdfSampledFunction::Sample(int64_t i) const {
  if (i < 0 || i >= FSampleCount || FBitsPerSample == 0) return 0;
  // Whole-byte samples need no bit shifting.
  if (FBitsPerSample == 8) return FPacked[size_t(i)] * FSampleScale;
  // The bytes that hold the sample's bits, most significant first.
  const uint64_t firstBit = uint64_t(i) * uint64_t(FBitsPerSample);
  const uint64_t lastBit = firstBit + uint64_t(FBitsPerSample);
  uint64_t accumulator = 0;
  // A sample of at most 32 bits touches no more than five bytes, so the 64-bit accumulator cannot
  // overflow.
  for (uint64_t byte = firstBit / 8; byte < (lastBit + 7) / 8; ++byte)
    accumulator = (accumulator << 8) | FPacked[size_t(byte)];
  // The shift drops the bits that belong to the following samples and the mask those of the
  // preceding ones. With 4 bits, sample 0 ends at bit 4 and is shifted by 4 to give the high half
  // of byte 0; sample 1 ends at bit 8 and needs no shift.
  const uint64_t value = (accumulator >> ((8 - lastBit % 8) % 8)) & ((uint64_t(1) << FBitsPerSample) - 1);
  return double(uint32_t(value)) * FSampleScale;
}

// Interpolates linearly between the grid samples around the input point, in as many dimensions as
// there are inputs. FBuffer is working space kept in the object and rewritten on each call, so one
// object must not be evaluated by two threads at once.
void TPdfSampledFunction::DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  std::array<int64_t, 8> lo{};
  std::array<int64_t, 8> hi{};
  std::array<double, 8> fraction{};
  for (int i = 0; i < FM; ++i) {
    const double x = Input(in, i) / 255.0;
    double e = (x - FDomain[size_t(i)].first) * FInputMultipliers[size_t(i)] + FEncode[size_t(i)].first;
    const double last = FSampleSize[size_t(i)] - 1.0;
    // Written as a negation so that a NaN is also set to 0; a NaN would make the index conversion
    // below undefined.
    if (!(e >= 0)) e = 0;
    if (e > last) e = last;
    lo[size_t(i)] = int64_t(e);
    // At the last grid point there is no upper neighbour, so both indices name the same sample and
    // the fraction has no effect.
    hi[size_t(i)] = lo[size_t(i)] + 1 >= FSampleSize[size_t(i)] ? lo[size_t(i)] : lo[size_t(i)] + 1;
    fraction[size_t(i)] = e - double(lo[size_t(i)]);
  }
  const size_t corners = size_t(1) << FM;
  for (int j = 0; j < FN; ++j) {
    // Bit i of the corner number chooses the upper or lower neighbour along input i. Corner 2 of a
    // function with two inputs is thus the lower one along input 0 and the upper one along input
    // 1.
    for (size_t c = 0; c < corners; ++c) {
      int64_t index = j;
      for (int i = 0; i < FM; ++i)
        index += ((c >> i) & 1 ? hi[size_t(i)] : lo[size_t(i)]) * FIndexMultiplier[size_t(i)];
      FBuffer[c] = Sample(index);
    }
    // Each pass blends neighbours that differ in the lowest corner bit and halves the number of
    // values, so the next input's bit moves into the lowest place. Four corners shrink to two and
    // then to the one result in FBuffer[0]. Working in place is possible because a result lands at
    // or before the pair it was made from.
    size_t width = corners;
    for (int i = 0; i < FM; ++i, width /= 2)
      for (size_t c = 0; c < width; c += 2)
        FBuffer[c / 2] = (1 - fraction[size_t(i)]) * FBuffer[c] + fraction[size_t(i)] * FBuffer[c + 1];
    const double v =
        FDecode[size_t(j)].first + (FDecode[size_t(j)].second - FDecode[size_t(j)].first) * FBuffer[0];
    // The clip has to come before the conversion to a byte, which would wrap an excess rather than
    // saturate it.
    Output(out, j, RoundToByte(Clip(v, FRange[size_t(j)]) * 255));
  }
}

std::unique_ptr<TPdfCustomFunction> TPdfSampledFunction::DoCopy() const {
  auto copy = std::make_unique<TPdfSampledFunction>();
  CopyBaseTo(*copy);
  copy->FSampleSize = FSampleSize;
  copy->FEncode = FEncode;
  copy->FDecode = FDecode;
  copy->FPacked = FPacked;
  copy->FSampleCount = FSampleCount;
  copy->FSampleScale = FSampleScale;
  copy->FBuffer = FBuffer;
  copy->FInputMultipliers = FInputMultipliers;
  copy->FIndexMultiplier = FIndexMultiplier;
  copy->FOrder = FOrder;
  copy->FBitsPerSample = FBitsPerSample;
  return copy;
}

bool TPdfSampledFunction::DoIsEqual(const TPdfCustomFunction& other) const {
  if (!BaseIsEqual(other)) return false;
  const auto& that = static_cast<const TPdfSampledFunction&>(other);
  for (int i = 0; i < FM; ++i)
    if (FSampleSize[size_t(i)] != that.FSampleSize[size_t(i)]) return false;
  if (!NearPairs(FEncode, that.FEncode, FM) || !NearPairs(FDecode, that.FDecode, FN)) return false;
  if (FBitsPerSample != that.FBitsPerSample || FOrder != that.FOrder || FSampleCount != that.FSampleCount)
    return false;
  // Identical bytes settle the matter cheaply. Otherwise the samples are compared within the
  // tolerance, which matters for fine tables: one step is about 0.004 at 8 bits and counts as a
  // difference, but at 16 bits it is about 0.00002 and does not.
  if (FPacked == that.FPacked) return true;
  for (int64_t i = 0; i < FSampleCount; ++i)
    if (!NearValue(Sample(i), that.Sample(i))) return false;
  return true;
}

// ---- PostScript calculator: stack ----

namespace {

// The position of a name is the numeric value of its TPSOperator, as ParseCode casts the index it
// finds and AsString looks names up by operator. From "abs" on the names must stay in alphabetical
// order for the binary search. The entry at 0 stands outside that order, and ParseCode does not
// accept it as an operator.
const char* const kCalculatorOperatorNames[] = {
    "none", "abs",   "add", "and",  "atan", "bitshift", "ceiling",  "copy", "cos", "cvi",  "cvr",
    "div",  "dup",   "eq",  "exch", "exp",  "false",    "floor",    "ge",   "gt",  "idiv", "index",
    "le",   "ln",    "log", "lt",   "mod",  "mul",      "ne",       "neg",  "not", "or",   "pop",
    "roll", "round", "sin", "sqrt", "sub",  "true",     "truncate", "xor"};
// The same 41 is the upper limit of the search in ParseCode, so a new operator means changing
// both.
static_assert(std::size(kCalculatorOperatorNames) == 41);

const char* TypeName(TPSObjectType type) {
  switch (type) {
    case psBool:
      return "Boolean";
    case psInt:
      return "Integer";
    case psDouble:
      return "Double";
    case psOperator:
      return "Operator";
    case psBlock:
      return "Block";
  }
  return "Unknown";
}

[[noreturn]] void TypeConflict(const char* expected, TPSObjectType found) {
  throw EPdfFunctionError(std::string("Typkonflikt in PostSkript Funktion. Erwartet: ") + expected +
                          "; gefunden: " + TypeName(found));
}

[[noreturn]] void IndexError(int64_t index) {
  throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// Ignores case for ASCII letters alone. When one text is the beginning of the other, the shorter
// sorts first, as "ne" before "neg", which agrees with the order of the name table.
int CompareNoCase(std::string_view a, std::string_view b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    int x = uint8_t(a[i]);
    int y = uint8_t(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Integer arithmetic is done in 64 bits and cut back to 32 here, so it wraps without undefined
// behaviour: 2147483647 + 1 gives -2147483648.
int32_t Wrap(int64_t value) {
  return int32_t(uint32_t(uint64_t(value)));
}

double Degrees(double radians) {
  return radians * 180.0 / std::numbers::pi_v<long double>;
}
double Radians(double degrees) {
  return double(degrees * std::numbers::pi_v<long double> / 180.0L);
}

// Makes an overflow or undefined result an evaluation error, so it does not travel on through the
// stack as infinity or NaN.
double Finite(double value) {
  if (!std::isfinite(value)) throw EPdfFunctionError("Invalid floating point operation");
  return value;
}

}  // namespace

// Every push goes through this check, which bounds the memory a program can claim by repeated
// copying.
void TPSStack::Push(const TPSObject& object) {
  if (list_.size() >= size_t(kMaxCalculatorStack))
    throw EPdfFunctionError("Stack overflow in PostScript function (Type 4).");
  list_.push_back(object);
}

void TPSStack::PushBool(bool value) {
  TPSObject object;
  object.PsType = psBool;
  object.BoolValue = value;
  Push(object);
}

void TPSStack::PushInt(int32_t value) {
  TPSObject object;
  object.PsType = psInt;
  object.IntegerValue = value;
  Push(object);
}

void TPSStack::PushReal(double value) {
  TPSObject object;
  object.PsType = psDouble;
  object.DoubleValue = value;
  Push(object);
}

// Inspecting an empty stack is an error, unlike popping from one, which yields false or 0. The
// operators that look at the type first, such as neg, therefore fail on an empty stack.
const TPSObject& TPSStack::Top() const {
  if (list_.empty()) IndexError(-1);
  return list_.back();
}

// On a type conflict the exception comes before the pop, so the offending value is still on the
// stack.
bool TPSStack::PopBool() {
  if (list_.empty()) return false;
  if (list_.back().PsType != psBool) TypeConflict("Boolean", list_.back().PsType);
  const bool value = list_.back().BoolValue;
  list_.pop_back();
  return value;
}

int32_t TPSStack::PopInt() {
  if (list_.empty()) return 0;
  if (list_.back().PsType != psInt) TypeConflict("Integer", list_.back().PsType);
  const int32_t value = list_.back().IntegerValue;
  list_.pop_back();
  return value;
}

// Integers are accepted and widened. An empty stack gives 0, so an add with a single number on the
// stack returns that number.
double TPSStack::PopReal() {
  if (list_.empty()) return 0;
  const TPSObject& top = list_.back();
  double value = 0;
  if (top.PsType == psInt)
    value = top.IntegerValue;
  else if (top.PsType == psDouble)
    value = top.DoubleValue;
  else
    TypeConflict("Number", top.PsType);
  list_.pop_back();
  return value;
}

bool TPSStack::TopIsInteger() const {
  return Top().PsType == psInt;
}

bool TPSStack::TopIsNumber() const {
  return Top().PsType == psInt || Top().PsType == psDouble;
}

// Gives false when there are fewer than two values, which sends the binary operators to their
// non-integer branch instead of raising an error.
bool TPSStack::TopTwoAreInteger() const {
  return list_.size() >= 2 && list_.back().PsType == psInt && list_[list_.size() - 2].PsType == psInt;
}

bool TPSStack::TopTwoAreNumbers() const {
  auto number = [](const TPSObject& o) { return o.PsType == psInt || o.PsType == psDouble; };
  return list_.size() >= 2 && number(list_.back()) && number(list_[list_.size() - 2]);
}

void TPSStack::Copy(int32_t n) {
  if (n <= 0) return;
  if (size_t(n) > list_.size()) IndexError(int64_t(list_.size()) - n);
  // The start is fixed before the first push, because the list grows while it is being copied.
  const size_t from = list_.size() - size_t(n);
  for (size_t i = 0; i < size_t(n); ++i)
    Push(list_[from + i]);
}

void TPSStack::Roll(int32_t n, int32_t j) {
  if (n <= 0 || j == 0 || list_.empty()) return;
  if (size_t(n) > list_.size()) throw EPdfFunctionError("Stack overflow in PostScript function (Type 4).");
  // Brings the shift into 0 to n - 1, with negative amounts rolling the other way. For 1 2 3 and n
  // = 3, j = 1 gives 3 1 2, while j = -1 becomes 2 and gives 2 3 1.
  int32_t shift = j % n;
  if (shift < 0) shift += n;
  std::rotate(list_.end() - n, list_.end() - shift, list_.end());
}

// Counts from the top, where 0 is the topmost value. A negative position is an error, but one
// deeper than the stack leaves it unchanged.
void TPSStack::Index_(int32_t n) {
  if (n < 0) IndexError(n);
  if (size_t(n) >= list_.size()) return;
  Push(list_[list_.size() - 1 - size_t(n)]);
}

void TPSStack::Exchange() {
  if (list_.size() < 2) return;
  std::swap(list_[list_.size() - 1], list_[list_.size() - 2]);
}

void TPSStack::Pop() {
  if (!list_.empty()) list_.pop_back();
}

std::string TPSStack::AsString() const {
  // Indexed by the type tag, so the order must follow the TPSObjectType values.
  static const char* const kTypeNames[] = {"psBool", "psInt", "psDouble", "psOperator", "psBlock"};
  std::string out;
  for (const TPSObject& o : list_) {
    std::string value;
    switch (o.PsType) {
      case psBool:
        value = o.BoolValue ? "-1" : "0";
        break;
      case psInt:
        value = std::to_string(o.IntegerValue);
        break;
      case psDouble: {
        char buffer[32];
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, o.DoubleValue);
        value.assign(buffer, ec == std::errc() ? end : buffer);
        break;
      }
      case psOperator:
        // The control operators are tested ahead of the lookup because the name table has no
        // entries for them.
        value = o.PostScriptOperator == psOpIf       ? "IF"
                : o.PostScriptOperator == psOpIfelse ? "IF ELSE"
                : o.PostScriptOperator == psOpReturn ? "RETURN"
                                                     : kCalculatorOperatorNames[o.PostScriptOperator];
        break;
      case psBlock:
        value = "BLOCK";
        break;
    }
    out += std::string("Name: ") + kTypeNames[o.PsType] + " , Value: " + value + "\r\n";
  }
  return out;
}

// ---- PostScript calculator: program ----

void TPdfPostScriptFunction::Initialize(TPdfBaseObject* functionObj, TPdfDictionary& dict, int depth) {
  TPdfCustomFunction::Initialize(functionObj, dict, depth);
  FIsOK = false;
  // An index of -1 marks the answer cache as empty, so answers of an earlier program cannot be
  // returned for this one.
  FCacheIndex = -1;
  if (!FHasRange) throw EPdfFunctionError("Type 4 function is missing range");
  if (!functionObj || functionObj->ObjectType() != otStream)
    throw EPdfFunctionError("Type 4 function isn't a stream");
  // A program longer than allowed is refused once one byte past the limit is inflated, the stream
  // itself left as it was read.
  const std::vector<uint8_t> data =
      static_cast<TPdfStream&>(*functionObj).DecodedPrefix(kMaxCalculatorProgram + 1);
  ChargeFunctionBytes(data.size());
  ParseProgram(std::string(data.begin(), data.end()));
}

// Can be run again with a new program: the flag and the cache are reset first, and FIsOK becomes
// true only when the outer block is completely parsed.
void TPdfPostScriptFunction::ParseProgram(std::string program) {
  FIsOK = false;
  FCacheIndex = -1;
  if (program.size() > kMaxCalculatorProgram)
    throw EPdfFunctionLimit("PostScript function of more than " + std::to_string(kMaxCalculatorProgram) +
                            " bytes");
  FTokenBuffer = std::move(program);
  // Token positions count from 1, and the tokenizer subtracts 1 when it reads the text.
  FTokenPosition = 1;
  const std::string first = GetNextToken();
  if (first != "{")
    throw EPdfFunctionError("Expected '{' at start of PostScript function Type 4. Found \"" + first + "\"");
  int32_t position = 0;
  FCodeSize = 0;
  FCode.clear();
  // Parsing ends at the brace that closes the first one; text after it is not looked at.
  FIsOK = ParseCode(position);
}

// Returns the next token, or an empty string at the end of the text, which the parser takes as a
// premature end. Braces are tokens of their own, so "{dup" yields two.
std::string TPdfPostScriptFunction::GetNextToken() {
  const std::string& text = FTokenBuffer;
  const int32_t length = int32_t(text.size());
  auto at = [&](int32_t position) { return text[size_t(position - 1)]; };
  while (FTokenPosition <= length) {
    const char c = at(FTokenPosition);
    if (c == '\n' || c == '\r' || c == ' ') {
      ++FTokenPosition;
    } else if (c == '%') {
      while (FTokenPosition <= length && at(FTokenPosition) != '\r' && at(FTokenPosition) != '\n')
        ++FTokenPosition;
      // A comment has to be closed by a line end; one that runs to the end of the text cannot be
      // followed by the closing brace.
      if (FTokenPosition > length) throw EAssertionFailed("Assertion fehlgeschlagen (PdfFunction)");
    } else {
      break;
    }
  }
  if (FTokenPosition > length) return {};
  const char first = at(FTokenPosition++);
  std::string token(1, first);
  if (first == '{' || first == '}') return token;
  // The first character decides which characters may follow. A number takes one point and one
  // minus sign, so "1.2.3" splits into "1.2" and ".3".
  const bool number = (first >= '0' && first <= '9') || first == '.' || first == '-';
  while (FTokenPosition <= length) {
    const char c = at(FTokenPosition);
    bool belongs = false;
    if (number)
      belongs = (c >= '0' && c <= '9') || (c == '.' && token.find('.') == std::string::npos) ||
                (c == '-' && token.find('-') == std::string::npos);
    else
      belongs = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!belongs) break;
    token += c;
    ++FTokenPosition;
  }
  return token;
}

void TPdfPostScriptFunction::Put(int32_t position, const TPSObject& record) {
  if (position >= kMaxCalculatorCode)
    throw EPdfFunctionLimit("PostScript function of more than " + std::to_string(kMaxCalculatorCode) +
                            " operators and numbers");
  // Grows the array in steps of 64 records. The position may lie beyond the current end, because
  // block headers are reserved first and filled in after their blocks.
  while (position >= FCodeSize) {
    FCodeSize += 64;
    FCode.resize(size_t(FCodeSize));
  }
  FCode[size_t(position)] = record;
}

// Appends one block to FCode, starting at position, and leaves position just behind the return
// record that ends it. Nested blocks are laid out inline by recursion, so Exec needs no tree, only
// jump targets.
bool TPdfPostScriptFunction::ParseCode(int32_t& position, int nesting) {
  if (nesting > kMaxCalculatorNesting) throw EPdfFunctionError("PostScript function nested too deeply");
  for (;;) {
    std::string token = GetNextToken();
    if (token.empty()) throw EPdfFunctionError("Unexpected end of PostScript function stream");
    const char first = token[0];
    if ((first >= '0' && first <= '9') || first == '.' || first == '-') {
      TPSObject record;
      if (token.find('.') == std::string::npos) {
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        // Text that is not entirely a 32-bit integer, such as "1-2" or "3000000000", counts as 0.
        if (ec != std::errc() || end != token.data() + token.size()) value = 0;
        record.PsType = psInt;
        record.IntegerValue = value;
      } else {
        if (token.size() > 65535)
          throw EPdfFunctionError("Invalid number (" + std::to_string(token.size()) + " digits)");
        double value = 0;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (ec != std::errc() || end != token.data() + token.size()) value = 0;
        value = std::clamp(value, -kMaxSingle, kMaxSingle);
        // A whole value within the integer range is an integer; a larger one stays real.
        if (std::trunc(value) == value && std::fabs(value) <= 2147483647.0) {
          record.PsType = psInt;
          record.IntegerValue = int32_t(std::nearbyint(value));
        } else {
          record.PsType = psDouble;
          record.DoubleValue = value;
        }
      }
      Put(position++, record);
      continue;
    }
    if (token == "{") {
      // Three records are reserved ahead of the first block, since the operator and the jump
      // targets are known only after the blocks have been read. The first block thus starts at p +
      // 3.
      const int32_t p = position;
      position += 3;
      ParseCode(position, nesting + 1);
      const int32_t afterFirst = position;
      token = GetNextToken();
      if (token.empty()) throw EPdfFunctionError("Unexpected end of PostScript function stream");
      int32_t e = -1;
      if (token == "{") {
        e = position;
        ParseCode(position, nesting + 1);
        token = GetNextToken();
        // Even after a complete ifelse the enclosing block still needs its closing brace, so the
        // text must not end here.
        if (FTokenPosition > int32_t(FTokenBuffer.size()))
          throw EPdfFunctionError("Unexpected end of PostScript function stream: \"" + token + "\"");
      }
      TPSObject op;
      op.PsType = psOperator;
      TPSObject block;
      block.PsType = psBlock;
      if (CompareNoCase(token, "if") == 0) {
        if (e >= 0) throw EPdfFunctionError("Got 'if' operator with two blocks in PostScript function");
        op.PostScriptOperator = psOpIf;
        Put(p, op);
        // Execution resumes directly behind the only block, whether or not it was run.
        block.Block = afterFirst;
        Put(p + 1, block);
        // The third slot is not needed by an if, but Exec enters the block at p + 2, so it must
        // hold a record that does nothing.
        TPSObject none;
        none.PsType = psOperator;
        none.PostScriptOperator = psOpNone;
        Put(p + 2, none);
      } else if (CompareNoCase(token, "ifelse") == 0) {
        if (e < 0) throw EPdfFunctionError("Got 'ifelse' operator with one blocks in PostScript function");
        op.PostScriptOperator = psOpIfelse;
        op.Block = p + 3;
        Put(p, op);
        block.Block = e;
        Put(p + 1, block);
        // Points to the return record of the second block, and Exec adds 1 to go past it. In "{1 0
        // gt {5} {6} ifelse}" the header is at 3 to 5, the first block at 6 and 7, the second at 8
        // and 9; the slots receive 8 and 9, and execution resumes at 10.
        block.Block = position - 1;
        Put(p + 2, block);
      } else {
        throw EPdfFunctionError("Expected if/ifelse operator in PostScript function, found: " + token);
      }
      continue;
    }
    if (token == "}") {
      TPSObject record;
      record.PsType = psOperator;
      record.PostScriptOperator = psOpReturn;
      Put(position++, record);
      return true;
    }
    // Binary search in the sorted name table, with low and high lying just outside the part still
    // to be searched.
    int low = -1;
    int high = 41;
    int found = -1;
    while (high - low > 1) {
      const int mid = (low + high) / 2;
      const int compared = CompareNoCase(token, kCalculatorOperatorNames[mid]);
      if (compared > 0)
        low = mid;
      else if (compared < 0)
        high = mid;
      else {
        found = mid;
        break;
      }
    }
    if (found <= 0) throw EPdfFunctionError("Unbekannter Wert '" + token + "' in PostSkript Funktion.");
    TPSObject record;
    record.PsType = psOperator;
    record.PostScriptOperator = TPSOperator(found);
    Put(position++, record);
  }
}

// Runs records from start up to the return of that block. Conditional blocks run as nested calls
// on the same stack, and the jumps lead forward, so a program cannot loop.
void TPdfPostScriptFunction::Exec(TPSStack& stack, int32_t start, int nesting) {
  if (nesting > kMaxCalculatorNesting + 1) throw EPdfFunctionError("PostScript function nested too deeply");
  int32_t pos = start;
  while (pos >= 0 && pos < int32_t(FCode.size())) {
    const TPSObject& record = FCode[size_t(pos)];
    switch (record.PsType) {
      case psBool:
        stack.PushBool(record.BoolValue);
        ++pos;
        continue;
      case psInt:
        stack.PushInt(record.IntegerValue);
        ++pos;
        continue;
      case psDouble:
        stack.PushReal(record.DoubleValue);
        ++pos;
        continue;
      case psBlock:
        ++pos;
        continue;
      case psOperator:
        break;
    }
    // The control operators set the position themselves; other operators work on the stack alone
    // and move on by one record.
    switch (record.PostScriptOperator) {
      case psOpReturn:
        return;
      case psOpIf:
        if (stack.PopBool()) Exec(stack, pos + 2, nesting + 1);
        pos = FCode[size_t(pos) + 1].Block;
        continue;
      case psOpIfelse:
        if (stack.PopBool())
          Exec(stack, pos + 3, nesting + 1);
        else
          Exec(stack, FCode[size_t(pos) + 1].Block, nesting + 1);
        pos = FCode[size_t(pos) + 2].Block + 1;
        continue;
      case psOpNone:
        ++pos;
        continue;
      default:
        Execute(stack, record.PostScriptOperator);
        ++pos;
        continue;
    }
  }
}

// Applies one operator to the stack. The right-hand operand lies on top and is popped first, which
// is why b is read before a. Where the operand kind decides between integer and real results, it
// must be tested before the pop.
void TPdfPostScriptFunction::Execute(TPSStack& stack, TPSOperator op) {
  // Integers are already whole and stay as they are; a real is rounded but remains a real.
  auto integral = [&](double (*round)(double)) {
    if (stack.TopIsInteger()) return;
    stack.PushReal(round(stack.PopReal()));
  };
  auto compare = [&](auto less) {
    if (stack.TopTwoAreInteger()) {
      const int32_t b = stack.PopInt();
      const int32_t a = stack.PopInt();
      stack.PushBool(less(double(a), double(b)));
    } else {
      const double b = stack.PopReal();
      const double a = stack.PopReal();
      stack.PushBool(less(a, b));
    }
  };
  switch (op) {
    case psOpAbs:
      // The 64-bit detour matters for -2147483648, whose absolute value does not fit 32 bits; it
      // wraps back to itself.
      if (stack.TopIsInteger())
        stack.PushInt(Wrap(std::abs(int64_t(stack.PopInt()))));
      else
        stack.PushReal(std::fabs(stack.PopReal()));
      break;
    case psOpAdd:
      if (stack.TopTwoAreInteger()) {
        const int64_t b = stack.PopInt();
        stack.PushInt(Wrap(stack.PopInt() + b));
      } else {
        const double b = stack.PopReal();
        stack.PushReal(stack.PopReal() + b);
      }
      break;
    case psOpSub:
      if (stack.TopTwoAreInteger()) {
        const int64_t b = stack.PopInt();
        stack.PushInt(Wrap(stack.PopInt() - b));
      } else {
        const double b = stack.PopReal();
        stack.PushReal(stack.PopReal() - b);
      }
      break;
    case psOpMul:
      if (stack.TopTwoAreInteger()) {
        const int64_t b = stack.PopInt();
        stack.PushInt(Wrap(stack.PopInt() * b));
      } else {
        const double b = stack.PopReal();
        stack.PushReal(stack.PopReal() * b);
      }
      break;
    // The result is real even for two integers: 7 2 div gives 3.5.
    case psOpDiv: {
      const double b = stack.PopReal();
      const double a = stack.PopReal();
      if (b == 0) throw EPdfFunctionError("Division by zero");
      stack.PushReal(a / b);
      break;
    }
    case psOpIdiv:
    case psOpMod: {
      const int32_t b = stack.PopInt();
      const int32_t a = stack.PopInt();
      if (b == 0) throw EPdfFunctionError("Division by zero");
      // Dividing in 64 bits covers -2147483648 by -1, which would overflow in 32. The quotient is
      // cut towards zero, so the remainder takes the sign of the dividend: -5 3 mod gives -2.
      const int64_t quotient = int64_t(a) / b;
      stack.PushInt(op == psOpIdiv ? Wrap(quotient) : int32_t(int64_t(a) - quotient * b));
      break;
    }
    case psOpAnd:
    case psOpOr:
    case psOpXor:
      // Two integers are combined bit by bit, anything else has to be two booleans; a mixture
      // raises a type conflict.
      if (stack.TopTwoAreInteger()) {
        const int32_t b = stack.PopInt();
        const int32_t a = stack.PopInt();
        stack.PushInt(op == psOpAnd ? (a & b) : op == psOpOr ? (a | b) : (a ^ b));
      } else {
        // Both values are popped before they are combined, because short-circuit evaluation would
        // otherwise leave the second one on the stack.
        const bool b = stack.PopBool();
        const bool a = stack.PopBool();
        stack.PushBool(op == psOpAnd ? (a && b) : op == psOpOr ? (a || b) : (a != b));
      }
      break;
    case psOpNot:
      if (stack.TopIsInteger())
        stack.PushInt(~stack.PopInt());
      else
        stack.PushBool(!stack.PopBool());
      break;
    case psOpAtan: {
      const double den = stack.PopReal();
      const double num = stack.PopReal();
      double angle = Degrees(std::atan2(num, den));
      // atan2 answers between -180 and 180 degrees, and negative angles are moved into 0 to 360:
      // -1 0 atan gives 270.
      while (angle < 0)
        angle += 360;
      stack.PushReal(angle);
      break;
    }
    case psOpBitshift: {
      const int32_t shift = stack.PopInt();
      // The unsigned type makes a right shift fill with zeros, so -1 -28 bitshift gives 15. Shifts
      // by 32 or more are answered with 0 below, as C++ leaves them undefined.
      const uint32_t value = uint32_t(stack.PopInt());
      uint32_t result = value;
      if (shift >= 32 || shift <= -32)
        result = 0;
      else if (shift > 0)
        result = value << shift;
      else if (shift < 0)
        result = value >> -shift;
      stack.PushInt(int32_t(result));
      break;
    }
    case psOpCeiling:
      integral([](double v) { return std::ceil(v); });
      break;
    case psOpFloor:
      integral([](double v) { return std::floor(v); });
      break;
    case psOpTruncate:
      integral([](double v) { return std::trunc(v); });
      break;
    case psOpRound:
      // As in PostScript: an exact half goes to the greater neighbour (-2.5 gives -2).
      integral([](double v) { return std::floor(v + 0.5); });
      break;
    case psOpCvi:
      // As in PostScript: the fraction is dropped (3.5 and -3.5 give 3 and -3).
      if (!stack.TopIsInteger()) {
        const double v = std::trunc(stack.PopReal());
        // The value is brought into the integer range first, with NaN as 0, because converting a
        // real outside it is undefined.
        stack.PushInt(int32_t(std::clamp(std::isnan(v) ? 0.0 : v, -2147483648.0, 2147483647.0)));
      }
      break;
    case psOpCvr:
      if (stack.TopIsInteger())
        stack.PushReal(stack.PopInt());
      else if (!stack.TopIsNumber())
        stack.PopReal();  // raises the type conflict
      break;
    // The count is popped before the copy starts and so is not itself among the copied values.
    case psOpCopy:
      stack.Copy(stack.PopInt());
      break;
    case psOpDup:
      stack.Copy(1);
      break;
    case psOpExch:
      stack.Exchange();
      break;
    case psOpPop:
      stack.Pop();
      break;
    case psOpIndex:
      stack.Index_(stack.PopInt());
      break;
    case psOpRoll: {
      const int32_t j = stack.PopInt();
      const int32_t n = stack.PopInt();
      stack.Roll(n, j);
      break;
    }
    case psOpCos:
      stack.PushReal(std::cos(Radians(stack.PopReal())));
      break;
    case psOpSin:
      stack.PushReal(std::sin(Radians(stack.PopReal())));
      break;
    case psOpEq:
    case psOpNe: {
      // Two integers are compared as such, other pairs of numbers as reals, and everything else
      // must be two booleans. The order of the pops does not matter for equality.
      bool equal = false;
      if (stack.TopTwoAreInteger()) {
        equal = stack.PopInt() == stack.PopInt();
      } else if (stack.TopTwoAreNumbers()) {
        equal = stack.PopReal() == stack.PopReal();
      } else {
        equal = stack.PopBool() == stack.PopBool();
      }
      stack.PushBool(op == psOpEq ? equal : !equal);
      break;
    }
    case psOpGe:
      compare([](double a, double b) { return a >= b; });
      break;
    case psOpGt:
      compare([](double a, double b) { return a > b; });
      break;
    case psOpLe:
      compare([](double a, double b) { return a <= b; });
      break;
    case psOpLt:
      compare([](double a, double b) { return a < b; });
      break;
    case psOpExp: {
      const double exponent = stack.PopReal();
      stack.PushReal(Finite(std::pow(stack.PopReal(), exponent)));
      break;
    }
    case psOpLn:
    case psOpLog: {
      const double v = stack.PopReal();
      // The negated test rejects zero, negative numbers and NaN together.
      if (!(v > 0)) throw EPdfFunctionError("Invalid floating point operation");
      stack.PushReal(op == psOpLn ? std::log(v) : std::log10(v));
      break;
    }
    case psOpSqrt: {
      const double v = stack.PopReal();
      if (v < 0) throw EPdfFunctionError("Invalid floating point operation");
      stack.PushReal(std::sqrt(v));
      break;
    }
    case psOpNeg:
      if (stack.TopIsInteger())
        stack.PushInt(Wrap(-int64_t(stack.PopInt())));
      else
        stack.PushReal(-stack.PopReal());
      break;
    case psOpTrue:
      stack.PushBool(true);
      break;
    case psOpFalse:
      stack.PushBool(false);
      break;
    default:
      break;
  }
}

// Answers from a ring of 256 cached results where possible and runs the program otherwise. The
// cache is updated during evaluation, so one object must not be used by two threads at once.
void TPdfPostScriptFunction::DoTransform(std::span<const uint8_t> in, std::span<uint8_t> out) {
  auto matches = [&](const TCachedValue& slot) {
    if (slot.InValues.size() != size_t(FM)) return false;
    for (int i = 0; i < FM; ++i)
      if (slot.InValues[size_t(i)] != Input(in, i)) return false;
    return true;
  };
  auto answer = [&](const TCachedValue& slot) {
    for (int j = 0; j < FN; ++j)
      Output(out, j, slot.OutValues[size_t(j)]);
  };
  if (FCacheIndex != -1) {
    // The newest slot is tried first, ahead of the linear search, since repeated colours tend to
    // follow one another.
    if (matches(FCachedValues[size_t(FCacheIndex)])) return answer(FCachedValues[size_t(FCacheIndex)]);
    for (const TCachedValue& slot : FCachedValues) {
      // Slots are filled in order from 0, so the first unused one, recognised by its lack of input
      // values, ends the search.
      if (slot.InValues.size() != size_t(FM)) break;
      if (matches(slot)) return answer(slot);
    }
  }
  TPSStack stack;
  // Inputs are pushed in order, which leaves the last one on top when the program starts.
  for (int i = 0; i < FM; ++i)
    stack.PushReal(Clip(Input(in, i) / 255.0, FDomain[size_t(i)]));
  // The outputs are cleared before the run, so an evaluation error leaves zeros rather than stale
  // values. Such a run is not cached either, as the exception skips the code below.
  std::fill(out.begin(), out.end(), uint8_t(0));
  Exec(stack, 0);
  std::array<uint8_t, 8> results{};
  // The last output is on top of the stack, so the results are taken off in reverse. A missing
  // value counts as 0 before it is clipped.
  for (int j = FN - 1; j >= 0; --j) {
    const TFunctionPair& range = FRange[size_t(j)];
    const double v = Clip(stack.PopReal(), range);
    // Stretches the output's range over 0 to 255: with a range of -1 to 1, the value 0 becomes
    // 127.5 and then byte 128. A range without width uses the factor 1 to avoid dividing by zero.
    const double scale =
        std::fabs(range.second - range.first) <= 1e-6 ? 1 : 255 / (range.second - range.first);
    results[size_t(j)] = RoundToByte((v - range.first) * scale);
    Output(out, j, results[size_t(j)]);
  }
  // Surplus values do not make the evaluation fail; they are only reported.
  if (!stack.Empty())
    GetPdfPlatform().DebugPrint(
        "%d Wert(e) auf dem Stack am Ende der Postscript Funktion.\r\nStack-Inhalt:\r\n%s", stack.Count(),
        stack.AsString());
  // After slot 255 the oldest entry at 0 is overwritten.
  FCacheIndex = FCacheIndex >= 255 ? 0 : FCacheIndex + 1;
  TCachedValue& slot = FCachedValues[size_t(FCacheIndex)];
  slot.InValues.resize(size_t(FM));
  slot.OutValues.resize(size_t(FN));
  for (int i = 0; i < FM; ++i)
    slot.InValues[size_t(i)] = Input(in, i);
  for (int j = 0; j < FN; ++j)
    slot.OutValues[size_t(j)] = results[size_t(j)];
}

// The parsed records are copied, so the copy needs no new parse. The cached answers are not
// carried over and are worked out again.
std::unique_ptr<TPdfCustomFunction> TPdfPostScriptFunction::DoCopy() const {
  auto copy = std::make_unique<TPdfPostScriptFunction>();
  CopyBaseTo(*copy);
  copy->FCodeSize = FCodeSize;
  copy->FCode = FCode;
  copy->FTokenBuffer = FTokenBuffer;
  return copy;
}

// Programs are compared by source text, so two that differ in spacing or comments alone count as
// different.
bool TPdfPostScriptFunction::DoIsEqual(const TPdfCustomFunction& other) const {
  return other.FunctionType() == ftPostScript && BaseIsEqual(other) &&
         static_cast<const TPdfPostScriptFunction&>(other).FTokenBuffer == FTokenBuffer;
}
