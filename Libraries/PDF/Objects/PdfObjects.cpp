/*
 * Implements the PDF object tree: simple values, references, arrays and dictionaries, with
 * copying, comparing, text output and saving. The public methods of the base class do the common
 * checks and hand over to Do and Get overrides, which call the public methods again for nested
 * values while TPdfNestingGuard limits the depth. Containers own their items; a reference owns
 * nothing and reaches its target through a resolver link that can be cut. Containers are freed
 * through TPdfFreeList, not by nested destructors. The dictionary's typed lookups, adds and
 * indexed properties rest on Find and Add.
 */
#include "Libraries/PDF/Objects/PdfObjects.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <typeinfo>
#include <utility>

#include "Common/Numbers.h"
#include "Common/TextEncoding.h"
#include "Common/WorkTally.h"
#include "Libraries/PDF/Objects/KV_Utils.h"
#include "Libraries/PDF/Objects/PdfStream.h"
#include "Libraries/PDF/Objects/PdfUtils.h"
#include "Libraries/PDF/Objects/SmallObjectPool.h"

namespace {

// One count per thread, shared by copying, comparing, text output and saving, so the limit applies
// to their nesting taken together.
thread_local int nestingDepth = 0;

// Reference chains longer than this are taken as a loop.
constexpr int kMaxReferenceSteps = 100;

// Past this many entries a dictionary keeps a hash index of its keys.
// Dictionaries of up to this many entries are searched in order; a larger one gets an index. Most
// dictionaries of a file (fonts, descriptors, pictures, pages) stay below it.
constexpr size_t kIndexThreshold = 16;
// The room an array or dictionary gets with its first item.
constexpr size_t kFirstCapacity = 4;

// A 64-bit value in 32-bit real precision; out-of-range values are held at the largest real.
float ToSingle(double value) {
  // NaN compares false with both limits and would pass through the clamp, so it is turned into 0
  // first. The clamp comes before the cast because converting a double beyond the float range is
  // undefined.
  if (std::isnan(value)) return 0;
  return float(std::clamp(value, double(-FLT_MAX), double(FLT_MAX)));
}

bool IsWhole(double value) {
  // Infinity equals its own truncation, so it has to be excluded by the finite test.
  return std::isfinite(value) && value == std::trunc(value);
}

// Delphi-style Trim: white space and control characters off both ends.
std::string_view Trimmed(std::string_view text) {
  // The cast keeps bytes above 127 from counting as negative, which would make them look like
  // control characters and trim them.
  while (!text.empty() && uint8_t(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// A number for a rectangle value: whole values in the 32-bit range as integers, others as reals.
std::unique_ptr<TPdfNumber> RectNumber(double value, bool singlePrecision) {
  // The range is tested before the cast, since converting a larger double to int32_t is undefined.
  // 612.0 becomes the integer 612, while 612.5 goes on as a real.
  if (IsWhole(value) && value >= INT32_MIN && value <= INT32_MAX)
    return TPdfNumber::CreateAsInteger(int32_t(value));
  // CreateAsSingle takes a float and would cut the value to 32 bits, so the number is made with 0
  // and gets its value in a second step.
  auto number = TPdfNumber::CreateAsSingle(0);
  number->SetAsSingle(singlePrecision ? double(ToSingle(value)) : value);
  return number;
}

void Write(TStream& stream, std::string_view bytes) {
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace

// ---- nesting guard, handle, resolver ----

TPdfNestingGuard::TPdfNestingGuard() {
  // The test comes before the count goes up. A constructor that throws gets no destructor call, so
  // a count raised first would stay too high for the rest of the thread.
  if (nestingDepth >= kMaxPdfNesting)
    throw EPdfNestingTooDeep("PDF-Objekte sind zu tief verschachtelt (mehr als " +
                             std::to_string(kMaxPdfNesting) + " Ebenen)");
  ++nestingDepth;
}

TPdfNestingGuard::~TPdfNestingGuard() {
  --nestingDepth;
}

// owned_ stays empty, so the handle does not free the object, and the object must outlive the
// handle.
TPdfObjectHandle TPdfObjectHandle::Borrow(TPdfBaseObject* object) {
  TPdfObjectHandle handle;
  handle.object_ = object;
  return handle;
}

TPdfObjectHandle TPdfObjectHandle::Own(std::unique_ptr<TPdfBaseObject> object) {
  TPdfObjectHandle handle;
  handle.object_ = object.get();
  handle.owned_ = std::move(object);
  return handle;
}

// A borrowed handle gives nullptr and still points at its object. An owning handle gives the
// object away and is empty afterwards, so it cannot be used to reach an object that now belongs to
// the caller.
std::unique_ptr<TPdfBaseObject> TPdfObjectHandle::TakeOwnership() {
  if (!owned_) return nullptr;
  object_ = nullptr;
  return std::move(owned_);
}

// The link is a shared cell that holds the resolver's address. References keep the cell and not
// the address, so clearing it once in the destructor reaches all of them, and a later load finds
// no resolver instead of a dead one.
IPdfObjectResolver::IPdfObjectResolver() : link_(std::make_shared<IPdfObjectResolver*>(this)) {}

IPdfObjectResolver::~IPdfObjectResolver() {
  *link_ = nullptr;
}

// ---- TPdfBaseObject ----

void TPdfBaseObject::SetID(int32_t objectId, int32_t generationId) {
  objectId_ = objectId;
  generationId_ = generationId;
}

int64_t TPdfBaseObject::UniqueObjID() const {
  const uint32_t packed = (uint32_t(objectId_) << 16) | (uint32_t(generationId_) & 0xFFFF);
  return int64_t(int32_t(packed));
}

// The value goes to this object and to each ancestor, so a change deep in the tree can be seen at
// the root. It depends on correct parent links: an object without a parent marks only itself.
void TPdfBaseObject::SetModified(bool value) {
  for (TPdfBaseObject* object = this; object; object = object->parent_)
    object->modified_ = value;
}

// Copies the content of source into this object. The kind check is what makes the static casts in
// the DoAssign overrides valid, so they should be reached through here. The parent link is left
// alone, as the copy belongs to a different owner.
void TPdfBaseObject::Assign(const TPdfBaseObject& source, bool assignObjID) {
  // A kind-changing copy would leave an object whose kind lies about its class.
  KV_ASSERT_MSG(source.objectType_ == objectType_, "Assign: PDF objects of different kinds");
  // A modified target stays modified even when the source is not.
  if (!modified_) modified_ = source.modified_;
  if (assignObjID) SetID(source.objectId_, source.generationId_);
  DoAssign(source);
}

// DoGetClassInstance supplies an empty object of the right class and Assign fills it, so a new
// kind has to override both DoGetClassInstance and DoAssign. The copy keeps the object number but
// gets no parent here; the container that takes it sets one.
std::unique_ptr<TPdfBaseObject> TPdfBaseObject::Clone() const {
  std::unique_ptr<TPdfBaseObject> copy = DoGetClassInstance();
  copy->Assign(*this, true);
  return copy;
}

bool TPdfBaseObject::IsEqual(const TPdfBaseObject& other) const {
  // The kinds are compared first because the DoIsEqual overrides cast other to their own class
  // without a test.
  return other.objectType_ == objectType_ && DoIsEqual(other);
}

void TPdfBaseObject::SaveToStream(TStream& stream, const TPdfSaveContext& context) {
  DoSaveToStream(stream, context);
}

std::string TPdfBaseObject::AsString() const {
  return GetAsString();
}

TPdfBaseObject* TPdfBaseObject::AsObject() const {
  return GetAsObject();
}

void TPdfBaseObject::Decrypt() {
  DoDecrypt();
}

std::unique_ptr<TPdfBaseObject> TPdfBaseObject::DoGetClassInstance() const {
  throw Exception("overrride TPdfBaseObject.DoGetClassInstance");
}

void TPdfBaseObject::DoAssign(const TPdfBaseObject&) {
  throw Exception("overrride TPdfBaseObject.DoAssign");
}

bool TPdfBaseObject::DoIsEqual(const TPdfBaseObject&) const {
  RaiseAssertion("");
}

TPdfBaseObject* TPdfBaseObject::GetAsObject() const {
  // An object stands for itself; TPdfReference overrides this to return its target. Callers can
  // therefore call AsObject on any value without asking first whether it is a reference.
  return const_cast<TPdfBaseObject*>(this);
}

void TPdfBaseObject::DoSaveToStream(TStream& stream, const TPdfSaveContext&) {
  // The default writes the same text that AsString gives. Kinds that need encryption, other
  // spacing or piecewise output override it.
  Write(stream, GetAsString());
}

namespace {

// Whether an object may own others. Those that cannot die where they are, with nothing below them,
// instead of passing through the free list (TPdfFreeList).
bool HoldsOtherObjects(const TPdfBaseObject& object) {
  // A kind that is not listed counts as a container. That costs a pass through the free list at
  // most, whereas a container listed here by mistake would be destroyed by nested destructors.
  switch (object.ObjectType()) {
    case otBoolean:
    case otNumber:
    case otString:
    case otName:
    case otNull:
    case otReference:
      return false;
    default:
      return true;
  }
}

}  // namespace

void* TPdfBaseObject::operator new(std::size_t size) {
  // Both operators test the same constant, so memory goes back to the allocator it came from. They
  // have to be changed together.
  if constexpr (KV_SMALL_OBJECT_POOL_BYPASSED) return ::operator new(size);
  return TSmallObjectPool::Shared().Allocate(size);
}

void TPdfBaseObject::operator delete(void* object, std::size_t size) {
  if constexpr (KV_SMALL_OBJECT_POOL_BYPASSED)
    ::operator delete(object);  // unsized: not every compiler offers the sized form by default
  else
    TSmallObjectPool::Shared().Deallocate(object, size);
}

// The list is chained through parent_, so adding to it takes no memory and cannot fail. The
// object's real parent is overwritten, which is why it must already be detached from its owner.
void TPdfFreeList::Push(std::unique_ptr<TPdfBaseObject> object) noexcept {
  if (!object) return;
  TPdfBaseObject* raw = object.release();
  raw->parent_ = first_;
  first_ = raw;
}

void TPdfFreeList::FreeAll() noexcept {
  // For an array nested in an array in an array, the outermost is taken off, puts the middle one
  // on the list and dies empty; then the middle one does the same. The call depth stays the same
  // however deep the tree is.
  while (first_) {
    std::unique_ptr<TPdfBaseObject> object(first_);
    // The next link must be read before DoReleaseChildren runs, because that pushes new objects in
    // front of first_.
    first_ = object->parent_;
    // The field held a list link and not a parent, so it is cleared before the object's own code
    // runs.
    object->parent_ = nullptr;
    // Its children go on the list first, so the object itself dies with nothing below it.
    object->DoReleaseChildren(*this);
  }
}

void TPdfBaseObject::FreeWithoutRecursion(std::vector<std::unique_ptr<TPdfBaseObject>>& objects) noexcept {
  TPdfFreeList pending;
  // Moved items leave null slots behind, so the clear that follows destroys only simple values.
  for (std::unique_ptr<TPdfBaseObject>& object : objects)
    if (object && HoldsOtherObjects(*object)) pending.Push(std::move(object));
  objects.clear();  // what is left holds no other objects
  pending.FreeAll();
}

void TPdfBaseObject::FreeWithoutRecursion(std::unique_ptr<TPdfBaseObject> object) noexcept {
  TPdfFreeList pending;
  pending.Push(std::move(object));
  pending.FreeAll();
}

// ---- simple kinds ----

std::unique_ptr<TPdfBaseObject> TPdfNull::DoGetClassInstance() const {
  return std::make_unique<TPdfNull>();
}

std::unique_ptr<TPdfBaseObject> TPdfBoolean::DoGetClassInstance() const {
  return std::make_unique<TPdfBoolean>();
}
void TPdfBoolean::DoAssign(const TPdfBaseObject& source) {
  value_ = static_cast<const TPdfBoolean&>(source).value_;
}
bool TPdfBoolean::DoIsEqual(const TPdfBaseObject& other) const {
  return value_ == static_cast<const TPdfBoolean&>(other).value_;
}

// ---- TPdfNumber ----

std::unique_ptr<TPdfNumber> TPdfNumber::CreateAsInteger(int32_t value) {
  auto number = std::make_unique<TPdfNumber>();
  number->SetAsInteger(value);
  return number;
}

// The double holds each float value exactly. The number counts as a real even when it is whole, so
// 3 is written with a decimal point.
std::unique_ptr<TPdfNumber> TPdfNumber::CreateAsSingle(float value) {
  auto number = std::make_unique<TPdfNumber>();
  number->value_ = double(value);
  number->isInteger_ = false;
  return number;
}

std::unique_ptr<TPdfNumber> TPdfNumber::CreateAsString(std::string_view text) {
  auto number = std::make_unique<TPdfNumber>();
  number->SetAsString(text);
  return number;
}

// Gives the nearest 32-bit integer, with NaN read as 0 and larger values held at the ends of the
// range.
int32_t TPdfNumber::AsInteger() const {
  if (std::isnan(value_)) return 0;
  double whole = 0;
  // For -2.5 the fraction is -0.5, and round(-2.0) gives -2, where a plain round(-2.5) would give
  // -3. Narrowing the fraction to float lets a value that misses the half by a tiny error, such as
  // 2.4999999999, count as a half and give 3.
  const float fraction = float(std::modf(value_, &whole));
  // Halves go towards plus infinity: 2.5 gives 3, -2.5 gives -2.
  const double rounded =
      (fraction == 0.5f || fraction == -0.5f) ? std::round(value_ + 0.5) : std::round(value_);
  // The limits are tested before the cast, which is undefined for values outside the range.
  if (rounded >= double(INT32_MAX)) return INT32_MAX;
  if (rounded <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(rounded);
}

void TPdfNumber::SetAsInteger(int32_t value) {
  value_ = value;
  isInteger_ = true;
  exact_ = false;
}

void TPdfNumber::SetAsString(std::string_view text) {
  // The decimal point alone decides the kind: "5" is an integer and "5.0" is a real. GetAsString
  // keeps a point in the text of reals so that they read back as reals.
  isInteger_ = text.find('.') == std::string_view::npos;
  if (isInteger_) {
    const std::optional<int64_t> integer = ParseInt(text);
    if (integer && *integer >= INT32_MIN && *integer <= INT32_MAX) {
      value_ = double(*integer);
      return;
    }
  }
  // Integer text beyond 32 bits also comes here: "3000000000" keeps isInteger_ set and holds
  // 3000000000 as a double, which WrittenInteger later gives back whole. Text that is no number,
  // or not a finite one, becomes 0.
  const std::optional<double> real = ParseReal(text);
  value_ = (real && std::isfinite(*real)) ? *real : 0;
  exact_ = !isInteger_ && real && std::isfinite(*real);
}

std::unique_ptr<TPdfBaseObject> TPdfNumber::DoGetClassInstance() const {
  return std::make_unique<TPdfNumber>();
}

void TPdfNumber::DoAssign(const TPdfBaseObject& source) {
  const auto& number = static_cast<const TPdfNumber&>(source);
  value_ = number.value_;
  isInteger_ = number.isInteger_;
  exact_ = number.exact_;
}

bool TPdfNumber::DoIsEqual(const TPdfBaseObject& other) const {
  // The tolerance makes 1 and 1.0005 equal, and also the integer 1 and the real 1.0. Equality is
  // therefore not transitive, so it does not suit sorting or hashing.
  return std::fabs(value_ - static_cast<const TPdfNumber&>(other).value_) <= 0.001;
}

int64_t TPdfNumber::WrittenInteger() const {
  // A whole value (nearly every integer read or set) is itself.
  constexpr double kMaxWhole = 2147483647.0;
  // The range test comes first so that the cast is defined; NaN fails it as well.
  if (value_ >= -kMaxWhole && value_ <= kMaxWhole && double(int64_t(value_)) == value_)
    return int64_t(value_);
  // Integers past the 32-bit range (offsets and lengths of files over 2 GiB) keep their value.
  constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53
  // Up to 2^53 a double holds each integer exactly, so 3000000000 is written as it is. -2147483648
  // also comes this way, as it lies just outside the symmetric range above.
  if (std::fabs(value_) > 2147483647.0 && std::fabs(value_) <= kMaxExactInteger)
    return int64_t(std::round(value_));
  // What is left are fractions, which are rounded, and values beyond 2^53, which are held at the
  // 32-bit limits.
  return AsInteger();
}

std::optional<int64_t> TPdfNumber::PlainWrittenInteger() const {
  // A derived class may write itself differently, so only an object of exactly this class may skip
  // the virtual SaveToStream.
  if (!isInteger_ || typeid(*this) != typeid(TPdfNumber)) return std::nullopt;
  return WrittenInteger();
}

void TPdfNumber::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  if (!isInteger_) return TPdfBaseObject::DoSaveToStream(stream, context);
  // The most common object of a file: written without a text of its own.
  char digits[24];
  // The longest 64-bit integer takes 20 characters with its sign, so the buffer is large enough
  // and the result needs no error test.
  const auto result = std::to_chars(digits, digits + sizeof(digits), WrittenInteger());
  Write(stream, std::string_view(digits, size_t(result.ptr - digits)));
}

std::string TPdfNumber::GetAsString() const {
  if (isInteger_) return IntToStr(WrittenInteger());
  if (!std::isfinite(value_)) return "0";
  // A whole real keeps its ".0", at any size: plain decimal digits, never an exponent or an overflow.
  if (IsWhole(value_)) return FormatReal(value_, 0) + ".0";
  // Whole values have already returned, so only fractions get here: 2147483646.5 is written as
  // 2147483647.
  if (value_ > 2147483646) return "2147483647";
  if (value_ < -2147483646) return "-2147483647";
  // At most 8 significant digits and at most 5 decimals.
  const double magnitude = std::fabs(value_);
  int integerDigits = 0;
  // Counts the digits before the decimal point, up to 10. 1234567.891 passes the limits 1 to
  // 1000000 and gives 7, which leaves 8 - 7 = 1 decimal; 0.25 gives 0 digits and the maximum of 5
  // decimals.
  for (double limit = 1; magnitude >= limit && integerDigits < 10; limit *= 10)
    ++integerDigits;
  const int decimals = std::clamp(8 - integerDigits, 0, 5);
  std::string text = FormatReal(value_, decimals);
  // Only numbers read from text carry exact_. Others keep the short form even if it loses digits.
  if (exact_ && ParseReal(text) != value_) {
    // A value read from a file that the short form would change: the shortest plain decimal text
    // that reads back as the same value.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value_, std::chars_format::fixed);
    // If the conversion fails, the short form stays.
    if (result.ec == std::errc()) text.assign(buffer, result.ptr);
  }
  if (text.find('.') == std::string::npos) text += ".0";
  // Tested after ".0" has been added, so a rounded "-0" is caught as well.
  if (text == "-0.0") text = "0.0";
  return text;
}

// ---- TPdfString ----

TPdfString::TPdfString(std::string bytes, bool hexEncoded, TPdfStringType stringType)
    : TPdfBaseObject(otString), bytes_(std::move(bytes)), hexEncoded_(hexEncoded), stringType_(stringType) {}

// The bytes are stored in the 8-bit code page and not as UTF-8, so Text has to convert them back.
std::unique_ptr<TPdfString> TPdfString::CreateFromText(std::string_view text, bool hexEncoded) {
  return std::make_unique<TPdfString>(Utf8ToCodePage(text), hexEncoded, stEncoded);
}

std::unique_ptr<TPdfString> TPdfString::CreateFromByteString(std::string bytes) {
  return std::make_unique<TPdfString>(std::move(bytes), false, stByteString);
}

// Strings made from a byte array are marked as hexadecimal, so they are written between angle
// brackets and not as an escaped literal.
std::unique_ptr<TPdfString> TPdfString::CreateFromByteArray(std::span<const uint8_t> bytes) {
  return std::make_unique<TPdfString>(std::string(bytes.begin(), bytes.end()), true, stByteString);
}

std::string TPdfString::Text() const {
  return CodePageToUtf8(bytes_);
}

void TPdfString::SetText(std::string_view text) {
  bytes_ = Utf8ToCodePage(text);
  // New content set here is written as a literal, even if the string was read in hexadecimal form.
  hexEncoded_ = false;
}

void TPdfString::SetTextAsByteString(std::string bytes) {
  bytes_ = std::move(bytes);
  hexEncoded_ = false;
}

void TPdfString::SetTextAsByteArray(std::span<const uint8_t> bytes) {
  bytes_.assign(bytes.begin(), bytes.end());
  hexEncoded_ = false;
}

std::string TPdfString::TextAsUnicode() const {
  return PdfTextStringToUnicode(bytes_);
}

void TPdfString::SetTextAsUnicode(std::string_view text) {
  // Unlike SetText, this leaves the hexadecimal flag as it was, so the string keeps its written
  // form.
  bytes_ = UnicodeToPdfTextString(text);
}

std::unique_ptr<TPdfBaseObject> TPdfString::DoGetClassInstance() const {
  return std::make_unique<TPdfString>();
}

void TPdfString::DoAssign(const TPdfBaseObject& source) {
  const auto& string = static_cast<const TPdfString&>(source);
  bytes_ = string.bytes_;
  hexEncoded_ = string.hexEncoded_;
  stringType_ = string.stringType_;
}

bool TPdfString::DoIsEqual(const TPdfBaseObject& other) const {
  // Only the bytes count: <41> and (A) are equal, although they are written differently.
  return bytes_ == static_cast<const TPdfString&>(other).bytes_;
}

std::string TPdfString::GetAsString() const {
  if (hexEncoded_) return "<" + BinToHexAnsi(std::string_view(bytes_)) + ">";
  // The trailing space is part of this text only; containers trim it off, and DoSaveToStream
  // writes none.
  return "(" + EscapePdfLiteral(bytes_) + ") ";
}

void TPdfString::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  // Encryption works on the raw bytes and comes before escaping, since the encrypted bytes can
  // contain parentheses or backslashes that need escaping themselves. The numbers passed on are
  // those of the save context, not the string's own.
  const std::string bytes = context.SecurityHandler ? context.SecurityHandler->EncryptString(
                                                          bytes_, context.ObjectID, context.GenerationID)
                                                    : bytes_;
  if (hexEncoded_)
    Write(stream, "<" + BinToHexAnsi(std::string_view(bytes)) + ">");
  else
    Write(stream, "(" + EscapePdfLiteral(bytes) + ")");
}

// ---- TPdfName ----

std::unique_ptr<TPdfBaseObject> TPdfName::DoGetClassInstance() const {
  return std::make_unique<TPdfName>();
}
void TPdfName::DoAssign(const TPdfBaseObject& source) {
  name_ = static_cast<const TPdfName&>(source).name_;
}
bool TPdfName::DoIsEqual(const TPdfBaseObject& other) const {
  return name_ == static_cast<const TPdfName&>(other).name_;
}
std::string TPdfName::GetAsString() const {
  return "/" + EncodePdfName(name_);
}
void TPdfName::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  // The trailing space separates the name from what follows in the stream. GetAsString leaves it
  // out, and the dictionary relies on that when it writes a name value.
  Write(stream, "/" + EncodePdfName(name_) + " ");
}

// ---- TPdfReference ----

TPdfReference::TPdfReference() : TPdfBaseObject(otReference) {
  SetID(0, 0);
}

TPdfReference::TPdfReference(IPdfObjectResolver* resolver) : TPdfReference() {
  SetResolver(resolver);
}

TPdfReference::TPdfReference(int32_t objectId, int32_t generationId, IPdfObjectResolver* resolver)
    : TPdfReference(resolver) {
  SetID(objectId, generationId);
}

std::unique_ptr<TPdfReference> TPdfReference::CreateReference(int32_t objectId, int32_t generationId,
                                                              IPdfObjectResolver* resolver) {
  return std::make_unique<TPdfReference>(objectId, generationId, resolver);
}

void TPdfReference::SetResolver(IPdfObjectResolver* resolver) {
  // The reference shares the resolver's link cell, so it notices when the resolver is destroyed.
  // Passing nullptr detaches it.
  if (resolver)
    link_ = resolver->link_;
  else
    link_.reset();
}

TPdfObjectHandle TPdfReference::LoadOneStep(TLoadContext context, TObject* contextObject) const {
  IPdfObjectResolver* resolver = Resolver();
  // Reached when no resolver was set and also when the resolver has since been destroyed.
  if (!resolver)
    RaiseAssertion("Objectmanager not assigned for PdfReference (" + std::to_string(ObjectID()) + " " +
                   std::to_string(GenerationID()) + " obj)");
  return resolver->LoadIndirectObject(*this, context, contextObject);
}

// Loads the target and follows it for as long as it is itself a reference. The handle may be
// empty, and depending on the context it borrows the object or owns it.
TPdfObjectHandle TPdfReference::Resolve(TLoadContext context, TObject* contextObject) const {
  TPdfObjectHandle target = LoadOneStep(context, contextObject);
  // A single step may return another reference; the caller asked to see it.
  if (context == lcSingleStepResolve) return target;
  // Following steps load as the context says for digests, else as normal objects.
  const TLoadContext stepContext = context == lcObjectDigest ? lcObjectDigest : lcNormal;
  // An object that is a reference to itself (11 0 obj 11 0 R endobj) leads nowhere, as a chain that
  // goes on too long does: both read as null, like any other broken reference.
  for (int step = 0; target && target->ObjectType() == otReference; ++step) {
    const auto* reference = static_cast<const TPdfReference*>(target.Get());
    // The pointer test catches a chain that comes back to this very object. A ring that does not
    // pass through it is ended by the step limit.
    if (reference == this || step >= kMaxReferenceSteps) return {};
    TPdfObjectHandle next = reference->LoadOneStep(stepContext, contextObject);
    if (next.Get() == reference) return {};
    // The old target may own the reference used for this step, so it is replaced only after the
    // last use of that reference.
    target = std::move(next);
  }
  return target;
}

TPdfBaseObject* TPdfReference::GetAsObject() const {
  // The raw pointer returned below outlives the handle. That works only for a borrowed object, as
  // an owned one would be freed on return.
  TPdfObjectHandle target = Resolve(lcNormal, nullptr);
  // Objects resolved for lcNormal stay with the table; a resolver that hands out an object of the
  // caller's own here breaks its contract.
  KV_ASSERT_MSG(!target.IsOwned(), "Resolver returned a temporary object for lcNormal");
  return target.Get();
}

std::unique_ptr<TPdfBaseObject> TPdfReference::DoGetClassInstance() const {
  return std::make_unique<TPdfReference>(Resolver());
}

void TPdfReference::DoAssign(const TPdfBaseObject& source) {
  const auto& reference = static_cast<const TPdfReference&>(source);
  SetID(reference.ObjectID(), reference.GenerationID());
  // Copies share the link cell, so they lose the resolver at the same moment as the source.
  link_ = reference.link_;
}

bool TPdfReference::DoIsEqual(const TPdfBaseObject& other) const {
  const auto& reference = static_cast<const TPdfReference&>(other);
  // The same object of the same document is equal without loading it (and without walking a cycle).
  if (reference.ObjectID() == ObjectID() && reference.GenerationID() == GenerationID() &&
      reference.Resolver() == Resolver())
    return true;
  // References with different numbers or resolvers are compared by the objects they lead to. Two
  // that lead nowhere are equal, since both pointers are null.
  const TPdfBaseObject* mine = AsObject();
  const TPdfBaseObject* theirs = reference.AsObject();
  if (mine == theirs) return true;
  if (!mine || !theirs) return false;
  // Targets can contain references that lead back here. The guard ends such a ring with
  // EPdfNestingTooDeep instead of a stack overflow.
  TPdfNestingGuard guard;
  return mine->IsEqual(*theirs);
}

std::string TPdfReference::GetAsString() const {
  return IntToStr(ObjectID()) + " " + IntToStr(GenerationID()) + " R";
}

// ---- TPdfArray ----

TPdfArray::~TPdfArray() {
  FreeWithoutRecursion(items_);
}

// Takes ownership and returns the index of the new item. The parent is set so that SetModified on
// the item also reaches this array.
int32_t TPdfArray::Add(std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT_MSG(object != nullptr, "Object not Assigned");
  SetParentOf(*object, this);
  // Arrays hold a few items at least: growing one at a time from nothing costs an allocation each.
  if (items_.capacity() == 0) items_.reserve(kFirstCapacity);
  items_.push_back(std::move(object));
  return Count() - 1;
}

void TPdfArray::Insert(int32_t index, std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT_MSG(object != nullptr, "Object not Assigned");
  // An index equal to Count() is allowed and appends.
  if (index < 0 || index > Count()) throw EArgumentOutOfRangeException();
  SetParentOf(*object, this);
  TallyWork(Count() - index);  // the items moved
  items_.insert(items_.begin() + index, std::move(object));
}

void TPdfArray::Delete(int32_t index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  // The item is taken out first and freed last, so the array is complete again by the time the
  // item's destructor runs.
  std::unique_ptr<TPdfBaseObject> removed = std::move(items_[size_t(index)]);
  TallyWork(Count() - index);  // the items moved
  items_.erase(items_.begin() + index);
  FreeWithoutRecursion(std::move(removed));
}

std::unique_ptr<TPdfBaseObject> TPdfArray::Take(int32_t index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  std::unique_ptr<TPdfBaseObject> item = std::move(items_[size_t(index)]);
  TallyWork(Count() - index);  // the items moved
  items_.erase(items_.begin() + index);
  // The item may outlive the array, so its parent link must not go on pointing here.
  SetParentOf(*item, nullptr);
  return item;
}

void TPdfArray::Replace(int32_t index, std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT_MSG(object != nullptr, "Object not Assigned");
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  SetParentOf(*object, this);
  // The new object is in its slot before the old one is freed, so the slot is not left empty in
  // between.
  FreeWithoutRecursion(std::exchange(items_[size_t(index)], std::move(object)));
}

void TPdfArray::DeleteIf(const std::function<bool(const TPdfBaseObject&)>& drop) {
  std::vector<std::unique_ptr<TPdfBaseObject>> removed;
  size_t kept = 0;
  TallyWork(Count());  // every item looked at and moved at most once
  // Kept items close up towards the front while dropped ones are collected: with [a, b, c] and b
  // dropped, c moves to slot 1 and the array shrinks to 2. kept is at most the current position,
  // so no unread item is overwritten. Before the first drop an item is moved onto itself, which a
  // unique_ptr survives.
  for (auto& item : items_) {
    if (drop(*item))
      removed.push_back(std::move(item));
    else
      items_[kept++] = std::move(item);
  }
  items_.resize(kept);
  FreeWithoutRecursion(removed);
}

void TPdfArray::Clear() {
  FreeWithoutRecursion(items_);
}

TPdfBaseObject* TPdfArray::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
  return items_[size_t(index)].get();
}

// Looks at direct names only, ignoring ASCII case. Names behind a reference are not found, as
// nothing is resolved here.
int32_t TPdfArray::IndexOf(std::string_view key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->ObjectType() == otName &&
        SameTextAscii(static_cast<const TPdfName&>(*items_[i]).Name(), key))
      return int32_t(i);
  return -1;
}

// The bytes taken as code-page text and back are the same bytes.
int32_t TPdfArray::AddString(std::string_view bytes) {
  return Add(std::make_unique<TPdfString>(std::string(bytes), false, stEncoded));
}
int32_t TPdfArray::AddByteString(std::span<const uint8_t> bytes) {
  return Add(TPdfString::CreateFromByteArray(bytes));
}
int32_t TPdfArray::AddName(std::string_view name) {
  return Add(std::make_unique<TPdfName>(std::string(name)));
}
int32_t TPdfArray::AddInteger(int32_t value) {
  return Add(TPdfNumber::CreateAsInteger(value));
}
int32_t TPdfArray::AddNumber(float value) {
  return Add(TPdfNumber::CreateAsSingle(value));
}

bool TPdfArray::GetNumber(int32_t index, TPdfNumber*& value) const {
  // An index out of range throws in Items; false only means an item of another kind. A reference
  // to a number also gives false, because it is not followed.
  TPdfBaseObject* item = Items(index);
  value = item->ObjectType() == otNumber ? static_cast<TPdfNumber*>(item) : nullptr;
  return value != nullptr;
}

bool TPdfArray::GetDoubleValue(int32_t index, double& value) const {
  TPdfNumber* number = nullptr;
  // The output is set to 0 when there is no number, so it does not keep the caller's old value.
  value = GetNumber(index, number) ? number->AsSingle() : 0;
  return number != nullptr;
}

bool TPdfArray::GetIntValue(int32_t index, int32_t& value) const {
  TPdfNumber* number = nullptr;
  value = GetNumber(index, number) ? number->AsInteger() : 0;
  return number != nullptr;
}

bool TPdfArray::GetNameValue(int32_t index, std::string& value) const {
  const TPdfBaseObject* item = Items(index);
  const bool found = item->ObjectType() == otName;
  value = found ? static_cast<const TPdfName*>(item)->Name() : std::string();
  return found;
}

bool TPdfArray::GetByteStringValue(int32_t index, std::string& value) const {
  const TPdfBaseObject* item = Items(index);
  const bool found = item->ObjectType() == otString;
  value = found ? static_cast<const TPdfString*>(item)->TextAsByteString() : std::string();
  return found;
}

bool TPdfArray::GetDictionaryValue(int32_t index, TPdfDictionary*& value) const {
  // Unlike the number, name and string getters, this one follows references. A broken reference
  // gives nullptr, hence the test before the kind is read.
  TPdfBaseObject* item = Items(index)->AsObject();
  value = item && item->ObjectType() == otDictionary ? static_cast<TPdfDictionary*>(item) : nullptr;
  return value != nullptr;
}

bool TPdfArray::GetArrayValue(int32_t index, TPdfArray*& value) const {
  TPdfBaseObject* item = Items(index)->AsObject();
  value = item && item->ObjectType() == otArray ? static_cast<TPdfArray*>(item) : nullptr;
  return value != nullptr;
}

bool TPdfArray::GetReferenceValue(int32_t index, TPdfReference*& value) const {
  // The item is read unresolved, as following it would return the target instead of the reference.
  TPdfBaseObject* item = Items(index);
  value = item->ObjectType() == otReference ? static_cast<TPdfReference*>(item) : nullptr;
  return value != nullptr;
}

std::unique_ptr<TPdfBaseObject> TPdfArray::DoGetClassInstance() const {
  return std::make_unique<TPdfArray>();
}

void TPdfArray::DoAssign(const TPdfBaseObject& source) {
  if (&source == this) return;
  // Clone leads back here for nested arrays, so each level of nesting counts once.
  TPdfNestingGuard guard;
  const auto& array = static_cast<const TPdfArray&>(source);
  // Copy first: the source may live inside this array.
  std::vector<std::unique_ptr<TPdfBaseObject>> copies;
  copies.reserve(array.items_.size());
  for (const auto& item : array.items_) {
    copies.push_back(item->Clone());
    SetParentOf(*copies.back(), this);
  }
  // Until this swap the array is unchanged, so a Clone that throws leaves the old items in place.
  // Afterwards copies holds the old items, and these are freed without recursion.
  items_.swap(copies);
  FreeWithoutRecursion(copies);
}

bool TPdfArray::DoIsEqual(const TPdfBaseObject& other) const {
  const auto& array = static_cast<const TPdfArray&>(other);
  // Equal sizes let the loop index both arrays with i. Order counts: [1 2] and [2 1] differ.
  if (array.items_.size() != items_.size()) return false;
  TPdfNestingGuard guard;
  for (size_t i = 0; i < items_.size(); ++i)
    if (!items_[i]->IsEqual(*array.items_[i])) return false;
  return true;
}

std::string TPdfArray::GetAsString() const {
  if (items_.empty()) return "[]";
  TPdfNestingGuard guard;
  std::string text;
  size_t lineFeeds = 0;
  for (const auto& item : items_) {
    // Trimming removes the trailing space of a literal string, so one space separates the items
    // whatever their kind.
    text += Trimmed(item->AsString());
    text += ' ';
    // A line feed whenever the text has grown past another 64 characters.
    if (text.size() / 64 > lineFeeds) {
      text += '\n';
      // The count goes up by one per item, not by the characters added: a first item of 200
      // characters gets one line feed, and the next items get one each until the count has caught
      // up.
      ++lineFeeds;
    }
  }
  return "[" + std::string(Trimmed(text)) + "]";
}

void TPdfArray::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  TPdfNestingGuard guard;
  // Integers (most items of long arrays: widths, boxes, positions) and the separators are gathered and
  // written a few hundred bytes at a time, not in two writes each.
  char gathered[512];
  size_t used = 0;
  // Must run before an item writes to the stream itself; otherwise the item would land ahead of
  // the characters still gathered.
  const auto flush = [&] {
    if (used > 0) stream.WriteBuffer(gathered, int64_t(used));
    used = 0;
  };
  constexpr size_t kLongestInteger = 24;
  gathered[used++] = '[';
  for (size_t i = 0; i < items_.size(); ++i) {
    const TPdfBaseObject& item = *items_[i];
    const std::optional<int64_t> integer =
        item.ObjectType() == otNumber ? static_cast<const TPdfNumber&>(item).PlainWrittenInteger() : std::nullopt;
    if (integer) {
      // Keeps room for the longest integer and one more character, so the conversion below cannot
      // run out of space.
      if (used + kLongestInteger + 1 > sizeof gathered) flush();
      used = size_t(std::to_chars(gathered + used, gathered + sizeof gathered, *integer).ptr - gathered);
    } else {
      flush();
      // Other items write themselves, which lets nested strings be encrypted with the same
      // context.
      items_[i]->SaveToStream(stream, context);
    }
    // Strings and names begin with their own delimiter.
    if (i + 1 < items_.size()) {
      const TPdfObjectType next = items_[i + 1]->ObjectType();
      // Numbers 1 and 2, the string a and the name B come out as [1 2(a)/B ]. The space before the
      // bracket is the one a name writes after itself.
      if (next != otString && next != otName) {
        if (used + 1 > sizeof gathered) flush();
        gathered[used++] = ' ';
      }
    }
  }
  if (used + 1 > sizeof gathered) flush();
  gathered[used++] = ']';
  flush();
}

