// Fuzz target: registration of a catalogue built from fuzzed data (class
// names and declarations of any length, record counts, null arrays, flags,
// host words) on a fuzzed host version, through the simulated host, which
// decodes every record it receives at the host's offsets.
//
// A model of the registration paths predicts, for each class extension and
// for the global methods, exactly what the host must receive: a class
// extension or single methods outside the module range; inside it a module
// with rewritten declarations, or nothing when the extension has no methods,
// its module name does not fit, or one of its rewrites is refused (a refused
// rewrite shows as the whole module missing, never as a partial one), with
// the allocation warning where the model says so. The target checks the
// host's records and the lines written against that prediction, then frees
// the generated blocks so that memory stays flat over millions of inputs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "capturing_platform.h"
#include "diagnostics/trace.h"
#include "host/host_types.h"
#include "host/host_versions.h"
#include "host/startup_state.h"
#include "platform/platform.h"
#include "registration/registration_adapter.h"
#include "registration/registration_records.h"
#include "rewrite_model.h"
#include "simhost/host.h"

extern "C" void REALPluginMain(HostResolverFn resolver);

namespace {

using simhost::RegisteredMethod;
using simhost::RegisteredProperty;
using simhost::Registration;
using simhost::RegistrationKind;

const std::string kMethodsWarning = "KZR Debug: Warning: Failed to allocate memory for method definitions.";

// Stand-ins for implementations, each with an address of its own.
volatile int g_sink = 0;
void FunctionA() { g_sink = 1; }
void FunctionB() { g_sink = 2; }
void SetterA() { g_sink = 3; }
void SetterB() { g_sink = 4; }
constexpr HostFunction kFunctions[] = {nullptr, &FunctionA, &FunctionB};
constexpr HostFunction kSetters[] = {nullptr, &SetterA, &SetterB};

void* Address(HostFunction function) { return reinterpret_cast<void*>(function); }

// ---- the model

uint32_t FlagRules(uint32_t flags, double version) {
  if (version < 2020.02 && (flags & 0x708) == 0x308) flags = (flags & ~0x308u) | 0x4;
  if ((flags & 0x40000) != 0) {
    flags &= ~0x40000u;
    if (version >= 2010.029) flags |= 0x4;
  }
  return flags;
}

uint32_t ApiVersion(double version) {
  if (version >= 2013.04) return 13;
  if (version >= 2013.03) return 12;
  if (version >= 2013.0) return 11;
  if (version >= 2012.0) return 10;
  return 9;
}

bool ModuleRange(double version) { return IsModuleHost(version); }

// What the host must receive.
struct Expected {
  std::vector<Registration> registrations;
  std::vector<std::string> lines;
};

// ---- the fuzzed catalogue

struct Extension {
  ClassExtensionDefinition definition = {};
  std::vector<MethodDefinition> methods, secondMethods;
  std::vector<PropertyDefinition> properties, secondProperties;
  std::vector<uint32_t> originalFlags;  // of `methods`, before the adapter rewrites them
};

class Catalogue {
 public:
  explicit Catalogue(FuzzedDataProvider& input) : input_(input) {}

  double Version() {
    static const double kNotable[] = {0.0,
                                      2009.04,
                                      2010.029,
                                      2010.03,
                                      2012.0,
                                      2012.9,
                                      2013.0,
                                      2013.04,
                                      2019.0,
                                      2020.02,
                                      2999.999,
                                      3000.0,
                                      -1.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::max()};
    size_t pick = input_.ConsumeIntegralInRange<size_t>(0, std::size(kNotable));
    if (pick < std::size(kNotable)) return kNotable[pick];
    uint64_t bits = input_.ConsumeIntegral<uint64_t>();
    double version;
    std::memcpy(&version, &bits, sizeof version);
    return version;
  }

  // A text of any length: fuzzed bytes up to their first NUL, sometimes
  // padded by up to `padding` characters, so that inputs of a few bytes
  // reach the limits of the buffers.
  const char* Text(size_t maxLength, size_t padding) {
    std::string text = input_.ConsumeRandomLengthString(maxLength).c_str();
    if (input_.ConsumeBool()) text += std::string(input_.ConsumeIntegralInRange<size_t>(0, padding), 'x');
    texts_.push_back(text);
    return texts_.back().c_str();
  }

