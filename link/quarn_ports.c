/* The routines of libquarn that are the same on every system: the last failure and the mapping. */
#include "quarn.h"

#include "quarn_export.h"
#include "quarn_mapping.h"
#include "quarn_report.h"
#include "quarn_settings.h"

#include <string.h>

QUARN_EXPORT const char *LASTERROR(void)
{
    return quarn_last_failure();
}

QUARN_EXPORT int16_t PORTDEVICE(int16_t number, char *buffer, int16_t size)
{
    if (number < 1 || number > QUARN_PORT_MAX || buffer == NULL || size <= 0)
        return 0;
    struct quarn_mapping mapping;
    quarn_find_device((unsigned)number, 0, &mapping);
    size_t length = strlen(mapping.device);
    if (length >= (size_t)size)
        return 0;
    memcpy(buffer, mapping.device, length + 1);
    return (int16_t)mapping.source;
}

QUARN_EXPORT int16_t SETPORTDEVICE(int16_t number, const char *device)
{
    return (int16_t)quarn_write_mapping(number < 0 ? 0u : (unsigned)number, device);
}
