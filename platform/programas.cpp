#include "platform/programas.h"
