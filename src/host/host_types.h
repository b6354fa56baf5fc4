// Opaque handles for what the host hands the library, and the shapes of the
// functions that cross between them.
#pragma once

#include <cstdint>

// Distinct incomplete types keep objects, strings and class references from
// being mixed up; the library never looks inside any of them.
struct HostObjectHandle;
struct HostStringHandle;
struct HostClassHandle;

using HostObject = HostObjectHandle*;
using HostString = HostStringHandle*;
using HostClassRef = HostClassHandle*;

// The host's lookup service: an entry point's address by its exact name.
using HostResolverFn = void* (*)(const char* name);

// A host-callable function of any signature, as stored in registration
// records; casting through this type is the sanctioned generic form.
using HostFunction = void (*)();

// Callback of a host background task; the pointer is the one given at
// registration.
using BackgroundTaskCallback = void (*)(void* userData);

// Text encoding code of UTF-8, the only encoding the library produces.
constexpr uint32_t kTextEncodingUTF8 = 0x08000100;

// What PluginRegisterBackgroundTask gives when the host lacks it.
constexpr uint32_t kNoBackgroundTask = 0xFFFFFFFFu;