void TPdfArray::DoReleaseChildren(TPdfFreeList& into) noexcept {
  for (auto& item : items_)
    if (item && HoldsOtherObjects(*item)) into.Push(std::move(item));
  items_.clear();
}

// ---- TPdfDictionary: core ----

TPdfDictionary::TPdfDictionary(TPdfBaseObject* parent) : TPdfDictionary() {
  if (parent) SetParentOf(*this, parent);
}

TPdfDictionary::~TPdfDictionary() {
  Clear();
}

// Gives the position of key in entries_, or -1. The hash index, when there is one, must cover all
// entries with their current positions, because it is trusted without a look at entries_. Keys are
// compared byte for byte, so case matters.
ptrdiff_t TPdfDictionary::Find(std::string_view key) const {
  if (index_) {
    const auto it = index_->find(key);
    return it == index_->end() ? -1 : ptrdiff_t(it->second);
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].Key == key) return ptrdiff_t(i);
  return -1;
}

void TPdfDictionary::RebuildIndex() {
  // At 16 entries or fewer the index is dropped, so a dictionary that shrinks from 17 to 16 goes
  // back to searching in order.
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  if (!index_) index_ = std::make_unique<TIndex>();
  // Filled anew from the start, because the index stores positions and removing one entry shifts
  // all those behind it.
  index_->clear();
  index_->reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i)
    index_->emplace(entries_[i].Key, i);
}

