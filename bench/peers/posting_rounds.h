// Worker threads that post work to the main thread in rounds, for the peer
// toolkits' benchmarks. On each round every worker makes its share of the
// calls at the same moment as the others, timing them on its own thread; the
// main thread waits for the round to end and then drains what was posted, so
// the workers contend with each other but not with the draining.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace peers {

using Clock = std::chrono::steady_clock;

// `Post` is called as post(value) on a worker thread, once per call; the
// values of one round are distinct and increasing per worker.
template <typename Post>
class PostingRounds {
 public:
  PostingRounds(int threads, Post post) : post_(post), threads_(threads) {
    for (int index = 0; index < threads; ++index) workers_.emplace_back([this, index] { Work(index); });
  }
  ~PostingRounds() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ++round_;
    }
    start_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }
  PostingRounds(const PostingRounds&) = delete;
  PostingRounds& operator=(const PostingRounds&) = delete;

  // Every worker makes `perWorker` calls; returns once all have returned,
  // with the time the calls took, added up over the workers.
  Clock::duration Round(int64_t perWorker) {
    std::unique_lock<std::mutex> lock(mutex_);
    perWorker_ = perWorker;
    running_ = threads_;
    arrived_.store(0, std::memory_order_relaxed);
    spent_ = Clock::duration{};
    ++round_;
    start_.notify_all();
    done_.wait(lock, [this] { return running_ == 0; });
    return spent_;
  }

 private:
  void Work(int index) {
    uint64_t seen = 0;
    int64_t nextValue = int64_t{index} << 40;
    for (;;) {
      int64_t count = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        start_.wait(lock, [&] { return round_ != seen; });
        seen = round_;
        if (stopping_) return;
        count = perWorker_;
      }
      // The workers are woken one after another; they start posting together.
      arrived_.fetch_add(1, std::memory_order_acq_rel);
      while (arrived_.load(std::memory_order_acquire) < threads_) std::this_thread::yield();
      Clock::time_point begin = Clock::now();
      for (int64_t call = 0; call < count; ++call) post_(++nextValue);
      Clock::duration elapsed = Clock::now() - begin;
      std::lock_guard<std::mutex> lock(mutex_);
      spent_ += elapsed;
      if (--running_ == 0) done_.notify_one();
    }
  }

  Post post_;
  const int threads_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::atomic<int> arrived_{0};
  uint64_t round_ = 0;
  bool stopping_ = false;
  int64_t perWorker_ = 0;
  int running_ = 0;
  Clock::duration spent_{};
};

}  // namespace peers
