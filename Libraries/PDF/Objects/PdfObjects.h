// The PDF object model: null, boolean, number, string, name, reference, array and dictionary (the
// stream object is in PdfStream.h), with cloning, assignment, equality, typed dictionary access and
// writing in PDF syntax.
//
// How the model is built, and why:
//
// - Ownership. A dictionary owns its values and an array its items (std::unique_ptr); the object table
//   of the object manager owns the indirect objects. Adding under a key frees the value stored there
//   before, except when the caller hands back the very object already stored under that key: that one
//   is kept, never freed twice. Parents are plain back pointers, set by the array and by copying, and
//   cleared when the parent lets go.
//
// - References hold no pointer to their target. A reference is an object number, a generation and a
//   link to the resolver (IPdfObjectResolver, implemented by the object manager) that owns the table.
//   Every resolution asks the resolver, whose table lookup is cheap, so a table entry whose object is
//   replaced by a typed subclass, reloaded or freed can never leave a dangling target behind. The link
//   is shared with the resolver and cleared when the resolver is destroyed: a reference that outlives
//   its document resolves to nothing instead of reaching freed memory.
//
// - Objects a caller must own. Resolving with lcTempObject (and a few other load contexts) produces an
//   object that nobody keeps; such results come back in a TPdfObjectHandle that owns them, while objects
//   kept by the table or a container are handed out borrowed. The handle says which.
//
// - Dictionaries keep the insertion order of their keys, so output is deterministic. Small dictionaries
//   are searched linearly; past a few entries a hash index on the keys keeps lookups constant-time.
//
// - Extension points for typed subclasses (catalog, pages, annotations, fonts, trailer, streams): the
//   public operations are non-virtual and call the protected virtual Do... operations (DoGetClassInstance,
//   DoAssign, DoIsEqual, GetAsString, GetAsObject, DoSaveToStream, DoDecrypt; for dictionaries also
//   DoInitialize and GetPropertyKey).
//
// - Depth. Cloning, assignment, equality and writing recurse into containers; at kMaxPdfNesting levels
//   they raise EPdfNestingTooDeep instead of overflowing the stack. Destroying a container never
//   recurses, however deep it is. The parser uses the same limit for what it reads.
//
// - Names and dictionary keys are held as bytes with their "#" escapes decoded; text given by our own
//   code is UTF-8. Strings hold their bytes; Text and TextAsUnicode are conversions only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/Exceptions.h"
#include "Common/Object.h"
#include "Common/Stream.h"
#include "Libraries/PDF/Objects/FasterStringList.h"
#include "Libraries/PDF/Objects/PdfSaveContext.h"
#include "Libraries/PDF/Objects/PdfTypes.h"

class TPdfBaseObject;
class TPdfNumber;
class TPdfReference;
class TPdfArray;
class TPdfDictionary;
class TPdfStream;

// Containers nest at most this deep; cloning, comparing, writing and parsing refuse deeper structures.
inline constexpr int kMaxPdfNesting = 500;

class EPdfNestingTooDeep : public Exception {
 public:
  using Exception::Exception;
};

// Counts the container levels entered on this thread; raises EPdfNestingTooDeep past kMaxPdfNesting.
class TPdfNestingGuard {
 public:
  TPdfNestingGuard();
  ~TPdfNestingGuard();
  TPdfNestingGuard(const TPdfNestingGuard&) = delete;
  TPdfNestingGuard& operator=(const TPdfNestingGuard&) = delete;
};

// An object handed out by a resolution: borrowed (kept by a table or container) or owned by the holder.
class TPdfObjectHandle {
 public:
  TPdfObjectHandle() = default;
  static TPdfObjectHandle Borrow(TPdfBaseObject* object);
  static TPdfObjectHandle Own(std::unique_ptr<TPdfBaseObject> object);

