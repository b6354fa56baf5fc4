// Every host version the library's behaviour changes at, named once.
//
// A host version is the double REALGetRBVersion answers (2013.04 is 2013
// release 4); the library compares them as doubles, exactly as written here.
// Each threshold says which side it is on: "first host" ones are tested
// with >=, "last host without" ones with >.
#pragma once

#include <cstdint>

// The plug-in interface version spoken with a host: the newest step whose
// first host the host has reached, else the oldest version.
struct PluginApiVersionStep {
  double firstHost;
  uint32_t apiVersion;
};
constexpr PluginApiVersionStep kPluginApiVersionSteps[] = {
    {2013.04, 13},
    {2013.03, 12},
    {2013.0, 11},
    {2012.0, 10},
};
constexpr uint32_t kOldestPluginApiVersion = 9;

// Host strings can be built with an encoding in one call.
constexpr double kFirstHostWithEncodedStrings = 2012.0;

// Class extensions and global methods are registered as generated modules
// of "extends" methods from the first of these up to, not including, the
// second, the hosts IsModuleHost answers true for; as themselves before and
// after.
constexpr double kFirstHostWithModules = 2013.0;
constexpr double kFirstHostPastModules = 3000.0;
constexpr bool IsModuleHost(double hostVersion) {
  return hostVersion >= kFirstHostWithModules && hostVersion < kFirstHostPastModules;
}

// The text controls' and the label's methods are registered only after
// these hosts.
constexpr double kLastHostWithoutTextControls = 2009.04;
constexpr double kLastHostWithoutLabel = 2010.03;

// Flags words: below the first, the legacy pattern is rewritten to the
// modern flag; from the second on, the version-dependent flag becomes the
// modern flag.
constexpr double kFirstHostKeepingLegacyFlags = 2020.02;
constexpr double kFirstHostWithModernFlag = 2010.029;