// Stores object under key and returns the stored pointer, which stays owned by the dictionary. An
// existing key keeps its place in the order and only its value is replaced, so keys stay unique.
// The old value is freed, and pointers to it become invalid.
TPdfBaseObject* TPdfDictionary::Add(std::string_view key, std::unique_ptr<TPdfBaseObject> object) {
  KV_ASSERT_MSG(object != nullptr, "add nil-object to TPdfDictionary");
  const ptrdiff_t position = Find(key);
  if (position >= 0) {
    std::unique_ptr<TPdfBaseObject>& slot = entries_[size_t(position)].Value;
    if (slot.get() == object.get()) {
      // The caller handed back the object stored here: it stays, and this second owner lets go.
      (void)object.release();
      return slot.get();
    }
    FreeWithoutRecursion(std::exchange(slot, std::move(object)));
    return slot.get();
  }
  if (entries_.capacity() == 0) entries_.reserve(kFirstCapacity);
  entries_.push_back({std::string(key), std::move(object)});
  // An existing index only needs the new last position. Without one, the seventeenth entry causes
  // it to be built.
  if (index_)
    index_->emplace(entries_.back().Key, entries_.size() - 1);
  else if (entries_.size() > kIndexThreshold)
    RebuildIndex();
  return entries_.back().Value.get();
}

