// The host members the simulated host models, and the functions the plug-in
// calls for its methods.
//
// A method's function is made from its row: its parameters are the row's
// types, as the host passes them (integers as 64 bits, booleans as one byte,
// texts and objects as handles), and it hands what it received, whatever its
// types, to the one body every method shares (CallHostMethod in
// user_interface.cpp).
#include "simhost/host_members.h"

#include <initializer_list>
#include <iterator>
#include <utility>

#include "simhost/state.h"

namespace simhost {
namespace {

constexpr ValueType kInteger = ValueType::kInteger;
constexpr ValueType kBoolean = ValueType::kBoolean;
constexpr ValueType kText = ValueType::kText;
constexpr ValueType kObject = ValueType::kObject;

// The property's one type goes into the first parameter slot with a count of 1, so code that reads
// a row finds a property's value type where it would find a method's first argument type.
constexpr HostMember Property(const char* className, const char* name, ValueType type, Shown shown) {
  return {false, className, name, {type}, 1, Answer::kNothing, shown};
}

// The declaration text doubles as the lookup key, and the types are listed separately. Nothing
// compares the two, so a change to one has to be made in the other by hand.
constexpr HostMember Method(const char* className, const char* declaration, std::initializer_list<ValueType> parameters,
                            Shown shown, Answer answer = Answer::kNothing) {
  HostMember member{true, className, declaration, {}, parameters.size(), answer, shown};
  size_t i = 0;
  for (ValueType type : parameters) member.parameters[i++] = type;  // more than kMostParameters does not compile
  return member;
}

// Names are matched character for character, spaces and case included, which is why the two
// Invalidate declarations on RectControl are separate rows. A row's position links it to its
// function in kFunctions, so a new row needs no other registration here.
constexpr HostMember kMembers[] = {
    Property("Progressbar", "Value", kInteger, Shown::kProgressPosition),
    Property("Progressbar", "Maximum", kInteger, Shown::kProgressMaximum),
    Property("Progressbar", "Minimum", kInteger, Shown::kProgressMinimum),
    Property("RectControl", "Enabled", kBoolean, Shown::kEnabled),
    Property("RectControl", "Visible", kBoolean, Shown::kVisible),
    Property("Label", "Text", kText, Shown::kWindowText),
    Property("TextArea", "Text", kText, Shown::kWindowText),
    Property("TextField", "Text", kText, Shown::kWindowText),
    Property("Window", "ControlCount", kInteger, Shown::kNotShown),
    Property("RuntimeException", "ErrorNumber", kInteger, Shown::kNotShown),
    Property("RuntimeException", "Message", kText, Shown::kNotShown),

    Method("RectControl", "Refresh(EraseBackground as boolean)", {kBoolean}, Shown::kRedrawn),
    Method("RectControl", "Invalidate(EraseBackground as boolean)", {kBoolean}, Shown::kInvalidated),
    Method("RectControl",
           "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
           {kInteger, kInteger, kInteger, kInteger, kBoolean}, Shown::kRectangleInvalidated),
    Method("Listbox", "InvalidateCell ( Row as Integer,Column as Integer )", {kInteger, kInteger},
           Shown::kListRowInvalidated),
    Method("Window", "Refresh(EraseBackground as boolean)", {kBoolean}, Shown::kRedrawn),
    Method("Window",
           "RefreshRect(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
           {kInteger, kInteger, kInteger, kInteger, kBoolean}, Shown::kRectangleRedrawn),
    Method("Window", "Invalidate(EraseBackground as boolean)", {kBoolean}, Shown::kInvalidated),
    Method("Window",
           "Invalidate(X As Integer, Y As Integer, Width As Integer, Height As Integer, EraseBackground as boolean)",
           {kInteger, kInteger, kInteger, kInteger, kBoolean}, Shown::kRectangleInvalidated),
    Method("MessageDialog", "ShowModal() As MessageDialogButton", {}, Shown::kModalDialog, Answer::kPressedButton),
    Method("MessageDialog", "ShowModalWithin(parent as window) As MessageDialogButton", {kObject}, Shown::kModalDialog,
           Answer::kPressedButton),
};

constexpr size_t kMemberCount = std::size(kMembers);

// ---- the functions of the methods

template <ValueType kType>
struct Parameter;
// The unspecialised template has no body, so a method row using a type without a specialisation
// fails to compile.
template <>
struct Parameter<ValueType::kInteger> {
  using Type = int64_t;
  static Argument Received(Type value) { return Argument::Integer(value); }
};
// The parameter is a byte rather than a bool, so a value other than 0 or 1 is passed on as
// received.
template <>
struct Parameter<ValueType::kBoolean> {
  using Type = uint8_t;
  static Argument Received(Type value) { return Argument::Boolean(value); }
};
template <>
struct Parameter<ValueType::kText> {
  using Type = String*;
  static Argument Received(Type value) { return Argument::Text(value); }
};
template <>
struct Parameter<ValueType::kObject> {
  using Type = Object*;
  static Argument Received(Type value) { return Argument::Obj(value); }
};

template <Answer kAnswer>
struct Answered;
template <>
struct Answered<Answer::kNothing> {
  using Type = void;
  static void From(Object*) {}
};
template <>
struct Answered<Answer::kPressedButton> {
  using Type = Object*;
  static Object* From(Object* button) { return button; }
};

template <size_t kRow, typename Indices>
struct MethodFunction;

// The index sequence exists to unpack the row's types into a real parameter list. For
// InvalidateCell the indices are 0 and 1, which makes Call take an Object* and two int64_t values.
template <size_t kRow, size_t... kIndex>
struct MethodFunction<kRow, std::index_sequence<kIndex...>> {
  // A reference, not a copy: CallHostMethod gets the table's own row, whose address
  // MethodFunctionOf can turn back into an index.
  static constexpr const HostMember& kMember = kMembers[kRow];
  using Result = Answered<kMember.answer>;

