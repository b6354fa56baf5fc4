// The C++ runtime's per-thread exception state, which the library keeps on
// Windows in its static thread-local storage (and the runtime keeps itself
// elsewhere): read from two threads at once, each thread's is its own, and
// two threads inside catch handlers at the same moment each rethrow their
// own exception. The program links the library's code, so its own catches
// go through the library's state as the plug-in's do.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Two threads wait here for each other, as often as they meet.
class Meeting {
 public:
  void BothHere() {
    std::unique_lock<std::mutex> lock(mutex_);
    const int round = round_;
    if (++arrived_ == 2) {
      arrived_ = 0;
      ++round_;
      met_.notify_all();
      return;
    }
    met_.wait(lock, [&] { return round_ != round; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable met_;
  int arrived_ = 0;
  int round_ = 0;
};

struct Seen {
  const void* state = nullptr;
  int rethrown = -1;
};

void ReadTheState(Meeting& meeting, Seen& seen) {
  meeting.BothHere();
  seen.state = abi::__cxa_get_globals();
  meeting.BothHere();
}

TEST(ExceptionState, EachThreadReadsItsOwn) {
  Meeting meeting;
  Seen first, second;
  std::thread one(ReadTheState, std::ref(meeting), std::ref(first));
  std::thread two(ReadTheState, std::ref(meeting), std::ref(second));
  one.join();
  two.join();
  ASSERT_NE(first.state, nullptr);
  EXPECT_NE(first.state, second.state) << "two threads running at once read one exception state";
}

// Inside its handler, once the other thread is inside its own, the thread
// rethrows what it caught.
void CatchAndRethrow(int value, Meeting& meeting, Seen& seen) {
  try {
    throw value;
  } catch (int) {
    meeting.BothHere();
    try {
      throw;
    } catch (int again) {
      seen.rethrown = again;
    }
    meeting.BothHere();
  }
}

TEST(ExceptionState, TwoThreadsInsideCatchHandlersAtOnceEachRethrowTheirOwn) {
  Meeting meeting;
  Seen first, second;
  std::thread one(CatchAndRethrow, 1, std::ref(meeting), std::ref(first));
  std::thread two(CatchAndRethrow, 2, std::ref(meeting), std::ref(second));
  one.join();
  two.join();
  EXPECT_EQ(first.rethrown, 1);
  EXPECT_EQ(second.rethrown, 2);
}

}  // namespace