  uint32_t Flags() {
    static const uint32_t kNotable[] = {0, 0x4, 0x10, 0x40, 0x308, 0x708, 0x40000, 0x40308, 0xF0};
    size_t pick = input_.ConsumeIntegralInRange<size_t>(0, std::size(kNotable));
    return pick < std::size(kNotable) ? kNotable[pick] : input_.ConsumeIntegral<uint32_t>();
  }

  // `rewritten`: the records of a class extension's first method array, of
  // which module generation skips those with nothing to call.
  std::vector<MethodDefinition> Methods(size_t maxCount, bool rewritten) {
    std::vector<MethodDefinition> methods(input_.ConsumeIntegralInRange<size_t>(0, maxCount));
    for (MethodDefinition& method : methods) {
      method.function = kFunctions[input_.ConsumeIntegralInRange<size_t>(0, 2)];
      method.setter = kSetters[input_.ConsumeIntegralInRange<size_t>(0, 2)];
      // A record the host never sees may even lack its declaration.
      bool unseen = rewritten && method.function == nullptr && method.setter == nullptr;
      method.declaration = unseen && input_.ConsumeBool() ? nullptr : Text(1100, 1010);
      method.flags = Flags();
      if (input_.ConsumeBool()) {
        method.carriedWord1 = input_.ConsumeIntegral<uintptr_t>();
        method.carriedWord2 = input_.ConsumeIntegral<uintptr_t>();
      }
    }
    return methods;
  }

  std::vector<PropertyDefinition> Properties() {
    std::vector<PropertyDefinition> properties(input_.ConsumeIntegralInRange<size_t>(0, 2));
    for (PropertyDefinition& property : properties) {
      property.name = Text(40, 0);
      property.type = "Integer";
      property.flags = Flags();
    }
    return properties;
  }

  // An array and its count: null with any small count, or records with a
  // count up to their number.
  template <typename Record>
  std::pair<Record*, uint64_t> Array(std::vector<Record>& records) {
    if (input_.ConsumeBool()) return {nullptr, input_.ConsumeIntegralInRange<uint64_t>(0, 3)};
    return {records.empty() ? nullptr : records.data(), input_.ConsumeIntegralInRange<uint64_t>(0, records.size())};
  }

  Extension& NewExtension() {
    Extension& extension = extensions_.emplace_back();
    extension.methods = Methods(5, true);
    extension.secondMethods = Methods(2, false);
    extension.properties = Properties();
    extension.secondProperties = Properties();
    ClassExtensionDefinition& definition = extension.definition;
    definition.className = Text(120, 100);
    std::tie(definition.methods, definition.methodCount) = Array(extension.methods);
    std::tie(definition.secondMethods, definition.secondMethodCount) = Array(extension.secondMethods);
    std::tie(definition.properties, definition.propertyCount) = Array(extension.properties);
    std::tie(definition.secondProperties, definition.secondPropertyCount) = Array(extension.secondProperties);
    definition.classFlags = Flags();
    for (const MethodDefinition& method : extension.methods) extension.originalFlags.push_back(method.flags);
    return extension;
  }

