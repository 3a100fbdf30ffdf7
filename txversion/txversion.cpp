/*
 * Compiles the FX_BUILD texts into the library as constants, hands out pointers to four of them
 * and copies the build date into a caller's buffer.
 */
#include "txversion.h"

#include "txbuildinfo.h"

#include <cstring>

static_assert(sizeof(FX_BUILD_DATE) == 12, "the build date has the compiler's 11-character form");
static_assert(sizeof(FX_BUILD_LINK_SIGNATURE) <= 100, "the build stamp fits its 100-byte array");

extern "C" {
const char* const svn4FTA = FX_BUILD_SVN;
const char linkSignature[100] = FX_BUILD_LINK_SIGNATURE;
const char* const pPltRevision = FX_BUILD_PLATFORM_REV;
const char* const pProjName = FX_BUILD_PROJ_NAME;
}

namespace {
constexpr char kBuildDate[12] = FX_BUILD_DATE;
}

extern "C" const char* GetSVN(void) { return svn4FTA; }
extern "C" const char* GetLinkSignature(void) { return linkSignature; }
extern "C" const char* GetPlatformRev(void) { return pPltRevision; }
extern "C" const char* GetProjName(void) { return pProjName; }

extern "C" int TXFP_SWBuildInfo(Int8* szInfo) {
    // A null szInfo is skipped and still gives 0. The 12 bytes copied include the closing NUL.
    if (szInfo) std::memcpy(szInfo, kBuildDate, sizeof kBuildDate);
    return 0;
}
