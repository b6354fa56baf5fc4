// The merge rules on their own, with no host: which requests share a key,
// what joining two does to their values, and the batch's list (a merged
// request moved to the end, growth, a full batch).
#include "marshalling/request_merging.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Handles are compared, never followed.
HostObject Handle(uintptr_t n) { return reinterpret_cast<HostObject>(n * 16); }
// The added 8 keeps strings and objects apart: Text(1) is 24 while Handle(1) is 16, so no string
// equals an object. It also makes Text(0) non-null, where Handle(0) would be null.
HostString Text(uintptr_t n) { return reinterpret_cast<HostString>(n * 16 + 8); }

constexpr const char* kValue = "Value";
constexpr const char* kMaximum = "Maximum";
constexpr const char* kCell = "InvalidateCell ( Row as Integer,Column as Integer )";

// The request is zeroed first, so row, column, the values and heldReferences start at 0. Two
// requests built with the same arguments therefore share a key until a test changes one of them.
ThreadSafeRequest Request(RequestKind kind, HostObject target, const char* name) {
  ThreadSafeRequest request = {};
  request.kind = kind;
  request.target = target;
  request.name = name;
  return request;
}

// Target and name are fixed, so any two of these share a key and can be joined. The erase flag
// travels in booleanValue.
ThreadSafeRequest Rectangle(int64_t x, int64_t y, int64_t width, int64_t height, uint8_t erase) {
  ThreadSafeRequest request = Request(kCallRectangleMethod, Handle(1), "Invalidate");
  request.x = x;
  request.y = y;
  request.width = width;
  request.height = height;
  request.booleanValue = erase;
  return request;
}

TEST(MergeRules, DialogsNeverMergeAndStateChangesDo) {
  for (RequestKind kind : {kSetIntegerProperty, kSetStringProperty, kSetBooleanProperty, kCallBooleanMethod,
                           kCallRectangleMethod, kCallTwoIntegerMethod}) {
    EXPECT_TRUE(IsMergeable(kind)) << kind;
  }
  EXPECT_FALSE(IsMergeable(kCallObjectFunction));
  EXPECT_FALSE(IsMergeable(kCallObjectFunctionWithObject));
}

// Each negative case changes one part of the key and leaves the others equal, so a comparison that
// skipped that part would fail here.
TEST(MergeRules, TheKeyIsKindTargetNameRowAndColumn) {
  ThreadSafeRequest value = Request(kSetIntegerProperty, Handle(1), kValue);
  ThreadSafeRequest other = value;
  other.integerValue = 9;  // values are not part of the key
  EXPECT_TRUE(SameMergeKey(value, other));
  EXPECT_FALSE(SameMergeKey(value, Request(kSetIntegerProperty, Handle(2), kValue)));
  EXPECT_FALSE(SameMergeKey(value, Request(kSetIntegerProperty, Handle(1), kMaximum)));
  // The kind has to count even when target and name agree, because an integer and a boolean
  // property keep their values in different fields.
  EXPECT_FALSE(SameMergeKey(value, Request(kSetBooleanProperty, Handle(1), kValue)));

  ThreadSafeRequest cell = Request(kCallTwoIntegerMethod, Handle(1), kCell);
  cell.row = 3;
  cell.column = 4;
  ThreadSafeRequest sameCell = cell;
  ThreadSafeRequest otherRow = cell;
  otherRow.row = 5;
  ThreadSafeRequest otherColumn = cell;
  otherColumn.column = 5;
  EXPECT_TRUE(SameMergeKey(cell, sameCell));
  EXPECT_FALSE(SameMergeKey(cell, otherRow));
  EXPECT_FALSE(SameMergeKey(cell, otherColumn));

  // A rectangle is one key whatever its corners: they join.
  EXPECT_TRUE(SameMergeKey(Rectangle(1, 2, 3, 4, 0), Rectangle(50, 60, 7, 8, 1)));
}

// MergeValues writes the result into its first argument, the request already waiting. What it
// returns is a string reference left over for the caller, so numbers and booleans give nullptr.
TEST(MergeRules, TheNewerValueReplacesTheOlder) {
  ThreadSafeRequest waiting = Request(kSetIntegerProperty, Handle(1), kValue);
  waiting.integerValue = 5;
  ThreadSafeRequest newer = waiting;
  newer.integerValue = 8;
  EXPECT_EQ(MergeValues(waiting, newer), nullptr);
  EXPECT_EQ(waiting.integerValue, 8);

  ThreadSafeRequest enabled = Request(kSetBooleanProperty, Handle(1), "Enabled");
  enabled.booleanValue = 2;
  ThreadSafeRequest disabled = enabled;
  // For a property the newer value wins even when it is 0. The flag of a boolean method follows
  // another rule, where 2 then 0 stays 2.
  disabled.booleanValue = 0;
  MergeValues(enabled, disabled);
  EXPECT_EQ(enabled.booleanValue, 0);
}

