// The version of this build, as the trace's first line and the DLL's file
// properties report it: "1.3.0" for a release, "1.3.0-dev+3b508ac" for any
// other commit (cmake/BuildVersion.cmake).
#pragma once

extern const char kBuildVersion[];
