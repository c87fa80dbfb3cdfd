// The channel service's list replies on arbitrary text, read as channels and as notifications.
// A refused reply raises JsonError and nothing else, and every text that nlohmann-json refuses as
// JSON is refused (but for the well-formed JSON it refuses too); an accepted one writes back to a
// text that reads to the same list.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_json_context.h"
#include "nlohmann_verdict.h"
#include "platform/error.h"
#include "platform/utf8.h"

namespace {

namespace Api = Quellmark::Client::Api;
namespace Models = Quellmark::Client::Api::Models;
namespace Platform = Quellmark::Platform;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "reply_list: %s\n", what);
  std::abort();
}

std::optional<std::string> Repaired(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Platform::ToWellFormedUtf8(*text);
}

// What a record reads back as once written: its text repaired to well-formed UTF-8.
std::optional<Models::Channel> Written(const std::optional<Models::Channel>& c) {
  if (!c) return std::nullopt;
  return Models::Channel(c->Number(), c->CreatedAt(), Repaired(c->DisplayName()));
}

std::optional<Models::Notification> Written(const std::optional<Models::Notification>& n) {
  if (!n) return std::nullopt;
  return Models::Notification(n->CreatedAt(), n->ChannelNumber(), Repaired(n->Message()));
}

template <typename List, typename Read, typename Write>
void Check(std::string_view reply, bool is_json, Read read, Write write) {
  std::optional<List> list;
  try {
    list = read(reply);
  } catch (const Platform::JsonError&) {
    return;
  }
  if (!is_json) Fail("a text that is not JSON was read");
  if (!list) return;
  for (const auto& record : *list) {
    if (record) (void)record->Describe();
  }

  const std::string text = write(list);
  std::optional<List> again;
  try {
    again = read(text);
  } catch (const Platform::JsonError&) {
    Fail("a written list does not read back");
  }
  if (!again || again->size() != list->size()) Fail("a written list reads back to another size");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const auto& before = (*list)[i];
    const auto& after = (*again)[i];
    if (Written(before) != after) Fail("a written record reads back to other values");
    if (before && before->CreatedAt().Kind() != after->CreatedAt().Kind()) {
      Fail("a written time reads back to another kind");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Local times are written with their zone's offset; without summer time they read back exact.
  setenv("TZ", "UTC0", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Api::ApiJsonContext& context = Api::ApiJsonContext::Default();
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  const bool is_json =
      Quellmark::Fuzzing::JudgeWithNlohmann(reply) != Quellmark::Fuzzing::NlohmannVerdict::Refused;
  Check<Api::ChannelList>(
      reply, is_json, [&](std::string_view text) { return context.ReadChannelArray(text); },
      [&](const std::optional<Api::ChannelList>& list) { return context.WriteChannelArray(list); });
  Check<Api::NotificationList>(
      reply, is_json, [&](std::string_view text) { return context.ReadNotificationArray(text); },
      [&](const std::optional<Api::NotificationList>& list) {
        return context.WriteNotificationArray(list);
      });
  return 0;
}
