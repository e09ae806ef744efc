#pragma once
#include <QString>

// Hands a folder, a file or a web address to the desktop's default handler, not waited for.
bool abrir_con_el_sistema(const QString &ruta_o_direccion);
