// The C++ runtime's per-thread exception state, kept where reaching it can
// never need memory.
//
// Entering a catch handler, libstdc++ records the exception in its thread's
// list of caught exceptions, which it reaches through __cxa_get_globals (a
// function of the C++ ABI). The runtime's own version keeps that record in
// emulated thread-local storage, which allocates it from the heap on the
// thread's first catch and ends the process when the allocation fails: a
// handler entered because memory ran out (the guards around host string
// building and around a main-thread job) would then end the host program.
//
// These definitions take the runtime's place in the DLL (the linker then
// leaves out its version) and keep the record in the DLL's static TLS block
// instead. Windows allocates that block for every thread before the thread
// can run code of the DLL: when the thread starts, or, for threads already
// running, when the DLL is loaded, which fails as a whole if it cannot. So a
// catch on any thread, at any time, finds its record without allocating.
#include <windows.h>

#include <intrin.h>

namespace {

// The record's layout is the C++ ABI's (__cxa_eh_globals on this target).
struct ExceptionState {
  void* caughtExceptions;
  unsigned int uncaughtExceptions;
};

// The template of every thread's copy, in the image's TLS section; each
// thread's own copy lies at the same offset in that thread's block.
[[gnu::section(".tls$PLM"), gnu::used]] ExceptionState g_template = {nullptr, 0};

// Offset of the thread's TLS block array in the thread environment block.
constexpr unsigned long kThreadLocalStoragePointer = 0x58;

}  // namespace

extern "C" IMAGE_DOS_HEADER __ImageBase;

extern "C" ExceptionState* __cxa_get_globals_fast() noexcept {
  // The image's TLS directory says which block is this DLL's and where its
  // template starts, as the loader copied it.
  const auto* image = reinterpret_cast<const char*>(&__ImageBase);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image + __ImageBase.e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  const auto* tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY64*>(image + entry.VirtualAddress);
  const ULONG index = *reinterpret_cast<const ULONG*>(tls->AddressOfIndex);
  const auto offset =
      reinterpret_cast<const char*>(&g_template) - reinterpret_cast<const char*>(tls->StartAddressOfRawData);
  auto** blocks = reinterpret_cast<char**>(__readgsqword(kThreadLocalStoragePointer));
  return reinterpret_cast<ExceptionState*>(blocks[index] + offset);
}

extern "C" ExceptionState* __cxa_get_globals() noexcept { return __cxa_get_globals_fast(); }
