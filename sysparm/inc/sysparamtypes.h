/* Fixed-width integer names and the register address/value pair shared by
 * the device layer, the factory tests and the frame pipeline. */
#ifndef SYSPARAMTYPES_H
#define SYSPARAMTYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t UInt8;
typedef int8_t Int8;
typedef uint16_t UInt16;
typedef int16_t Int16;
typedef uint32_t UInt32;
typedef int32_t Int32;
typedef uint64_t UInt64;
typedef int64_t Int64;

/* One register write of a mode list: address and value, both 32 bits. */
typedef struct configs {
    UInt32 addr_32;
    UInt32 val_32;
} TX_SENSOR_CONFIG;

#ifdef __cplusplus
}
#endif
#endif
