/* Build identification, fixed when the library is configured. */
#ifndef TXVERSION_H
#define TXVERSION_H

#include "fx_export.h"
#include "sysparamtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

FX_API extern const char* const svn4FTA;
FX_API extern const char linkSignature[100];
FX_API extern const char* const pPltRevision;
FX_API extern const char* const pProjName;

/* Borrowed constant texts, never NULL. */
FX_API const char* GetSVN(void);
FX_API const char* GetLinkSignature(void);
FX_API const char* GetPlatformRev(void);
FX_API const char* GetProjName(void);
/* Copies the 12-byte build date ("Mmm dd yyyy" and a NUL) to szInfo, which
 * must hold 12 bytes. Returns 0. */
FX_API int TXFP_SWBuildInfo(Int8* szInfo);

#ifdef __cplusplus
}
#endif
#endif