  FuzzedDataProvider& input_;
  std::deque<std::string> texts_;
  std::deque<Extension> extensions_;
};

// ---- predictions

Registration ExpectedMethod(const MethodDefinition& record, uint32_t flags) {
  Registration r;
  r.kind = RegistrationKind::kMethod;
  r.record = &record;
  RegisteredMethod method;
  method.function = Address(record.function);
  method.setter = Address(record.setter);
  method.declaration = record.declaration ? record.declaration : "";
  method.flags = flags;
  method.word32 = record.carriedWord1;
  method.word40 = record.carriedWord2;
  r.methods.push_back(method);
  r.methodCount = 1;
  return r;
}

RegisteredMethod GeneratedMethod(HostFunction function, std::string declaration, const MethodDefinition& source,
                                 uint32_t adaptedFlags, double version) {
  RegisteredMethod method;
  method.function = Address(function);
  method.declaration = std::move(declaration);
  method.flags = FlagRules(adaptedFlags | 0x10, version);
  method.word32 = source.carriedWord1;
  method.word40 = source.carriedWord2;
  return method;
}

Registration ExpectedModule(std::string name, std::vector<RegisteredMethod> methods, double version) {
  Registration r;
  r.kind = RegistrationKind::kModule;
  r.version = ApiVersion(version);
  r.name = std::move(name);
  r.flags = 4;
  r.methodCount = methods.size();
  r.methods = std::move(methods);
  RegisteredProperty debugging;
  debugging.name = "Debugging";
  debugging.type = "Boolean";
  debugging.flags = 0x26;
  debugging.getter = reinterpret_cast<void*>(&DebuggingGetter);
  debugging.setter = reinterpret_cast<void*>(&DebuggingSetter);
  debugging.attributes = {{"Hidden", ""}};
  r.properties = {debugging};
  r.propertyCount = 1;
  return r;
}

void PredictClassExtension(const Extension& extension, double version, Expected& expected) {
  const ClassExtensionDefinition& definition = extension.definition;
  if (!ModuleRange(version)) {
    Registration r;
    r.kind = RegistrationKind::kClassExtension;
    r.record = &definition;
    r.version = ApiVersion(version);
    r.name = definition.className;
    r.flags = definition.classFlags;  // already rewritten by the adapter; checked apart
    r.methodCount = definition.methodCount;
    r.propertyCount = definition.propertyCount;
    r.secondMethodCount = definition.secondMethodCount;
    r.secondPropertyCount = definition.secondPropertyCount;
    expected.registrations.push_back(r);
    return;
  }
  if (definition.methodCount == 0) return;
  std::string name = std::string(definition.className) + "PellimoreExtensionKZR";
  if (name.size() > 99) return;
  // A null array holds no records, so no methods: as when no record has a
  // function or a setter.
  uint64_t records = definition.methods == nullptr ? 0 : definition.methodCount;
  std::vector<RegisteredMethod> methods;
  for (uint64_t i = 0; i < records; ++i) {
    const MethodDefinition& source = definition.methods[i];
    if (source.function == nullptr && source.setter == nullptr) continue;  // gives no record
    uint32_t adapted = FlagRules(extension.originalFlags[i], version);
    std::optional<std::string> extended = rewrite_model::AddExtendsParameter(source.declaration, definition.className);
    if (!extended) return;  // refused: the module is not registered
    if (source.setter != nullptr) {
      std::optional<std::string> assigns = rewrite_model::MakeAssignsDeclaration(*extended);
      if (!assigns) return;
      methods.push_back(GeneratedMethod(source.setter, *assigns, source, adapted, version));
    }
    if (source.function != nullptr)
      methods.push_back(GeneratedMethod(source.function, *extended, source, adapted, version));
  }
  if (methods.empty()) {
    expected.lines.push_back(kMethodsWarning);
    return;
  }
  expected.registrations.push_back(ExpectedModule(name, std::move(methods), version));
}

void PredictGlobals(const MethodDefinition* table, uint64_t count, const std::vector<uint32_t>& originalFlags,
                    double version, Expected& expected) {
  uint64_t records = table == nullptr ? 0 : count;
  if (!ModuleRange(version)) {
    for (uint64_t i = 0; i < records; ++i) {
      expected.registrations.push_back(ExpectedMethod(table[i], FlagRules(originalFlags[i], version)));
    }
    return;
  }
  if (records == 0) {
    expected.lines.push_back(kMethodsWarning);
    return;
  }
  std::vector<RegisteredMethod> methods;
  for (uint64_t i = 0; i < records; ++i) {
    RegisteredMethod method = GeneratedMethod(table[i].function, table[i].declaration ? table[i].declaration : "",
                                              table[i], FlagRules(originalFlags[i], version), version);
    method.setter = Address(table[i].setter);
    methods.push_back(method);
  }
  expected.registrations.push_back(ExpectedModule("PellimoreGlobalsKZR", std::move(methods), version));
}

// ---- checks

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "registration fuzz: %s\n", what.c_str());
  std::abort();
}

