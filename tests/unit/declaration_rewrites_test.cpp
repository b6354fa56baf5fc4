// The declaration rewrites for generated modules: the extended object becomes
// an explicit "extends ref as Class" parameter, and an assignable entry's
// setter gets an "assigns value" parameter. Each rewrite works in a 1000-byte
// buffer, so results past its room are refused, never cut or overrun.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "registration/declaration_rewrites.h"

namespace {

struct FreeText {
  void operator()(char* text) const { FreeBlock(text); }
};
using HeapText = std::unique_ptr<char, FreeText>;

HeapText WithExtends(const std::string& declaration, const std::string& className) {
  return HeapText(AddExtendsParameter(declaration.c_str(), className.c_str()));
}

HeapText AssignsForm(const std::string& declaration) { return HeapText(MakeAssignsDeclaration(declaration.c_str())); }

// ---------------------------------------------------------------------------
// What the rewrites give.

struct RewriteCase {
  const char* declaration;
  const char* className;
  const char* withExtends;  // AddExtendsParameter(declaration, className)
  const char* assignsForm;  // MakeAssignsDeclaration(withExtends)
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << '"' << c.declaration << "\" of " << c.className; }

const RewriteCase kRewriteCases[] = {
    // The RectControl extension as a generated module sees it.
    {"SetEnabledThreadSafeKZR(value as boolean)", "RectControl",
     "SetEnabledThreadSafeKZR(extends ref as RectControl, value as boolean)",
     "SetEnabledThreadSafeKZR(extends ref as RectControl, value as boolean, assigns value)"},
    {"SetVisibleThreadSafeKZR(value as boolean)", "RectControl",
     "SetVisibleThreadSafeKZR(extends ref as RectControl, value as boolean)",
     "SetVisibleThreadSafeKZR(extends ref as RectControl, value as boolean, assigns value)"},
    {"RefreshThreadSafeKZR(EraseBackground as boolean = true)", "RectControl",
     "RefreshThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)",
     "RefreshThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true, assigns value)"},
    {"InvalidateThreadSafeKZR(EraseBackground as boolean = true)", "RectControl",
     "InvalidateThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true)",
     "InvalidateThreadSafeKZR(extends ref as RectControl, EraseBackground as boolean = true, assigns value)"},
    {"InvalidateThreadSafeKZR(X As Integer, Y As Integer, Width As Integer, Height As Integer, "
     "EraseBackground as boolean = true)",
     "RectControl",
     "InvalidateThreadSafeKZR(extends ref as RectControl, X As Integer, Y As Integer, Width As Integer, "
     "Height As Integer, EraseBackground as boolean = true)",
     "InvalidateThreadSafeKZR(extends ref as RectControl, X As Integer, Y As Integer, Width As Integer, "
     "Height As Integer, EraseBackground as boolean = true, assigns value)"},
    {"SetValueThreadSafeKZR(value as integer)", "Progressbar",
     "SetValueThreadSafeKZR(extends ref as Progressbar, value as integer)",
     "SetValueThreadSafeKZR(extends ref as Progressbar, value as integer, assigns value)"},
    // A blank before any "(": the parameter goes in front of the blank.
    {"Count As Integer", "T", "Count(extends ref as T) As Integer",
     "Count(extends ref as T, assigns value As Integer)"},
    {"Get Value(x as integer)", "T", "Get(extends ref as T) Value(x as integer)",
     "Get(extends ref as T, assigns value Value(x as integer))"},
    // Neither "(" nor a blank: the list is appended.
    {"Name", "T", "Name(extends ref as T)", "Name(extends ref as T, assigns value)"},
    // An empty list takes the new parameter alone.
    {"Name()", "T", "Name(extends ref as T)", "Name(extends ref as T, assigns value)"},
    {"Name() As Integer", "T", "Name(extends ref as T) As Integer", "Name(extends ref as T, assigns value As Integer)"},
    // Nothing before the "(".
    {"(a as integer)", "T", "(extends ref as T, a as integer)", "(extends ref as T, a as integer, assigns value)"},
    // A "(" that is never closed: the setter form splits at the first blank.
    {"Name(a as integer", "T", "Name(extends ref as T, a as integer",
     "Name(extends(assigns value ref as T, a as integer)"},
};

class DeclarationRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(DeclarationRewrite, AddsTheExtendsParameter) {
  const RewriteCase& c = GetParam();
  HeapText result = WithExtends(c.declaration, c.className);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result.get(), c.withExtends);
}

TEST_P(DeclarationRewrite, MakesTheAssignsFormOfTheRewrite) {
  const RewriteCase& c = GetParam();
  HeapText result = AssignsForm(c.withExtends);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result.get(), c.assignsForm);
}

INSTANTIATE_TEST_SUITE_P(Table, DeclarationRewrite, testing::ValuesIn(kRewriteCases));

// ---------------------------------------------------------------------------
// The work buffer's limit. Each case grows one part of a declaration by a
// filler of n characters; the result grows one for one, so the filler that
// gives the longest accepted result follows from the result for n = 0.

