/* placeholder until the library lands */
#include "quarn.h"
