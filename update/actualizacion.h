#pragma once
#include <QString>

// A version written as a decimal number in its shortest form, always with a fraction: 3 -> "3.0".
QString texto_version(double version);
