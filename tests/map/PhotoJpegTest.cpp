// Building photos from the fake photo service, which enciphers them with its own cipher code,
// decoded by the bitmap and compared with djpeg's decoding of the plain pictures.

#include "support/JpegFixtures.h"

#include "core/Log.h"
#include "map/MapBitmap.h"
#include "service/PhotoServiceClient.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

using nlohmann::json;

// Each test starts by giving the fake service the cipher settings of TestPhotoKeys(), and the test
// body puts keys in force on the decoding side with ScopedCipherKeys. A photo decodes when the two
// sides agree. Message box texts are gathered in m_boxes, so that a test can assert that none came
// up.
class PhotoJpegTest : public FakeGisSuite<TempDirTest>
{
protected:

    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        // The client's temporary files go to a folder of this test, so leftovers show.
        m_pTmp = std::make_unique<ScopedTempFolder>(Path("tmp"));
        const CCipherKeys keys = TestPhotoKeys();
        // The key's 16 raw bytes travel as hex text, because the control message is JSON and
        // cannot carry arbitrary bytes in a string.
        const QByteArray key(reinterpret_cast<const char*>(keys.photoKey.data()), 16);
        s_fake->Control({{"op", "set_photo_cipher"},
                         {"key_hex", key.toHex().toStdString()},
                         {"whitening", {keys.nWhitening0, keys.nWhitening1}},
                         {"file_key", {keys.fileKey.nInitial, keys.fileKey.nModulus, keys.fileKey.nAddend}}});
        m_config.strServer = s_fake->Server();
        m_config.session.strNamespace = QStringLiteral("http://fake.test/gis/");
        // The lambda holds this fixture's pointer, so TearDown has to take it out again.
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes.append(text); });
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        // The folder lies inside the test's own directory, so it is let go before the base class
        // tears down.
        m_pTmp.reset();
        TempDirTest::TearDown();
    }

    // A picture that cannot be made is reported by EXPECT, which does not stop the test: the path
    // is returned all the same.
    QString Jpeg(const QString& name, int w, int h, bool bGrey = false, const QStringList& options = {})
    {
        QString error;
        EXPECT_TRUE(MakeJpeg(Path(name), w, h, bGrey, options, &error)) << error.toStdString();
        return Path(name);
    }
    // The files are sent in the order of paths, and the tests rely on finding them at the same
    // indices in GetPhotoFiles().
    void AddPhotos(int street, const QStringList& paths)
    {
        json hex = json::array();
        for (const QString& p : paths)
            hex.push_back(ReadFileBytes(p).toHex().toStdString());
        s_fake->Control({{"op", "add_photos"}, {"street_id", street}, {"group2_hex", hex}});
    }

    CPhotoServiceConfig m_config;
    std::unique_ptr<ScopedTempFolder> m_pTmp;
    QStringList m_boxes;
};

TEST_F(PhotoJpegTest, ServicePhotosDecodeLikeDjpeg)
{
    ScopedCipherKeys keys(TestPhotoKeys());
    const QStringList plain = {Jpeg("small.jpg", 320, 240, false, {"-quality", "80"}),
                               Jpeg("large.jpg", 640, 480, false, {"-progressive", "-optimize"}),
                               Jpeg("grey.jpg", 320, 240, true)};
    AddPhotos(77, plain);
    CPhotoServiceClient client(m_config);
    // The address mixes Cyrillic with an ampersand and angle brackets, which markup has to escape.
    // The service must read back the very same text.
    ASSERT_TRUE(client.GetPhoto(77, QStringLiteral("Садовая ул., 3 & 5 <лит. А>"), 0));
    EXPECT_EQ(s_fake->Received().back()["summary"]["address"], "Садовая ул., 3 & 5 <лит. А>");
    ASSERT_EQ(client.GetPhotoFiles().size(), plain.size());
    // One bitmap serves all three photos, so each load has to replace a picture that may differ in
    // size or in colour.
    CMapBitmap bmp;
    for (int i = 0; i < plain.size(); ++i)
    {
        SCOPED_TRACE(plain[i].toStdString());
        // What arrived is enciphered, not the plain picture.
        EXPECT_NE(ReadFileBytes(client.GetPhotoFiles()[i]), ReadFileBytes(plain[i]));
        CPpmPicture ref;
        QString error;
        ASSERT_TRUE(DjpegReference(plain[i], ref, &error)) << error.toStdString();
        ASSERT_TRUE(bmp.LoadJpeg(client.GetPhotoFiles()[i], true));
        ExpectSamePixels(bmp, ref);
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(PhotoJpegTest, CorruptOrForeignPhotoKeepsThePreviousPicture)
{
    const CCipherKeys keys = TestPhotoKeys();
    ScopedCipherKeys scoped(keys);
    const QString good = Jpeg("good.jpg", 320, 240);
    QByteArray damaged = ReadFileBytes(good);
    // FF DA is JPEG's start-of-scan marker. Only two bytes change, so the file keeps its length
    // and the headers in front of the scan stay as they were.
    damaged.replace(damaged.indexOf(QByteArray("\xFF\xDA", 2)), 2, QByteArray("\xFF\x01", 2));  // no scan
    WriteFileBytes(Path("damaged.jpg"), damaged);
    AddPhotos(1, {good, Path("damaged.jpg")});

    CPhotoServiceClient client(m_config);
    ASSERT_TRUE(client.GetPhoto(1, QStringLiteral("x"), 0));
    ASSERT_EQ(client.GetPhotoFiles().size(), 2);
    CMapBitmap bmp;
    ASSERT_TRUE(bmp.LoadJpeg(client.GetPhotoFiles()[0], true));
    // A deep copy of the pixel memory, taken before the failing loads. The cast to qsizetype makes
    // the product of stride and height a wide one.
    const QByteArray before(reinterpret_cast<const char*>(bmp.GetBits()), qsizetype(bmp.GetStride()) * bmp.GetHeight());

    EXPECT_FALSE(bmp.LoadJpeg(client.GetPhotoFiles()[1], true));
    CPpmPicture ref;
    QString error;
    ASSERT_TRUE(DjpegReference(good, ref, &error)) << error.toStdString();
    ExpectSamePixels(bmp, ref);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bmp.GetBits()), qsizetype(bmp.GetStride()) * bmp.GetHeight()), before);

    // A photo enciphered with another key than the settings' does not decode either.
    CCipherKeys other = keys;
    // One flipped bit in the last key byte is enough to make a different key.
    other.photoKey[15] ^= 0x80;
    ScopedCipherKeys wrong(other);
    EXPECT_FALSE(bmp.LoadJpeg(client.GetPhotoFiles()[0], true));
    ExpectSamePixels(bmp, ref);
    EXPECT_TRUE(m_boxes.isEmpty());
}