void TPdfDictionary::DeleteKey(std::string_view key) {
  const ptrdiff_t position = Find(key);
  // Deleting a key that is not there does nothing.
  if (position < 0) return;
  std::unique_ptr<TPdfBaseObject> removed = std::move(entries_[size_t(position)].Value);
  entries_.erase(entries_.begin() + position);
  // The entries behind the removed one have moved up by one, so their stored positions are out of
  // date.
  if (index_) RebuildIndex();
  FreeWithoutRecursion(std::move(removed));
}

void TPdfDictionary::Clear() {
  // Values that hold no other objects are freed as they stand; only containers go on the free list.
  // Nothing here takes memory: the destructor clears too, also while memory has run out.
  TPdfFreeList pending;
  // The class name in the call switches off virtual dispatch, so an override in a derived class
  // does not run and only the entries are released.
  TPdfDictionary::DoReleaseChildren(pending);
  pending.FreeAll();
}

// The entry keeps its value and its place. A missing old key or an unchanged name does nothing,
// while a new key that already exists throws before anything has changed.
void TPdfDictionary::RenameKey(std::string_view oldKey, std::string_view newKey) {
  const ptrdiff_t position = Find(oldKey);
  if (position < 0 || oldKey == newKey) return;
  if (Find(newKey) >= 0) throw EListError("Duplicates not allowed");
  entries_[size_t(position)].Key = std::string(newKey);
  if (index_) RebuildIndex();
}

