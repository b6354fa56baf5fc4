// The version text stamped at build time. It lives in a file of its own, so
// that a new commit rebuilds this file alone.
#include "platform/build_version.h"

#include "pellimore_build_version.h"

const char kBuildVersion[] = PELLIMORE_BUILD_VERSION;
