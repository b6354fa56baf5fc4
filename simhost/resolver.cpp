// The resolver the plug-in finds the host's entry points with, by exact
// name; a name a test removed (Faults::removedEntryPoints) resolves to null.
#include "simhost/entry_points.h"
#include "simhost/state.h"

namespace simhost {
namespace {

// Deducing the function type lets entry points of different signatures share one table of plain
// addresses.
template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

const std::map<std::string, void*, std::less<>>& EntryPoints() {
  static const std::map<std::string, void*, std::less<>> table = {
#define PELLIMORE_SIMHOST_ENTRY(Result, name, parameters) {#name, Address(entry::name)},
      PELLIMORE_SIMHOST_ENTRY_POINTS(PELLIMORE_SIMHOST_ENTRY)
#undef PELLIMORE_SIMHOST_ENTRY
  };
  return table;
}

}  // namespace

void* Resolve(const char* name) {
  Host::State& state = CurrentState();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted before the name is judged, so lookups of removed and of unknown names are recorded
    // too.
    ++state.lookups[name];
    if (state.faults.removedEntryPoints.count(name) != 0) return nullptr;
  }
  auto found = EntryPoints().find(name);
  // An unknown name gives the same null as a removed one, so the caller cannot tell the two apart.
  return found == EntryPoints().end() ? nullptr : found->second;
}

const std::vector<std::string>& Host::EntryPointNames() {
  // Collected once, in the table's sorted order rather than the order of the list above: capitals
  // sort first, so getControlWindow follows every name that starts with P or R. Names removed by a
  // fault are still included.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (const auto& [name, address] : EntryPoints()) all.push_back(name);
    return all;
  }();
  return names;
}

}  // namespace simhost
