#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <variant>

#include "Platform/ErrorMessages.h"

namespace {

template <class E>
std::string TextOf(const E& error) {
  return GetExceptionMessage(std::make_exception_ptr(error));
}

TEST(ErrorMessages, KindsWithFixedTexts) {
  EXPECT_EQ(TextOf(std::bad_alloc()), "Zu wenig Arbeitsspeicher");
  EXPECT_EQ(TextOf(EInvalidPointer("x")), "Ungültige Zeigeroperation");
  EXPECT_EQ(TextOf(EDivByZero("x")), "Division durch Null");
  EXPECT_EQ(TextOf(ERangeError("x")), "Fehler bei Bereichsprüfung");
  EXPECT_EQ(TextOf(std::out_of_range("vector::_M_range_check")), "Fehler bei Bereichsprüfung");
  EXPECT_EQ(TextOf(EIntOverflow("x")), "Integerüberlauf");
  EXPECT_EQ(TextOf(EInvalidOp("x")), "Ungültige Gleitkommaoperation");
  EXPECT_EQ(TextOf(EZeroDivide("x")), "Gleitkommadivision durch Null");
  EXPECT_EQ(TextOf(EOverflow("x")), "Gleitkommaüberlauf");
  EXPECT_EQ(TextOf(EUnderflow("x")), "Gleitkommaunterlauf");
  EXPECT_EQ(TextOf(EInvalidCast("x")), "Ungültige Typumwandlung");
  EXPECT_EQ(TextOf(std::bad_cast()), "Ungültige Typumwandlung");
  EXPECT_EQ(TextOf(EAccessViolation(0xC0000005u)), "Zugriffsverletzung");
  EXPECT_EQ(TextOf(EPrivilege(0xC0000096u)), "Privilegierte Anweisung");
  EXPECT_EQ(TextOf(EControlC("x")), "Strg+C gedrückt");
  EXPECT_EQ(TextOf(EStackOverflow(0xC00000FDu)), "Stack-Überlauf");
  EXPECT_EQ(TextOf(EVariantError("x")), "Ungültige Varianten-Typumwandlung");
  EXPECT_EQ(TextOf(std::bad_variant_access()), "Ungültige Varianten-Typumwandlung");
  EXPECT_EQ(TextOf(EAssertionFailed("Assertion fehlgeschlagen (Platform/X, Zeile 3)")),
            "Auswertung von assert fehlgeschlagen");
  EXPECT_EQ(TextOf(EIntfCastError("x")), "Interface nicht unterstützt");
  EXPECT_EQ(TextOf(ESafecallException("x")), "Exception in safecall-Methode");
}

TEST(ErrorMessages, OtherErrorsSpeakForThemselves) {
  // Derived kinds are not the listed kind: their own message counts.
  EXPECT_EQ(TextOf(std::bad_array_new_length()), std::bad_array_new_length().what());
  EXPECT_EQ(TextOf(EReadError("Stream-Lesefehler")), "Stream-Lesefehler");
  EXPECT_EQ(TextOf(std::runtime_error("kaputt")), "kaputt");
  EXPECT_EQ(TextOf(EExternal(0xC000001Du)), "Externe Exception C000001D");
  EXPECT_EQ(TextOf(EIntError("Basisfehler")), "Basisfehler");
}

TEST(ErrorMessages, NoErrorOrNoMessage) {
  EXPECT_EQ(GetExceptionMessage(static_cast<const std::exception*>(nullptr)), "Unbekannter Fehler");
  EXPECT_EQ(GetExceptionMessage(std::exception_ptr()), "Unbekannter Fehler");
  EXPECT_EQ(GetExceptionMessage(std::make_exception_ptr(42)), "Unbekannter Fehler");
  const std::runtime_error error("direkt");
  EXPECT_EQ(GetExceptionMessage(&error), "direkt");
}

}  // namespace