  TPdfBaseObject* Get() const { return object_; }
  TPdfBaseObject* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool IsOwned() const { return owned_ != nullptr; }
  // The object when this handle owns it (the handle is then empty), else nullptr.
  std::unique_ptr<TPdfBaseObject> TakeOwnership();

 private:
  TPdfBaseObject* object_ = nullptr;
  std::unique_ptr<TPdfBaseObject> owned_;
};

// Finds indirect objects for references; the object manager implements it.
class IPdfObjectResolver {
 public:
  IPdfObjectResolver();
  virtual ~IPdfObjectResolver();
  IPdfObjectResolver(const IPdfObjectResolver&) = delete;
  IPdfObjectResolver& operator=(const IPdfObjectResolver&) = delete;

  // The object that the reference names (number and generation), loaded on first need; an empty handle
  // when there is none. Objects kept by the table come back borrowed; objects that the load context
  // says nobody keeps (lcTempObject, a stream dictionary read alone) come back owned.
  virtual TPdfObjectHandle LoadIndirectObject(const TPdfReference& reference, TLoadContext context,
                                              TObject* contextObject) = 0;

 private:
  friend class TPdfReference;
  // Shared with every reference bound to this resolver; emptied when the resolver goes away.
  std::shared_ptr<IPdfObjectResolver*> link_;
};

// Objects waiting to be freed, linked through their parent field, which an object on its way out no
// longer needs: freeing a structure of any size and depth takes neither memory nor stack, so it can
// happen in a destructor while memory has run out.
class TPdfFreeList {
 public:
  TPdfFreeList() = default;
  ~TPdfFreeList() { FreeAll(); }
  TPdfFreeList(const TPdfFreeList&) = delete;
  TPdfFreeList& operator=(const TPdfFreeList&) = delete;

  void Push(std::unique_ptr<TPdfBaseObject> object) noexcept;
  // Frees every object on the list and everything below them.
  void FreeAll() noexcept;

 private:
  TPdfBaseObject* first_ = nullptr;
};

class TPdfBaseObject : public TObject {
 public:
  ~TPdfBaseObject() override = default;
  TPdfBaseObject(const TPdfBaseObject&) = delete;
  TPdfBaseObject& operator=(const TPdfBaseObject&) = delete;

  // Every kind comes from the small-object pool (SmallObjectPool.h): parsing and copying create
  // millions of them. The virtual destructor hands operator delete the size of the object's own kind.
  static void* operator new(std::size_t size);
  static void operator delete(void* object, std::size_t size);

  TPdfObjectType ObjectType() const { return objectType_; }
  // -1 for a direct object; for a reference, the number of the object it names.
  int32_t ObjectID() const { return objectId_; }
  int32_t GenerationID() const { return generationId_; }
  void SetID(int32_t objectId, int32_t generationId);
  int64_t UniqueObjID() const;

  bool Modified() const { return modified_; }
  // Sets the flag on this object and on every container above it (False as well as True).
  void SetModified(bool value);

  TPdfBaseObject* ParentObject() const { return parent_; }
  void RemoveParent() { parent_ = nullptr; }

  // Free for callers; never read by the model.
  TObject* Tag = nullptr;

  // Copies the value of an object of the same kind (anything else is an assertion failure). A modified
  // source makes this object modified; a modified object stays modified.
  void Assign(const TPdfBaseObject& source, bool assignObjID);
  // A deep copy with the same object number and generation; the caller owns it.
  std::unique_ptr<TPdfBaseObject> Clone() const;
  bool IsEqual(const TPdfBaseObject& other) const;
  // Writes the object in PDF syntax.
  void SaveToStream(TStream& stream, const TPdfSaveContext& context);
  // The object as PDF text (bytes), for display and for text output of other parts.
  std::string AsString() const;
  // The object itself; for a reference, its target (nullptr when there is none).
  TPdfBaseObject* AsObject() const;
  void Decrypt();

 protected:
  explicit TPdfBaseObject(TPdfObjectType type) : objectType_(type) {}

