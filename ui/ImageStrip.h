#pragma once
// Icons cut from one bitmap strip of square cells: every pixel of the mask colour becomes
// transparent, so the stored strips keep their magenta background.

#include <QIcon>
#include <QList>
#include <QRgb>
#include <QString>

// One icon per nCell x nCell cell, left to right. An unreadable bitmap gives no icons (and a
// log line); the caller's icons stay empty.
QList<QIcon> LoadImageStrip(const QString& path, QRgb clrMask, int nCell = 16);
