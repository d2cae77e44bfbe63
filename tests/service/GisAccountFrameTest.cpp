// Account frames and client records against fixtures written from the layout table.

#include "core/QelArchive.h"
#include "service/GisAccountFrame.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds byte images by hand and checks account frames and client records against them when
// storing and loading. A fixture chains Stream calls in wire order and takes the resulting data.
// Stored runs a frame's Serialize into memory, and Load runs the same Serialize over given bytes,
// so the archive's mode alone picks the direction. The layout depends on the explicit template
// argument of put, which sets the field's width, while the byte order is the host's.
struct Stream
{
    QByteArray data;
    template <typename T> Stream& put(T v)
    {
        data.append(reinterpret_cast<const char*>(&v), sizeof(T));
        return *this;
    }
    // Takes text already encoded as 1251 and puts a one-byte length before it, so a fixture string
    // must stay within 255 bytes: "pw" becomes 02 70 77.
    Stream& str(const QByteArray& cp1251)
    {
        put<uint8_t>(uint8_t(cp1251.size()));
        data += cp1251;
        return *this;
    }
    Stream& raw(const QByteArray& b)
    {
        data += b;
        return *this;
    }
};

// Kept in memory order: on a little-endian host the first four bytes read as 0x01020304, the next
// pairs as 0x0506 and 0x0708.
const QByteArray c_guid = FromHex("04030201 0605 0807 090a0b0c0d0e0f10");

QByteArray Stored(CGisAccountFrame& frame)
{
    CQelMemFile file;
    CQelArchive ar(&file, CQelArchive::store);
    frame.Serialize(ar);
    ar.Close();
    return file.GetData();
}

// Lets an archive exception through to the caller, which the blob length test relies on.
void Load(CGisAccountFrame& frame, const QByteArray& bytes)
{
    CQelMemFile file(bytes);
    CQelArchive ar(&file, CQelArchive::load);
    frame.Serialize(ar);
}

}  // namespace

TEST(GisAccountFrame, NewFrameIsEmptyWithTheYear2000Stamp)
{
    // Set before the frame is built, so that the formatted midnight does not depend on the
    // machine's own zone.
    ScopedTimeZone tz("Europe/Moscow");
    CGisAccountFrame frame;
    EXPECT_EQ(frame.m_dwCommand, 0u);
    EXPECT_FALSE(frame.HasBlob());
    EXPECT_TRUE(frame.m_guid.IsNull());
    EXPECT_EQ(frame.m_timeStamp.Format("%Y-%m-%d %H:%M"), QStringLiteral("2000-01-01 00:00"));
}

TEST(GisAccountFrame, WritesVersionTwoWithBlobAndIdentifier)
{
    CGisAccountFrame frame;
    frame.m_dwCommand = GIS_CMD_SAVE_ALARM_DB;
    frame.m_strAccount = QStringLiteral("Гараж");
    frame.m_strSecondText = QStringLiteral("pw");
    frame.m_dwCheck = 0xCAFEBABE;
    frame.m_timeStamp = CTime32(1700000000);
    frame.m_blob = QByteArray("ZIP", 3);
    std::memcpy(&frame.m_guid, c_guid.constData(), 16);

    // After the version come command 8, the parameter, both texts, the check, the result, an empty
    // message, the stamp, the blob length with its 3 bytes, and the identifier last.
    QByteArray expected = Stream()
                              .put<uint32_t>(2).put<uint32_t>(8).put<uint32_t>(0)
                              .str("\xc3\xe0\xf0\xe0\xe6").str("pw")
                              .put<uint32_t>(0xCAFEBABE).put<uint32_t>(0).str("")
                              .put<uint32_t>(1700000000).put<uint32_t>(3).raw("ZIP").raw(c_guid)
                              .data;
    EXPECT_EQ(Stored(frame).toHex(), expected.toHex());
}

