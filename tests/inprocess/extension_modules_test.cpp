// Generated modules built from hand-made records, for what the catalogue
// never exercises: empty and incomplete extensions, assignable entries, host
// words and flags carried over, arrays missing behind non-zero counts, and
// declarations or class names too long for their buffers. The plug-in runs
// on a 2019.0 host with the trace off, so the only lines are the warnings and
// errors written whatever the switch says.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_types.h"
#include "host/startup_state.h"
#include "registration/extension_modules.h"
#include "registration/registration_adapter.h"
#include "registration/registration_records.h"
#include "simhost/trace_capture.h"
#include "support/host_fixture.h"

// The plug-in's entry point, linked into this test program and handed to LoadLinked. Because
// plug-in and tests share one process, the tests can call its registration functions directly and
// set its globals, such as DebugEnabled and HostVersion. The C linkage has to match the
// definition, or the program does not link.
extern "C" void REALPluginMain(HostResolverFn resolver);

using simhost::RegisteredMethod;
using simhost::Registration;
using simhost::RegistrationKind;

namespace {

// Stand-ins for implementations; each body differs so that no two share an
// address.
std::atomic<int> g_calls{0};
void FirstFunction() { g_calls += 1; }
void SecondFunction() { g_calls += 2; }
void ThirdFunction() { g_calls += 3; }

HostFunction First() { return &FirstFunction; }
HostFunction Second() { return &SecondFunction; }
HostFunction Third() { return &ThirdFunction; }

// The host records functions as untyped pointers, so expected functions are converted the same way
// before they are compared.
void* Address(HostFunction function) { return reinterpret_cast<void*>(function); }

// Despite its wording, this line appears whenever a method list comes out empty or cannot be
// built: no usable record, a null array, or a globals table with a count of 0. A class extension
// with a count of 0 does not write it.
constexpr const char* kMethodsWarning = "KZR Debug: Warning: Failed to allocate memory for method definitions.";

// Fields not given here stay zero, including both carried words, which tests set afterwards where
// they matter. The declaration pointer is stored as it is, so the text must outlive the record.
MethodDefinition Method(HostFunction function, HostFunction setter, const char* declaration, uint32_t flags = 0) {
  MethodDefinition method = {};
  method.function = function;
  method.setter = setter;
  method.declaration = declaration;
  method.flags = flags;
  return method;
}

// Array and count are given separately so that a test can make them disagree, such as a real array
// with count 0 or a null array with count 2. Name and methods are kept as pointers and must
// outlive the definition.
ClassExtensionDefinition Extension(const char* className, MethodDefinition* methods, uint64_t count) {
  ClassExtensionDefinition definition = {};
  definition.className = className;
  definition.methods = methods;
  definition.methodCount = count;
  return definition;
}

// A declaration "M(xx...x)" whose rewrite for `className` is exactly `length`
// characters: the rewrite replaces "(" with "(extends ref as <class>, ".
std::string DeclarationRewrittenTo(size_t length, const std::string& className) {
  // The rewrite adds 17 characters besides the class name: "extends ref as " is 15 and ", " is 2.
  // For 998 and "Alpha" the original is 976 characters, made of "M(", 973 times x, and ")". The
  // length must leave room for at least one x, as an empty parameter list gets no comma and a
  // smaller length would wrap around.
  size_t original = length - 17 - className.size();
  return "M(" + std::string(original - 3, 'x') + ")";
}

std::vector<std::string> Declarations(const Registration& registration) {
  std::vector<std::string> declarations;
  for (const RegisteredMethod& method : registration.methods) declarations.push_back(method.declaration);
  return declarations;
}

// These are the flags the host received, which can differ from the ones a test put into its
// record.
std::vector<uint32_t> Flags(const Registration& registration) {
  std::vector<uint32_t> flags;
  for (const RegisteredMethod& method : registration.methods) flags.push_back(method.flags);
  return flags;
}

std::vector<std::string> Names(const std::vector<Registration>& registrations) {
  std::vector<std::string> names;
  for (const Registration& registration : registrations) names.push_back(registration.name);
  return names;
}

// Each test starts from a plug-in that has already registered its catalogue, then hands further
// records to the registration functions and looks at what arrived beyond it.
class ExtensionModules : public HostScenario {
 protected:
  void SetUp() override {
    HostScenario::SetUp();
    // Loading runs the plug-in's entry point, which registers the catalogue, so this has to come
    // before the count is taken below.
    host().LoadLinked(REALPluginMain);
    // Whatever the environment asked for, only the lines written regardless
    // of the switch are wanted here.
    DebugEnabled.store(false);
    // Marks where the catalogue ends. Anything the host receives after this point belongs to the
    // test.
    catalogueRegistrations_ = host().Registered().all.size();
  }

