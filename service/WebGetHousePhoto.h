#pragma once
// The building-photo method "GetFile2": asks the photo service for the photos of one building
// and leaves each file of the reply in a new temporary file.
//
// Reply (the result element's Base64 text, decoded): little-endian int32 value 1, value 2
// (both unused), count 1, count 2, then count 1 files and count 2 files, each an int32 size
// and that many bytes.

#include "WebMethod.h"

#include <QStringList>
#include <cstdint>

class CQelFile;

// Deletes the files named in the list and empties it.
void DeletePhotoFiles(QStringList& files);

class CWebGetHousePhoto : public CWebMethod
{
public:
    static constexpr int32_t c_nMaxFileSize = 2000000;

    CWebGetHousePhoto();
    // Leaves the files of the reply lists on disk: whoever took the lists owns them.
    ~CWebGetHousePhoto() override;

    // 0 "<lStreetID>", 1 "<strAddress>" (XML-escaped, UTF-8 as the envelope declares),
    // 2 "<nPicSizeType>", 3 "<lExclID>".
    QByteArray GetParam(int index) override;
    void OnResult(const QByteArray& text) override;
    // Takes the text between the result tags of the whole reply; a missing start or end tag
    // throws CWebMethodException.
    void ReadResponse(const QByteArray& reply) override;
    // Decodes the Base64 text (read from its current position) and writes the files of both
    // groups. A damaged reply (bad Base64, a count or size out of range, fewer bytes than
    // announced) logs "Corrupted response from Photo server", clears the result and leaves no
    // file behind. A temporary file that cannot be written throws CWebMethodException, also
    // without leaving files.
    virtual void ParseResultFile(CQelFile& text);

    // Deletes the files named in both reply lists and empties them.
    void DeleteReplyFiles();

    int32_t m_lStreetID = 0;
    QString m_strAddress;
    int32_t m_lExclID = 0;
    int32_t m_nPicSizeType = 1;  // 1: 320 x 240, 0: 640 x 480
    QStringList m_aFiles1;       // the reply's first group
    QStringList m_aFiles2;       // the reply's second group: the photos
};
