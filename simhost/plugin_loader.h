// Loading a fresh copy of the built plug-in, as a host loads a plug-in file.
//
// The plug-in keeps process-wide state and its entry point runs once, so
// every load copies the library file to a new name first: the system then
// maps it as a separate module with state of its own.
#pragma once

#include <string>

namespace simhost {

struct LoadedPlugin {
  void* handle = nullptr;
  std::string copyPath;
};

// Where the built plug-in is: $PELLIMORE_PLUGIN, or the library next to the
// running program.
std::string PluginPath();
// Where the plug-in's test build with the allocation ledger is: next to the
// running program.
std::string LedgerPluginPath();

// Loads a copy of the file at `path`. Throws std::runtime_error when the
// plug-in cannot be loaded.
LoadedPlugin LoadPluginCopy(const std::string& path);
void* PluginSymbol(const LoadedPlugin& plugin, const char* name);
void UnloadPlugin(LoadedPlugin& plugin);

}  // namespace simhost