  // What the host received after the catalogue.
  std::vector<Registration> Added() {
    const std::vector<Registration>& all = host().Registered().all;
    // Returns copies, so a result obtained earlier stays usable when later registrations make the
    // host's list grow. The start is kept as an index for the same reason: an iterator might not
    // survive that growth.
    return {all.begin() + static_cast<std::ptrdiff_t>(catalogueRegistrations_), all.end()};
  }

 private:
  size_t catalogueRegistrations_ = 0;
};

// ---- class extensions turned into modules

TEST_F(ExtensionModules, ExtensionWithoutMethodsIsNotRegisteredAndWritesNothing) {
  MethodDefinition methods[] = {Method(First(), nullptr, "Go()")};
  // The array holds a usable record, but the count of 0 decides, so it is not converted.
  ClassExtensionDefinition definition = Extension("Thing", methods, 0);
  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(definition);
  EXPECT_TRUE(Added().empty());
  EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(ExtensionModules, RecordsWithNeitherFunctionNorSetterWarnAndRegisterNothing) {
  // Here the count is 2 but no record can be called. Unlike a count of 0, this is worth a warning,
  // and no empty module is sent to the host.
  MethodDefinition methods[] = {Method(nullptr, nullptr, "Go()"), Method(nullptr, nullptr, "Stop()")};
  ClassExtensionDefinition definition = Extension("Thing", methods, 2);
  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(definition);
  EXPECT_TRUE(Added().empty());
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{kMethodsWarning});
}

// A record with nothing to call is skipped before its declaration is
// touched: a null or over-long declaration there stops nothing.
TEST_F(ExtensionModules, RecordsWithNothingToCallAreSkippedWhateverTheirDeclaration) {
  // One character more than the longest rewrite that fits, so this declaration would stop the
  // module if it were rewritten.
  const std::string tooLong = DeclarationRewrittenTo(999, "Thing");
  MethodDefinition methods[] = {Method(nullptr, nullptr, nullptr), Method(First(), nullptr, "Go()"),
                                Method(nullptr, nullptr, tooLong.c_str()), Method(Second(), nullptr, "Stop()")};
  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(Extension("Thing", methods, 4));
  EXPECT_TRUE(capture.Lines().empty());
  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].name, "ThingPellimoreExtensionKZR");
  // Two of the four records remain and keep their order. An empty parameter list becomes "(extends
  // ref as Thing)", without a comma.
  EXPECT_EQ(Declarations(added[0]),
            (std::vector<std::string>{"Go(extends ref as Thing)", "Stop(extends ref as Thing)"}));
  ASSERT_EQ(added[0].methods.size(), 2u);
  EXPECT_EQ(added[0].methods[0].function, Address(First()));
  EXPECT_EQ(added[0].methods[1].function, Address(Second()));
}

