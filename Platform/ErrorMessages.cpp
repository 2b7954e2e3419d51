/*
 * Turns an error into the text shown to the user. A caught error is rethrown to reach its object,
 * whose exact type is then looked up row by row in a table; without a matching row its own message
 * is used.
 */
#include "Platform/ErrorMessages.h"

#include <new>
#include <stdexcept>
#include <typeindex>
#include <typeinfo>
#include <variant>

namespace {

struct TErrorText {
  std::type_index kind;
  const char* text;
};

// In the order of the runtime's own table: the first row of the error's exact kind gives the text.
const TErrorText kErrorTexts[] = {
    {typeid(std::bad_alloc), "Zu wenig Arbeitsspeicher"},
    {typeid(EInvalidPointer), "Ungültige Zeigeroperation"},
    {typeid(EDivByZero), "Division durch Null"},
    {typeid(ERangeError), "Fehler bei Bereichsprüfung"},
    {typeid(std::out_of_range), "Fehler bei Bereichsprüfung"},
    {typeid(EIntOverflow), "Integerüberlauf"},
    {typeid(EInvalidOp), "Ungültige Gleitkommaoperation"},
    {typeid(EZeroDivide), "Gleitkommadivision durch Null"},
    {typeid(EOverflow), "Gleitkommaüberlauf"},
    {typeid(EUnderflow), "Gleitkommaunterlauf"},
    {typeid(EInvalidCast), "Ungültige Typumwandlung"},
    {typeid(std::bad_cast), "Ungültige Typumwandlung"},
    {typeid(EAccessViolation), "Zugriffsverletzung"},
    {typeid(EPrivilege), "Privilegierte Anweisung"},
    {typeid(EControlC), "Strg+C gedrückt"},
    {typeid(EStackOverflow), "Stack-Überlauf"},
    {typeid(EVariantError), "Ungültige Varianten-Typumwandlung"},
    {typeid(std::bad_variant_access), "Ungültige Varianten-Typumwandlung"},
    {typeid(EAssertionFailed), "Auswertung von assert fehlgeschlagen"},
    {typeid(EIntfCastError), "Interface nicht unterstützt"},
    {typeid(ESafecallException), "Exception in safecall-Methode"},
};

constexpr const char* kUnknownError = "Unbekannter Fehler";

// Puts the digit of the lowest four bits in front of the text until nothing is left: 0x1F gives
// "F", then "1F". The test comes after the first digit, so 0 gives "0".
std::string HexCode(uint32_t code) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kHex[code & 0xF]);
    code >>= 4;
  } while (code != 0);
  return text;
}

}  // namespace

EExternal::EExternal(uint32_t code) : Exception("Externe Exception " + HexCode(code)), code_(code) {}

std::string GetExceptionMessage(const std::exception* error) {
  if (!error) return kUnknownError;
  // The dereferenced pointer yields the type of the actual object, not std::exception. A
  // std::bad_array_new_length therefore misses the std::bad_alloc row and gives its what(). A null
  // pointer has to be handled before this, as typeid would throw std::bad_typeid.
  const std::type_index kind(typeid(*error));
  for (const auto& row : kErrorTexts)
    if (row.kind == kind) return row.text;
  return error->what();
}

std::string GetExceptionMessage(const std::exception_ptr& error) {
  if (!error) return kUnknownError;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return GetExceptionMessage(&e);
  } catch (...) {
    return kUnknownError;
  }
}
