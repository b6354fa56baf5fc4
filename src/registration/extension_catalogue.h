// The library's public face in the host language: seven class extensions
// and two global methods.
#pragma once

// Registers the whole catalogue, in its fixed order, by the path that suits
// the host version.
void RegisterAll();
