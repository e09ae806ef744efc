#include "platform/etiquetas.h"
