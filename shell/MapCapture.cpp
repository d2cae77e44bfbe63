/*
 * Encodes a frame as PPM in memory, then writes the bytes to a numbered file in one atomic step
 * and logs the outcome.
 */
#include "MapCapture.h"

#include "core/AtomicFile.h"
#include "core/Log.h"

#include <QBuffer>
#include <QDir>
#include <memory>

QString GetMapCaptureDir()
{
    return qEnvironmentVariable(c_szMapCaptureEnv);
}

std::function<void(const QImage&)> MakeMapCaptureWriter(const QString& strDir)
{
    // Shared, so that copies of the returned function continue one numbering.
    auto pCount = std::make_shared<int>(0);
    return [strDir, pCount](const QImage& img) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!img.save(&buffer, "PPM"))
            return;
        // A failed encoding has used up no number; a failed write does.
        const QString strFile = QDir(strDir).filePath(QStringLiteral("map-%1.ppm").arg(++*pCount, 4, 10, QLatin1Char('0')));
        if (WriteFileAtomic(strFile, bytes, 0600))
            LogMessage("Map view captured: %s\n", qUtf8Printable(strFile));
        else
            LogMessage("Map view not captured: cannot write %s\n", qUtf8Printable(strFile));
    };
}
