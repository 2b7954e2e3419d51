// The settings store: saves and restores a tree of persistent objects through their declared properties.
//
// TCustomProperty walks the properties of the owner object in name order, recurses into nested objects
// and lets registered handlers write and read what properties cannot express (the lines of a string
// list, the items of a collection). The text form belongs to a subclass through the virtual hooks below
// (TXmlProperty in StorageXML.h). One store serves one load or save at a time, on the caller's thread.
//
// Before an object is read, it and everything below it is reset (numbers 0, enumerations their first
// value, strings and sets empty, handlers' InitMethod), so a property that the data does not mention
// ends with that reset value, not with a default of the settings object. A settings class that wants
// its own defaults instead registers a handler whose InitMethod sets them: it runs after the reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/BufferedStream.h"
#include "Libraries/XMLStorage/Persistent.h"

// A handler: (the store's current stream or none, the object, the element or property name, the
// property or none, processed flag to set when the handler consumed the element).
using TPropProcedure =
    std::function<void(TStream* AStream, TPersistent* AInstance, const std::string& APropertyName,
                       const TPropInfo* APropInfo, bool& AProcessed)>;

// A class-wide registration: it serves objects of RegClass and of its subclasses.
struct TRegisteredClassProp {
  std::function<bool(const TPersistent&)> RegClass;
  TPropProcedure LoadMethod;   // reads one child element that no property claimed
  TPropProcedure StoreMethod;  // writes the object's extra content after its properties
  TPropProcedure InitMethod;   // resets the object's extra content before it is read
};

class TCustomProperty : public TObject {
 public:
  TCustomProperty(TPersistent* AOwner, std::string AOwnerName);
  TCustomProperty(const TCustomProperty&) = delete;
  TCustomProperty& operator=(const TCustomProperty&) = delete;

  // Registers a handler for objects of class C and its subclasses; the newest registration is found
  // first. Empty procedures are allowed.
  template <class C>
  requires std::derived_from<C, TPersistent>
  void RegisterPropertyClass(TPropProcedure AInitMethod, TPropProcedure ALoadMethod,
                             TPropProcedure AStoreMethod) {
    RegisterPropertyClass(
        [](const TPersistent& object) { return dynamic_cast<const C*>(&object) != nullptr; },
        std::move(AInitMethod), std::move(ALoadMethod), std::move(AStoreMethod));
  }
  void RegisterPropertyClass(std::function<bool(const TPersistent&)> AClass, TPropProcedure AInitMethod,
                             TPropProcedure ALoadMethod, TPropProcedure AStoreMethod);

  // Both wrap the stream in a buffered stream (so an in-memory stream fails its assertion) and
  // write or read from the stream's current position.
  void SaveToStream(TStream& AStream);
  void LoadFromStream(TStream& AStream);

  // Writes a temporary file beside the target and renames it over the target only when everything
  // was written and synced; on any error the previous file stays as it was and the temporary file is
  // removed. A new file gets mode 0600 (settings may hold passwords), an existing one keeps its mode;
  // a symbolic link keeps pointing where it did and its target is replaced.
  void SaveToFile(const std::filesystem::path& AFileName);
  void LoadFromFile(const std::filesystem::path& AFileName);

  void StoreClass(const std::string& PropertyName, TPersistent* Instance);
  void LoadClass(const std::string& PropertyName, TPersistent* Instance, bool First);

  TPersistent* OwnerInstance() const { return ownerInstance_; }
  const std::string& OwnerName() const { return ownerName_; }

  // When set, a value whose text names no enumeration value or set member, or is no number or Boolean
  // ("True", "False") where its property takes one, is reported here (with the property's name and the
  // error's message) and reading goes on: the property keeps the value it had after the reset. Unset,
  // the error leaves the load, and a number or Boolean that cannot be read is 0 or False.
  std::function<void(const std::string& PropertyName, const std::string& Message)> OnInvalidValue;

  // Nesting deeper than this (a self-containing class, or hostile data) raises an error.
  static constexpr int MaxDepth = 64;

 protected:
  // The buffered stream of the running load or save; none in between.
  TBufferedStream* Stream() const { return stream_; }
  // The handler of an object: the newest registration matching its class; none for no object.
  const TRegisteredClassProp* FindHandler(const TPersistent* Instance) const;

  virtual void BeginStore() {}
  virtual void EndStore() {}
  virtual void BeginLoad() {}
  virtual void EndLoad() {}
  virtual void BeginLoadObject(TPersistent* /*Instance*/, const std::string& /*Name*/) {}
  virtual void EndLoadObject(TPersistent* /*Instance*/, const std::string& /*Name*/) {}
  virtual void BeginStoreObject(TPersistent* /*Instance*/, const std::string& /*Name*/) {}
  virtual void EndStoreObject(TPersistent* /*Instance*/, const std::string& /*Name*/) {}
  virtual void BeginStoreValue(const std::string& /*PropertyName*/) {}
  virtual void EndStoreValue(const std::string& /*PropertyName*/) {}
  virtual void BeginLoadValue(const std::string& /*PropertyName*/) {}
  virtual void EndLoadValue(const std::string& /*PropertyName*/) {}

  virtual void StoreInteger(const std::string& Name, int32_t Value) = 0;
  virtual void StoreChar(const std::string& Name, char16_t Value) = 0;
  virtual void StoreEnumeration(const std::string& Name, int64_t Ordinal, const std::string& ValueName) = 0;
  virtual void StoreBoolean(const std::string& Name, bool Value) = 0;
  virtual void StoreFloat(const std::string& Name, double Value) = 0;
  virtual void StoreString(const std::string& Name, const std::string& Value) = 0;
  virtual void StoreWideString(const std::string& Name, const std::u16string& Value) = 0;
  // Members: the member names joined by "," without brackets.
  virtual void StoreSet(const std::string& Name, uint64_t Bits, const std::string& Members) = 0;
  virtual void StoreVariant(const std::string& Name, const TVariant& Value) = 0;
  virtual void StoreInt64(const std::string& Name, int64_t Value) = 0;

  // The next child element of the parent; empty at the parent's end.
  virtual std::string ReadNextElementName(const std::string& ParentName) = 0;
  virtual void SkipElement(TPersistent* Instance, const std::string& Name) = 0;
  virtual int32_t LoadInteger() = 0;
  virtual char16_t LoadChar() = 0;
  virtual std::string LoadEnumeration() = 0;
  virtual bool LoadBoolean() = 0;
  virtual double LoadFloat() = 0;
  virtual std::string LoadString() = 0;
  virtual std::u16string LoadWideString() = 0;
  virtual std::string LoadSet() = 0;
  virtual TVariant LoadVariant() = 0;
  virtual int64_t LoadInt64() = 0;

 private:
  void StoreValue(TPersistent& Instance, const TPropInfo& Info);
  void LoadValue(TPersistent& Instance, const TPropInfo& Info);
  void ResetObject(TPersistent* Instance, const std::string& Name, int Depth);
  void LoadChildren(const std::string& Name, TPersistent* Instance, bool First);

  TPersistent* ownerInstance_;
  std::string ownerName_;
  std::vector<TRegisteredClassProp> classProps_;  // newest first
  TBufferedStream* stream_ = nullptr;
  int depth_ = 0;
};

// A value or tag text without the blanks and control characters at both ends.
std::string_view TrimStorageText(std::string_view text);

// Raised when an enumeration or set text names no value: "Ungültiges Eigenschaftselement: <text>".
class EPropertyConvertError : public EConvertError {
 public:
  using EConvertError::EConvertError;
};
[[noreturn]] void RaiseInvalidElement(std::string_view text);
