// The merge rules on their own, with no host: which calls share a key, what
// joining two does to their values, and the order the main thread performs
// changes in.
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
    EXPECT_NE(JoinRuleOf(kind), JoinRule::kNeverJoined) << kind;
  }
  EXPECT_EQ(JoinRuleOf(kCallObjectFunction), JoinRule::kNeverJoined);
  EXPECT_EQ(JoinRuleOf(kCallObjectFunctionWithObject), JoinRule::kNeverJoined);
}

TEST(MergeRules, TheKeyIsKindTargetNameRowColumnAndObject) {
  ThreadSafeRequest value = Request(kSetIntegerProperty, Handle(1), kValue);
  ThreadSafeRequest other = value;
  other.integerValue = 9;  // values are not part of the key
  EXPECT_TRUE(SameMergeKey(value, other));
  EXPECT_FALSE(SameMergeKey(value, Request(kSetIntegerProperty, Handle(2), kValue)));
  EXPECT_FALSE(SameMergeKey(value, Request(kSetIntegerProperty, Handle(1), kMaximum)));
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
  ThreadSafeRequest otherObject = cell;
  otherObject.secondObject = Handle(7);
  EXPECT_FALSE(SameMergeKey(cell, otherObject));

  // A rectangle is one key whatever its corners: they join.
  EXPECT_TRUE(SameMergeKey(Rectangle(1, 2, 3, 4, 0), Rectangle(50, 60, 7, 8, 1)));
}

TEST(MergeRules, TheNewerValueReplacesTheOlder) {
  ThreadSafeRequest waiting = Request(kSetIntegerProperty, Handle(1), kValue);
  waiting.integerValue = 5;
  ThreadSafeRequest newer = waiting;
  newer.integerValue = 8;
  EXPECT_EQ(JoinValues(waiting, newer), nullptr);
  EXPECT_EQ(waiting.integerValue, 8);

  ThreadSafeRequest enabled = Request(kSetBooleanProperty, Handle(1), "Enabled");
  enabled.booleanValue = 2;
  ThreadSafeRequest disabled = enabled;
  disabled.booleanValue = 0;
  JoinValues(enabled, disabled);
  EXPECT_EQ(enabled.booleanValue, 0);
}

TEST(MergeRules, ATextTakesOverTheNewStringAndHandsBackTheOldOneIfHeld) {
  ThreadSafeRequest waiting = Request(kSetStringProperty, Handle(1), "Text");
  waiting.stringValue = Text(1);
  waiting.heldReferences = kHeldString | kHeldTarget;
  ThreadSafeRequest newer = Request(kSetStringProperty, Handle(1), "Text");
  newer.stringValue = Text(2);
  newer.heldReferences = kHeldString;
  EXPECT_EQ(JoinValues(waiting, newer), Text(1));
  EXPECT_EQ(waiting.stringValue, Text(2));
  EXPECT_EQ(waiting.heldReferences, kHeldString | kHeldTarget);
  EXPECT_EQ(newer.stringValue, nullptr);
  EXPECT_EQ(newer.heldReferences, 0);

  // A nil text replaces it too; the string it replaces was never held on a
  // host that cannot take string references, so nothing is handed back.
  ThreadSafeRequest unheld = Request(kSetStringProperty, Handle(1), "Text");
  unheld.stringValue = Text(3);
  ThreadSafeRequest nil = Request(kSetStringProperty, Handle(1), "Text");
  EXPECT_EQ(JoinValues(unheld, nil), nullptr);
  EXPECT_EQ(unheld.stringValue, nullptr);
  EXPECT_EQ(unheld.heldReferences & kHeldString, 0);
}

// Kept as a byte one of the calls passed: the newer's if it asks.
TEST(MergeRules, AnEraseFlagIsKeptIfAnyCallAskedForIt) {
  struct Case {
    uint8_t waiting, newer, merged;
  };
  for (Case c : {Case{0, 0, 0}, Case{0, 1, 1}, Case{1, 0, 1}, Case{2, 0, 2}, Case{1, 1, 1}, Case{2, 1, 1}}) {
    ThreadSafeRequest waiting = Request(kCallBooleanMethod, Handle(1), "Refresh");
    waiting.booleanValue = c.waiting;
    ThreadSafeRequest newer = waiting;
    newer.booleanValue = c.newer;
    JoinValues(waiting, newer);
    EXPECT_EQ(waiting.booleanValue, c.merged) << int{c.waiting} << " then " << int{c.newer};
  }
}

TEST(MergeRules, RectanglesJoinIntoTheirBoundingBox) {
  struct Case {
    ThreadSafeRequest waiting, newer;
    int64_t x, y, width, height;
    uint8_t erase;
  };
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
    JoinValues(waiting, newer);
    EXPECT_EQ(waiting.x, c.x);
    EXPECT_EQ(waiting.y, c.y);
    EXPECT_EQ(waiting.width, c.width);
    EXPECT_EQ(waiting.height, c.height);
    EXPECT_EQ(waiting.booleanValue, c.erase);
  }
}

MergedChange Change(uint64_t stamp, int64_t value) {
  MergedChange change = {};
  change.stamp = stamp;
  change.request.integerValue = value;
  return change;
}

std::vector<int64_t> ValuesInOrder(MergedChange* list) {
  std::vector<int64_t> values;
  for (; list != nullptr; list = list->nextInHand) values.push_back(list->request.integerValue);
  return values;
}

// The main thread takes each thread's changes newest first and performs all
// of them by their stamps; equal stamps (two threads in the same tick) keep
// the order they were taken in.
TEST(MergeRules, ChangesArePerformedByTheirStampsEarliestFirst) {
  struct Case {
    std::vector<uint64_t> stamps;
    std::vector<int64_t> order;  // the changes' values are their places in `stamps`
  };
  const Case cases[] = {
      {{}, {}},
      {{5}, {0}},
      {{9, 7, 8, 1}, {3, 1, 2, 0}},
      {{3, 3, 1, 3}, {2, 0, 1, 3}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 6, 7}},
      {{8, 7, 6, 5, 4, 3, 2, 1}, {7, 6, 5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<MergedChange> changes;
    for (size_t i = 0; i < c.stamps.size(); ++i) changes.push_back(Change(c.stamps[i], static_cast<int64_t>(i)));
    MergedChange* list = nullptr;
    for (size_t i = changes.size(); i-- > 0;) {
      changes[i].nextInHand = list;
      list = &changes[i];
    }
    EXPECT_EQ(ValuesInOrder(SortedByStamp(list)), c.order);
  }
}

}  // namespace
