#pragma once

#include <string>
#include <string_view>

namespace Quellmark::Platform {

// The system's one JSON text escaping: the output is ASCII only. Printable ASCII stays, except
// " & ' + < > \ ` ; \b \t \n \f \r keep their short forms; every other character becomes \uXXXX
// (upper-case hex) of its UTF-16 code units. Ill-formed UTF-8 is escaped as U+FFFD.
void AppendJsonEscaped(std::string& out, std::string_view text);

// A quotation mark, the escaped text and a quotation mark.
void AppendJsonString(std::string& out, std::string_view text);
std::string JsonString(std::string_view text);

}  // namespace Quellmark::Platform