  virtual std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const;
  virtual void DoAssign(const TPdfBaseObject& source);
  virtual bool DoIsEqual(const TPdfBaseObject& other) const;
  virtual std::string GetAsString() const = 0;
  virtual TPdfBaseObject* GetAsObject() const;
  virtual void DoSaveToStream(TStream& stream, const TPdfSaveContext& context);
  virtual void DoDecrypt() {}
  // Moves the objects this one owns that own others in turn into `into` (the rest it may free itself),
  // so that deep structures are freed without recursion. Allocates nothing.
  virtual void DoReleaseChildren(TPdfFreeList& into) noexcept {}

  // The typed Clone of each kind.
  template <class T>
  static std::unique_ptr<T> CloneAs(const T& object) {
    return std::unique_ptr<T>(static_cast<T*>(object.TPdfBaseObject::Clone().release()));
  }
  static void SetParentOf(TPdfBaseObject& child, TPdfBaseObject* parent) { child.parent_ = parent; }
  static void ReleaseChildrenOf(TPdfBaseObject& object, TPdfFreeList& into) noexcept {
    object.DoReleaseChildren(into);
  }
  // Frees the objects and everything below them through a free list (TPdfFreeList): no memory taken.
  static void FreeWithoutRecursion(std::vector<std::unique_ptr<TPdfBaseObject>>& objects) noexcept;
  static void FreeWithoutRecursion(std::unique_ptr<TPdfBaseObject> object) noexcept;

 private:
  friend class TPdfFreeList;

  TPdfObjectType objectType_;
  int32_t objectId_ = -1;
  int32_t generationId_ = 0;
  bool modified_ = false;
  TPdfBaseObject* parent_ = nullptr;
};

class TPdfNull : public TPdfBaseObject {
 public:
  TPdfNull() : TPdfBaseObject(otNull) {}
  std::unique_ptr<TPdfNull> Clone() const { return CloneAs(*this); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override {}
  bool DoIsEqual(const TPdfBaseObject& other) const override { return true; }
  std::string GetAsString() const override { return "null"; }
};

class TPdfBoolean : public TPdfBaseObject {
 public:
  explicit TPdfBoolean(bool value = false) : TPdfBaseObject(otBoolean), value_(value) {}
  std::unique_ptr<TPdfBoolean> Clone() const { return CloneAs(*this); }
  bool Value() const { return value_; }
  void SetValue(bool value) { value_ = value; }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override { return value_ ? "true" : "false"; }

 private:
  bool value_;
};

// A 64-bit real with an integer flag. Written with at most 5 decimals and "." whatever the locale.
class TPdfNumber : public TPdfBaseObject {
 public:
  TPdfNumber() : TPdfBaseObject(otNumber) {}  // 0, integer
  static std::unique_ptr<TPdfNumber> CreateAsInteger(int32_t value);
  static std::unique_ptr<TPdfNumber> CreateAsSingle(float value);
  static std::unique_ptr<TPdfNumber> CreateAsString(std::string_view text);
  std::unique_ptr<TPdfNumber> Clone() const { return CloneAs(*this); }

  bool IsInteger() const { return isInteger_; }
  // What an integer of this very class is written as (an array gathers them into few writes); nothing
  // for reals and for classes that write themselves otherwise.
  std::optional<int64_t> PlainWrittenInteger() const;
  // Rounded to the nearest integer, halves towards plus infinity; clamped to the 32-bit range.
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  // The 64-bit value itself; writing it leaves the integer flag as it is.
  double AsSingle() const { return value_; }
  void SetAsSingle(double value) {
    value_ = value;
    exact_ = false;
  }
  // Takes a number text: integer when it has no ".", 0 when it is no number. A real read from a file
  // is written back with every digit it needs (a pattern matrix of 0.0000125 must not become 0.00001);
  // a value set later is written with at most 5 decimals.
  void SetAsString(std::string_view text);

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  // The whole value an integer is written as.
  int64_t WrittenInteger() const;

