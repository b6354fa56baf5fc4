// The library's public face in the host language: its class extensions and
// global methods.
#pragma once

// Registers the whole catalogue, in its fixed order, by the path that suits
// the host version.
void RegisterAll();