// Returns the stored value without following a reference, or nullptr when the key is missing. The
// dictionary keeps ownership.
TPdfBaseObject* TPdfDictionary::Lookup(std::string_view key) const {
  const ptrdiff_t position = Find(key);
  return position < 0 ? nullptr : entries_[size_t(position)].Value.get();
}

TPdfBaseObject* TPdfDictionary::LookupAndResolve(std::string_view key) const {
  // A missing key and a reference that leads nowhere both give nullptr, so callers cannot tell
  // them apart here.
  TPdfBaseObject* value = Lookup(key);
  return value ? value->AsObject() : nullptr;
}

TPdfObjectHandle TPdfDictionary::LookupAndResolve(std::string_view key, TLoadContext context,
                                                  TObject* contextObject) const {
  TPdfBaseObject* value = Lookup(key);
  if (!value) return {};
  // Only a reference makes use of contextObject; a direct value is already at hand.
  if (value->ObjectType() == otReference)
    return static_cast<const TPdfReference*>(value)->Resolve(context, contextObject);
  // For lcTempObject the caller gets an object of its own, so a direct value is cloned. In the
  // other contexts the handle only borrows, and the value must stay in the dictionary while the
  // handle is in use.
  if (context == lcTempObject) return TPdfObjectHandle::Own(value->Clone());
  return TPdfObjectHandle::Borrow(value);
}

