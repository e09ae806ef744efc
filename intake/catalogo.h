#pragma once
#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

#include "intake/itunes.h"

// The cache file these settings name.
QString archivo_cache_catalogo(const AjustesCatalogo &ajustes);

// Whether a stored answer of this age is still given without asking (a negative age means the
// clock went back: not trusted).
bool respuesta_vigente(bool con_resultado, qint64 edad_ms, const AjustesCatalogo &ajustes);

// A stored answer: the three fields, or "no result".
using RespuestaGuardada = std::optional<DatosItunes>;

// The stored answer of `servicio` for this exact term, if still valid. Never fails: a cache that
// cannot be read answers nothing.
std::optional<RespuestaGuardada> leer_cache_catalogo(const QString &servicio, const QString &termino,
                                                     const AjustesCatalogo &ajustes);

// Keeps a final answer. Written in batches (and when the worker ends), never one commit per answer.
void guardar_en_cache_catalogo(const QString &servicio, const QString &termino, const RespuestaGuardada &respuesta,
                               const AjustesCatalogo &ajustes);

// Writes what is still waiting in memory, from this thread's connection.
void vaciar_cache_catalogo();

// How long a catalogue answer asks us to stay away: 403, 429 and 503, or any Retry-After
// (seconds or an HTTP date), capped at pausa_max_ms. Nothing for any other answer.
std::optional<qint64> pausa_pedida_ms(long estado, const std::map<QByteArray, QByteArray> &cabeceras,
                                      const AjustesCatalogo &ajustes, qint64 ahora_ms_epoca);

// The gate shared by every worker, one per service. Asking while it is closed answers false;
// the first ask after it opened again writes the console line that says so.
bool puerta_abierta(const QString &servicio);
// Closes the gate for `pausa_ms` from now (a later end is kept) and writes one console line
// when it was open.
void cerrar_puerta(const QString &servicio, qint64 pausa_ms);
