// An MP3 file from the user's folder or a download: its tags are whatever some writer, or someone
// who meant harm, put in it.
#include <set>

#include "fuzz/exigir.h"
#include "platform/etiquetas.h"

namespace {

// What the row holds where the source has no such field: letters outside Latin-1, and an empty
// title, which leaves its frame out.
const QString ARTISTA = QStringLiteral("Ñandú 東京 🎵");
const QString ALBUM = QStringLiteral("Álbum ☂");
constexpr qint64 DURACION_MS = 4321;

// Two silent MPEG-1 Layer III frames (32 kb/s, 44.1 kHz, mono): the audio the finished tag is put
// in front of, which carries no tag of its own.
const QByteArray AUDIO = (QByteArray("\xFF\xFB\x10\xC4", 4) + QByteArray(100, '\0')).repeated(2);

// A field read is a piece of the input: present only with a text, never longer than the input.
void acotado(const std::optional<QString> &campo, qsizetype tamano) {
  if (!campo) return;
  EXIGIR(!campo->isEmpty());
  EXIGIR(campo->size() <= tamano);
}

quint32 sincronizado(const QByteArray &b, qsizetype en) {
  quint32 v = 0;
  for (qsizetype i = en; i < en + 4; ++i) {
    EXIGIR(uchar(b[i]) < 0x80);
    v = v << 7 | uchar(b[i]);
  }
  return v;
}

// The tag as ID3v2.4 lays it out, read without TagLib: a header whose size covers the rest,
// frames each with an id of capitals and digits, a sync-safe size of at least one byte and no
// format flags (the program writes every frame plain), at most one of each text frame and of each
// TXXX description, a text encoding ID3v2.4 defines in each frame TagLib reads text of, then only
// the zeros of the padding.
void es_v24(const QByteArray &t) {
  EXIGIR(t.size() >= 10 && t.startsWith("ID3") && t[3] == 4 && t[4] == 0);
  EXIGIR((uchar(t[5]) & 0xDF) == 0);  // no unsynchronisation, extended header or footer
  EXIGIR(10 + qsizetype(sincronizado(t, 6)) == t.size());
  std::set<QByteArray> textos;
  qsizetype en = 10;
  while (en < t.size() && t[en] != 0) {
    EXIGIR(en + 10 <= t.size());
    const QByteArray id = t.mid(en, 4);
    for (const char c : id) EXIGIR((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    const qsizetype n = sincronizado(t, en + 4);
    EXIGIR(n >= 1 && en + 10 + n <= t.size());
    EXIGIR(uchar(t[en + 8]) == 0 && uchar(t[en + 9]) == 0);
    if (id.startsWith('T')) {
      // A TXXX is one of a kind by its description, kept here in its encoding's bytes.
      QByteArray clave = id;
      if (id == "TXXX") {
        const QByteArray cuerpo = t.mid(en + 10, n);
        const bool doble = cuerpo[0] == 1 || cuerpo[0] == 2;
        qsizetype fin = 1;
        while (fin + (doble ? 1 : 0) < cuerpo.size() && (cuerpo[fin] != 0 || (doble && cuerpo[fin + 1] != 0)))
          fin += doble ? 2 : 1;
        clave += cuerpo.left(fin);
      }
      EXIGIR(textos.insert(clave).second);
    }
    static const std::set<QByteArray> CON_TEXTO = {"COMM", "USLT", "SYLT", "APIC", "GEOB", "WXXX", "OWNE"};
    if (id.startsWith('T') || CON_TEXTO.count(id)) EXIGIR(uchar(t[en + 10]) <= 3);
    en += 10 + n;
  }
  for (; en < t.size(); ++en) EXIGIR(t[en] == 0);
}

// The frames of a tag, without its header and padding.
QByteArray marcos(const QByteArray &t) {
  qsizetype fin = t.size();
  while (fin > 10 && t[fin - 1] == 0) --fin;
  return t.mid(10, fin - 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *datos, size_t tamano) {
  const QByteArray fuente = bytes_de(datos, tamano);
  const auto leidos = leer_etiqueta_de_bytes(fuente);
  if (leidos) {
    acotado(leidos->artist, fuente.size());
    acotado(leidos->title, fuente.size());
    acotado(leidos->album, fuente.size());
  }

  // The row as the scan shows it, with no catalogue answer; the finished tag carries it.
  const QString artista = leidos && leidos->artist ? *leidos->artist : ARTISTA;
  const QString titulo = leidos && leidos->title ? *leidos->title : QString();
  const QString album = leidos && leidos->album ? *leidos->album : ALBUM;
  const auto terminada = etiqueta_terminada_de_bytes(fuente, artista, titulo, album, DURACION_MS);
  EXIGIR(bool(terminada) == terminada.error().isEmpty());
  if (!terminada) return 0;

  es_v24(*terminada);
  // The source's frames rendered again, a little larger at most (a v2.2 frame's header grows
  // from 6 bytes to 10, a field read from Latin-1 is written as UTF-8), and at most a few
  // kilobytes of ID3v1 values, the row's frames and padding besides. A compressed frame is
  // written inflated, but the frames of a tag inflate to no more than the rest of the source.
  EXIGIR(terminada->size() <= 2 * fuente.size() + 4096);

  // Read back by the same reader, the finished tag holds exactly the row.
  const auto releidos = leer_etiqueta_de_bytes(*terminada + AUDIO);
  EXIGIR(releidos);
  EXIGIR(releidos->artist == artista);
  EXIGIR(releidos->title == (titulo.isEmpty() ? std::nullopt : std::optional<QString>(titulo)));
  EXIGIR(releidos->album == album);

  // A finished file finished again with the same row keeps every frame as it was.
  const auto otra_vez = etiqueta_terminada_de_bytes(*terminada + AUDIO, artista, titulo, album, DURACION_MS);
  EXIGIR(otra_vez);
  EXIGIR(marcos(*otra_vez) == marcos(*terminada));
  return 0;
}
