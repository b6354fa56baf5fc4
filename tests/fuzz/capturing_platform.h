// The platform services the fuzz targets link in place of the real ones:
// the same services, with the debugger output kept in memory so that a
// target can check every line the library wrote.
#pragma once

#include <string>
#include <vector>

// The lines written since the last call, in order; forgets them.
std::vector<std::string> TakeCapturedLines();