TPdfBaseObject* TPdfDictionary::ValueItems(std::string_view key) const {
  // For keys that must exist: a missing one is an assertion failure instead of nullptr. References
  // are returned as they are.
  TPdfBaseObject* value = Lookup(key);
  if (!value) RaiseAssertion("ValueItem not found for key \"" + std::string(key) + "\"");
  return value;
}

std::string TPdfDictionary::Type_() const {
  // "Type" is tried before "type". A value that is not a direct name is passed over, also when it
  // is a reference to a name, since Lookup does not resolve.
  for (const char* key : {"Type", "type"}) {
    const TPdfBaseObject* value = Lookup(key);
    if (value && value->ObjectType() == otName) return static_cast<const TPdfName*>(value)->Name();
  }
  return {};
}

std::unique_ptr<TPdfBaseObject> TPdfDictionary::DoGetClassInstance() const {
  return std::make_unique<TPdfDictionary>();
}

void TPdfDictionary::DoAssign(const TPdfBaseObject& source) {
  if (&source == this) return;
  TPdfNestingGuard guard;
  const auto& dictionary = static_cast<const TPdfDictionary&>(source);
  // Copy first: the source may live inside this dictionary.
  std::vector<TEntry> copies;
  copies.reserve(dictionary.entries_.size());
  for (const TEntry& entry : dictionary.entries_) {
    std::unique_ptr<TPdfBaseObject> copy = entry.Value->Clone();
    SetParentOf(*copy, this);
    copies.push_back({entry.Key, std::move(copy)});
  }
  // The old entries go only after the copies are complete. The source may be freed with them, so
  // dictionary must not be used from here on.
  Clear();
  entries_ = std::move(copies);
  // Clear removed the index, and the entries were put in directly without Add, so the index has to
  // be made for them here.
  RebuildIndex();
}

// Two arrays with dictionaries at the same position end up here too, unless their sizes or an
// earlier item already differ.
bool TPdfDictionary::DoIsEqual(const TPdfBaseObject&) const {
  RaiseAssertion("");  // dictionaries are not compared by value
}

std::string TPdfDictionary::GetAsString() const {
  TPdfNestingGuard guard;
  std::string text = "<<";
  for (const TEntry& entry : entries_) {
    if (entry.Key.empty() || !entry.Value) continue;
    // Keys escaped as on saving: a key with a space or delimiter would otherwise read back as others.
    text += "/" + EncodePdfName(entry.Key) + " ";
    text += Trimmed(entry.Value->AsString());
    text += '\n';
  }
  return text + ">>";
}

