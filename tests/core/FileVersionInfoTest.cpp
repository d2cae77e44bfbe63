/*
 * Checks how version numbers are read for a file, either from the running program itself or from a
 * text manifest named after the file with ".version" appended. Each four-part version is compared
 * as two 32-bit words, with two 16-bit parts in each. Failed reads must leave nothing behind.
 */
#include "core/FileVersionInfo.h"
#include "support/TestSupport.h"

#include <QFile>

class FileVersionInfoTest : public TempDirTest
{
};

TEST_F(FileVersionInfoTest, RunningProgramReportsCompiledVersion)
{
    CFileVersionInfo info;
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(info.Read(self));
    EXPECT_TRUE(info.HasFixedInfo());
    EXPECT_EQ(info.GetFileVersionMS(), (uint32_t(ORVO_VERSION_MAJOR) << 16) | ORVO_VERSION_MINOR);
    EXPECT_EQ(info.GetFileVersionLS(), (uint32_t(ORVO_VERSION_PATCH) << 16) | ORVO_VERSION_BUILD);
    EXPECT_EQ(info.GetProductVersionLS(), info.GetFileVersionLS());
    EXPECT_EQ(info.GetTranslation(), CFileVersionInfo::kTranslation);
    EXPECT_EQ(info.GetFileName(), self);
}

TEST_F(FileVersionInfoTest, ManifestGivesFileAndProductVersion)
{
    WriteFileBytes(Path("Orvo"), "binary");
    WriteFileBytes(Path("Orvo.version"), "2.0.65535.7\n2.1.3.4\n");
    CFileVersionInfo info;
    ASSERT_TRUE(info.Read(Path("Orvo")));
    EXPECT_EQ(info.GetFileVersionMS(), 0x00020000u);
    // The third part fills the high half and the fourth the low half: 65535 and 7 give 0xFFFF0007.
    EXPECT_EQ(info.GetFileVersionLS(), 0xFFFF0007u);
    EXPECT_EQ(info.GetProductVersionMS(), 0x00020001u);
    EXPECT_EQ(info.GetProductVersionLS(), 0x00030004u);
    EXPECT_EQ(info.GetFixedInfo().dwSignature, CFileVersionInfo::kSignature);

    WriteFileBytes(Path("Orvo.version"), "3.1.2.9");
    ASSERT_TRUE(info.Read(Path("Orvo")));
    EXPECT_EQ(info.GetProductVersionMS(), 0x00030001u);
    EXPECT_EQ(info.GetProductVersionLS(), 0x00020009u);
}

TEST_F(FileVersionInfoTest, FilesWithoutUsableVersionLeaveTheObjectEmpty)
{
    WriteFileBytes(Path("plain"), "data");
    WriteFileBytes(Path("bad1"), "data");
    WriteFileBytes(Path("bad1.version"), "1.2.3");
    WriteFileBytes(Path("bad2"), "data");
    // 65536 is one more than a 16-bit part can hold.
    WriteFileBytes(Path("bad2.version"), "1.2.3.65536");
    WriteFileBytes(Path("bad3"), "data");
    // A valid first line does not rescue a malformed second one.
    WriteFileBytes(Path("bad3.version"), "1.2.3.4\nx.y");
    WriteFileBytes(Path("orphan.version"), "1.2.3.4");
    for (const char* name : {"plain", "bad1", "bad2", "bad3", "orphan", "missing"})
    {
        CFileVersionInfo info;
        // Filling the object first makes the zeros below prove that the failed Read cleared it.
        ASSERT_TRUE(info.Read(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))));
        EXPECT_FALSE(info.Read(Path(name))) << name;
        EXPECT_FALSE(info.HasFixedInfo()) << name;
        EXPECT_EQ(info.GetFileVersionMS(), 0u) << name;
        EXPECT_EQ(info.GetTranslation(), 0u) << name;
        EXPECT_TRUE(info.GetFileName().isEmpty()) << name;
    }
}