TEST_F(ExtensionModules, AssignableEntryGivesItsSetterFirstThenItsFunction) {
  // Three records become four methods: the first has both a function and a setter and counts
  // twice, the other two count once each.
  MethodDefinition methods[] = {
      Method(First(), Second(), "Count As Integer"),
      Method(nullptr, Third(), "Name"),
      Method(Third(), nullptr, "Reset()"),
  };
  // The two words have different patterns that fill all eight bytes, so a swap or a cut to 32 bits
  // would show up below.
  methods[0].carriedWord1 = 0x1122334455667788u;
  methods[0].carriedWord2 = 0x0102030405060708u;
  methods[1].carriedWord1 = 7;
  ClassExtensionDefinition definition = Extension("Thing", methods, 3);
  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(definition);
  EXPECT_TRUE(capture.Lines().empty());

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  const Registration& module = added.front();
  EXPECT_EQ(module.kind, RegistrationKind::kModule);
  EXPECT_EQ(module.name, "ThingPellimoreExtensionKZR");
  EXPECT_EQ(module.version, 13u);
  EXPECT_EQ(module.flags, 4u);
  EXPECT_FALSE(module.nonZeroReservedBytes);
  // The definition gave no properties, so this one is added by the conversion.
  ASSERT_EQ(module.properties.size(), 1u);
  EXPECT_EQ(module.properties.front().name, "Debugging");

  // "Count As Integer" has no parentheses, so the rewrite inserts them: the setter takes the type
  // on its value parameter and the function keeps it as its return type. "Name" has no type, so
  // its setter ends in a bare "assigns value".
  EXPECT_EQ(Declarations(module), (std::vector<std::string>{
                                      "Count(extends ref as Thing, assigns value As Integer)",
                                      "Count(extends ref as Thing) As Integer",
                                      "Name(extends ref as Thing, assigns value)",
                                      "Reset(extends ref as Thing)",
                                  }));
  ASSERT_EQ(module.methodCount, 4u);
  ASSERT_EQ(module.methods.size(), 4u);
  // A setter is registered as the function of its own record.
  const void* expectedFunctions[] = {Address(Second()), Address(First()), Address(Third()), Address(Third())};
  // The first two entries agree because setter and function come from one record, and each of them
  // carries that record's words.
  const uint64_t expectedWord32[] = {0x1122334455667788u, 0x1122334455667788u, 7, 0};
  const uint64_t expectedWord40[] = {0x0102030405060708u, 0x0102030405060708u, 0, 0};
  for (size_t i = 0; i < module.methods.size(); ++i) {
    const RegisteredMethod& method = module.methods[i];
    SCOPED_TRACE(method.declaration);
    EXPECT_EQ(method.function, expectedFunctions[i]);
    // Since the setter has become a method of its own, leaving it in this field too would describe
    // it twice.
    EXPECT_EQ(method.setter, nullptr);
    EXPECT_EQ(method.flags, 0x10u);
    EXPECT_EQ(method.word32, expectedWord32[i]);
    EXPECT_EQ(method.word40, expectedWord40[i]);
  }
}

TEST_F(ExtensionModules, GeneratedMethodsKeepTheirFlagsWithTheGeneratedBitAdded) {
  struct Case {
    uint32_t given;
    uint32_t received;  // by a 2019.0 host
  };
  // The generated bit 0x10 is added first and the version rules follow. So 0x40000 becomes 0x40010
  // and then 0x14, and 0x308 becomes 0x318 and then 0x14, while 0x1 simply gains the bit and
  // becomes 0x11.
  const Case cases[] = {
      {0, 0x10},     {0x10, 0x10},     // already generated: unchanged
      {0x20, 0x30},                    // a member-kind bit is set, so no default bit
      {0x1, 0x11},   {0x40000, 0x14},  // the version rules run once the module is complete
      {0x308, 0x14},
  };
  std::vector<MethodDefinition> methods;
  // All records share one function and one declaration. Duplicates are not merged, so the received
  // flags can be matched to the cases by position.
  for (const Case& c : cases) methods.push_back(Method(First(), nullptr, "Go()", c.given));
  ClassExtensionDefinition definition = Extension("Thing", methods.data(), methods.size());
  ConvertClassExtensionToModule(definition);

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  std::vector<uint32_t> expected;
  for (const Case& c : cases) expected.push_back(c.received);
  EXPECT_EQ(Flags(added.front()), expected);
}

TEST_F(ExtensionModules, LegacyFlagsThroughTheAdapterReachTheHostRewritten) {
  MethodDefinition methods[] = {Method(First(), nullptr, "Go(value as integer)", 0x308)};
  ClassExtensionDefinition definition = Extension("Thing", methods, 1);
  definition.classFlags = 0x308;
  // Enters through the adapter rather than the conversion, which adds a flag rewrite before the
  // module is built.
  RegisterClassExtension(definition);

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().kind, RegistrationKind::kModule) << "a 2019.0 host takes no class extensions";
  EXPECT_EQ(added.front().name, "ThingPellimoreExtensionKZR");
  // The adapter turns 0x308 into 0x4, and the conversion then adds 0x10, giving 0x14.
  EXPECT_EQ(Flags(added.front()), std::vector<uint32_t>{0x14});
  EXPECT_EQ(Declarations(added.front()), std::vector<std::string>{"Go(extends ref as Thing, value as integer)"});
  // The adapter rewrites the caller's own records in place before converting.
  EXPECT_EQ(methods[0].flags, 0x4u);
  EXPECT_EQ(definition.classFlags, 0x4u);
}