// Ownership moves along with the text: the waiting request ends up with Text(2) and its reference,
// and the caller gets Text(1) back to release.
TEST(MergeRules, ATextTakesOverTheNewStringAndHandsBackTheOldOneIfHeld) {
  ThreadSafeRequest waiting = Request(kSetStringProperty, Handle(1), "Text");
  waiting.stringValue = Text(1);
  // The target bit is set on the waiting request only, to show that replacing the string leaves
  // the other held reference alone.
  waiting.heldReferences = kHeldString | kHeldTarget;
  ThreadSafeRequest newer = Request(kSetStringProperty, Handle(1), "Text");
  newer.stringValue = Text(2);
  newer.heldReferences = kHeldString;
  EXPECT_EQ(MergeValues(waiting, newer), Text(1));
  EXPECT_EQ(waiting.stringValue, Text(2));
  EXPECT_EQ(waiting.heldReferences, kHeldString | kHeldTarget);
  // The newer request is emptied, so that letting go of it afterwards cannot release Text(2) a
  // second time while the waiting request still uses it.
  EXPECT_EQ(newer.stringValue, nullptr);
  EXPECT_EQ(newer.heldReferences, 0);

  // A nil text replaces it too; the string it replaces was never held on a
  // host that cannot take string references, so nothing is handed back.
  ThreadSafeRequest unheld = Request(kSetStringProperty, Handle(1), "Text");
  unheld.stringValue = Text(3);
  ThreadSafeRequest nil = Request(kSetStringProperty, Handle(1), "Text");
  EXPECT_EQ(MergeValues(unheld, nil), nullptr);
  EXPECT_EQ(unheld.stringValue, nullptr);
  EXPECT_EQ(unheld.heldReferences & kHeldString, 0);
}

// Kept as a byte one of the calls passed: the newer's if it asks.
TEST(MergeRules, AnEraseFlagIsKeptIfAnyCallAskedForIt) {
  struct Case {
    uint8_t waiting, newer, merged;
  };
  // The pairs with 2 show that the byte is not turned into 1: 2 then 0 stays 2, while 2 then 1
  // takes the newer byte.
  for (Case c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 0, 1}, Case{2, 0, 2}, Case{1, 1, 1}, Case{2, 1, 1}}) {
    ThreadSafeRequest waiting = Request(kCallBooleanMethod, Handle(1), "Refresh");
    waiting.booleanValue = c.waiting;
    ThreadSafeRequest newer = waiting;
    newer.booleanValue = c.newer;
    MergeValues(waiting, newer);
    EXPECT_EQ(waiting.booleanValue, c.merged) << int{c.waiting} << " then " << int{c.newer};
  }
}

TEST(MergeRules, RectanglesJoinIntoTheirBoundingBox) {
  struct Case {
    ThreadSafeRequest waiting, newer;
    int64_t x, y, width, height;
    uint8_t erase;
  };
  // Corners are joined, not sizes added. In the first case the right edges are 31 and 60 and the
  // bottoms 42 and 70, so from (1, 2) the box is 60 - 1 = 59 wide and 70 - 2 = 68 high. In the
  // last, INT64_MAX - 1 + 10 would overflow, so the right edge stops at INT64_MAX and the width
  // from 0 is INT64_MAX.
  const Case cases[] = {
      {Rectangle(1, 2, 30, 40, 0), Rectangle(50, 60, 10, 10, 1), 1, 2, 59, 68, 1},
      {Rectangle(10, 10, 5, 5, 0), Rectangle(11, 11, 1, 1, 0), 10, 10, 5, 5, 0},  // inside
      {Rectangle(10, 10, 5, 5, 1), Rectangle(-5, 12, 2, 20, 0), -5, 10, 20, 22, 1},
      {Rectangle(10, 10, 5, 5, 0), Rectangle(12, -5, 1, 2, 0), 10, -5, 5, 20, 0},
      // Edges held at the range's ends rather than wrapped.
      {Rectangle(INT64_MAX - 1, 0, 10, 1, 0), Rectangle(0, 0, 1, 1, 0), 0, 0, INT64_MAX, 1, 0},
  };
  for (const Case& c : cases) {
    ThreadSafeRequest waiting = c.waiting;
    ThreadSafeRequest newer = c.newer;
    MergeValues(waiting, newer);
    EXPECT_EQ(waiting.x, c.x);
    EXPECT_EQ(waiting.y, c.y);
    EXPECT_EQ(waiting.width, c.width);
    EXPECT_EQ(waiting.height, c.height);
    EXPECT_EQ(waiting.booleanValue, c.erase);
  }
}

class Batch : public ::testing::Test {
 protected:
  void SetUp() override { InitBatch(batch_); }

  // The targets of the batch's requests, in delivery order.
  std::vector<HostObject> Order() const {
    std::vector<HostObject> order;
    // Entries point to requests rather than containing them, so the requests a test appends must
    // stay in place for as long as the batch is read.
    for (int64_t i = 0; i < batch_.count; ++i) order.push_back(batch_.entries[i].request->target);
    return order;
  }

