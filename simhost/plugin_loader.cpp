// Platform-specific loading of plug-in copies.
#include "simhost/plugin_loader.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace simhost {
namespace {

#if defined(_WIN32)
constexpr const char* kPluginFileName = "Pellimore.dll";
constexpr const char* kLedgerPluginFileName = "PellimoreLedger.dll";
#else
constexpr const char* kPluginFileName = "libpellimore.so";
constexpr const char* kLedgerPluginFileName = "libpellimore_ledger.so";
#endif

// On Linux, /proc/self/exe is a link to the running program, so the result does not depend on the
// working directory.
std::filesystem::path ProgramDirectory() {
#if defined(_WIN32)
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The process id separates programs running at once, and the atomic counter separates copies
// within one, even across threads. Process 412 gets pellimore-412-0 first, then pellimore-412-1,
// plus the extension.
std::filesystem::path NewCopyPath() {
  static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
  unsigned long process = GetCurrentProcessId();
  const char* extension = ".dll";
#else
  unsigned long process = static_cast<unsigned long>(getpid());
  const char* extension = ".so";
#endif
  std::string name = "pellimore-" + std::to_string(process) + "-" + std::to_string(counter++) + extension;
  return std::filesystem::temp_directory_path() / name;
}

}  // namespace

// The environment variable overrides only this path; LedgerPluginPath does not consult it.
std::string PluginPath() {
  if (const char* configured = std::getenv("PELLIMORE_PLUGIN")) return configured;
  return (ProgramDirectory() / kPluginFileName).string();
}

std::string LedgerPluginPath() { return (ProgramDirectory() / kLedgerPluginFileName).string(); }

// The system loader hands back the library already in memory when the same file is loaded again,
// so a separate file gives each load its own global data. Overwriting covers a file left behind by
// an earlier process with the same id.
LoadedPlugin LoadPluginCopy(const std::string& path) {
  std::filesystem::path copy = NewCopyPath();
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
  LoadedPlugin plugin;
  plugin.copyPath = copy.string();
#if defined(_WIN32)
  // Windows does not allow a loaded library's file to be deleted, so the copy stays until
  // UnloadPlugin removes it through copyPath.
  plugin.handle = LoadLibraryA(plugin.copyPath.c_str());
  if (plugin.handle == nullptr) {
    throw std::runtime_error("cannot load " + plugin.copyPath + ": error " + std::to_string(GetLastError()));
  }
#else
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // this copy's symbols from being used to resolve those of libraries loaded later.
  plugin.handle = dlopen(plugin.copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The mapping stays valid without its file.
  std::filesystem::remove(copy);
  if (plugin.handle == nullptr) throw std::runtime_error(std::string("cannot load plug-in: ") + dlerror());
#endif
  return plugin;
}

// Gives null when the plug-in does not export the name. The pointer is valid only until
// UnloadPlugin.
void* PluginSymbol(const LoadedPlugin& plugin, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(plugin.handle), name));
#else
  return dlsym(plugin.handle, name);
#endif
}

void UnloadPlugin(LoadedPlugin& plugin) {
  if (plugin.handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(plugin.handle));
  std::error_code ignored;
  // Has to follow FreeLibrary, which releases the file. The error_code overload keeps a failed
  // deletion from throwing.
  std::filesystem::remove(plugin.copyPath, ignored);
#else
  dlclose(plugin.handle);
#endif
  // Lets a repeated call return at once and not release the library twice.
  plugin.handle = nullptr;
}

}  // namespace simhost