TEST_F(ExtensionModules, DeclarationTooLongForTheBufferStopsOnlyItsModule) {
  // The longest rewrite that fits is 998 characters.
  const std::string fits = DeclarationRewrittenTo(998, "Alpha");
  const std::string tooLong = DeclarationRewrittenTo(999, "Bravo");
  // Its function alone would fit, but not the setter's "assigns" form.
  const std::string setterTooLong = DeclarationRewrittenTo(998, "Delta");

  MethodDefinition alpha[] = {Method(First(), nullptr, fits.c_str())};
  // The first record alone would be accepted. It shows that one declaration that does not fit
  // gives up the whole module instead of registering a shortened one.
  MethodDefinition bravo[] = {Method(First(), nullptr, "Go()"), Method(Second(), nullptr, tooLong.c_str())};
  MethodDefinition delta[] = {Method(First(), Second(), setterTooLong.c_str())};
  MethodDefinition echo[] = {Method(Third(), nullptr, "Go()")};

  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(Extension("Alpha", alpha, 1));
  ConvertClassExtensionToModule(Extension("Bravo", bravo, 2));
  ConvertClassExtensionToModule(Extension("Delta", delta, 1));
  // Registered last to show that the refusals before it leave nothing behind that would affect the
  // next module.
  ConvertClassExtensionToModule(Extension("Echo", echo, 1));
  EXPECT_TRUE(capture.Lines().empty()) << "a refused rewrite writes no line";

  std::vector<Registration> added = Added();
  EXPECT_EQ(Names(added), (std::vector<std::string>{"AlphaPellimoreExtensionKZR", "EchoPellimoreExtensionKZR"}));
  ASSERT_EQ(added.size(), 2u);
  ASSERT_EQ(added[0].methods.size(), 1u);
  EXPECT_EQ(added[0].methods[0].declaration.size(), 998u);
  // The first 25 characters reach just past the inserted text to the first x, so the class name
  // and the comma are both checked.
  EXPECT_EQ(added[0].methods[0].declaration.substr(0, 25), "M(extends ref as Alpha, x");
  EXPECT_EQ(Declarations(added[1]), std::vector<std::string>{"Go(extends ref as Echo)"});
}

TEST_F(ExtensionModules, NullMethodArrayBehindACountWarnsAndStopsOnlyItsModule) {
  MethodDefinition echo[] = {Method(Third(), nullptr, "Go()")};
  simhost::TraceCapture capture;
  ConvertClassExtensionToModule(Extension("Bravo", nullptr, 2));
  RegisterGlobalsModule(nullptr, 2);
  ConvertClassExtensionToModule(Extension("Echo", echo, 1));
  // One warning per refused module, not per missing record: each of the two calls had a count of
  // 2.
  EXPECT_EQ(capture.Lines(), (std::vector<std::string>{kMethodsWarning, kMethodsWarning}));
  EXPECT_EQ(Names(Added()), std::vector<std::string>{"EchoPellimoreExtensionKZR"});
}

TEST_F(ExtensionModules, NullGlobalTableOnAnOlderHostRegistersNoMethod) {
  // HostVersion is shared by the whole plug-in, and setting it low makes RegisterGlobalMethods
  // take its path for older hosts. It is put back before the checks so the setting does not reach
  // beyond this call.
  HostVersion = 2012.5;
  simhost::TraceCapture capture;
  RegisterGlobalMethods(nullptr, 2);
  HostVersion = 2019.0;
  // A null table with a count of 2 ends silently on this path, whereas RegisterGlobalsModule
  // writes a warning for the same input.
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_TRUE(Added().empty());
}

TEST_F(ExtensionModules, ModuleNameOverNinetyNineCharactersIsNotRegistered) {
  // Class name + "Pellimore" + "ExtensionKZR": 78 characters make 99.
  const std::string longest(78, 'C');
  const std::string tooLong(79, 'D');
  // "Pellimore" has 9 characters and "ExtensionKZR" has 12, so 78 + 21 gives 99, and the name of
  // 79 would make 100.
  MethodDefinition methods[] = {Method(First(), nullptr, "Go()")};

  simhost::TraceCapture capture;
  // The name that does not fit goes first, so the registration after it also shows that the
  // refusal affects only its own module.
  ConvertClassExtensionToModule(Extension(tooLong.c_str(), methods, 1));
  ConvertClassExtensionToModule(Extension(longest.c_str(), methods, 1));
  EXPECT_TRUE(capture.Lines().empty());

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added.front().name, longest + "PellimoreExtensionKZR");
  EXPECT_EQ(added.front().name.size(), 99u);
}