std::string Describe(const RegisteredMethod& m) {
  char words[80];
  std::snprintf(words, sizeof words, " flags 0x%x words %llx %llx", m.flags, static_cast<unsigned long long>(m.word32),
                static_cast<unsigned long long>(m.word40));
  return "\"" + m.declaration + "\" fn " + std::to_string(reinterpret_cast<uintptr_t>(m.function)) + " setter " +
         std::to_string(reinterpret_cast<uintptr_t>(m.setter)) + words;
}

void CheckMethods(const std::string& where, const std::vector<RegisteredMethod>& got,
                  const std::vector<RegisteredMethod>& want) {
  if (got.size() != want.size()) {
    Fail(where + ": " + std::to_string(got.size()) + " methods, expected " + std::to_string(want.size()));
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const RegisteredMethod& g = got[i];
    const RegisteredMethod& w = want[i];
    if (g.function != w.function || g.setter != w.setter || g.declaration != w.declaration || g.flags != w.flags ||
        g.word32 != w.word32 || g.word40 != w.word40) {
      Fail(where + " method " + std::to_string(i) + ": " + Describe(g) + "\n  expected " + Describe(w));
    }
  }
}

// The generated method records themselves: no byte the host should find zero
// is set, and every declaration is a terminated text.
void CheckGeneratedRecords(const Registration& got) {
  auto* module = static_cast<const ModuleDefinition*>(got.record);
  if (module->methods == nullptr) Fail(got.name + ": generated module without a method array");
  for (uint64_t i = 0; i < module->methodCount; ++i) {
    if (module->methods[i].reserved != 0) Fail(got.name + ": a method record's reserved word is set");
    if (module->methods[i].declaration == nullptr) Fail(got.name + ": a method without a declaration");
  }
}

void CheckRegistration(size_t index, const Registration& got, const Registration& want) {
  std::string where = "registration " + std::to_string(index) + " (" + got.name + ")";
  if (got.kind != want.kind || got.name != want.name) {
    Fail(where + ": kind " + std::to_string(static_cast<int>(got.kind)) + ", expected " +
         std::to_string(static_cast<int>(want.kind)) + " " + want.name);
  }
  if (got.nonZeroReservedBytes) Fail(where + ": a field the library should leave zero is set");
  if (want.record != nullptr && got.record != want.record) Fail(where + ": not the caller's own record");
  if (got.kind == RegistrationKind::kMethod) {
    CheckMethods(where, got.methods, want.methods);
    return;
  }
  if (got.version != want.version) {
    Fail(where + ": version " + std::to_string(got.version) + ", expected " + std::to_string(want.version));
  }
  if (got.methodCount != want.methodCount || got.propertyCount != want.propertyCount ||
      got.secondMethodCount != want.secondMethodCount || got.secondPropertyCount != want.secondPropertyCount ||
      got.enumCount != 0) {
    Fail(where + ": counts differ");
  }
  if (got.kind == RegistrationKind::kClassExtension) {
    if (got.flags != want.flags) Fail(where + ": class flags differ");
    return;
  }
  if (got.flags != want.flags) Fail(where + ": module flags " + std::to_string(got.flags));
  CheckMethods(where, got.methods, want.methods);
  CheckGeneratedRecords(got);
  if (got.properties.size() != 1) Fail(where + ": not exactly the Debugging property");
  const RegisteredProperty& g = got.properties[0];
  const RegisteredProperty& w = want.properties[0];
  if (g.name != w.name || g.type != w.type || g.flags != w.flags || g.getter != w.getter || g.setter != w.setter ||
      g.attributes != w.attributes) {
    Fail(where + ": the Debugging property differs");
  }
}

// The adapter rewrites the caller's flags in place, in every array it is
// given a non-null address for.
template <typename Record>
void CheckAdapted(const char* what, const Record* records, uint64_t count, const std::vector<Record>& before,
                  double version) {
  if (records == nullptr) return;
  for (uint64_t i = 0; i < count; ++i) {
    if (records[i].flags != FlagRules(before[i].flags, version)) Fail(std::string(what) + " flags not adapted");
  }
}