void TPdfDictionary::WriteEntry(TStream& stream, const TEntry& entry, const TPdfSaveContext& context) {
  // Puts only the white space that is needed between key and value. A name, string, array or
  // dictionary begins with its own delimiter, so /Type and /Page become /Type/Page; a number or
  // reference needs the space, as in /Count 3.
  const std::string key = "/" + EncodePdfName(entry.Key);
  switch (entry.Value->ObjectType()) {
    case otName:
      // AsString is used because SaveToStream would add a trailing space, which is not needed: a
      // slash or the closing brackets follow.
      Write(stream, key + entry.Value->AsString());
      break;
    case otString:
    case otArray:
    case otDictionary:
      Write(stream, key);
      entry.Value->SaveToStream(stream, context);
      break;
    default:
      Write(stream, key + " ");
      entry.Value->SaveToStream(stream, context);
      break;
  }
}

void TPdfDictionary::DoSaveToStream(TStream& stream, const TPdfSaveContext& context) {
  TPdfNestingGuard guard;
  Write(stream, "<<");
  for (const TEntry& entry : entries_)
    if (entry.Value) WriteEntry(stream, entry, context);
  Write(stream, ">>");
}

void TPdfDictionary::DoReleaseChildren(TPdfFreeList& into) noexcept {
  for (auto& entry : entries_)
    if (entry.Value && HoldsOtherObjects(*entry.Value)) into.Push(std::move(entry.Value));
  entries_.clear();
  // The index describes entries that no longer exist, and Find would trust it, so the two are
  // cleared together.
  index_.reset();
}

// ---- TPdfDictionary: typed lookups ----

namespace {

template <class T>
T* OfKind(TPdfBaseObject* object, TPdfObjectType type) {
  // Returns nullptr for a missing object and for one of another kind, so the typed lookups need
  // only one test. The caller has to pass the kind that belongs to T, because the cast itself is
  // unchecked.
  return object && object->ObjectType() == type ? static_cast<T*>(object) : nullptr;
}

}  // namespace

bool TPdfDictionary::LookupBoolean(std::string_view key, bool& value) const {
  // Follows the pattern of the typed lookups: resolve, test the kind, then set the output to the
  // value or to an empty default. The result tells a stored false from a missing entry.
  const auto* object = OfKind<TPdfBoolean>(LookupAndResolve(key), otBoolean);
  value = object && object->Value();
  return object != nullptr;
}

bool TPdfDictionary::LookupInteger(std::string_view key, int32_t& value) const {
  const auto* object = OfKind<TPdfNumber>(LookupAndResolve(key), otNumber);
  // A real is accepted and rounded as in AsInteger, so 2.5 gives 3.
  value = object ? object->AsInteger() : 0;
  return object != nullptr;
}

bool TPdfDictionary::LookupReal(std::string_view key, double& value) const {
  const auto* object = OfKind<TPdfNumber>(LookupAndResolve(key), otNumber);
  value = object ? object->AsSingle() : 0;
  return object != nullptr;
}

bool TPdfDictionary::LookupName(std::string_view key, std::string& value) const {
  const auto* object = OfKind<TPdfName>(LookupAndResolve(key), otName);
  value = object ? object->Name() : std::string();
  return object != nullptr;
}

bool TPdfDictionary::LookupString(std::string_view key, std::string& value) const {
  const auto* object = OfKind<TPdfString>(LookupAndResolve(key), otString);
  // The three string lookups differ only in how the bytes are read: Text converts from the code
  // page, TextAsByteString returns them raw, and TextAsUnicode decodes them as a PDF text string.
  value = object ? object->Text() : std::string();
  return object != nullptr;
}

bool TPdfDictionary::LookupByteString(std::string_view key, std::string& value) const {
  const auto* object = OfKind<TPdfString>(LookupAndResolve(key), otString);
  value = object ? object->TextAsByteString() : std::string();
  return object != nullptr;
}

bool TPdfDictionary::LookupByteString(std::string_view key, std::vector<uint8_t>& value) const {
  const auto* object = OfKind<TPdfString>(LookupAndResolve(key), otString);
  value = object ? object->TextAsByteArray() : std::vector<uint8_t>();
  return object != nullptr;
}

bool TPdfDictionary::LookupUnicodeString(std::string_view key, std::string& value) const {
  const auto* object = OfKind<TPdfString>(LookupAndResolve(key), otString);
  value = object ? object->TextAsUnicode() : std::string();
  return object != nullptr;
}

bool TPdfDictionary::LookupDictionary(std::string_view key, TPdfDictionary*& value) const {
  value = OfKind<TPdfDictionary>(LookupAndResolve(key), otDictionary);
  return value != nullptr;
}

bool TPdfDictionary::LookupArray(std::string_view key, TPdfArray*& value) const {
  value = OfKind<TPdfArray>(LookupAndResolve(key), otArray);
  return value != nullptr;
}

bool TPdfDictionary::LookupStream(std::string_view key, TPdfStream*& value) const {
  value = OfKind<TPdfStream>(LookupAndResolve(key), otStream);
  return value != nullptr;
}

bool TPdfDictionary::LookupReference(std::string_view key, TPdfReference*& value) const {
  // Uses the plain Lookup, as resolving would replace the reference by its target. False therefore
  // also means that the value is stored directly.
  value = OfKind<TPdfReference>(Lookup(key), otReference);
  return value != nullptr;
}

// The four values of a rectangle entry; items that are references are followed, and anything that is
// not a number makes the entry unusable.
bool TPdfDictionary::LookupRectValues(std::string_view key, double (&values)[4]) const {
  TPdfArray* array = nullptr;
  // An array with more or fewer than four items is refused, not cut or filled up.
  if (!LookupArray(key, array) || array->Count() != 4) return false;
  for (int32_t i = 0; i < 4; ++i) {
    const auto* number = OfKind<TPdfNumber>(array->Items(i)->AsObject(), otNumber);
    // The values read so far stay in the array on failure, so callers must not use it when the
    // result is false.
    if (!number) return false;
    values[i] = number->AsSingle();
  }
  return true;
}

bool TPdfDictionary::LookupRect(std::string_view key, TRect& value) const {
  value = TRect{};
  double v[4];
  if (!LookupRectValues(key, v)) return false;
  int32_t n[4];
  for (int i = 0; i < 4; ++i) {
    // Going through a TPdfNumber gives the same rounding and 32-bit limits as the other integer
    // reads.
    TPdfNumber number;
    number.SetAsSingle(v[i]);
    n[i] = number.AsInteger();
  }
  // The two corners may be stored in either order: [100 200 0 50] gives 0, 50, 100, 200.
  value = TRect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
  return true;
}

bool TPdfDictionary::LookupRect(std::string_view key, TPdfRect& value) const {
  value = TPdfRect{};
  double v[4];
  if (!LookupRectValues(key, v)) return false;
  // Each value is brought to 32-bit precision here; GetRectByIndex keeps the full double.
  for (double& x : v)
    x = double(ToSingle(x));
  value = TPdfRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
  return true;
}

// ---- TPdfDictionary: typed adds ----