// ---- the globals module

TEST_F(ExtensionModules, GlobalsModuleWithoutMethodsWarnsAndRegistersNothing) {
  MethodDefinition methods[] = {Method(First(), nullptr, "Go(extends ref as Thing)")};
  simhost::TraceCapture capture;
  // The array is usable but the count is 0. The globals module warns here, where a class extension
  // with a count of 0 stays silent.
  RegisterGlobalsModule(methods, 0);
  EXPECT_TRUE(Added().empty());
  EXPECT_EQ(capture.Lines(), std::vector<std::string>{kMethodsWarning});
}

TEST_F(ExtensionModules, GlobalsModuleCopiesRecordsAndSharesTheirDeclarations) {
  // Globals arrive with "extends ref as" already in their text, so no rewrite is needed. A record
  // with both function and setter remains one method here, unlike in a class extension, where it
  // is split in two.
  MethodDefinition methods[] = {
      Method(First(), Second(), "Go(extends ref as Thing)", 0),
      Method(Third(), nullptr, "Stop(extends ref as Thing, now as boolean)", 0x20),
  };
  methods[1].carriedWord1 = 11;
  methods[1].carriedWord2 = 12;
  RegisterGlobalsModule(methods, 2);

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  const Registration& module = added.front();
  EXPECT_EQ(module.name, "PellimoreGlobalsKZR");
  EXPECT_EQ(module.flags, 4u);
  EXPECT_EQ(module.version, 13u);
  ASSERT_EQ(module.methods.size(), 2u);
  EXPECT_EQ(module.methods[0].function, Address(First()));
  EXPECT_EQ(module.methods[0].setter, Address(Second()));
  EXPECT_EQ(module.methods[1].function, Address(Third()));
  EXPECT_EQ(module.methods[1].setter, nullptr);
  // Generated methods get 0x10 here as well: 0 becomes 0x10 and 0x20 becomes 0x30.
  EXPECT_EQ(Flags(module), (std::vector<uint32_t>{0x10, 0x30}));
  EXPECT_EQ(module.methods[1].word32, 11u);
  EXPECT_EQ(module.methods[1].word40, 12u);
  // The declarations are the table's own texts, neither copied nor rewritten.
  auto* record = static_cast<const ModuleDefinition*>(module.record);
  // Both sides are character pointers, so this compares addresses and not text. It also means that
  // the table's texts must stay in place as long as the registered module is in use.
  EXPECT_EQ(record->methods[0].declaration, methods[0].declaration);
  EXPECT_EQ(record->methods[1].declaration, methods[1].declaration);
}

// ---- completing hand-built modules