  double value_ = 0;
  bool isInteger_ = true;
  bool exact_ = false;
};

// A string's bytes, never escaped or hex-coded in memory; the output form only steers the writer.
class TPdfString : public TPdfBaseObject {
 public:
  TPdfString() : TPdfBaseObject(otString) {}
  TPdfString(std::string bytes, bool hexEncoded, TPdfStringType stringType);
  // Text through the 8-bit code page (stEncoded).
  static std::unique_ptr<TPdfString> CreateFromText(std::string_view text, bool hexEncoded = false);
  // Raw bytes written as a literal string (stByteString).
  static std::unique_ptr<TPdfString> CreateFromByteString(std::string bytes);
  // Raw bytes written in hexadecimal (stByteString).
  static std::unique_ptr<TPdfString> CreateFromByteArray(std::span<const uint8_t> bytes);
  std::unique_ptr<TPdfString> Clone() const { return CloneAs(*this); }

  void EncodeHex() { hexEncoded_ = true; }
  bool IsHexEncoded() const { return hexEncoded_; }
  void SetIsHexEncoded(bool value) { hexEncoded_ = value; }
  TPdfStringType StringType() const { return stringType_; }

  // The bytes through the 8-bit code page; writing sets the bytes and the literal form.
  std::string Text() const;
  void SetText(std::string_view text);
  const std::string& TextAsByteString() const { return bytes_; }
  void SetTextAsByteString(std::string bytes);
  std::vector<uint8_t> TextAsByteArray() const { return {bytes_.begin(), bytes_.end()}; }
  void SetTextAsByteArray(std::span<const uint8_t> bytes);
  // The bytes as a PDF text string (byte order mark and UTF-16, or the code page); the output form
  // stays as it is.
  std::string TextAsUnicode() const;
  void SetTextAsUnicode(std::string_view text);

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  std::string bytes_;
  bool hexEncoded_ = false;
  TPdfStringType stringType_ = stEncoded;
};

// A name without its slash, "#" escapes decoded.
class TPdfName : public TPdfBaseObject {
 public:
  TPdfName() : TPdfBaseObject(otName) {}
  explicit TPdfName(std::string name) : TPdfBaseObject(otName), name_(std::move(name)) {}
  std::unique_ptr<TPdfName> Clone() const { return CloneAs(*this); }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;

 private:
  std::string name_;
};

// An indirect reference: the number and generation live in ObjectID and GenerationID. The target is
// looked up through the resolver on every resolution (see the top of this file).
class TPdfReference : public TPdfBaseObject {
 public:
  TPdfReference();  // object 0, generation 0, no resolver
  explicit TPdfReference(IPdfObjectResolver* resolver);
  TPdfReference(int32_t objectId, int32_t generationId, IPdfObjectResolver* resolver);
  static std::unique_ptr<TPdfReference> CreateReference(int32_t objectId, int32_t generationId,
                                                        IPdfObjectResolver* resolver);
  std::unique_ptr<TPdfReference> Clone() const { return CloneAs(*this); }

  void Clear() { SetID(0, 0); }
  void SetObjectId(int32_t value) { SetID(value, GenerationID()); }
  void SetGenerationId(int32_t value) { SetID(ObjectID(), value); }

  // The resolver, or nullptr when there is none or it has been destroyed.
  IPdfObjectResolver* Resolver() const { return link_ ? *link_ : nullptr; }
  void SetResolver(IPdfObjectResolver* resolver);

  // Resolves for a load context: lcSingleStepResolve follows one step only; lcObjectDigest follows
  // every step with that context; the others follow a chain of references to its end. A chain longer
  // than 100 steps gives an empty handle; a reference that names itself is an assertion failure.
  TPdfObjectHandle Resolve(TLoadContext context, TObject* contextObject = nullptr) const;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  TPdfBaseObject* GetAsObject() const override;

