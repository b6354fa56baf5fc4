// The library's public face in the host language: seven class extensions,
// the two dialog methods, the merging switch and the counts.
#pragma once

// Registers the whole catalogue, in its fixed order, by the path that suits
// the host version.
void RegisterAll();
