// A fast stand-in for the account and channel services on 127.0.0.1, for the benchmarks: fixed
// replies prepared once, fresh tokens on request, and a count of accepted connections.
//
//   POST /api/token/login, /api/token/create   a token valid from a minute ago for 30 days
//   GET  /quellmark/getChannels                CHANNELS channels (default 10000), one a minute
//   GET  /quellmark/channelHistory             HISTORY notifications (default 100000), one a minute
//   POST /quellmark/notifyChannel              200, no body
//   GET  /bench/token?from=S&to=S              a token valid from now+S to now+S seconds
//   GET  /bench/connections                    connections accepted before the asking one
//
// Prints its port on the first line of standard output and serves until SIGTERM or SIGINT.
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fake/counting_queue.h"
#include "support/tokens.h"

namespace {

using Quellmark::Testing::TokenValidBetween;

constexpr char kJson[] = "application/json; charset=utf-8";
constexpr char kText[] = "text/plain; charset=utf-8";

// "YYYY-MM-DDTHH:MM:00Z", `minutes` after 2026-01-01 00:00 UTC.
std::string MinuteStamp(long minutes) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long days = minutes / 1440;
  int year = 2026, month = 0;
  while (true) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int length = kDays[month] + (month == 1 && leap ? 1 : 0);
    if (days < length) break;
    days -= length;
    if (++month == 12) {
      month = 0;
      ++year;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02ldT%02ld:%02ld:00Z", year, month + 1, days + 1,
                minutes / 60 % 24, minutes % 60);
  return text;
}

// A JSON array of `count` records, one a minute from 2026-01-01 00:00 UTC: `record(i, stamp)`
// gives the i-th.
template <typename Record>
std::string RecordArray(long count, Record record) {
  std::string body = "[";
  body.reserve(static_cast<std::size_t>(count) * 90);
  for (long i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    body += record(i, MinuteStamp(i));
  }
  body += ']';
  return body;
}

std::string History(long count, int channel) {
  return RecordArray(count, [channel](long i, const std::string& stamp) {
    char message[32];
    std::snprintf(message, sizeof message, "Alarm no. %06ld", i + 1);
    return "{\"createdAt\":\"" + stamp + "\",\"channel\":" + std::to_string(channel) +
           ",\"message\":\"" + message + "\"}";
  });
}

std::string Channels(long count) {
  return RecordArray(count, [](long i, const std::string& stamp) {
    char name[32];
    std::snprintf(name, sizeof name, "Hall %05ld", i + 1);
    return "{\"number\":" + std::to_string(10000000 + i) + ",\"createdAt\":\"" + stamp +
           "\",\"displayName\":\"" + name + "\"}";
  });
}

// A count from the environment, or the fallback.
long Count(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::strtol(text, nullptr, 10) : fallback;
}

long Parameter(const httplib::Request& request, const char* name, long fallback) {
  if (!request.has_param(name)) return fallback;
  return std::strtol(request.get_param_value(name).c_str(), nullptr, 10);
}

httplib::Server* running = nullptr;

void Stop(int) {
  if (running != nullptr) running->stop();
}

}  // namespace

int main() {
  const std::string history = History(Count("HISTORY", 100000), 12345678);
  const std::string channels = Channels(Count("CHANNELS", 10000));

  std::atomic<std::size_t> connections{0};
  httplib::Server server;
  // Small replies go out at once instead of waiting for the client's acknowledgement (Nagle).
  server.set_tcp_nodelay(true);
  server.new_task_queue = [&connections] {
    return new Quellmark::Testing::CountingQueue(connections, 8);
  };

  auto token = [](const httplib::Request&, httplib::Response& response) {
    response.set_content(TokenValidBetween(-60, 30 * 24 * 3600, "bench@example.com"), kText);
  };
  server.Post("/api/token/login", token);
  server.Post("/api/token/create", token);
  server.Get("/bench/token", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(TokenValidBetween(Parameter(request, "from", -60),
                                           Parameter(request, "to", 3600), "bench@example.com"),
                         kText);
  });
  server.Get("/bench/connections",
             [&connections](const httplib::Request&, httplib::Response& response) {
               response.set_content(std::to_string(connections.load() - 1) + "\n", kText);
             });
  server.Get("/quellmark/getChannels",
             [&channels](const httplib::Request&, httplib::Response& response) {
               response.set_content(channels, kJson);
             });
  // Served from the one prepared text, without a copy per request.
  server.Get("/quellmark/channelHistory",
             [&history](const httplib::Request&, httplib::Response& response) {
               response.set_content_provider(
                   history.size(), kJson,
                   [&history](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                     sink.write(history.data() + offset, std::min<std::size_t>(length, 1 << 16));
                     return true;
                   });
             });
  server.Post("/quellmark/notifyChannel",
              [](const httplib::Request&, httplib::Response& response) { response.status = 200; });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "fake_server: cannot bind 127.0.0.1\n");
    return 1;
  }
  running = &server;
  signal(SIGTERM, Stop);
  signal(SIGINT, Stop);
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