TEST(GisAccountFrame, ReadsAnswersOfBothVersions)
{
    // Version 1 carries no identifier; the stamp escape takes the next 4 bytes as the stamp.
    QByteArray v1 = Stream()
                        .put<uint32_t>(1).put<uint32_t>(10).put<uint32_t>(42).str("").str("")
                        .put<uint32_t>(0).put<uint32_t>(1).str("\xce\xea")  // "Ок"
                        .put<uint32_t>(0x8000000A).put<uint32_t>(1234567).put<uint32_t>(0)
                        .data;
    CGisAccountFrame frame;
    // A leftover blob shows that loading a length of 0 clears the old contents.
    frame.m_blob = "old";
    Load(frame, v1);
    EXPECT_EQ(frame.m_dwParameter, 42u);
    EXPECT_EQ(frame.m_dwResult, 1u);
    EXPECT_EQ(frame.m_strMessage, QStringLiteral("Ок"));
    EXPECT_EQ(frame.m_timeStamp.GetTime(), 1234567);
    EXPECT_FALSE(frame.HasBlob());
    EXPECT_TRUE(frame.m_guid.IsNull());

    QByteArray v2 = Stream()
                        .put<uint32_t>(2).put<uint32_t>(2).put<uint32_t>(0).str("a").str("")
                        .put<uint32_t>(0).put<uint32_t>(1).str("")
                        .put<uint32_t>(7654321).put<uint32_t>(2).raw("PK").raw(c_guid)
                        .data;
    // Reuses the frame that version 1 left with a null identifier, so the 16 bytes compared below
    // must come from this load.
    Load(frame, v2);
    EXPECT_EQ(frame.m_timeStamp.GetTime(), 7654321);
    EXPECT_EQ(frame.m_blob, QByteArray("PK"));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&frame.m_guid), 16), c_guid);
}

TEST(GisAccountFrame, BlobLengthsAreChecked)
{
    auto answer = [](uint32_t blobLength, const QByteArray& tail) {
        return Stream()
            .put<uint32_t>(2).put<uint32_t>(6).put<uint32_t>(0).str("").str("")
            .put<uint32_t>(0).put<uint32_t>(1).str("").put<uint32_t>(1)
            .put<uint32_t>(blobLength).raw(tail)
            .data;
    };
    CGisAccountFrame frame;
    // A length of 0 or below carries no blob.
    Load(frame, answer(0, c_guid));
    EXPECT_FALSE(frame.HasBlob());
    // As a signed number this length is -16.
    Load(frame, answer(0xFFFFFFF0u, c_guid));
    EXPECT_FALSE(frame.HasBlob());
    // A length beyond the data is damage, not an allocation.
    EXPECT_THROW(Load(frame, answer(0x7FFFFFFF, c_guid)), CArchiveException);
    // A reply too short for its fields.
    EXPECT_THROW(Load(frame, answer(4, "abc")), CArchiveException);
}

TEST(BaseClientInfo, RoundTripsItsFiveFields)
{
    QByteArray expected = Stream().put<uint32_t>(7).put<uint32_t>(0x10).str("\xc8\xec\xff").str("c").str("").data;
    CQelMemFile in(expected);
    CQelArchive load(&in, CQelArchive::load);
    CBaseClientInfo info;
    info.Serialize(load, 2);
    EXPECT_EQ(info.m_dwId, 7u);
    EXPECT_EQ(info.m_dwFlags, 0x10u);
    EXPECT_EQ(info.m_strName, QStringLiteral("Имя"));
    EXPECT_EQ(info.m_strComment, QStringLiteral("c"));

    CQelMemFile out;
    CQelArchive store(&out, CQelArchive::store);
    // Loaded with 2 and stored with 1, the record must still give the same bytes; that comparison
    // also covers the fifth field, which has no check of its own.
    info.Serialize(store, 1);
    store.Close();
    EXPECT_EQ(out.GetData(), expected);
}