 private:
  TPdfObjectHandle LoadOneStep(TLoadContext context, TObject* contextObject) const;

  std::shared_ptr<IPdfObjectResolver*> link_;
};

class TPdfArray : public TPdfBaseObject {
 public:
  TPdfArray() : TPdfBaseObject(otArray) {}
  ~TPdfArray() override;
  std::unique_ptr<TPdfArray> Clone() const { return CloneAs(*this); }

  // Appends the item (an assertion failure for nullptr) and makes this array its parent.
  int32_t Add(std::unique_ptr<TPdfBaseObject> object);
  void Insert(int32_t index, std::unique_ptr<TPdfBaseObject> object);
  void Delete(int32_t index);
  // Takes the item at index out of the array and hands it over (EArgumentOutOfRangeException outside
  // 0..Count-1).
  std::unique_ptr<TPdfBaseObject> Take(int32_t index);
  // Puts object in the place of the item at index, which is freed (EArgumentOutOfRangeException
  // outside 0..Count-1).
  void Replace(int32_t index, std::unique_ptr<TPdfBaseObject> object);
  // Deletes every item drop is true for, in one pass.
  void DeleteIf(const std::function<bool(const TPdfBaseObject&)>& drop);
  void Clear();
  int32_t Count() const { return int32_t(items_.size()); }
  // Makes room for count items, so that adding them allocates once.
  void Reserve(int32_t count) { items_.reserve(size_t(std::max(count, 0))); }
  // The item at index; EArgumentOutOfRangeException outside 0..Count-1.
  TPdfBaseObject* Items(int32_t index) const;
  TPdfBaseObject* List(int32_t index) const { return Items(index); }
  std::span<const std::unique_ptr<TPdfBaseObject>> ItemList() const { return items_; }
  // The first item that is a name equal to key ignoring ASCII case; -1 when none.
  int32_t IndexOf(std::string_view key) const;

  // Typed appends; each returns the new index.
  int32_t AddString(std::string_view bytes);
  int32_t AddByteString(std::span<const uint8_t> bytes);
  int32_t AddName(std::string_view name);
  int32_t AddInteger(int32_t value);
  int32_t AddNumber(float value);

  // Typed reads: True with the value when the item has the kind, else False with an empty value.
  // GetDictionaryValue and GetArrayValue follow a reference item to its target.
  bool GetNumber(int32_t index, TPdfNumber*& value) const;
  bool GetDoubleValue(int32_t index, double& value) const;
  bool GetIntValue(int32_t index, int32_t& value) const;
  bool GetNameValue(int32_t index, std::string& value) const;
  bool GetByteStringValue(int32_t index, std::string& value) const;
  bool GetDictionaryValue(int32_t index, TPdfDictionary*& value) const;
  bool GetArrayValue(int32_t index, TPdfArray*& value) const;
  bool GetReferenceValue(int32_t index, TPdfReference*& value) const;

 protected:
  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;
  void DoReleaseChildren(TPdfFreeList& into) noexcept override;

 private:
  std::vector<std::unique_ptr<TPdfBaseObject>> items_;
};

class TPdfDictionary : public TPdfBaseObject {
 public:
  struct TEntry {
    std::string Key;
    std::unique_ptr<TPdfBaseObject> Value;
  };

  TPdfDictionary() : TPdfBaseObject(otDictionary) {}
  explicit TPdfDictionary(TPdfBaseObject* parent);
  ~TPdfDictionary() override;
  std::unique_ptr<TPdfDictionary> Clone() const { return CloneAs(*this); }

