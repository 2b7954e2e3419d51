// User texts for errors: the runtime's own error kinds have fixed German texts, every other error
// speaks for itself.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Common/Exceptions.h"

// Runtime error kinds that have a fixed user text. Standard errors of the same meaning share the text:
// std::bad_alloc (out of memory), std::out_of_range (range check), std::bad_cast (invalid type cast)
// and std::bad_variant_access (variant error).
#define KV_RUNTIME_ERROR(name, base) \
  class name : public base {         \
   public:                           \
    using base::base;                \
  }
KV_RUNTIME_ERROR(EInvalidPointer, Exception);
KV_RUNTIME_ERROR(EIntError, Exception);
KV_RUNTIME_ERROR(EDivByZero, EIntError);
KV_RUNTIME_ERROR(ERangeError, EIntError);
KV_RUNTIME_ERROR(EIntOverflow, EIntError);
KV_RUNTIME_ERROR(EMathError, Exception);
KV_RUNTIME_ERROR(EInvalidOp, EMathError);
KV_RUNTIME_ERROR(EZeroDivide, EMathError);
KV_RUNTIME_ERROR(EOverflow, EMathError);
KV_RUNTIME_ERROR(EUnderflow, EMathError);
KV_RUNTIME_ERROR(EInvalidCast, Exception);
KV_RUNTIME_ERROR(EControlC, Exception);
KV_RUNTIME_ERROR(EVariantError, Exception);
KV_RUNTIME_ERROR(EIntfCastError, Exception);
KV_RUNTIME_ERROR(ESafecallException, Exception);
#undef KV_RUNTIME_ERROR

// An error reported by the operating system with a numeric code; its message is
// "Externe Exception " followed by the code in upper-case hexadecimal.
class EExternal : public Exception {
 public:
  explicit EExternal(uint32_t code);
  EExternal(uint32_t code, std::string message) : Exception(std::move(message)), code_(code) {}
  uint32_t Code() const { return code_; }

 private:
  uint32_t code_;
};
class EAccessViolation : public EExternal {
 public:
  using EExternal::EExternal;
};
class EPrivilege : public EExternal {
 public:
  using EExternal::EExternal;
};
class EStackOverflow : public EExternal {
 public:
  using EExternal::EExternal;
};

// The user text of an error: no error gives "Unbekannter Fehler"; an error whose exact kind (a kind
// derived from a listed one does not count) is one of the runtime kinds above gives that kind's text;
// any other error gives its own message.
std::string GetExceptionMessage(const std::exception* error);
// The same for a caught error of any type; an error that is no std::exception has no message of its
// own and gives "Unbekannter Fehler".
std::string GetExceptionMessage(const std::exception_ptr& error);
