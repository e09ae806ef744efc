#pragma once
// Mends of TagLib 1.13's reading of ID3v2 tags, in enmiendas_taglib.cpp: each answers one behaviour
// of that series, and configure accepts no other series until they are reviewed for it.
#include <taglib/id3v2frame.h>
#include <taglib/tiostream.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include <QString>
#include <QStringList>
#include <memory>

// TagLib 1.13 keeps a frame's header class, and the frame's own header, protected: both named
// through a derived class.
struct CabeceraDeMarco : TagLib::ID3v2::Frame {
  using Cabecera = TagLib::ID3v2::Frame::Header;
  static const Cabecera *de(const TagLib::ID3v2::Frame &f) { return (f.*&CabeceraDeMarco::header)(); }
};

// TagLib 1.13's UTF-8 of a text gives up on the whole text for one lone surrogate, which a
// damaged UTF-16 frame easily holds (a value so rendered comes out empty): such a unit becomes
// U+FFFD and the rest stays.
TagLib::String sin_sustitutos_sueltos(TagLib::String s);

// TagLib 1.13 keeps a NUL inside a value it decoded, and its next reading of the frame parts the
// value there (ID3v2 parts a frame's values with NUL): the non-empty pieces between them.
TagLib::StringList sin_nulos(const TagLib::String &s);

// The view of `flujo` in which TagLib reads the ID3v2 tag from a copy, mended before TagLib sees
// a frame of it: a v2.3 extended header removed, every compressed frame (in a chapter or table
// of contents too) inflated with a bound and written plain, or left out when it is no zlib
// stream or inflates beyond the bound. A plain tag holds no more than its file, and at most
// 256 MiB by its format: the mended one is held to the same, so its frames together inflate to
// no more than what the file holds besides the tag. Every other frame is kept byte for byte.
// Null when the file has no ID3v2 tag TagLib would read.
// TagLib 1.13 drops without a word a v2.3 tag's RVAD and EQUA (v2.4's RVA2 and EQU2 need a unit
// that v2.3 does not give) and its TRDA (dates v2.4 keeps in TDRC): the walk notes them here.
struct SinLugarEnV24 {
  QStringList ids;      // those of them the tag held, in its order, each once
  TagLib::String trda;  // the first TRDA's text
};
std::unique_ptr<TagLib::IOStream> vista_enmendada(TagLib::IOStream &flujo, QString *error,
                                                  SinLugarEnV24 *sin_lugar = nullptr);

// Where TagLib 1.13 takes the ID3v2 tag to be: at the start, or else the first "ID3" before the
// first valid MPEG frame; -1 for none. TagLib reads that one tag alone.
long donde_id3v2(TagLib::IOStream &flujo);
// The end of the ID3v2 tag at `pos` (its footer included); -1 when none starts there.
long fin_de_id3v2(TagLib::IOStream &flujo, long pos);
// `flujo` read from `desde` on, as a file of its own, where TagLib finds the tag that starts there.
std::unique_ptr<TagLib::IOStream> desde_byte(TagLib::IOStream &flujo, long desde);