  // Stores the object under key (an assertion failure for nullptr) and frees what was stored there,
  // unless it is this very object. The object's parent is left as it is. Returns the stored object.
  TPdfBaseObject* Add(std::string_view key, std::unique_ptr<TPdfBaseObject> object);
  template <class T>
  T* Add(std::string_view key, std::unique_ptr<T> object) {
    return static_cast<T*>(Add(key, std::unique_ptr<TPdfBaseObject>(std::move(object))));
  }
  void DeleteKey(std::string_view key);
  bool ContainsKey(std::string_view key) const { return Find(key) >= 0; }
  int32_t Count() const { return int32_t(entries_.size()); }
  void Clear();
  // Makes room for count entries, so that adding them allocates once.
  void Reserve(int32_t count) { entries_.reserve(size_t(std::max(count, 0))); }
  // Moves the value of oldKey to newKey; EListError when newKey is present.
  void RenameKey(std::string_view oldKey, std::string_view newKey);

  // The stored value, nullptr when absent; references are not followed.
  TPdfBaseObject* Lookup(std::string_view key) const;
  // The stored value, a reference followed to its target.
  TPdfBaseObject* LookupAndResolve(std::string_view key) const;
  // A reference value resolved for the load context; a direct value as it is, or a copy owned by the
  // handle for lcTempObject.
  TPdfObjectHandle LookupAndResolve(std::string_view key, TLoadContext context,
                                    TObject* contextObject = nullptr) const;
  // The stored value; an absent key is an assertion failure.
  TPdfBaseObject* ValueItems(std::string_view key) const;
  // The name of /Type, else of /type, else empty.
  std::string Type_() const;

  // The entries in insertion order.
  const std::vector<TEntry>& Entries() const { return entries_; }

  TPdfDictType DictType() const { return dictType_; }
  // Lets a typed subclass set its type and put in its default entries.
  void Initialize() { DoInitialize(dictType_); }

  // Typed lookups: the out value is reset, the entry taken with a reference followed, and the result
  // is True when the object has the kind asked for.
  bool LookupBoolean(std::string_view key, bool& value) const;
  bool LookupInteger(std::string_view key, int32_t& value) const;
  bool LookupReal(std::string_view key, double& value) const;
  bool LookupName(std::string_view key, std::string& value) const;
  bool LookupString(std::string_view key, std::string& value) const;  // text through the code page
  bool LookupByteString(std::string_view key, std::string& value) const;
  bool LookupByteString(std::string_view key, std::vector<uint8_t>& value) const;
  bool LookupUnicodeString(std::string_view key, std::string& value) const;
  bool LookupDictionary(std::string_view key, TPdfDictionary*& value) const;
  bool LookupArray(std::string_view key, TPdfArray*& value) const;
  bool LookupStream(std::string_view key, TPdfStream*& value) const;
  bool LookupReference(std::string_view key, TPdfReference*& value) const;  // not followed
  // An array of exactly four numbers (references to numbers followed), normalised so that Left <=
  // Right and Top <= Bottom.
  bool LookupRect(std::string_view key, TRect& value) const;
  bool LookupRect(std::string_view key, TPdfRect& value) const;

  // Typed adds: the new object replaces what was stored under key.
  void AddNumber(std::string_view key, double value);  // kept in 32-bit real precision
  void AddInteger(std::string_view key, int32_t value);
  void AddBoolean(std::string_view key, bool value);
  void AddName(std::string_view key, std::string_view name);
  void AddString(std::string_view key, std::string_view text);               // text through the code page
  void AddByteString(std::string_view key, std::string_view bytes);          // literal form
  void AddByteString(std::string_view key, std::span<const uint8_t> bytes);  // hexadecimal form
  void AddUnicodeString(std::string_view key, std::string_view text);
  TPdfDictionary* AddDictionary(std::string_view key);
  void AddRect(std::string_view key, const TRect& rect);     // [Left Bottom Right Top]
  void AddRect(std::string_view key, const TPdfRect& rect);  // [Left Bottom Right Top]
  void AddDate(std::string_view key, TPdfDateTime utc);
  // Copies of the argument, which stays with the caller.
  void AddDictionaryCopy(std::string_view key, const TPdfDictionary& dictionary);
  void AddReferenceCopy(std::string_view key, const TPdfReference& reference);
  void AddArrayCopy(std::string_view key, const TPdfArray& array);

