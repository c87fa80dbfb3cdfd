/*
 * Builds readable failure texts. DescribeFailure takes a chain of nested exceptions and passes
 * each link to DescribeOne. DescribeOne names the link's demangled type and its message, and adds
 * the source place only for Error and its kinds, taken from where each was constructed. The chain
 * is walked from outermost to innermost: heads are listed in that order, while places are
 * prepended, so the innermost place prints first. FunctionName trims each place's function name to
 * its qualified name, and LimitText formats byte bounds.
 */
#include "platform/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Quellmark::Platform {

Error::Error(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}

namespace {

// A null type gives the fixed text; when demangling fails (status not 0) the raw mangled name is
// kept.
std::string Demangle(const std::type_info* type) {
  if (type == nullptr) return "unknown exception";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  std::string text = status == 0 && name ? name.get() : type->name();
  // std::throw_with_nested wraps the thrown type; the failure's kind is the wrapped one.
  constexpr std::string_view kWrapper = "std::_Nested_exception<";
  if (text.starts_with(kWrapper) && text.ends_with('>')) {
    // For "std::_Nested_exception<Foo>" the prefix and the final '>' are cut, leaving "Foo".
    text = text.substr(kWrapper.size(), text.size() - kWrapper.size() - 1);
  }
  return text;
}

std::string PlaceOf(const std::source_location& where) {
  // With an empty file name the place is just "   at Function", with no file or line.
  std::string place = "   at " + FunctionName(where);
  if (where.file_name() != nullptr && *where.file_name() != '\0') {
    place += " in ";
    place += where.file_name();
    place += ":line ";
    place += std::to_string(where.line());
  }
  return place;
}

// "Kind: message", or the kind alone when the message is empty.
std::string Head(const std::type_info* type, const char* message) {
  std::string head = Demangle(type);
  if (message != nullptr && *message != '\0') {
    head += ": ";
    head += message;
  }
  return head;
}

struct Described {
  std::string head;   // "Kind: message"
  std::string place;  // "   at ..." or empty
  std::exception_ptr inner;
};

// Rethrows to learn the dynamic type. Error is caught first so its place is kept. A plain
// std::exception gets no place. Anything else is named by its type alone, with no message and no
// inner link.
Described DescribeOne(const std::exception_ptr& failure) {
  Described d;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    d.head = Head(&typeid(e), e.what());
    d.place = PlaceOf(e.Where());
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&e))
      d.inner = nested->nested_ptr();
  } catch (const std::exception& e) {
    d.head = Head(&typeid(e), e.what());
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&e))
      d.inner = nested->nested_ptr();
  } catch (...) {
    d.head = Demangle(abi::__cxa_current_exception_type());
  }
  return d;
}

}  // namespace

std::string TypeName(const std::type_info& type) { return Demangle(&type); }

std::string FunctionName(const std::source_location& where) {
  std::string_view name = where.function_name();
  // A name with no '(' or blank is kept whole; "A::B::B()" gives "A::B::B".
  if (auto paren = name.find('('); paren != std::string_view::npos) name = name.substr(0, paren);
  if (auto blank = name.rfind(' '); blank != std::string_view::npos) name = name.substr(blank + 1);
  return std::string(name);
}

std::string DescribeFailure(const std::exception_ptr& failure, std::string_view operation) {
  if (!failure) return {};
  Described outer = DescribeOne(failure);
  std::string text = outer.head;
  // Inner failures come first, each closed by the marker, as the causes of the outer one.
  std::string inner_text;
  int depth = 0;
  // At most 32 inner failures are walked, so a longer chain is cut short.
  for (std::exception_ptr inner = outer.inner; inner && depth < 32; ++depth) {
    Described d = DescribeOne(inner);
    text += "\n ---> " + d.head;
    if (!d.place.empty())
      inner_text.insert(0, d.place + "\n   --- End of inner exception stack trace ---\n");
    else
      inner_text.insert(0, "   --- End of inner exception stack trace ---\n");
    inner = d.inner;
  }
  if (!inner_text.empty()) {
    text += '\n';
    // Drops the last marker's trailing newline; the outer place or the operation adds its own.
    text += std::string_view(inner_text).substr(0, inner_text.size() - 1);
  }
  if (!outer.place.empty()) text += "\n" + outer.place;
  if (!operation.empty()) {
    text += "\n   at ";
    text += operation;
  }
  return text;
}

std::string LimitText(std::size_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  // 1048576 gives "1048576 bytes (1 MiB)", while 1000 gives just "1000 bytes".
  if (bytes % (1 << 20) == 0) text += " (" + std::to_string(bytes >> 20) + " MiB)";
  return text;
}

}  // namespace Quellmark::Platform
