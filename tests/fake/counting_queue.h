#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace Quellmark::Testing {

// Counts accepted connections: cpp-httplib hands each one to its task queue.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(std::atomic<std::size_t>& count, std::size_t workers)
      : pool_(workers), count_(count) {}
  void enqueue(std::function<void()> fn) override {
    ++count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<std::size_t>& count_;
};

}  // namespace Quellmark::Testing