TEST_F(ExtensionModules, MissingArrayBehindACountIsReportedAndTheModuleStillRegistered) {
  struct Case {
    uint64_t methods, properties, enums;
    // The lines expected for these counts, in the order methods, properties, enums. The last case,
    // with all three missing, checks that order and that one error does not hide the next.
    std::vector<std::string> lines;
  };
  const std::string methodLine = "KZR Debug: Error: method array is nil while count is not zero!";
  const std::string propertyLine = "KZR Debug: Error: property array is nil while count is not zero!";
  const std::string enumLine = "KZR Debug: Error: enum array is nil while count is not zero!";
  const Case cases[] = {
      {2, 0, 0, {methodLine}},
      {0, 1, 0, {propertyLine}},
      {0, 0, 3, {enumLine}},
      {2, 1, 3, {methodLine, propertyLine, enumLine}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("counts " + std::to_string(c.methods) + ", " + std::to_string(c.properties) + ", " +
                 std::to_string(c.enums));
    // The cases share one host, so registrations pile up and each pass looks for exactly one more
    // than before.
    size_t before = Added().size();
    // Zero initialisation leaves all three arrays null, so any non-zero count set below has
    // nothing behind it.
    ModuleDefinition module = {};
    module.name = "HandBuilt";
    module.methodCount = c.methods;
    module.propertyCount = c.properties;
    module.enumCount = c.enums;
    simhost::TraceCapture capture;
    RegisterModule(&module);
    EXPECT_EQ(capture.Lines(), c.lines);

    std::vector<Registration> added = Added();
    ASSERT_EQ(added.size(), before + 1);
    EXPECT_EQ(added.back().name, "HandBuilt");
    // The counts reach the host as they were given: the missing array is reported, but its count
    // is not reset to 0.
    EXPECT_EQ(added.back().methodCount, c.methods);
    EXPECT_EQ(added.back().propertyCount, c.properties);
    EXPECT_EQ(added.back().enumCount, c.enums);
    EXPECT_EQ(added.back().flags, 4u);
  }
}

TEST_F(ExtensionModules, MembersWithoutAKindGetTheDefaultAndVersionRulesSkipEnumerations) {
  // Of these, 0x10 and 0x80 already name a kind and stay as they are. The others do not, so they
  // gain 0x40: 0x1 becomes 0x41 and 0x100 becomes 0x140.
  const uint32_t methodFlags[] = {0, 0x1, 0x10, 0x80, 0x100, 0x308};
  MethodDefinition methods[std::size(methodFlags)] = {};
  for (size_t i = 0; i < std::size(methodFlags); ++i) methods[i] = Method(First(), nullptr, "Go()", methodFlags[i]);
  PropertyDefinition properties[3] = {};
  properties[0].flags = 0;
  properties[1].flags = 0x20;
  properties[2].flags = 0x308;
  EnumDefinition enums[3] = {};
  enums[0].flags = 0;
  enums[1].flags = 0x40;
  enums[2].flags = 0x308;

  ModuleDefinition module = {};
  module.name = "HandBuilt";
  module.methods = methods;
  module.methodCount = std::size(methods);
  module.properties = properties;
  module.propertyCount = std::size(properties);
  module.enums = enums;
  module.enumCount = std::size(enums);
  simhost::TraceCapture capture;
  RegisterModule(&module);
  EXPECT_TRUE(capture.Lines().empty());

  std::vector<Registration> added = Added();
  ASSERT_EQ(added.size(), 1u);
  // 0x308 without a kind first gets 0x40, then the legacy pattern becomes 0x4.
  EXPECT_EQ(Flags(added.front()), (std::vector<uint32_t>{0x40, 0x41, 0x10, 0x80, 0x140, 0x44}));
  std::vector<uint32_t> propertyFlags;
  for (const simhost::RegisteredProperty& property : added.front().properties) propertyFlags.push_back(property.flags);
  // Properties follow the same two steps as methods. 0x20 counts as a kind and is kept, while
  // 0x308 becomes 0x348 and then 0x44.
  EXPECT_EQ(propertyFlags, (std::vector<uint32_t>{0x40, 0x20, 0x44}));
  // Enumerations get the default bit but no version rule.
  EXPECT_EQ(enums[0].flags, 0x40u);
  EXPECT_EQ(enums[1].flags, 0x40u);
  EXPECT_EQ(enums[2].flags, 0x348u);
}

TEST_F(ExtensionModules, ModuleFlagsDefaultToFourAndTheVersionIsAlwaysWritten) {
  struct Case {
    uint32_t givenFlags, receivedFlags, givenVersion;
  };
  // Flags are replaced only when they are 0, so 1 and 0x24 pass through unchanged. The version is
  // overwritten whatever was given: 0, 99 and 13 all arrive as 13.
  for (const Case& c : {Case{0, 4, 0}, Case{1, 1, 99}, Case{0x24, 0x24, 13}}) {
    SCOPED_TRACE("flags " + std::to_string(c.givenFlags));
    size_t before = Added().size();
    // The method already carries a kind, so the case turns on the module's own flags and version
    // alone.
    MethodDefinition methods[] = {Method(First(), nullptr, "Go(extends ref as Thing)", 0x10)};
    ModuleDefinition module = {};
    module.name = "HandBuilt";
    module.methods = methods;
    module.methodCount = 1;
    module.flags = c.givenFlags;
    module.version = c.givenVersion;
    RegisterModule(&module);
    std::vector<Registration> added = Added();
    ASSERT_EQ(added.size(), before + 1);
    EXPECT_EQ(added.back().flags, c.receivedFlags);
    EXPECT_EQ(added.back().version, 13u);
  }
}

}  // namespace
