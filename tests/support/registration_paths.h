// The two ways a host receives the plug-in's methods, told by its version,
// and the hosts a test calls an operation row on, picked from the rows'
// thresholds rather than fixed: a row that a later host version brings is
// still called on a host of each way that registers it.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "src/host/host_versions.h"
#include "support/operation_rows.h"

// Hosts IsModuleHost answers true for receive generated modules of "extends"
// methods; older and newer ones class extensions and global methods.
inline constexpr double kFirstModuleHost = kFirstHostWithModules;

inline bool ModuleHost(double version) { return IsModuleHost(version); }

// The way a host of `version` receives the methods, as part of a test's name.
inline std::string PathName(double version) { return ModuleHost(version) ? "Modules" : "ClassExtensions"; }

// The hosts a row is called on where nothing else matters: a class-extension
// host and a module host, each the usual one (2012.5, 2019.0) where it
// registers the row, else the first host of that way after the row's last
// host without it; a way no host of which registers the row is left out.
inline std::vector<double> HostsRegistering(const OperationRow& row) {
  constexpr double kUsualClassExtensionHost = 2012.5;
  constexpr double kUsualModuleHost = 2019.0;
  const double justAfter = row.registration.lastVersionWithout ? std::nextafter(*row.registration.lastVersionWithout,
                                                                                std::numeric_limits<double>::infinity())
                                                               : 0.0;
  std::vector<double> hosts;
  double classExtensions = RegisteredOn(row, kUsualClassExtensionHost) ? kUsualClassExtensionHost : justAfter;
  if (ModuleHost(classExtensions)) classExtensions = std::max(justAfter, kFirstHostPastModules);
  hosts.push_back(classExtensions);
  const double modules = RegisteredOn(row, kUsualModuleHost) ? kUsualModuleHost : std::max(justAfter, kFirstModuleHost);
  if (ModuleHost(modules)) hosts.push_back(modules);
  return hosts;
}

// A module host that registers every row a module host can: the usual one,
// or the first after the last threshold that lies among module hosts.
inline double ModuleHostRegisteringEveryRow() {
  double host = 2019.0;
  for (const OperationRow& row : OperationRows()) {
    const std::optional<double>& last = row.registration.lastVersionWithout;
    if (last && *last >= host && ModuleHost(std::nextafter(*last, std::numeric_limits<double>::infinity()))) {
      host = std::nextafter(*last, std::numeric_limits<double>::infinity());
    }
  }
  return host;
}

// A class-extension host that registers every row: the usual one, or the
// first after the last threshold, past the module hosts if it lies among
// them.
inline double ClassExtensionHostRegisteringEveryRow() {
  double host = 2012.5;
  for (const OperationRow& row : OperationRows()) {
    const std::optional<double>& last = row.registration.lastVersionWithout;
    if (last && *last >= host) host = std::nextafter(*last, std::numeric_limits<double>::infinity());
  }
  return ModuleHost(host) ? kFirstHostPastModules : host;
}

// The rows a host of `version` registers.
inline std::vector<OperationRow> RowsRegisteredOn(double version) {
  std::vector<OperationRow> rows;
  for (const OperationRow& row : OperationRows()) {
    if (RegisteredOn(row, version)) rows.push_back(row);
  }
  return rows;
}