  RequestBatch batch_ = {};
};

TEST_F(Batch, AMergedRequestMovesToTheEndKeepingTheOthersInOrder) {
  ThreadSafeRequest requests[4] = {
      Request(kSetIntegerProperty, Handle(1), kValue), Request(kSetIntegerProperty, Handle(2), kValue),
      Request(kSetIntegerProperty, Handle(3), kValue), Request(kSetIntegerProperty, Handle(4), kValue)};
  // Times run from 100 to 103, one per request, so a time can be traced to its request after a
  // move.
  for (int64_t i = 0; i < 4; ++i) Append(batch_, &requests[i], 100 + i);
  EXPECT_EQ(FindMergeKey(batch_, Request(kSetIntegerProperty, Handle(2), kValue)), 1);
  EXPECT_EQ(FindMergeKey(batch_, Request(kSetIntegerProperty, Handle(5), kValue)), -1);
  // Index 1 holds target 2. Targets 3 and 4 each shift one place down and target 2 takes index 3,
  // its time 101 moving with it.
  MoveToEnd(batch_, 1);
  EXPECT_EQ(Order(), (std::vector<HostObject>{Handle(1), Handle(3), Handle(4), Handle(2)}));
  // It keeps the time of the earliest call it carries.
  EXPECT_EQ(batch_.entries[3].queuedAt, 101);
  MoveToEnd(batch_, 3);  // already last
  EXPECT_EQ(Order(), (std::vector<HostObject>{Handle(1), Handle(3), Handle(4), Handle(2)}));
  MoveToEnd(batch_, 0);
  EXPECT_EQ(Order(), (std::vector<HostObject>{Handle(3), Handle(4), Handle(2), Handle(1)}));
}

TEST_F(Batch, AFullBatchGrowsToItsMostAndNoFurther) {
  // Sized once before the loop, because the batch keeps the addresses of these elements and a
  // reallocation would leave them dangling.
  std::vector<ThreadSafeRequest> requests(static_cast<size_t>(kMostBatchRequests));
  // When the outer vector grows it moves the inner ones, which keep their buffers, so the list the
  // batch is using stays valid.
  std::vector<std::vector<BatchEntry>> lists;  // the larger lists, owned here
  for (int64_t i = 0; i < kMostBatchRequests; ++i) {
    requests[static_cast<size_t>(i)] = Request(kSetIntegerProperty, Handle(static_cast<uintptr_t>(i + 1)), kValue);
    // Room is made before Append, and the caller supplies the memory for the larger list.
    if (!HasRoom(batch_)) {
      const int64_t larger = LargerCapacity(batch_);
      ASSERT_EQ(larger, batch_.capacity * 2);
      lists.emplace_back(static_cast<size_t>(larger));
      BatchEntry* replaced = MoveToLargerList(batch_, lists.back().data(), larger);
      // The list given up is the first, inside the batch, or the last one.
      EXPECT_EQ(replaced, lists.size() == 1 ? nullptr : lists[lists.size() - 2].data());
    }
    Append(batch_, &requests[static_cast<size_t>(i)], i);
  }
  EXPECT_FALSE(HasRoom(batch_));
  EXPECT_EQ(LargerCapacity(batch_), 0);
  // Reading back from index 0 shows that every change of list carried over the earlier entries in
  // order, with their times.
  for (int64_t i = 0; i < kMostBatchRequests; ++i) {
    EXPECT_EQ(batch_.entries[i].request, &requests[static_cast<size_t>(i)]);
    EXPECT_EQ(batch_.entries[i].queuedAt, i);
  }
}

TEST_F(Batch, RetiredReferencesNeedAChunkAndFillIt) {
  // A fresh batch has no chunk, so there is no room until the caller adds one.
  EXPECT_EQ(RetiredRoom(batch_), 0);
  RetiredChunk first = {};
  AddRetiredChunk(batch_, &first);
  EXPECT_EQ(RetiredRoom(batch_), kRetiredPerChunk);
  for (int64_t i = 0; i < kRetiredPerChunk; ++i) Retire(batch_, Text(static_cast<uintptr_t>(i)), true);
  EXPECT_EQ(RetiredRoom(batch_), 0);
  RetiredChunk second = {};
  // The new chunk becomes the head and links to the full one, so the next reference lands in its
  // slot 0 and the first chunk keeps its contents.
  AddRetiredChunk(batch_, &second);
  Retire(batch_, Handle(9), false);
  EXPECT_EQ(batch_.retired, &second);
  EXPECT_EQ(second.next, &first);
  EXPECT_EQ(second.references[0].handle, Handle(9));
  EXPECT_EQ(second.references[0].isString, 0);
  EXPECT_EQ(first.references[kRetiredPerChunk - 1].isString, 1);
}

}  // namespace