// Gives back what the library generated for one module, as the host never
// would: the target registers millions of them.
void FreeGeneratedModule(const Registration& registration) {
  auto* module = static_cast<ModuleDefinition*>(const_cast<void*>(registration.record));
  // The globals module shares its declarations with the caller's table;
  // a class extension's module owns its rewritten ones.
  bool ownsDeclarations = registration.name != "PellimoreGlobalsKZR";
  for (uint64_t i = 0; ownsDeclarations && i < module->methodCount; ++i) {
    FreeBlock(const_cast<char*>(module->methods[i].declaration));
  }
  FreeZeroed(module->methods);
  FreeBlock(const_cast<char*>(module->name));
  FreeZeroed(module);
}

simhost::Host* g_host = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_host = new simhost::Host(2019.0);
  g_host->LoadLinked(REALPluginMain);
  // The catalogue's own modules live for the process; kept reachable (and
  // never destroyed) so that the leak check at exit sees them held.
  static auto* catalogue = new std::vector<Registration>(g_host->Registered().all);
  (void)catalogue;
  g_host->ForgetRegistrations();
  // Only the lines written whatever the switch says are wanted.
  DebugEnabled.store(false);
  TakeCapturedLines();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Catalogue catalogue(input);
  const double version = catalogue.Version();
  // What the entry point derives from the host's answer.
  HostVersion = version;
  PluginApiVersion = PluginApiVersionFor(version);

  Expected expected;
  const size_t extensionCount = input.ConsumeIntegralInRange<size_t>(0, 4);
  const size_t globalsAt = input.ConsumeIntegralInRange<size_t>(0, extensionCount);
  std::vector<MethodDefinition> globals = catalogue.Methods(3, false);
  std::vector<MethodDefinition> globalsBefore = globals;
  std::vector<uint32_t> globalFlags;
  for (const MethodDefinition& method : globals) globalFlags.push_back(method.flags);
  auto [globalTable, globalCount] = catalogue.Array(globals);

  for (size_t i = 0; i <= extensionCount; ++i) {
    if (i == globalsAt) {
      RegisterGlobalMethods(globalTable, globalCount);
      CheckAdapted("global method", globalTable, globalCount, globalsBefore, version);
      PredictGlobals(globalTable, globalCount, globalFlags, version, expected);
    }
    if (i == extensionCount) break;
    Extension& extension = catalogue.NewExtension();
    Extension before = extension;
    RegisterClassExtension(extension.definition);
    const ClassExtensionDefinition& definition = extension.definition;
    if (definition.classFlags != FlagRules(before.definition.classFlags, version)) Fail("class flags not adapted");
    CheckAdapted("method", definition.methods, definition.methodCount, before.methods, version);
    CheckAdapted("second method", definition.secondMethods, definition.secondMethodCount, before.secondMethods,
                 version);
    CheckAdapted("property", definition.properties, definition.propertyCount, before.properties, version);
    CheckAdapted("second property", definition.secondProperties, definition.secondPropertyCount,
                 before.secondProperties, version);
    PredictClassExtension(extension, version, expected);
  }

  const std::vector<Registration>& got = g_host->Registered().all;
  std::vector<std::string> lines = TakeCapturedLines();
  if (lines != expected.lines) {
    std::string text = "lines written:";
    for (const std::string& line : lines) text += "\n  " + line;
    text += "\nexpected:";
    for (const std::string& line : expected.lines) text += "\n  " + line;
    Fail(text);
  }
  if (got.size() != expected.registrations.size()) {
    std::string text = std::to_string(got.size()) + " registrations, expected " +
                       std::to_string(expected.registrations.size()) + "; received:";
    for (const Registration& r : got) text += " \"" + r.name + "\"";
    text += "; expected:";
    for (const Registration& r : expected.registrations) text += " \"" + r.name + "\"";
    Fail(text);
  }
  for (size_t i = 0; i < got.size(); ++i) CheckRegistration(i, got[i], expected.registrations[i]);

  for (const Registration& r : got) {
    if (r.kind == RegistrationKind::kModule) FreeGeneratedModule(r);
  }
  g_host->ForgetRegistrations();
  return 0;
}