void TPdfDictionary::AddNumber(std::string_view key, double value) {
  // The value is limited to the float range and rounded to 32-bit precision before it is stored.
  Add(key, TPdfNumber::CreateAsSingle(ToSingle(value)));
}
void TPdfDictionary::AddInteger(std::string_view key, int32_t value) {
  Add(key, TPdfNumber::CreateAsInteger(value));
}
void TPdfDictionary::AddBoolean(std::string_view key, bool value) {
  Add(key, std::make_unique<TPdfBoolean>(value));
}
void TPdfDictionary::AddName(std::string_view key, std::string_view name) {
  Add(key, std::make_unique<TPdfName>(std::string(name)));
}
void TPdfDictionary::AddString(std::string_view key, std::string_view text) {
  // Text is converted to the code page here. AddByteString stores its bytes unchanged, and
  // AddUnicodeString encodes the text as a PDF text string.
  Add(key, TPdfString::CreateFromText(text));
}
void TPdfDictionary::AddByteString(std::string_view key, std::string_view bytes) {
  Add(key, std::make_unique<TPdfString>(std::string(bytes), false, stEncoded));
}
void TPdfDictionary::AddByteString(std::string_view key, std::span<const uint8_t> bytes) {
  Add(key, TPdfString::CreateFromByteArray(bytes));
}
void TPdfDictionary::AddUnicodeString(std::string_view key, std::string_view text) {
  Add(key, std::make_unique<TPdfString>(UnicodeToPdfTextString(text), false, stEncoded));
}
TPdfDictionary* TPdfDictionary::AddDictionary(std::string_view key) {
  return Add(key, std::make_unique<TPdfDictionary>());
}

void TPdfDictionary::AddRect(std::string_view key, const TRect& rect) {
  auto array = std::make_unique<TPdfArray>();
  for (int32_t value : {rect.Left, rect.Bottom, rect.Right, rect.Top})
    array->AddInteger(value);
  Add(key, std::move(array));
}

void TPdfDictionary::AddRect(std::string_view key, const TPdfRect& rect) {
  auto array = std::make_unique<TPdfArray>();
  // Whole values are stored as integers and the others as 32-bit reals, so a box can mix both, as
  // in [0 0 595.5 842].
  for (double value : {rect.Left, rect.Bottom, rect.Right, rect.Top})
    array->Add(RectNumber(value, true));
  Add(key, std::move(array));
}

void TPdfDictionary::AddDate(std::string_view key, TPdfDateTime utc) {
  Add(key, TPdfString::CreateFromText(DateTimeToPdfDate(utc)));
}

void TPdfDictionary::AddDictionaryCopy(std::string_view key, const TPdfDictionary& dictionary) {
  // The copy is a plain dictionary even if the source belongs to a derived class, which Clone
  // might have kept. It is complete before Add runs, so the source may be the very value that Add
  // then replaces and frees.
  auto copy = std::make_unique<TPdfDictionary>();
  copy->Assign(dictionary, true);
  Add(key, std::move(copy));
}

void TPdfDictionary::AddReferenceCopy(std::string_view key, const TPdfReference& reference) {
  auto copy = std::make_unique<TPdfReference>();
  // Assign also copies the resolver link, so the new reference leads to the same target although
  // it was made without a resolver.
  copy->Assign(reference, true);
  Add(key, std::move(copy));
}

void TPdfDictionary::AddArrayCopy(std::string_view key, const TPdfArray& array) {
  auto copy = std::make_unique<TPdfArray>();
  copy->Assign(array, true);
  Add(key, std::move(copy));
}

// ---- TPdfDictionary: indexed properties ----

template <class T>
T TPdfDictionary::GetByIndex(int32_t index,
                             bool (TPdfDictionary::*lookup)(std::string_view, T&) const) const {
  // The default value is the answer when the index has no key; otherwise the lookup sets its own
  // default. Callers cannot tell a missing entry from a stored 0 or an empty text.
  T value{};
  const std::string key = GetPropertyKey(index);
  if (!key.empty()) (this->*lookup)(key, value);
  return value;
}

template <class F>
void TPdfDictionary::SetByIndex(int32_t index, F&& store) {
  const std::string key = GetPropertyKey(index);
  // An index without a key is ignored silently, so setting such a property changes nothing.
  if (!key.empty()) store(key);
}

std::string TPdfDictionary::GetNameByIndex(int32_t index) const {
  return GetByIndex<std::string>(index, &TPdfDictionary::LookupName);
}
void TPdfDictionary::SetNameByIndex(int32_t index, std::string_view value) {
  SetByIndex(index, [&](std::string_view key) { AddName(key, value); });
}

std::string TPdfDictionary::GetStringByIndex(int32_t index) const {
  return GetByIndex<std::string>(index, &TPdfDictionary::LookupString);
}
void TPdfDictionary::SetStringByIndex(int32_t index, std::string_view value) {
  SetByIndex(index, [&](std::string_view key) { AddString(key, value); });
}

std::string TPdfDictionary::GetUnicodeStringByIndex(int32_t index) const {
  return GetByIndex<std::string>(index, &TPdfDictionary::LookupUnicodeString);
}
void TPdfDictionary::SetUnicodeStringByIndex(int32_t index, std::string_view value) {
  SetByIndex(index, [&](std::string_view key) { AddUnicodeString(key, value); });
}

int32_t TPdfDictionary::GetIntegerByIndex(int32_t index) const {
  return GetByIndex<int32_t>(index, &TPdfDictionary::LookupInteger);
}
void TPdfDictionary::SetIntegerByIndex(int32_t index, int32_t value) {
  SetByIndex(index, [&](std::string_view key) {
    // A number already there keeps its identity (its object number and parent) and takes the value.
    if (auto* number = OfKind<TPdfNumber>(Lookup(key), otNumber))
      number->SetAsInteger(value);
    else
      AddInteger(key, value);
  });
}

TPdfDateTime TPdfDictionary::GetDateByIndex(int32_t index) const {
  std::string text;
  const std::string key = GetPropertyKey(index);
  // A missing entry gives the null date, as does one that is not a string.
  if (key.empty() || !LookupString(key, text)) return kNullDateTime;
  return PdfDateToDateTime(text);
}
void TPdfDictionary::SetDateByIndex(int32_t index, TPdfDateTime value) {
  SetByIndex(index, [&](std::string_view key) { AddString(key, DateTimeToPdfDate(value)); });
}

TPdfDictionary* TPdfDictionary::GetDictionaryByIndex(int32_t index) const {
  return GetByIndex<TPdfDictionary*>(index, &TPdfDictionary::LookupDictionary);
}
void TPdfDictionary::SetDictionaryByIndex(int32_t index, const TPdfDictionary& value) {
  // The argument is copied, so the caller keeps its object. Later changes to it do not reach this
  // dictionary.
  SetByIndex(index, [&](std::string_view key) { AddDictionaryCopy(key, value); });
}

TPdfReference* TPdfDictionary::GetReferenceByIndex(int32_t index) const {
  // Returns the stored reference itself, not its target. It belongs to the dictionary and becomes
  // invalid when the entry is replaced or deleted.
  return GetByIndex<TPdfReference*>(index, &TPdfDictionary::LookupReference);
}
void TPdfDictionary::SetReferenceByIndex(int32_t index, const TPdfReference& value) {
  SetByIndex(index, [&](std::string_view key) { AddReferenceCopy(key, value); });
}

TPdfArray* TPdfDictionary::GetArrayByIndex(int32_t index) const {
  return GetByIndex<TPdfArray*>(index, &TPdfDictionary::LookupArray);
}
void TPdfDictionary::SetArrayByIndex(int32_t index, const TPdfArray& value) {
  SetByIndex(index, [&](std::string_view key) { AddArrayCopy(key, value); });
}

// Page boxes keep their fractions both ways: read as they stand, written as reals.
TPdfRect TPdfDictionary::GetRectByIndex(int32_t index) const {
  const std::string key = GetPropertyKey(index);
  double v[4];
  if (key.empty() || !LookupRectValues(key, v)) return TPdfRect{};
  return TPdfRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

void TPdfDictionary::SetRectByIndex(int32_t index, const TPdfRect& value) {
  SetByIndex(index, [&](std::string_view key) {
    auto array = std::make_unique<TPdfArray>();
    for (double x : {value.Left, value.Top, value.Right, value.Bottom})
      array->Add(RectNumber(x, false));
    Add(key, std::move(array));
  });
}
