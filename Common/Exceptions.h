// Error classes shared by every layer, and the assertion that stays on in shipped builds.
#pragma once

#include <exception>
#include <string>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
using TSourceLocation = std::source_location;
#else
// clang 14 over libstdc++ 12 has no std::source_location; the builtins give the same answers.
struct TSourceLocation {
  static constexpr TSourceLocation current(const char* file = __builtin_FILE(),
                                           unsigned line = __builtin_LINE()) noexcept {
    TSourceLocation where;
    where.file_ = file;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return line_; }

 private:
  const char* file_ = "";
  unsigned line_ = 0;
};
#endif

// The general error class: every error the system raises on purpose derives from it, so class
// boundaries can catch it, keep the text in LastError and report it.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A failed internal consistency check.
class EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Stream errors: a stream that cannot be opened or created, or a read or write that fell short.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A text that is not a number, or a number out of range.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The operation was cancelled by the user.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// The text of a failed assertion: "<message> (<unit>, Zeile <line>)", where the unit is the source
// file's path below the project root without its extension.
std::string AssertionText(const std::string& message, const char* file, unsigned line);

[[noreturn]] void RaiseAssertion(const std::string& message,
                                 const TSourceLocation& where = TSourceLocation::current());

#define KV_ASSERT(cond)                                        \
  do {                                                         \
    if (!(cond)) ::RaiseAssertion("Assertion fehlgeschlagen"); \
  } while (0)

#define KV_ASSERT_MSG(cond, msg)          \
  do {                                    \
    if (!(cond)) ::RaiseAssertion((msg)); \
  } while (0)
