#pragma once

#include <exception>
#include <source_location>

#include "platform/error.h"

namespace Quellmark::Client::Api::detail {

// Runs the body of a service operation and gives its result. A failure raised anywhere in the
// body becomes the result instead ("Request exception: " and the failure's full text), with the
// operation that called this named as the place that caught it.
template <typename Body>
auto GuardedOperation(Body body, std::source_location operation = std::source_location::current())
    -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return decltype(body())::FromFailure(std::current_exception(),
                                         Platform::FunctionName(operation));
  }
}

}  // namespace Quellmark::Client::Api::detail
