#include "update/firma.h"
