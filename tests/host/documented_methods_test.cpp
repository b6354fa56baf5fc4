// The documents' tables of methods, checked against what the plug-in
// registers: the README's method table (each class and declaration) against
// what class-extension hosts receive, and INSTALL.md's table of host
// versions against the methods (by class and name) a host of each version
// receives, on either path. Read from the source tree, so natively only.
#if defined(PELLIMORE_SOURCE_DIR)

#include <cctype>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include "support/declarations.h"

#include "simhost/host.h"
#include "support/module_blocks.h"
#include "support/operation_rows.h"
#include "support/registration_paths.h"

namespace {

using ClassAndMember = std::pair<std::string, std::string>;  // "global" for a global method

std::string Printed(const ClassAndMember& method) { return method.first + ": " + method.second; }

// ---- the documents

std::vector<std::string> LinesOf(const std::string& file) {
  std::ifstream in(std::string(PELLIMORE_SOURCE_DIR) + "/" + file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The cells of the table rows under the heading `heading`, its header and
// separator rows left out.
std::vector<std::vector<std::string>> TableUnder(const std::string& file, const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  bool inSection = false;
  int rowsSeen = 0;
  for (const std::string& line : LinesOf(file)) {
    if (line.rfind("#", 0) == 0) {
      if (inSection && !rows.empty()) break;
      inSection = line == heading;
      continue;
    }
    if (!inSection || line.rfind("|", 0) != 0) continue;
    if (++rowsSeen <= 2) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(declarations::Trimmed(cell));
    rows.push_back(cells);
  }
  EXPECT_FALSE(rows.empty()) << file << " has no table under \"" << heading << "\"";
  return rows;
}

// The spans of a cell between backticks, each with what follows it.
std::vector<std::pair<std::string, std::string>> Quoted(const std::string& cell) {
  std::vector<std::pair<std::string, std::string>> spans;
  size_t open = cell.find('`');
  while (open != std::string::npos) {
    const size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    const size_t next = cell.find('`', close + 1);
    spans.emplace_back(cell.substr(open + 1, close - open - 1), cell.substr(close + 1, next - close - 1));
    open = next;
  }
  return spans;
}

// The README's method table: each row's class and declaration.
std::set<ClassAndMember> ReadmeMethods() {
  std::set<ClassAndMember> methods;
  for (const std::vector<std::string>& cells : TableUnder("README.md", "## Methods")) {
    if (cells.size() < 2) continue;
    std::vector<std::pair<std::string, std::string>> cls = Quoted(cells[0]);
    std::vector<std::pair<std::string, std::string>> declaration = Quoted(cells[1]);
    if (declaration.empty()) continue;
    methods.insert({cls.empty() ? cells[0] : cls.front().first, declaration.front().first});
  }
  return methods;
}

// INSTALL.md's version table: for each row, the last host version without
// its methods (none for "every version") and the methods, by class and
// name. In a cell, "`A` and `B`: `M`, `N`" names M and N on both classes,
// and "global:" the global methods.
std::map<std::optional<double>, std::set<ClassAndMember>> InstallMethods() {
  std::map<std::optional<double>, std::set<ClassAndMember>> rows;
  for (const std::vector<std::string>& cells : TableUnder("INSTALL.md", "## Which host versions get which methods")) {
    if (cells.size() < 2) continue;
    std::optional<double> after;
    if (cells[0].rfind("after ", 0) == 0) after = std::stod(cells[0].substr(6));
    std::set<ClassAndMember>& methods = rows[after];
    std::vector<std::string> classes;
    std::vector<std::string> pending;
    std::string text = cells[1];
    // "global:" reads as a class of its own.
    for (size_t at = text.find("global:"); at != std::string::npos; at = text.find("global:", at + 9)) {
      text.replace(at, 7, "`global`:");
    }
    for (const auto& [span, following] : Quoted(text)) {
      const std::string next = declarations::Trimmed(following);
      if (next.rfind(":", 0) == 0) {
        pending.push_back(span);
        classes = pending;
        pending.clear();
      } else if (next == "and") {
        pending.push_back(span);
      } else {
        for (const std::string& cls : classes) methods.insert({cls, span});
      }
    }
  }
  return rows;
}

// ---- what the plug-in registers

struct Registered {
  std::set<ClassAndMember> declarations;  // on a class-extension host, as received
  std::set<ClassAndMember> names;         // on any host
};

// The class a method registered as a global one belongs to: the type of its
// "extends" parameter, or none.
std::string ClassOfGlobal(const Declaration& declaration) {
  for (const DeclaredParameter& parameter : declaration.parameters) {
    if (parameter.extends) return parameter.typeAsWritten;
  }
  return "global";
}

Registered RegisteredOn(double version) {
  simhost::Host host(version);
  host.Load();
  Registered registered;
  for (const simhost::Registration& registration : host.Registered().all) {
    for (const simhost::RegisteredMethod& method : registration.methods) {
      const Declaration declaration = ParseDeclaration(method.declaration);
      std::string cls;
      if (registration.kind == simhost::RegistrationKind::kClassExtension) {
        cls = registration.name;
      } else if (registration.kind == simhost::RegistrationKind::kModule &&
                 GroupOfRegistration(registration.name) != kGlobals) {
        cls = GroupOfRegistration(registration.name);
      } else {
        cls = ClassOfGlobal(declaration);
      }
      registered.names.insert({cls, declaration.name});
      if (!ModuleHost(version)) registered.declarations.insert({cls, method.declaration});
    }
  }
  return registered;
}

// Hosts of every version the registration may change at that the rows or
// INSTALL.md name, just below, at and just above it, hosts of both paths,
// and a host of every year besides.
std::vector<double> HostsToAsk() {
  std::vector<double> others = {0.0, std::nextafter(kFirstModuleHost, 0.0), kFirstModuleHost,
                                std::nextafter(kFirstHostPastModules, 0.0), kFirstHostPastModules};
  for (int year = 2000; year <= 2030; ++year) others.push_back(year);
  for (const auto& [after, methods] : InstallMethods()) {
    if (!after) continue;
    others.insert(others.end(), {std::nextafter(*after, 0.0), *after, std::nextafter(*after, 1e9)});
  }
  return VersionsAroundEachThreshold(others);
}

TEST(DocumentedMethods, TheReadmeTableListsEveryMethodThePlugInRegisters) {
  std::map<ClassAndMember, double> registered;  // each with a host that registers it
  for (double version : HostsToAsk()) {
    if (ModuleHost(version)) continue;
    for (const ClassAndMember& method : RegisteredOn(version).declarations) registered.emplace(method, version);
  }
  const std::set<ClassAndMember> documented = ReadmeMethods();
  for (const auto& [method, version] : registered) {
    EXPECT_EQ(documented.count(method), 1u) << "README.md's method table lacks " << Printed(method)
                                            << ", which the plug-in registers on a host of " << VersionName(version);
  }
  for (const ClassAndMember& method : documented) {
    EXPECT_EQ(registered.count(method), 1u)
        << "README.md's method table lists " << Printed(method) << ", which the plug-in registers on no host";
  }
}

TEST(DocumentedMethods, TheInstallTableSaysWhichHostsGetWhichMethods) {
  const std::map<std::optional<double>, std::set<ClassAndMember>> rows = InstallMethods();
  ASSERT_EQ(rows.count(std::nullopt), 1u) << "INSTALL.md's version table has no row for every version";
  for (double version : HostsToAsk()) {
    std::set<ClassAndMember> documented;
    for (const auto& [after, methods] : rows) {
      if (!after || version > *after) documented.insert(methods.begin(), methods.end());
    }
    const std::set<ClassAndMember> registered = RegisteredOn(version).names;
    for (const ClassAndMember& method : registered) {
      EXPECT_EQ(documented.count(method), 1u)
          << "on a host of " << VersionName(version) << " the plug-in registers " << Printed(method)
          << ", which INSTALL.md's version table does not give that host";
    }
    for (const ClassAndMember& method : documented) {
      EXPECT_EQ(registered.count(method), 1u)
          << "INSTALL.md's version table gives a host of " << VersionName(version) << " " << Printed(method)
          << ", which the plug-in does not register there";
    }
  }
}

}  // namespace

#endif
