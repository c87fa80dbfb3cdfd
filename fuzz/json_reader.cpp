// The JSON reader against nlohmann-json on arbitrary text. What both accept reads the same, value
// for value; what nlohmann-json refuses, ours refuses, but for the well-formed JSON it refuses too
// (numbers beyond a double's range, unpaired surrogate escapes); what ours alone refuses is
// nesting deeper than 64, a byte-order mark or a NUL byte (which nlohmann-json takes for the end).

#include "platform/json_reader.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "nlohmann_verdict.h"
#include "platform/error.h"
#include "platform/json_value.h"

namespace {

namespace Platform = Quellmark::Platform;
using Quellmark::Fuzzing::JudgeWithNlohmann;
using Quellmark::Fuzzing::NlohmannVerdict;
using Json = nlohmann::ordered_json;

// Ends the run at once, so the fuzzer records the input that broke the agreement.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "json_reader: %s\n", what);
  std::abort();
}

// Decides by the text's shape. An integer that fits int64 matches nlohmann's signed or unsigned
// integer, since nlohmann stores non-negative integers as unsigned ("5" is unsigned 5, "-5" is
// integer -5). One that fits only uint64 must match an unsigned value. Anything else is compared
// as a double.
bool SameNumber(const std::string& text, const Json& theirs) {
  if (Platform::IsJsonInteger(text)) {
    if (std::optional<std::int64_t> value = Platform::JsonInteger(text)) {
      if (theirs.is_number_unsigned())
        return *value >= 0 && theirs.get<std::uint64_t>() == static_cast<std::uint64_t>(*value);
      return theirs.is_number_integer() && theirs.get<std::int64_t>() == *value;
    }
    std::uint64_t unsigned_value = 0;
    // The whole text must be consumed. A negative integer below int64's range fails here, because
    // from_chars takes no minus sign for an unsigned type, and so falls through to the double
    // comparison.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), unsigned_value);
    if (error == std::errc() && end == text.data() + text.size()) {
      return theirs.is_number_unsigned() && theirs.get<std::uint64_t>() == unsigned_value;
    }
  }
  return theirs.is_number_float() && theirs.get<double>() == Platform::JsonDouble(text);
}

// Walks both trees together. Objects are matched by position, so members must appear in the same
// order, which ordered_json keeps.
bool Same(const Platform::JsonValue& ours, const Json& theirs) {
  using Kind = Platform::JsonValue::Kind;
  switch (ours.GetKind()) {
    case Kind::Null:
      return theirs.is_null();
    case Kind::Boolean:
      return theirs.is_boolean() && theirs.get<bool>() == ours.BooleanValue();
    case Kind::Number:
      return SameNumber(ours.Text(), theirs);
    case Kind::String:
      return theirs.is_string() && theirs.get_ref<const std::string&>() == ours.Text();
    case Kind::Array:
      if (!theirs.is_array() || theirs.size() != ours.Size()) return false;
      for (std::size_t i = 0; i < ours.Size(); ++i) {
        if (!Same(ours.At(i), theirs[i])) return false;
      }
      return true;
    case Kind::Object: {
      if (!theirs.is_object() || theirs.size() != ours.Size()) return false;
      std::size_t i = 0;
      for (const auto& [name, value] : theirs.items()) {
        if (ours.NameAt(i) != name || !Same(ours.At(i), value)) return false;
        ++i;
      }
      return true;
    }
  }
  // Reached only for a kind outside the listed enumerators.
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<Platform::JsonValue> ours;
  bool too_deep = false;
  try {
    // A refusal is seen as an empty `ours`. `too_deep` tells a nesting refusal apart from the
    // rest.
    ours = Platform::JsonValue::Parse(text, &too_deep);
  } catch (const Platform::JsonError&) {
  }
  Json theirs;
  const NlohmannVerdict verdict = JudgeWithNlohmann(text, &theirs);

  if (!ours) {
    if (verdict == NlohmannVerdict::Accepted && !too_deep && !text.starts_with("\xEF\xBB\xBF") &&
        text.find('\0') == std::string_view::npos) {
      Fail("a text that nlohmann-json reads was refused");
    }
    return 0;
  }
  // A RefusedWellFormed verdict passes here without comparison, since `theirs` is filled only on
  // Accepted.
  if (verdict == NlohmannVerdict::Refused) Fail("a text that is not JSON was read");
  if (verdict == NlohmannVerdict::Accepted && !Same(*ours, theirs)) {
    Fail("a text reads otherwise than nlohmann-json reads it");
  }
  return 0;
}
