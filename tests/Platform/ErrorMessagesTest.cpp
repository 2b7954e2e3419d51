/*
 * Checks the text that GetExceptionMessage gives for an error. One test makes calls that really
 * throw and reads the exception in flight, while the others build errors directly, mostly through
 * TextOf. Together they cover kinds with a fixed German text, errors whose own message is shown,
 * and the fallback when there is no error or no message to read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/ErrorMessages.h"

namespace {

// The error is copied by its static type E, so pass the concrete kind. Through a base reference
// the copy would be sliced and lose the kind that decides the text.
template <class E>
std::string TextOf(const E& error) {
  return GetExceptionMessage(std::make_exception_ptr(error));
}

// What the user reads of a call that fails: the standard library's range checks, casts and variants and
// our own checks, and memory running out, have fixed German texts.
TEST(ErrorMessages, FailingCallsGiveFixedTexts) {
  // The virtual destructor makes the type polymorphic, which dynamic_cast needs for its check at
  // run time.
  struct TBase {
    virtual ~TBase() = default;
  };
  struct TDerived : TBase {};
  const std::vector<std::pair<std::function<void()>, std::string>> calls = {
      {[] { (void)std::vector<int>().at(1); }, "Fehler bei Bereichsprüfung"},
      {[] { (void)std::string("kurz").substr(9); }, "Fehler bei Bereichsprüfung"},
      {[] {
         // The object is a plain TBase, so the cast to a reference throws std::bad_cast; a pointer
         // cast would only give null.
         TBase base;
         (void)dynamic_cast<TDerived&>(base);
       },
       "Ungültige Typumwandlung"},
      {[] {
         // The variant holds the int, so asking for the string throws std::bad_variant_access.
         const std::variant<int, std::string> value = 1;
         (void)std::get<std::string>(value);
       },
       "Ungültige Varianten-Typumwandlung"},
      {[] { KV_ASSERT(std::string("a").empty()); }, "Auswertung von assert fehlgeschlagen"},
      // What the allocator raises when memory runs out.
      {[] { throw std::bad_alloc(); }, "Zu wenig Arbeitsspeicher"},
  };
  for (const auto& [call, text] : calls) {
    try {
      call();
      // Reached only when the call returns normally, so a row that stops throwing cannot pass
      // unnoticed.
      ADD_FAILURE() << "nothing raised for " << text;
    } catch (...) {
      EXPECT_EQ(GetExceptionMessage(std::current_exception()), text);
    }
  }
}

// The runtime's other kinds, which no call of ours raises, keep their texts.
TEST(ErrorMessages, KindsWithFixedTexts) {
  // The "x" handed to these errors must not show up: the fixed text replaces the error's own
  // message.
  EXPECT_EQ(TextOf(EInvalidPointer("x")), "Ungültige Zeigeroperation");
  EXPECT_EQ(TextOf(EDivByZero("x")), "Division durch Null");
  EXPECT_EQ(TextOf(ERangeError("x")), "Fehler bei Bereichsprüfung");
  EXPECT_EQ(TextOf(EIntOverflow("x")), "Integerüberlauf");
  EXPECT_EQ(TextOf(EInvalidOp("x")), "Ungültige Gleitkommaoperation");
  EXPECT_EQ(TextOf(EZeroDivide("x")), "Gleitkommadivision durch Null");
  EXPECT_EQ(TextOf(EOverflow("x")), "Gleitkommaüberlauf");
  EXPECT_EQ(TextOf(EUnderflow("x")), "Gleitkommaunterlauf");
  EXPECT_EQ(TextOf(EInvalidCast("x")), "Ungültige Typumwandlung");
  EXPECT_EQ(TextOf(EAccessViolation(0xC0000005u)), "Zugriffsverletzung");
  EXPECT_EQ(TextOf(EPrivilege(0xC0000096u)), "Privilegierte Anweisung");
  EXPECT_EQ(TextOf(EControlC("x")), "Strg+C gedrückt");
  EXPECT_EQ(TextOf(EStackOverflow(0xC00000FDu)), "Stack-Überlauf");
  EXPECT_EQ(TextOf(EVariantError("x")), "Ungültige Varianten-Typumwandlung");
  EXPECT_EQ(TextOf(EIntfCastError("x")), "Interface nicht unterstützt");
  EXPECT_EQ(TextOf(ESafecallException("x")), "Exception in safecall-Methode");
}

TEST(ErrorMessages, OtherErrorsSpeakForThemselves) {
  // Derived kinds are not the listed kind: their own message counts.
  EXPECT_EQ(TextOf(std::bad_array_new_length()), std::bad_array_new_length().what());
  EXPECT_EQ(TextOf(EReadError("Stream-Lesefehler")), "Stream-Lesefehler");
  EXPECT_EQ(TextOf(std::runtime_error("kaputt")), "kaputt");
  // The number appears in the message as eight upper-case hex digits.
  EXPECT_EQ(TextOf(EExternal(0xC000001Du)), "Externe Exception C000001D");
  EXPECT_EQ(TextOf(EIntError("Basisfehler")), "Basisfehler");
}

TEST(ErrorMessages, NoErrorOrNoMessage) {
  // The cast names the pointer overload, which must accept null.
  EXPECT_EQ(GetExceptionMessage(static_cast<const std::exception*>(nullptr)), "Unbekannter Fehler");
  EXPECT_EQ(GetExceptionMessage(std::exception_ptr()), "Unbekannter Fehler");
  // A thrown int is no std::exception, so it has no message to read.
  EXPECT_EQ(GetExceptionMessage(std::make_exception_ptr(42)), "Unbekannter Fehler");
  const std::runtime_error error("direkt");
  EXPECT_EQ(GetExceptionMessage(&error), "direkt");
}

}  // namespace
