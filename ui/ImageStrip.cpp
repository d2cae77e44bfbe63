/*
 * Loads a strip, blanks the pixels of the mask colour and cuts square icons from its top nCell
 * rows.
 */
#include "ImageStrip.h"

#include "core/Log.h"

#include <QImage>
#include <QPixmap>

QList<QIcon> LoadImageStrip(const QString& path, QRgb clrMask, int nCell)
{
    QImage img(path);
    if (img.isNull() || nCell <= 0 || img.height() < nCell)
    {
        LogMessage("Cannot load the image strip %s\n", qUtf8Printable(path));
        return {};
    }
    img = img.convertToFormat(QImage::Format_ARGB32);
    // Full alpha on both sides of the comparison makes the match depend on the colour alone.
    const QRgb mask = clrMask | 0xFF000000u;
    for (int y = 0; y < img.height(); ++y)
    {
        auto* pLine = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((pLine[x] | 0xFF000000u) == mask)
                pLine[x] = 0;
    }
    QList<QIcon> icons;
    // A remainder narrower than a cell is dropped: 40 pixels at 16 give two icons.
    for (int x = 0; x + nCell <= img.width(); x += nCell)
        icons.append(QIcon(QPixmap::fromImage(img.copy(x, 0, nCell, nCell))));
    return icons;
}
