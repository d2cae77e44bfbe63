#pragma once
// Raw bytes carried through text channels: Base64 (SOAP payloads, signatures, proxy
// credentials), lower-case hexadecimal (digests in links and keys) and the text form of GUIDs.

#include "QelFile.h"
#include "QelTypes.h"

#include <QString>
#include <cstdint>

// Replaces out by prefix, the Base64 lines of the bytes and suffix. Lines hold at most 72
// characters; the last full group is followed by "\n", and a padded last group stands on a
// line of its own ("\n" included). Always true.
bool Base64Encode(const void* bytes, uint32_t count, QString& out, const QString& prefix = QString(),
                  const QString& suffix = QString());

// Decodes src from its current position to its end, or to the first "=", into dst. Line
// breaks, blanks and tabs are skipped. Any other byte outside the alphabet logs
// "Bad base64 character encountered" and returns false with nothing written.
bool Base64Decode(CQelFile& src, CQelFile& dst);

// "%02x" per byte, nothing else.
void BytesToHex(const void* bytes, size_t count, QString& out);
// The whole memory file as BytesToHex gives it. The file keeps its bytes, is positioned at
// its start and, having been re-attached without growth, no longer grows.
void MemFileToHex(CQelMemFile& file, QString& out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, fields as the Windows memory layout
// holds them.
QString GuidToString(const GUID& guid);
