#pragma once

// nlohmann-json's verdict on a text, the reference of the JSON readers' fuzz targets. It refuses
// two things that are well-formed JSON, which our reader accepts: numbers beyond a double's range
// and unpaired surrogate escapes.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace Quellmark::Fuzzing {

enum class NlohmannVerdict { Accepted, Refused, RefusedWellFormed };

namespace detail {

// Takes every event and keeps the fault; no value is built, so that deep texts stay cheap.
class VerdictSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  NlohmannVerdict verdict = NlohmannVerdict::Accepted;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // 406: "number overflow parsing ...", a number beyond a double's range.
    const bool well_formed =
        e.id == 406 || std::string_view(e.what()).find("surrogate U+") != std::string_view::npos;
    verdict = well_formed ? NlohmannVerdict::RefusedWellFormed : NlohmannVerdict::Refused;
    return false;
  }
};

}  // namespace detail

// The verdict, and when the text is accepted and `value` is given, the value nlohmann-json reads.
inline NlohmannVerdict JudgeWithNlohmann(std::string_view text,
                                         nlohmann::ordered_json* value = nullptr) {
  detail::VerdictSax sax;
  nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (sax.verdict == NlohmannVerdict::Accepted && value != nullptr) {
    *value = nlohmann::ordered_json::parse(text);
  }
  return sax.verdict;
}

}  // namespace Quellmark::Fuzzing
