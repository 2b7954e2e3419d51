/*
 * Walks a tree of persistent objects to save or load it, leaving the data format to the Begin,
 * End, Store, Load and ReadNextElementName methods it calls. Saving follows the declared
 * properties in their sorted order and descends into nested objects. Loading first resets an
 * object and then follows the data, matching each element name to a property, a registered handler
 * or the root element. Both directions share stream_, which points to a buffer on the stack while
 * a stream is being processed, and depth_, which limits the nesting.
 */
#include "Libraries/XMLStorage/Storage.h"

#include "Common/AtomicFile.h"

#include <charconv>
#include <memory>
#include <random>
#include <string_view>
#include <system_error>

#include "Common/TextEncoding.h"

namespace fs = std::filesystem;

namespace {

// Counts the object nesting of a load or save and refuses to go deeper than the limit: when loading
// the data decides the depth (an error of the data), when saving the object tree does (a cycle).
class TDepthGuard {
 public:
  TDepthGuard(int& depth, bool loading) : depth_(depth) {
    if (++depth_ <= TCustomProperty::MaxDepth) return;
    // The count is undone by hand because the destructor does not run for an object whose
    // constructor throws.
    --depth_;
    if (loading) throw EReadError("Settings objects nested too deeply");
    RaiseAssertion("Settings objects nested too deeply");
  }
  ~TDepthGuard() { --depth_; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  int& depth_;
};

// Sets a pointer for the duration of a scope and clears it again, also on error.
class TStreamScope {
 public:
  TStreamScope(TBufferedStream*& slot, TBufferedStream* stream) : slot_(slot) { slot_ = stream; }
  ~TStreamScope() { slot_ = nullptr; }
  TStreamScope(const TStreamScope&) = delete;
  TStreamScope& operator=(const TStreamScope&) = delete;