struct BoundaryCase {
  const char* name;
  // The rewrite of a declaration grown by `filler` characters, and the text
  // that rewrite should give.
  HeapText (*rewrite)(size_t filler);
  std::string (*expected)(size_t filler);
  size_t longestResult;
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

std::string Filler(size_t n) { return std::string(n, 'x'); }

// Rewrites that format behind a copied head may hold 998 characters; the
// one that formats the whole declaration may hold 999.
constexpr size_t kLongestBehindHead = 998;
constexpr size_t kLongestWhole = 999;

const BoundaryCase kBoundaryCases[] = {
    {"ExtendsLongHeadBeforeParenthesis", [](size_t n) { return WithExtends(Filler(n) + "(v as integer)", "T"); },
     [](size_t n) { return Filler(n) + "(extends ref as T, v as integer)"; }, kLongestBehindHead},
    {"ExtendsLongParameterList", [](size_t n) { return WithExtends("Set(v" + Filler(n) + " as integer)", "T"); },
     [](size_t n) { return "Set(extends ref as T, v" + Filler(n) + " as integer)"; }, kLongestBehindHead},
    {"ExtendsLongClassName", [](size_t n) { return WithExtends("Set(v as integer)", Filler(n)); },
     [](size_t n) { return "Set(extends ref as " + Filler(n) + ", v as integer)"; }, kLongestBehindHead},
    {"ExtendsEmptyListLongClassName", [](size_t n) { return WithExtends("Set()", Filler(n)); },
     [](size_t n) { return "Set(extends ref as " + Filler(n) + ")"; }, kLongestBehindHead},
    {"ExtendsLongHeadBeforeBlank", [](size_t n) { return WithExtends(Filler(n) + " As Integer", "T"); },
     [](size_t n) { return Filler(n) + "(extends ref as T) As Integer"; }, kLongestBehindHead},
    {"ExtendsLongTailAfterBlank", [](size_t n) { return WithExtends("Count As " + Filler(n), "T"); },
     [](size_t n) { return "Count(extends ref as T) As " + Filler(n); }, kLongestBehindHead},
    {"ExtendsNoParenthesisNoBlank", [](size_t n) { return WithExtends("N" + Filler(n), "T"); },
     [](size_t n) { return "N" + Filler(n) + "(extends ref as T)"; }, kLongestWhole},
    {"ExtendsNoParenthesisNoBlankLongClassName", [](size_t n) { return WithExtends("Name", Filler(n)); },
     [](size_t n) { return "Name(extends ref as " + Filler(n) + ")"; }, kLongestWhole},
    {"AssignsLongHeadBeforeClose",
     [](size_t n) { return AssignsForm("Count(extends ref as " + Filler(n) + ") As Integer"); },
     [](size_t n) { return "Count(extends ref as " + Filler(n) + ", assigns value As Integer)"; }, kLongestBehindHead},
    {"AssignsLongTailAfterClose", [](size_t n) { return AssignsForm("Count(extends ref as T) As " + Filler(n)); },
     [](size_t n) { return "Count(extends ref as T, assigns value As " + Filler(n) + ")"; }, kLongestBehindHead},
    {"AssignsUnclosedLongHeadBeforeBlank",
     [](size_t n) { return AssignsForm("Name(" + Filler(n) + " ref as T, a as integer"); },
     [](size_t n) { return "Name(" + Filler(n) + "(assigns value ref as T, a as integer)"; }, kLongestBehindHead},
    {"AssignsUnclosedLongTail", [](size_t n) { return AssignsForm("Name(extends ref as T, a as " + Filler(n)); },
     [](size_t n) { return "Name(extends(assigns value ref as T, a as " + Filler(n) + ")"; }, kLongestBehindHead},
};

class RewriteBufferLimit : public testing::TestWithParam<BoundaryCase> {};

TEST_P(RewriteBufferLimit, TheLongestResultFitsAndOneMoreCharacterIsRefused) {
  const BoundaryCase& c = GetParam();
  size_t shortest = c.expected(0).size();
  ASSERT_LT(shortest, c.longestResult);
  size_t fitting = c.longestResult - shortest;
  ASSERT_EQ(c.expected(fitting).size(), c.longestResult);
  ASSERT_EQ(c.expected(fitting + 1).size(), c.longestResult + 1);

  HeapText longest = c.rewrite(fitting);
  ASSERT_NE(longest, nullptr);
  EXPECT_EQ(std::string(longest.get()), c.expected(fitting));

  EXPECT_EQ(c.rewrite(fitting + 1), nullptr);
  // Far past the buffer, too: refused without a write beyond it.
  EXPECT_EQ(c.rewrite(fitting + 4000), nullptr);
}

std::string BoundaryCaseName(const testing::TestParamInfo<BoundaryCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Table, RewriteBufferLimit, testing::ValuesIn(kBoundaryCases), BoundaryCaseName);

// A head (the text copied before the insertion point) that leaves no room
// for the rest is refused before it is copied, whatever follows it.
TEST(RewriteBufferHead, RefusesAHeadThatFillsTheBuffer) {
  for (size_t head : {998u, 999u, 1000u, 1001u, 5000u}) {
    SCOPED_TRACE("head of " + std::to_string(head));
    EXPECT_EQ(WithExtends(Filler(head) + "()", "T"), nullptr);
    EXPECT_EQ(WithExtends(Filler(head) + " As Integer", "T"), nullptr);
    EXPECT_EQ(AssignsForm(Filler(head) + ")"), nullptr);
    EXPECT_EQ(AssignsForm(Filler(head) + " a"), nullptr);
    EXPECT_EQ(AssignsForm(Filler(head)), nullptr);
  }
}

}  // namespace
