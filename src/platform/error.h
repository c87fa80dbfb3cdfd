#pragma once

#include <cstddef>
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Quellmark::Platform {

// Base of the system's own failures: a message and the place that raised it.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message,
                 std::source_location where = std::source_location::current());
  const std::source_location& Where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

#define QUELLMARK_ERROR_KIND(Name, Base)                                        \
  class Name : public Base {                                                    \
   public:                                                                      \
    explicit Name(const std::string& message,                                   \
                  std::source_location where = std::source_location::current()) \
        : Base(message, where) {}                                               \
  }

QUELLMARK_ERROR_KIND(ArgumentError, Error);
QUELLMARK_ERROR_KIND(ArgumentNullError, ArgumentError);
QUELLMARK_ERROR_KIND(ArgumentOutOfRangeError, ArgumentError);
QUELLMARK_ERROR_KIND(InvalidOperationError, Error);
QUELLMARK_ERROR_KIND(ObjectDisposedError, InvalidOperationError);
QUELLMARK_ERROR_KIND(FormatError, Error);
QUELLMARK_ERROR_KIND(UriFormatError, FormatError);
QUELLMARK_ERROR_KIND(IoError, Error);
QUELLMARK_ERROR_KIND(FileNotFoundError, IoError);
// A file another run held locked for longer than a save or a load waits.
QUELLMARK_ERROR_KIND(FileLockTimeoutError, IoError);
// A file larger than a whole-file read takes.
QUELLMARK_ERROR_KIND(FileTooLargeError, IoError);
QUELLMARK_ERROR_KIND(InvalidDataError, Error);
QUELLMARK_ERROR_KIND(JsonError, Error);
QUELLMARK_ERROR_KIND(TokenError, Error);
QUELLMARK_ERROR_KIND(HttpRequestError, Error);
QUELLMARK_ERROR_KIND(RequestTimeoutError, Error);

#undef QUELLMARK_ERROR_KIND

// The full text of a failure: its kind and message, each nested failure, and where each arose.
//   Kind: message
//    ---> InnerKind: inner message
//      at inner place
//      --- End of inner exception stack trace ---
//      at place
// `operation`, when given, is the outermost place (the operation that caught the failure).
std::string DescribeFailure(const std::exception_ptr& failure, std::string_view operation = {});

// The readable name of a type.
std::string TypeName(const std::type_info& type);

// The qualified name of the function at `where`, without its signature: "void A::B::f(int)"
// gives "A::B::f". Places in failure texts are named so.
std::string FunctionName(const std::source_location& where);

// A bound in bytes as failure texts name it: "268435456 bytes (256 MiB)", the MiB when whole.
std::string LimitText(std::size_t bytes);

}  // namespace Quellmark::Platform
