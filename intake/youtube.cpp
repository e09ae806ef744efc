#include "intake/youtube.h"

#include "app/mi_app.h"

void AppDescargas::agregar_youtube() {}
void AppDescargas::thread_youtube_info(const QString &) {}