  static typename Result::Type Call(Object* object, typename Parameter<kMember.parameters[kIndex]>::Type... received) {
    return Result::From(
        CallHostMethod(kMember, object, {Parameter<kMember.parameters[kIndex]>::Received(received)...}));
  }
};

template <size_t kRow>
void* FunctionOf() {
  // The choice must be made at compile time, so that no MethodFunction is instantiated for a
  // property row.
  if constexpr (kMembers[kRow].isMethod) {
    using Function = MethodFunction<kRow, std::make_index_sequence<kMembers[kRow].parameterCount>>;
    // The cast drops the signature. A caller must cast back to the exact type: the object first,
    // then the row's parameters in order, and the row's result type.
    return reinterpret_cast<void*>(&Function::Call);
  } else {
    return nullptr;
  }
}

template <size_t... kRow>
std::array<void*, kMemberCount> FunctionsOf(std::index_sequence<kRow...>) {
  return {FunctionOf<kRow>()...};
}

// Expanded in row order, so entry n belongs to kMembers[n]. It is const rather than constexpr
// because a constant expression may not contain reinterpret_cast.
const std::array<void*, kMemberCount> kFunctions = FunctionsOf(std::make_index_sequence<kMemberCount>());

}  // namespace

// The search starts at the class itself and climbs to its ancestors, so the nearest class that has
// the name wins. A null class or an unknown name gives null; otherwise the result points into the
// static table and stays valid.
const HostMember* FindMember(const Class* cls, std::string_view name) {
  for (const Class* c = cls; c != nullptr; c = c->parent) {
    for (const HostMember& member : kMembers) {
      if (c->name == member.className && name == member.name) return &member;
    }
  }
  return nullptr;
}

// The index comes from pointer subtraction, so the argument must be a row obtained from the table,
// such as FindMember's result, never a copy. A property row yields null.
void* MethodFunctionOf(const HostMember& member) { return kFunctions[static_cast<size_t>(&member - kMembers)]; }

// An empty result means that the member is known and has a way of being shown. The class must not
// be null, since both messages read its name. An opening parenthesis in the name marks it as a
// method declaration.
std::string WithoutWin32Way(const Class* cls, std::string_view name) {
  const HostMember* member = FindMember(cls, name);
  if (member == nullptr) return NoSuchMember(cls, name.find('(') != std::string_view::npos, name);
  if (member->shown == Shown::kNotShown) return "Win32 has no way of showing " + cls->name + " " + std::string(name);
  return {};
}

std::string NoSuchMember(const Class* cls, bool isMethod, std::string_view name) {
  return cls->name + (isMethod ? " has no method " : " has no property ") + std::string(name);
}

// The id is copied now because the object may be freed before the value is printed or compared.
Value Value::Of(const Object* object) {
  return {ValueType::kObject, 0, std::nullopt, object, object != nullptr ? object->id : 0};
}

// A boolean prints as its byte, so 255 gives 255 and not true. An empty text prints as a pair of
// quotes, which keeps it distinct from a nil string; quotes inside a text are not escaped.
std::string Value::Printed() const {
  switch (type) {
    case ValueType::kInteger:
    case ValueType::kBoolean:
      return std::to_string(integer);
    case ValueType::kText:
      return text ? "\"" + *text + "\"" : "nil";
    case ValueType::kObject:
      return object != nullptr ? "#" + std::to_string(objectId) : "nil";
  }
  return {};
}

}  // namespace simhost