 private:
  TBufferedStream*& slot_;
};

// Bit n stands for ordinal n: bits 5 (binary 101) with the names A, B, C give "A,C". Bits that
// have no name are left out.
std::string SetMemberNames(uint64_t bits, const TEnumTypeInfo& type) {
  std::string names;
  for (int i = 0; i < type.Count() && i < 64; ++i) {
    if ((bits & (uint64_t(1) << i)) == 0) continue;
    if (!names.empty()) names += ',';
    names += type.Name(i);
  }
  return names;
}

// Member names separated by ",", with or without enclosing brackets; blanks around names are ignored.
uint64_t ParseSetMembers(std::string_view text, const TEnumTypeInfo& type) {
  // The reverse of SetMemberNames: "[A, C]" loses its brackets, yields A (bit 0) and C (bit 2),
  // and returns 5. Empty text gives the empty set, and empty parts, as in "A,,C", are passed over.
  text = TrimStorageText(text);
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  uint64_t bits = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    // Without a comma, find returns npos and substr takes the whole rest as the last name.
    const std::string_view name = TrimStorageText(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (name.empty()) continue;
    const int ordinal = type.Find(name);
    // One unknown name rejects the whole value, so no partly read set reaches the property.
    if (ordinal < 0 || ordinal >= 64) RaiseInvalidElement(name);
    bits |= uint64_t(1) << ordinal;
  }
  return bits;
}

}  // namespace

// The exception type matters: LoadChildren catches just this one and can carry on after it.
void RaiseInvalidElement(std::string_view text) {
  throw EPropertyConvertError("Ungültiges Eigenschaftselement: " + std::string(text));
}

std::string_view TrimStorageText(std::string_view text) {
  // Trims control characters as well as blanks. The unsigned cast keeps UTF-8 bytes, which would
  // be negative as signed char and count as blanks.
  while (!text.empty() && uint8_t(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

TCustomProperty::TCustomProperty(TPersistent* AOwner, std::string AOwnerName)
    : ownerInstance_(AOwner), ownerName_(std::move(AOwnerName)) {}

void TCustomProperty::RegisterPropertyClass(std::function<bool(const TPersistent&)> AClass,
                                            TPropProcedure AInitMethod, TPropProcedure ALoadMethod,
                                            TPropProcedure AStoreMethod) {
  TRegisteredClassProp registration;
  registration.RegClass = std::move(AClass);
  registration.InitMethod = std::move(AInitMethod);
  registration.LoadMethod = std::move(ALoadMethod);
  registration.StoreMethod = std::move(AStoreMethod);
  // Inserted at the front, so FindHandler meets the newest registration first and it wins over an
  // older one that matches the same object.
  classProps_.insert(classProps_.begin(), std::move(registration));
}

// The result points into classProps_, and LoadChildren keeps it for its whole loop, so
// registrations should not change during a load.
const TRegisteredClassProp* TCustomProperty::FindHandler(const TPersistent* Instance) const {
  if (!Instance) return nullptr;
  for (const TRegisteredClassProp& registration : classProps_)
    if (registration.RegClass(*Instance)) return &registration;
  return nullptr;
}

void TCustomProperty::SaveToStream(TStream& AStream) {
  TBufferedStream buffered(&AStream, false);
  // Declared after the buffer and therefore destroyed before it, so stream_ is cleared while the
  // buffer still exists, also when an exception leaves this method.
  TStreamScope scope(stream_, &buffered);
  BeginStore();
  StoreClass(ownerName_, ownerInstance_);
  EndStore();
  // Flushed here so that a write error is raised; the destructor could only swallow it.
  buffered.Flush();
}

void TCustomProperty::LoadFromStream(TStream& AStream) {
  TBufferedStream buffered(&AStream, false);
  TStreamScope scope(stream_, &buffered);
  BeginLoad();
  // First is true for this outermost call alone; it lets LoadChildren accept the root element by
  // its name.
  LoadClass(ownerName_, ownerInstance_, true);
  EndLoad();
}

void TCustomProperty::SaveToFile(const fs::path& AFileName) {
  // Settings may hold secrets: a new file is private to the user. An existing one keeps its mode.
  TAtomicWriteOptions options;
  options.NewFileMode = 0600;
  options.ReplaceReadOnly = true;
  WriteFileAtomically(
      AFileName,
      [this](TStream& file) {
        SaveToStream(file);
        return true;
      },
      options);
}

void TCustomProperty::LoadFromFile(const fs::path& AFileName) {
  TFileStream file(AFileName, TFileMode::OpenRead);
  LoadFromStream(file);
}

void TCustomProperty::StoreClass(const std::string& PropertyName, TPersistent* Instance) {
  TDepthGuard depth(depth_, false);
  // A null object still gets its begin and end calls, with no values between them.
  BeginStoreObject(Instance, PropertyName);
  if (Instance) {
    for (const TPropInfo& info : Instance->Properties().Items()) {
      if (info.Kind == TPropKind::tkObject) {
        // Nested objects bring their own begin and end calls, so they bypass BeginStoreValue and
        // EndStoreValue.
        StoreClass(info.Name, info.GetObject(*Instance));
        continue;
      }
      BeginStoreValue(info.Name);
      StoreValue(*Instance, info);
      EndStoreValue(info.Name);
    }
  }
  if (const TRegisteredClassProp* handler = FindHandler(Instance); handler && handler->StoreMethod) {
    // The handler adds its data after the declared properties. Its processed flag has no effect
    // when saving; LoadChildren is where it counts.
    bool processed = false;
    handler->StoreMethod(stream_, Instance, PropertyName, nullptr, processed);
  }
  EndStoreObject(Instance, PropertyName);
}

void TCustomProperty::StoreValue(TPersistent& Instance, const TPropInfo& Info) {
  const std::string& name = Info.Name;
  switch (Info.Kind) {
    case TPropKind::tkInteger:
      // Matches the signed bit pattern the property getter delivers: an unsigned 4294967295 is
      // stored as -1, and the setter's cast turns -1 back into 4294967295.
      StoreInteger(name, int32_t(Info.GetOrd(Instance)));
      break;
    case TPropKind::tkChar:
      StoreChar(name, char16_t(Info.GetOrd(Instance)));
      break;
    case TPropKind::tkEnumeration: {
      const int64_t ordinal = Info.GetOrd(Instance);
      // An ordinal without a name is passed on with an empty name next to its number.
      StoreEnumeration(name, ordinal, Info.EnumType->Name(ordinal));
      break;
    }
    case TPropKind::tkBoolean:
      StoreBoolean(name, Info.GetOrd(Instance) != 0);
      break;
    case TPropKind::tkFloat:
      StoreFloat(name, Info.GetFloat(Instance));
      break;
    case TPropKind::tkString:
      StoreString(name, Info.GetStr(Instance));
      break;
    case TPropKind::tkWideString:
      StoreWideString(name, Info.GetWideStr(Instance));
      break;
    case TPropKind::tkSet: {
      const auto bits = uint64_t(Info.GetOrd(Instance));
      StoreSet(name, bits, SetMemberNames(bits, *Info.EnumType));
      break;
    }
    case TPropKind::tkVariant:
      StoreVariant(name, Info.GetVariant(Instance));
      break;
    case TPropKind::tkInt64:
      StoreInt64(name, Info.GetOrd(Instance));
      break;
    // StoreClass sends objects down its own path and does not call here for them.
    case TPropKind::tkObject:
      break;
  }
}

void TCustomProperty::LoadClass(const std::string& PropertyName, TPersistent* Instance, bool First) {
  TDepthGuard depth(depth_, true);
  BeginLoadObject(Instance, PropertyName);
  // The reset must come before the children are read: a property absent from the data then ends up
  // zero or empty instead of keeping its earlier value.
  ResetObject(Instance, PropertyName, 0);
  LoadChildren(PropertyName, Instance, First);
  EndLoadObject(Instance, PropertyName);
}

// Sets the declared properties to zero or empty, nested objects included, then lets the registered
// handler initialise the object. An enumeration goes to ordinal 0, whatever default its class gave
// it. Depth counts this recursion separately, because depth_ counts only the StoreClass and
// LoadClass levels.
void TCustomProperty::ResetObject(TPersistent* Instance, const std::string& Name, int Depth) {
  if (!Instance) return;
  KV_ASSERT_MSG(Depth <= MaxDepth, "Settings objects nested too deeply");
  try {
    for (const TPropInfo& info : Instance->Properties().Items()) {
      switch (info.Kind) {
        case TPropKind::tkInteger:
        case TPropKind::tkChar:
        case TPropKind::tkEnumeration:
        case TPropKind::tkBoolean:
        case TPropKind::tkSet:
        case TPropKind::tkInt64:
          info.SetOrd(*Instance, 0);
          break;
        case TPropKind::tkFloat:
          info.SetFloat(*Instance, 0.0);
          break;
        case TPropKind::tkString:
          info.SetStr(*Instance, std::string());
          break;
        case TPropKind::tkWideString:
          info.SetWideStr(*Instance, std::u16string());
          break;
        case TPropKind::tkVariant:
          info.SetVariant(*Instance, TVariant());
          break;
        case TPropKind::tkObject:
          ResetObject(info.GetObject(*Instance), info.Name, Depth + 1);
          break;
      }
    }
  } catch (const EAssertionFailed&) {
    // Passed on so that the depth assertion of a nested call is not swallowed by the handler
    // below.
    throw;
  } catch (const Exception&) {
    // A setter that refuses its reset value ends the reset of this object; reading goes on.
  }
  // Outside the try block, so InitMethod runs even when a setter has refused its reset value. No
  // stream is passed, as there is nothing to read yet.
  if (const TRegisteredClassProp* handler = FindHandler(Instance); handler && handler->InitMethod) {
    bool processed = false;
    handler->InitMethod(nullptr, Instance, Name, nullptr, processed);
  }
}

// Reads elements until ReadNextElementName returns an empty name. A declared property takes
// precedence over the handler, and the handler over the root element. With a null Instance neither
// property nor handler applies, so the elements of an absent nested object are skipped.
void TCustomProperty::LoadChildren(const std::string& Name, TPersistent* Instance, bool First) {
  const TRegisteredClassProp* handler = FindHandler(Instance);
  for (;;) {
    std::string element = ReadNextElementName(Name);
    if (element.empty()) break;
    // A start tag with attributes still names its element.
    if (const size_t blank = element.find_first_of(" \t\r\n"); blank != std::string::npos)
      element.resize(blank);

    bool processed = false;
    if (const TPropInfo* info = Instance ? Instance->Properties().Find(element) : nullptr) {
      if (info->Kind == TPropKind::tkObject) {
        // From here on the declared spelling is used, which may differ in letter case from the
        // element in the data.
        LoadClass(info->Name, info->GetObject(*Instance), false);
      } else {
        BeginLoadValue(info->Name);
        try {
          LoadValue(*Instance, *info);
        } catch (const EPropertyConvertError& error) {
          // Without OnInvalidValue the error ends the load. With it, the error is reported,
          // EndLoadValue still closes the element and reading goes on with the next one.
          if (!OnInvalidValue) throw;
          OnInvalidValue(info->Name, error.Message());
        }
        EndLoadValue(info->Name);
      }
      processed = true;
    } else if (handler && handler->LoadMethod) {
      handler->LoadMethod(stream_, Instance, element, nullptr, processed);
    }
    // The root element met inside the top-level call is read into the same object.
    if (!processed && First && SameTextAscii(element, ownerName_)) {
      // First is false here, so an element of the same name further inside is not taken for the
      // root again. This call resets the object a second time and uses one more nesting level.
      LoadClass(ownerName_, Instance, false);
      processed = true;
    }
    if (!processed) SkipElement(Instance, element);
  }
}

void TCustomProperty::LoadValue(TPersistent& Instance, const TPropInfo& Info) {
  switch (Info.Kind) {
    case TPropKind::tkInteger:
      Info.SetOrd(Instance, LoadInteger());
      break;
    case TPropKind::tkChar:
      Info.SetOrd(Instance, LoadChar());
      break;
    case TPropKind::tkBoolean:
      Info.SetOrd(Instance, LoadBoolean() ? 1 : 0);
      break;
    case TPropKind::tkEnumeration: {
      const std::string text = LoadEnumeration();
      const int ordinal = Info.EnumType->Find(TrimStorageText(text));
      // Raised before SetOrd, so an unknown name leaves the property as the reset left it.
      if (ordinal < 0) RaiseInvalidElement(TrimStorageText(text));
      Info.SetOrd(Instance, ordinal);
      break;
    }
    case TPropKind::tkFloat:
      Info.SetFloat(Instance, LoadFloat());
      break;
    case TPropKind::tkString:
      Info.SetStr(Instance, LoadString());
      break;
    case TPropKind::tkWideString:
      // Wide strings share the reader of plain strings and are converted from UTF-8 afterwards.
      Info.SetWideStr(Instance, Utf8ToUtf16(LoadString()));
      break;
    case TPropKind::tkSet:
      Info.SetOrd(Instance, int64_t(ParseSetMembers(LoadSet(), *Info.EnumType)));
      break;
    case TPropKind::tkVariant:
      Info.SetVariant(Instance, LoadVariant());
      break;
    case TPropKind::tkInt64:
      Info.SetOrd(Instance, LoadInt64());
      break;
    case TPropKind::tkObject:
      break;
  }
}
