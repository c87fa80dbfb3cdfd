// A fast stand-in for the account and channel services on 127.0.0.1, for the benchmarks: fixed
// replies prepared once, fresh tokens on request, and a count of accepted connections.
//
//   POST /api/token/login, /api/token/create    a token valid from a minute ago for 30 days
//   GET  /quellmark/getChannels                 three channels
//   GET  /quellmark/channelHistory              HISTORY notifications (default 100000), one a
//   minute POST /quellmark/notifyChannel               200, no body GET  /bench/token?from=S&to=S
//   a token valid from now+S to now+S seconds GET  /bench/connections connections accepted before
//   the asking one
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

std::string History(long count, int channel) {
  std::string body = "[";
  body.reserve(static_cast<std::size_t>(count) * 90);
  for (long i = 0; i < count; ++i) {
    if (i > 0) body += ',';
    char message[32];
    std::snprintf(message, sizeof message, "Alarm no. %06ld", i + 1);
    body += "{\"createdAt\":\"" + MinuteStamp(i) + "\",\"channel\":" + std::to_string(channel) +
            ",\"message\":\"" + message + "\"}";
  }
  body += ']';
  return body;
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
  long history_size = 100000;
  if (const char* size = std::getenv("HISTORY")) history_size = std::strtol(size, nullptr, 10);
  const std::string history = History(history_size, 12345678);
  const std::string channels =
      "[{\"number\":12345678,\"createdAt\":\"2026-01-01T00:00:00Z\",\"displayName\":\"Alpha\"},"
      "{\"number\":23456789,\"createdAt\":\"2026-01-02T00:00:00Z\",\"displayName\":\"Beta\"},"
      "{\"number\":34567890,\"createdAt\":\"2026-01-03T00:00:00Z\",\"displayName\":null}]";

  std::atomic<std::size_t> connections{0};
  httplib::Server server;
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
