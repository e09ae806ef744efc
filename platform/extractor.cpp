#include "platform/extractor.h"
