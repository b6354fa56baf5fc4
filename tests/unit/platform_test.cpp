// The platform layer: zero-filled blocks, thread identity and the
// environment, as the rest of the library relies on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace {

TEST(NewZeroed, GivesNullForNoOrANegativeSize) {
  for (int64_t size : {int64_t{0}, int64_t{-1}, int64_t{-48}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(NewZeroed(size), nullptr) << "size " << size;
  }
}

TEST(NewZeroed, GivesAZeroFilledBlock) {
  for (int64_t size : {int64_t{1}, int64_t{48}, int64_t{216}, int64_t{4096}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    // Dirty a block of the same size first, so that a reused block that is
    // not cleared shows.
    void* dirty = NewZeroed(size);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, static_cast<size_t>(size));
    FreeZeroed(dirty);

    auto* block = static_cast<unsigned char*>(NewZeroed(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(std::all_of(block, block + size, [](unsigned char byte) { return byte == 0; }));
    // The whole block is writable.
    std::memset(block, 0xFF, static_cast<size_t>(size));
    FreeZeroed(block);
  }
}

TEST(CurrentThreadId, IsStableWithinAThreadAndDiffersBetweenThreads) {
  uint32_t mainId = CurrentThreadId();
  EXPECT_EQ(CurrentThreadId(), mainId);
  // 0 is what the main-thread identity holds before start-up.
  EXPECT_NE(mainId, 0u);

  uint32_t workerFirst = 0;
  uint32_t workerSecond = 0;
  std::thread worker([&] {
    workerFirst = CurrentThreadId();
    workerSecond = CurrentThreadId();
  });
  worker.join();
  EXPECT_EQ(workerFirst, workerSecond);
  EXPECT_NE(workerFirst, mainId);
  EXPECT_NE(workerFirst, 0u);
}

#ifndef _WIN32
// The POSIX layer keeps each thread's id after the first question; a forked
// child must not go on answering with its parent's.
TEST(CurrentThreadId, IsTheChildsOwnAfterFork) {
  uint32_t parentId = CurrentThreadId();
  pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    uint32_t childId = CurrentThreadId();
    _exit(childId == static_cast<uint32_t>(gettid()) && childId != parentId ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

constexpr const char* kVariable = "PELLIMORE_UNIT_TEST_VARIABLE";

void SetVariable(const char* value) {
#ifdef _WIN32
  ASSERT_EQ(_putenv_s(kVariable, value), 0);
#else
  ASSERT_EQ(setenv(kVariable, value, 1), 0);
#endif
}

void RemoveVariable() {
#ifdef _WIN32
  // An empty value removes the variable.
  ASSERT_EQ(_putenv_s(kVariable, ""), 0);
#else
  ASSERT_EQ(unsetenv(kVariable), 0);
#endif
}

TEST(EnvironmentValue, ReadsTheCurrentValueOfAVariable) {
  SetVariable("Yes please");
  const char* value = EnvironmentValue(kVariable);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "Yes please");

  SetVariable("1");
  value = EnvironmentValue(kVariable);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "1");

  RemoveVariable();
  EXPECT_EQ(EnvironmentValue(kVariable), nullptr);
}

}  // namespace