  // Accessors of the indexed properties of typed subclasses: the index becomes a key through
  // GetPropertyKey; without a key a getter gives its default and a setter does nothing.
  std::string GetNameByIndex(int32_t index) const;
  void SetNameByIndex(int32_t index, std::string_view value);
  std::string GetStringByIndex(int32_t index) const;
  void SetStringByIndex(int32_t index, std::string_view value);
  std::string GetUnicodeStringByIndex(int32_t index) const;
  void SetUnicodeStringByIndex(int32_t index, std::string_view value);
  int32_t GetIntegerByIndex(int32_t index) const;
  void SetIntegerByIndex(int32_t index, int32_t value);
  TPdfDateTime GetDateByIndex(int32_t index) const;  // kNullDateTime when absent
  void SetDateByIndex(int32_t index, TPdfDateTime value);
  TPdfDictionary* GetDictionaryByIndex(int32_t index) const;
  void SetDictionaryByIndex(int32_t index, const TPdfDictionary& value);
  TPdfReference* GetReferenceByIndex(int32_t index) const;
  void SetReferenceByIndex(int32_t index, const TPdfReference& value);
  TPdfArray* GetArrayByIndex(int32_t index) const;
  void SetArrayByIndex(int32_t index, const TPdfArray& value);
  // Normalised like LookupRect (zero rectangle without a usable entry); written as [Left Top Right
  // Bottom] with whole values as integers and the others as reals.
  TPdfRect GetRectByIndex(int32_t index) const;
  void SetRectByIndex(int32_t index, const TPdfRect& value);

 protected:
  virtual void DoInitialize(TPdfDictType& dictType) {}
  // The key of an indexed property; empty when the index has none.
  virtual std::string GetPropertyKey(int32_t index) const { return {}; }

  std::unique_ptr<TPdfBaseObject> DoGetClassInstance() const override;
  void DoAssign(const TPdfBaseObject& source) override;
  bool DoIsEqual(const TPdfBaseObject& other) const override;
  std::string GetAsString() const override;
  void DoSaveToStream(TStream& stream, const TPdfSaveContext& context) override;
  void DoReleaseChildren(TPdfFreeList& into) noexcept override;

  void SetDictType(TPdfDictType dictType) { dictType_ = dictType; }
  // One entry in the syntax of the dictionary writer: the key as a name, then its value.
  static void WriteEntry(TStream& stream, const TEntry& entry, const TPdfSaveContext& context);

 private:
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
  };
  using TIndex = std::unordered_map<std::string, size_t, TKeyHash, std::equal_to<>>;

  ptrdiff_t Find(std::string_view key) const;
  void RebuildIndex();
  bool LookupRectValues(std::string_view key, double (&values)[4]) const;
  // The indexed accessors: the lookup or the store runs only when the index has a key.
  template <class T>
  T GetByIndex(int32_t index, bool (TPdfDictionary::*lookup)(std::string_view, T&) const) const;
  template <class F>
  void SetByIndex(int32_t index, F&& store);

  TPdfDictType dictType_ = dtDictionary;
  std::vector<TEntry> entries_;
  std::unique_ptr<TIndex> index_;  // present once the dictionary has grown past a few entries
};

// The object a reference points to (loaded on demand), a direct object itself; nullptr stays nullptr.
inline TPdfBaseObject* ResolvedObject(const TPdfBaseObject* object) {
  return object ? object->AsObject() : nullptr;
}
// The dictionary an object is or refers to; nullptr for anything else.
inline TPdfDictionary* DictionaryOf(const TPdfBaseObject* object) {
  TPdfBaseObject* target = ResolvedObject(object);
  return target && target->ObjectType() == otDictionary ? static_cast<TPdfDictionary*>(target) : nullptr;
}
