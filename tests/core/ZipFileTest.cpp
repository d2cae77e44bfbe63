/*
 * Checks zip writing, reading and extraction against independent tools. Archives written here are
 * tested by the unzip program and by Python's zipfile; archives from Python, from the zip program
 * and from a small table-driven writer are read back here. The tests work in the temporary folder
 * of TempDirTest, while the table-driven archives are built once in a folder shared by the suite
 * and are only read. The clock, the message box hook and the I/O fault hook are global, so what a
 * test sets must be undone before the next one. The programs python3, unzip and zip have to be
 * installed.
 */
#include "core/AtomicFile.h"
#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/Time32.h"
#include "core/ZipFile.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace {

// The same n and seed give the same bytes, so a test can call this again for the expected content
// instead of keeping a copy. Roughly one byte in seven is random; the others follow a 13-letter
// cycle from a to m.
QByteArray Bytes(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen() % 7 == 0 ? gen() : 'a' + i % 13);  // compressible, not trivial
    return b;
}

// Runs a program; returns its exit code (-1 when it could not run) and its output.
int RunTool(const QString& program, const QStringList& args, QByteArray* output = nullptr)
{
    QProcess p;
    // Error output joins the normal output, so a failing tool's message reaches the assertion
    // text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // False means that the program did not start or did not end within 30 seconds; in the second
    // case the QProcess destructor kills it on return.
    if (!p.waitForFinished(30000))
        return -1;
    if (output)
        *output = p.readAll();
    // A crashed program has no usable exit code, so it is reported as -1 as well.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Python's zipfile reads the archives, tests every CRC and prints "name size" per entry.
QByteArray PythonListing(const QStringList& archives)
{
    QByteArray out;
    const int rc = RunTool(QStringLiteral("python3"),
                           QStringList{QStringLiteral("-c"),
                                       QStringLiteral("import sys, zipfile\n"
                                                      "for path in sys.argv[1:]:\n"
                                                      "    z = zipfile.ZipFile(path)\n"
                                                      "    assert z.testzip() is None\n"
                                                      "    for i in z.infolist():\n"
                                                      "        assert i.compress_type == zipfile.ZIP_DEFLATED\n"
                                                      "        print(i.filename, len(z.read(i)))\n")} +
                               archives,
                           &out);
    // A failure comes back as text: the caller's comparison then fails and prints Python's own
    // message.
    return rc == 0 ? out : "python failed: " + out;
}

// The date and time Python's zipfile shows for the entry "MemFile".
QByteArray PythonDates(const QString& archive)
{
    QByteArray out;
    const int rc = RunTool(QStringLiteral("python3"),
                           {QStringLiteral("-c"),
                            QStringLiteral("import sys, zipfile\n"
                                           "i = zipfile.ZipFile(sys.argv[1]).getinfo('MemFile')\n"
                                           "print(i.filename, '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time)\n"),
                            archive},
                           &out);
    return rc == 0 ? out : "python failed: " + out;
}

using Entries = QList<std::array<QString, 3>>;

// Writes archives with Python's zipfile, all in one run (the interpreter is slow to start).
// Entries are name, kind ("deflate", "stored", "dir" or "symlink") and data.
void PythonZip(const QList<std::pair<QString, Entries>>& archives)
{
    // One line of three tab-separated fields per step: "archive" with a path opens an archive, and
    // an entry's name, kind and data add to it. The fields must therefore contain no tab or line
    // break, and no entry may be called "archive".
    QString spec;
    for (const auto& [path, entries] : archives)
    {
        spec += QStringLiteral("archive\t") + path + QStringLiteral("\t\n");
        for (const auto& e : entries)
            spec += e[0] + u'\t' + e[1] + u'\t' + e[2] + u'\n';
    }
    // An empty path makes the script close the last archive without opening another; closing is
    // what writes the central directory.
    spec += QStringLiteral("archive\t\t\n");
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "z = None\n"
        "for line in sys.argv[1].splitlines():\n"
        "    name, kind, data = line.split('\\t')\n"
        "    if name == 'archive':\n"
        "        if z: z.close()\n"
        "        z = zipfile.ZipFile(kind, 'w') if kind else None\n"
        "        continue\n"
        "    info = zipfile.ZipInfo(name, (2021, 6, 15, 10, 20, 30))\n"
        "    info.compress_type = zipfile.ZIP_STORED if kind != 'deflate' else zipfile.ZIP_DEFLATED\n"
        "    if kind == 'dir':\n"
        "        info.external_attr = (0o40755 << 16) | 0x10\n"
        "    if kind == 'symlink':\n"
        "        info.create_system = 3\n"
        "        info.external_attr = 0o120777 << 16\n"
        "    z.writestr(info, data)\n");
    QByteArray out;
    // ASSERT needs a function returning void, and on failure it leaves this helper but not the
    // test that called it.
    ASSERT_EQ(RunTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, spec}, &out), 0) << out.data();
}

// A small zip writer from the format's tables (local headers, central directory, end record),
// independent of minizip, for the foreign archives the reader must take. Entries as above; the
// date field is an MS-DOS date 2021-06-15 10:20:30.
QByteArray ZipFromTable(const Entries& entries)
{
    // The two buffers grow side by side: out takes the local headers and data, central the
    // directory entries. The directory is appended after the last entry, when its own offset is
    // known.
    QByteArray out, central;
    // Zip fields are little-endian; appending byte by byte gives that order on whatever machine
    // the test runs.
    auto put16 = [](QByteArray& b, uint32_t v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto put32 = [&](QByteArray& b, uint32_t v) { put16(b, v & 0xFFFF); put16(b, v >> 16); };
    // MS-DOS time counts seconds in steps of two, so 30 is stored as 15, and years count from
    // 1980, so 2021 is stored as 41.
    const uint32_t dosTime = (10u << 11) | (20u << 5) | 15u, dosDate = ((2021u - 1980u) << 9) | (6u << 5) | 15u;
    for (const auto& [nameText, kind, dataText] : entries)
    {
        const QByteArray name = nameText.toUtf8(), data = dataText.toUtf8();
        const bool compressed = kind == QLatin1String("deflate");
        QByteArray stored = data;
        if (compressed)
        {
            z_stream z{};
            // Negative window bits make zlib write a bare deflate stream without its own header
            // and checksum, which is the form a zip entry holds.
            deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound gives the largest size the result can have, so one deflate call with
            // Z_FINISH completes the stream; the buffer is then cut to the bytes really written.
            stored.resize(qsizetype(deflateBound(&z, uLong(data.size()))));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
            z.avail_in = uInt(data.size());
            z.next_out = reinterpret_cast<Bytef*>(stored.data());
            z.avail_out = uInt(stored.size());
            deflate(&z, Z_FINISH);
            stored.resize(qsizetype(z.total_out));
            deflateEnd(&z);
        }
        // The checksum covers the original data, not the compressed bytes, for both kinds of
        // entry.
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
        // The upper 16 bits of external hold a Unix file mode, and 0x10 is the MS-DOS flag for a
        // folder. The symlink entry also names Unix, value 3, as the system that made it, which
        // tells a reader to take the upper half as a mode.
        uint32_t external = 0, madeBy = 20;
        if (kind == QLatin1String("dir"))
            external = (040755u << 16) | 0x10;
        if (kind == QLatin1String("symlink"))
        {
            external = 0120777u << 16;
            madeBy = (3u << 8) | 20;
        }
        // Taken before the local header is appended, because the directory entry must point at
        // that header's first byte.
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        // No flags are set: sizes and checksum are known in advance and stand in the header, so no
        // data descriptor follows the data.
        put16(out, 0);
        put16(out, compressed ? 8 : 0);
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        put32(out, uint32_t(stored.size()));
        put32(out, uint32_t(data.size()));
        put16(out, uint32_t(name.size()));
        put16(out, 0);
        out += name;
        out += stored;
        // The directory entry repeats method, date, checksum and sizes from the local header; the
        // two must agree.
        put32(central, 0x02014b50);
        put16(central, madeBy);
        put16(central, 20);
        put16(central, 0);
        put16(central, compressed ? 8 : 0);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, uint32_t(stored.size()));
        put32(central, uint32_t(data.size()));
        put16(central, uint32_t(name.size()));
        put32(central, 0);  // extra and comment lengths
        put32(central, 0);  // disk and internal attributes
        put32(central, external);
        put32(central, offset);
        central += name;
    }
    const uint32_t centralOffset = uint32_t(out.size());
    out += central;
    put32(out, 0x06054b50);
    // Two 16-bit disk numbers, both zero for an archive in one piece.
    put32(out, 0);
    // The number of entries is written twice, once for this disk and once for the whole archive.
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

// The 32-bit date-time field of every central directory entry, read from the format's table.
std::vector<uint32_t> CentralDates(const QByteArray& zip)
{
    // Entries are found by their four-byte signature and not through the end record, so the data
    // of a tested archive must not contain these four bytes.
    std::vector<uint32_t> dates;
    for (qsizetype i = zip.indexOf("PK\x01\x02"); i >= 0; i = zip.indexOf("PK\x01\x02", i + 4))
    {
        uint32_t v;
        // The time is at offset 12 of the entry and the date at offset 14, so on a little-endian
        // machine one 32-bit read puts the date into the upper half, as DosDate does. memcpy is
        // used because the position need not be aligned.
        std::memcpy(&v, zip.constData() + i + 12, 4);
        dates.push_back(v);
    }
    return dates;
}

// Packs date and time like the directory entry. For 2017-07-14 05:40:00 the date is 37 << 9 | 7 <<
// 5 | 14 = 19182 and the time 5 << 11 | 40 << 5 = 11520. An odd second is rounded down to the even
// one before it.
uint32_t DosDate(int y, int mo, int d, int h, int mi, int s)
{
    return (uint32_t((y - 1980) << 9 | mo << 5 | d) << 16) | uint32_t(h << 11 | mi << 5 | s / 2);
}

// Gives -1 when the path cannot be examined, so a missing file fails the caller's comparison. A
// link is followed to its target.
int64_t ModificationTime(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int64_t(st.st_mtime) : -1;
}

} // namespace

// Foreign archives written from the format's tables, once for the whole suite.
class ZipTest : public TempDirTest
{
public:
    static void SetUpTestSuite()
    {
        s_pFixtures = new QTemporaryDir;
        // The absolute name points into the fixtures folder, so a wrongly extracted file would
        // stay in a temporary folder and at a place where the test can look for it.
        const QString hostileAbsolute = s_pFixtures->filePath(QStringLiteral("evil.txt"));
        // The hostile entries try different ways out of the destination: parent steps with either
        // kind of slash, at the start or after a folder, an absolute path, a drive letter and a
        // symbolic link. HostileEntriesAreRefused counts them from 0 to 5, so a new one needs its
        // loop bound raised.
        const QList<std::pair<QString, Entries>> archives = {
            {QStringLiteral("tiles"),
             {{QStringLiteral("a/"), QStringLiteral("dir"), QString()},
              {QStringLiteral("a/b/c.png"), QStringLiteral("deflate"), QStringLiteral("png bytes")},
              {QStringLiteral("a\\d.png"), QStringLiteral("stored"), QStringLiteral("backslash")},
              {QStringLiteral("top.png"), QStringLiteral("deflate"), QStringLiteral("top")}}},
            {QStringLiteral("dirs"),
             {{QStringLiteral("x/"), QStringLiteral("dir"), QString()}, {QStringLiteral("x/y/"), QStringLiteral("dir"), QString()}}},
            {QStringLiteral("hostile0"),
             {{QStringLiteral("ok.txt"), QStringLiteral("stored"), QStringLiteral("fine")},
              {QStringLiteral("../evil.txt"), QStringLiteral("stored"), QStringLiteral("evil")}}},
            {QStringLiteral("hostile1"), {{QStringLiteral("a/../../evil.txt"), QStringLiteral("stored"), QStringLiteral("evil")}}},
            {QStringLiteral("hostile2"), {{QStringLiteral("..\\evil.txt"), QStringLiteral("stored"), QStringLiteral("evil")}}},
            {QStringLiteral("hostile3"), {{hostileAbsolute, QStringLiteral("stored"), QStringLiteral("evil")}}},
            {QStringLiteral("hostile4"), {{QStringLiteral("C:\\evil.txt"), QStringLiteral("stored"), QStringLiteral("evil")}}},
            {QStringLiteral("hostile5"), {{QStringLiteral("link"), QStringLiteral("symlink"), hostileAbsolute}}},
            {QStringLiteral("throughdir"),
             {{QStringLiteral("dir/secret.txt"), QStringLiteral("stored"), QStringLiteral("overwritten")}}},
            {QStringLiteral("onfile"), {{QStringLiteral("file.txt"), QStringLiteral("stored"), QStringLiteral("new content")}}},
            {QStringLiteral("updater"),
             {{QStringLiteral("Trosel"), QStringLiteral("stored"), QStringLiteral("the updater program")}}},
            {QStringLiteral("three"),
             {{QStringLiteral("1.png"), QStringLiteral("deflate"), QStringLiteral("one")},
              {QStringLiteral("2.png"), QStringLiteral("deflate"), QStringLiteral("two")},
              {QStringLiteral("3.png"), QStringLiteral("deflate"), QStringLiteral("three")}}},
            {QStringLiteral("program"),
             {{QStringLiteral("readme.txt"), QStringLiteral("deflate"), QStringLiteral("readme")},
              {QStringLiteral("Orvo"), QStringLiteral("deflate"), QStringLiteral("program bytes")}}},
        };
        for (const auto& [name, entries] : archives)
            WriteFileBytes(Fixture(name), ZipFromTable(entries));
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder and the archives in it.
        delete s_pFixtures;
        s_pFixtures = nullptr;
    }
    static QString Fixture(const QString& name) { return s_pFixtures->filePath(name + QStringLiteral(".zip")); }

protected:
    static QTemporaryDir* s_pFixtures;

    void TearDown() override
    {
        // A hook can hold references to a test's local variables, so it is removed here, where it
        // also happens after an ASSERT has ended the test early.
        SetMessageBoxHook(nullptr);
        TempDirTest::TearDown();
    }
    QByteArray Log() const { return ReadFileBytes(g_strLogFile); }
    // Gives files and folders with paths relative to dir, sorted so that they can be compared with
    // a fixed list.
    QStringList FilesUnder(const QString& dir) const
    {
        QStringList files;
        QDir base(dir);
        // A std::function, because the lambda has to call itself for subfolders.
        std::function<void(const QString&)> walk = [&](const QString& d) {
            // The System flag makes Qt list broken links too, so a leftover of that kind would
            // show.
            for (const QFileInfo& fi : QDir(d).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            {
                files << base.relativeFilePath(fi.filePath());
                // A link to a folder is listed but not entered, which keeps the walk inside dir.
                if (fi.isDir() && !fi.isSymLink())
                    walk(fi.filePath());
            }
        };
        walk(dir);
        files.sort();
        return files;
    }
};

QTemporaryDir* ZipTest::s_pFixtures = nullptr;

TEST_F(ZipTest, ArchivesWrittenHerePassUnzipAndPython)
{
    const QString srcPath = Path(QStringLiteral("report.htm"));
    const QByteArray disk = Bytes(70000, 1);
    WriteFileBytes(srcPath, disk);
    // UTIME_OMIT leaves the access time as it is; just the modification time is set, and that is
    // what the archive must carry.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1400000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(srcPath).constData(), times, 0), 0);

    const QString archive = Path(QStringLiteral("Minidump.zip"));
    {
        // Fixes the time for the memory files, which have no date of their own. It differs from
        // the disk file's 1400000000, so a mix-up of the two sources would show.
        ScopedClock clock(1500000000);
        CZipFile zip;
        ASSERT_TRUE(zip.CreateArchive(archive));
        EXPECT_FALSE(QFileInfo::exists(archive));  // written aside until it is complete
        EXPECT_TRUE(zip.AddFile(srcPath));
        CQelMemFile mem;
        mem.Write("memory content", 14);
        EXPECT_TRUE(zip.AddFile(mem));
        // The same memory file goes in a second time without a seek between, and the listing below
        // shows the full 14 bytes for both entries.
        EXPECT_TRUE(zip.AddFile(mem, QStringLiteral("inner/alarm.bin")));
        CQelMemFile empty;
        EXPECT_TRUE(zip.AddFile(empty, QStringLiteral("empty.bin")));
        // A missing source file fails this one call and leaves the archive usable: Close succeeds
        // and the listing has no trace of it.
        EXPECT_FALSE(zip.AddFile(Path(QStringLiteral("missing.txt"))));
        EXPECT_TRUE(zip.Close());
    }
    // Exactly two files means that the aside file is gone after Close.
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files), (QStringList{QStringLiteral("Minidump.zip"), QStringLiteral("report.htm")}));
    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}, &out), 0) << out.data();
    // "MemFile" is the name an entry gets when AddFile receives none. The script also insists on
    // the deflate method, even for the empty entry.
    EXPECT_EQ(PythonListing({archive}), QByteArray("report.htm 70000\nMemFile 14\ninner/alarm.bin 14\nempty.bin 0\n"));
    // The date fields hold the MS-DOS date and time of the local time: the file's for a disk
    // file, the time of writing for memory files.
    const auto dos = [](int64_t t) {
        // Converts with the time zone of the running process, so the comparison below does not
        // depend on where the test runs.
        struct tm lt;
        const time_t tt = time_t(t);
        localtime_r(&tt, &lt);
        return DosDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    };
    EXPECT_EQ(CentralDates(ReadFileBytes(archive)),
              (std::vector<uint32_t>{dos(1400000000), dos(1500000000), dos(1500000000), dos(1500000000)}));
    // What a reader shows: 2017-07-14 05:40:00 in Moscow for 1500000000.
    EXPECT_EQ(PythonDates(archive), QByteArray("MemFile 2017-07-14 05:40:00\n"));
}

TEST_F(ZipTest, CreateArchiveReplacesAnOldFileOnlyOnClose)
{
    const QString archive = Path(QStringLiteral("batch.zip"));
    WriteFileBytes(archive, "old archive");
    {
        CZipFile zip;
        ASSERT_TRUE(zip.CreateArchive(archive));
        CQelMemFile mem;
        mem.Write("x", 1);
        ASSERT_TRUE(zip.AddFile(mem, QStringLiteral("x.txt")));
        // The entry is already added, yet the old content still stands under the archive's name:
        // the replacement belongs to the close.
        EXPECT_EQ(ReadFileBytes(archive), QByteArray("old archive"));
    }  // the destructor closes
    QByteArray out;
    EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}, &out), 0) << out.data();
    CZipFile check;
    ASSERT_TRUE(check.OpenArchive(archive));
    ASSERT_TRUE(check.GoToFirstFile());
    EXPECT_EQ(check.GetFileName(), QStringLiteral("x.txt"));
    EXPECT_FALSE(check.GoToNextFile());
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files), QStringList{QStringLiteral("batch.zip")});
    CZipFile missingDir;
    // The missing folders are not created; CreateArchive itself reports the failure, before an
    // entry is added.
    EXPECT_FALSE(missingDir.CreateArchive(Path(QStringLiteral("no/such/dir.zip"))));
}

TEST_F(ZipTest, ZipMemFileBlobsPassUnzipAndPythonAndComeBack)
{
    QStringList archives;
    QByteArray listing;
    // The sizes cover no data, one byte, a small block and a larger one. Just the 1024-byte round
    // passes an entry name; the others show that an empty name becomes "MemFile".
    for (int n : {0, 1, 1024, 100000})
    {
        const QByteArray content = Bytes(n, unsigned(n));
        CQelMemFile src;
        src.Write(content.constData(), size_t(content.size()));
        CQelMemFile blob;
        ASSERT_TRUE(ZipMemFile(src, blob, n == 1024 ? QStringLiteral("firms.gps") : QString())) << n;
        // The blob is handed over rewound, so it can go straight into UnzipMemFile below, which
        // reads from the current position.
        EXPECT_EQ(blob.GetPosition(), 0u);
        const QString archive = Path(QStringLiteral("blob%1.zip").arg(n));
        WriteFileBytes(archive, blob.GetData());
        QByteArray out;
        EXPECT_EQ(RunTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive}, &out), 0) << out.data();
        archives << archive;
        listing += QStringLiteral("%1 %2\n").arg(n == 1024 ? QStringLiteral("firms.gps") : QStringLiteral("MemFile")).arg(n).toUtf8();

        CQelMemFile target;
        // The target starts with old content, to show that unzipping writes over it from the
        // start.
        target.Write("stale", 5);
        target.SeekToBegin();
        ASSERT_TRUE(UnzipMemFile(blob, target)) << n;
        EXPECT_EQ(target.GetPosition(), 0u);
        // Just the first n bytes are compared. For n = 0 and n = 1 the old five bytes are longer
        // than the new content, and the test leaves open what becomes of the rest.
        EXPECT_EQ(target.GetData().left(n), content);
    }
    EXPECT_EQ(PythonListing(archives), listing);
    // No temporary file is left in the current folder.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("tmpZipMemFile.zip")));
}

TEST_F(ZipTest, UnzipMemFileReadsForeignBlobsFromTheirPosition)
{
    const QString archive = Path(QStringLiteral("reply.zip"));
    PythonZip({{archive,
                {{QStringLiteral("first.txt"), QStringLiteral("deflate"), QStringLiteral("one")},
                 {QStringLiteral("Firms.GPS"), QStringLiteral("deflate"), QStringLiteral("the account")},
                 {QStringLiteral("stored.bin"), QStringLiteral("stored"), QStringLiteral("plain")}}}});
    // Six bytes stand before the archive, so the offsets stored in it are six short of the
    // positions in the buffer; the reader has to count from where src stands.
    QByteArray bytes = "header";
    bytes += ReadFileBytes(archive);
    CQelMemFile src(bytes);

    // An empty name selects the first entry, which is why it yields "one".
    const std::pair<QString, QByteArray> cases[] = {{QString(), "one"},
                                                    {QStringLiteral("firms.gps"), "the account"},  // any letter case
                                                    {QStringLiteral("STORED.bin"), "plain"}};
    for (const auto& [name, expected] : cases)
    {
        // The position decides where the archive begins, so it is set again before each call.
        src.Seek(6, CQelFile::begin);
        CQelMemFile target;
        ASSERT_TRUE(UnzipMemFile(src, target, name)) << name.toStdString();
        EXPECT_EQ(target.GetData(), expected);
    }
    src.Seek(6, CQelFile::begin);
    CQelMemFile target;
    EXPECT_FALSE(UnzipMemFile(src, target, QStringLiteral("alarm.bin")));
    // A name that is not found writes nothing: the fresh target stays empty.
    EXPECT_EQ(target.GetLength(), 0u);
    CQelMemFile junk(QByteArray("not a zip at all"));
    EXPECT_FALSE(UnzipMemFile(junk, target));
}

TEST_F(ZipTest, ReaderOperationsOnInfoZipAndPythonArchives)
{
    QDir(Dir()).mkpath(QStringLiteral("src/sub"));
    WriteFileBytes(Path(QStringLiteral("src/top.txt")), "top");
    WriteFileBytes(Path(QStringLiteral("src/sub/Deep.txt")), Bytes(5000, 2));
    const QString infoZip = Path(QStringLiteral("info.zip"));
    // Started directly and not through RunTool, because zip must run inside src to store relative
    // names.
    QProcess zipper;
    zipper.setWorkingDirectory(Path(QStringLiteral("src")));
    zipper.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), infoZip, QStringLiteral(".")});
    ASSERT_TRUE(zipper.waitForFinished(30000));
    ASSERT_EQ(zipper.exitCode(), 0);

    CZipFile zip;
    ASSERT_TRUE(zip.OpenArchive(infoZip));
    QStringList names, dirs;
    for (bool more = zip.GoToFirstFile(); more; more = zip.GoToNextFile())
    {
        names << zip.GetFileName();
        if (zip.IsDirectory())
            dirs << zip.GetFileName();
    }
    // The order in which zip stores a folder's files is not fixed, so the names are sorted before
    // the comparison.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("sub/"), QStringLiteral("sub/Deep.txt"), QStringLiteral("top.txt")}));
    EXPECT_EQ(dirs, QStringList{QStringLiteral("sub/")});

    ASSERT_TRUE(zip.LocateFile(QStringLiteral("SUB/deep.TXT")));
    EXPECT_EQ(zip.GetFileName(), QStringLiteral("sub/Deep.txt"));
    EXPECT_FALSE(zip.LocateFile(QStringLiteral("nothing")));
    EXPECT_EQ(zip.GetFileName(), QStringLiteral("sub/Deep.txt"));  // the current entry stays
    ASSERT_TRUE(zip.OpenCurrentFile());
    QByteArray read(6000, '\0');
    int total = 0;
    // Reads pieces of at most 700 bytes until 0 marks the end. The last call still offers 700
    // bytes at offset 5000, so the buffer has to reach at least 5700; it has 6000.
    for (int n; (n = zip.ReadCurrentFile(read.data() + total, 700)) > 0;)
        total += n;
    EXPECT_EQ(read.left(total), Bytes(5000, 2));
    // Zero on closing means that the checksum matched; AFlippedByteIsACrcError shows the other
    // outcome.
    EXPECT_EQ(zip.CloseCurrentFile(), 0);

    // Operations of the wrong kind fail without touching the archive.
    CQelMemFile mem;
    EXPECT_FALSE(zip.AddFile(mem));
    EXPECT_FALSE(zip.AddFile(Path(QStringLiteral("src/top.txt"))));
    EXPECT_TRUE(zip.Close());
    CZipFile writer;
    ASSERT_TRUE(writer.CreateArchive(Path(QStringLiteral("w.zip"))));
    char buf[4];
    // The same code comes back from an archive opened for writing and, below, from an object that
    // was not opened at all.
    EXPECT_EQ(writer.ReadCurrentFile(buf, 4), -102);
    EXPECT_FALSE(writer.GoToFirstFile());
    EXPECT_FALSE(writer.LocateFile(QStringLiteral("x")));
    EXPECT_EQ(writer.GetFileName(), QString());
    EXPECT_FALSE(writer.IsDirectory());
    EXPECT_TRUE(writer.Close());
    CZipFile closed;
    EXPECT_EQ(closed.ReadCurrentFile(buf, 4), -102);
    EXPECT_FALSE(closed.OpenArchive(Path(QStringLiteral("missing.zip"))));
}

TEST_F(ZipTest, UnzipIntoDirBuildsTheFolderTree)
{
    const QString archive = Fixture(QStringLiteral("tiles"));
    const QString dest = Path(QStringLiteral("osmData"));
    QDir().mkpath(dest);
    ASSERT_TRUE(CZipFile::unzipIntoDir(archive, dest));
    // The entry a\d.png ends up as a/d.png: a backslash in an entry name counts as a folder
    // separator.
    EXPECT_EQ(FilesUnder(dest), (QStringList{QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.png"),
                                             QStringLiteral("a/d.png"), QStringLiteral("top.png")}));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/a/b/c.png")), QByteArray("png bytes"));
    // A foreign archive's MS-DOS date field is its local date and time.
    EXPECT_EQ(ModificationTime(dest + QStringLiteral("/top.png")), int64_t(CTime32(2021, 6, 15, 10, 20, 30).GetTime()));

    // Extracting again replaces the files.
    WriteFileBytes(dest + QStringLiteral("/top.png"), "changed");
    // The other entry point does the same job, here with a slash at the end of the folder, which
    // must make no difference.
    ASSERT_TRUE(ExtractZipArchive(archive, dest + u'/'));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/top.png")), QByteArray("top"));

    const QString dirsOnly = Fixture(QStringLiteral("dirs"));
    const QString empty = Path(QStringLiteral("empty"));
    QDir().mkpath(empty);
    // Folder entries succeed but create nothing; in the archive above the folders appeared because
    // files needed them.
    EXPECT_TRUE(CZipFile::unzipIntoDir(dirsOnly, empty));
    EXPECT_TRUE(FilesUnder(empty).isEmpty());

    EXPECT_FALSE(CZipFile::unzipIntoDir(Path(QStringLiteral("missing.zip")), dest));
    EXPECT_TRUE(Log().contains("CZipFile::unzipIntoDir Cannot open "));
}

TEST_F(ZipTest, WrittenArchivesExtractWithTheSourceTime)
{
    const QString src = Path(QStringLiteral("data.rvr"));
    WriteFileBytes(src, Bytes(3000, 9));
    struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);
    const QString archive = Path(QStringLiteral("a.zip"));
    {
        CZipFile zip;
        ASSERT_TRUE(zip.CreateArchive(archive));
        // The name has Cyrillic letters in both the folder and the file part, so writer and reader
        // must agree on the encoding for the file to be found below.
        ASSERT_TRUE(zip.AddFile(src, QStringLiteral("Архив/данные.rvr")));  // Windows-1251 names
        ASSERT_TRUE(zip.Close());
    }
    const QString dest = Path(QStringLiteral("out"));
    QDir().mkpath(dest);
    ASSERT_TRUE(CZipFile::unzipIntoDir(archive, dest));
    const QString extracted = dest + QStringLiteral("/Архив/данные.rvr");
    EXPECT_EQ(ReadFileBytes(extracted), Bytes(3000, 9));
    // MS-DOS times move in steps of two seconds. This one is even and comes back exactly; an odd
    // one would return a second early.
    EXPECT_EQ(ModificationTime(extracted), 1234567890);
}

TEST_F(ZipTest, HostileEntriesAreRefused)
{
    const QString dest = Path(QStringLiteral("dest"));
    QDir().mkpath(dest);
    for (int i = 0; i < 6; ++i)
    {
        // One refused entry fails the whole run, even in hostile0, where the acceptable ok.txt
        // stands before it.
        EXPECT_FALSE(CZipFile::unzipIntoDir(Fixture(QStringLiteral("hostile%1").arg(i)), dest)) << i;
        // The parent steps would put the file beside dest, the absolute name into the fixtures
        // folder, and the link entry would appear as dest/link; the three checks look at these
        // places.
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFileInfo::exists(s_pFixtures->filePath(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFileInfo(dest + QStringLiteral("/link")).isSymLink());
    }
    EXPECT_TRUE(Log().contains("CZipFile::unzipIntoDir Refused entry ../evil.txt"));
}

TEST_F(ZipTest, ExistingSymlinksBelowTheDestinationAreNotFollowed)
{
    const QString dest = Path(QStringLiteral("dest"));
    const QString outside = Path(QStringLiteral("outside"));
    QDir().mkpath(dest);
    QDir().mkpath(outside);
    WriteFileBytes(outside + QStringLiteral("/secret.txt"), "secret");
    // The entry dir/secret.txt has an ordinary name; it is this link, already present in the
    // destination, that would carry it outside. Checking names is therefore not enough: the
    // folders on the way must be examined too.
    ASSERT_TRUE(QFile::link(outside, dest + QStringLiteral("/dir")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), dest + QStringLiteral("/file.txt")));

    const QString throughDir = Fixture(QStringLiteral("throughdir"));
    EXPECT_FALSE(CZipFile::unzipIntoDir(throughDir, dest));
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));

    // A link in the place of a file is replaced, its target left alone.
    const QString onFile = Fixture(QStringLiteral("onfile"));
    EXPECT_TRUE(CZipFile::unzipIntoDir(onFile, dest));
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/secret.txt")), QByteArray("secret"));
    EXPECT_FALSE(QFileInfo(dest + QStringLiteral("/file.txt")).isSymLink());
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/file.txt")), QByteArray("new content"));
}

TEST_F(ZipTest, AFlippedByteIsACrcError)
{
    const QString good = Fixture(QStringLiteral("updater"));
    QByteArray bytes = ReadFileBytes(good);
    // The entry is stored without compression, so its text can be found in the archive as it is.
    // The entry's name does not contain the word, so the hit lies in the data.
    const qsizetype at = bytes.indexOf("updater");
    ASSERT_GT(at, 0);
    // Turns the u into U. Length and headers stay valid, and just the checksum no longer fits.
    bytes[at] = char(bytes[at] ^ 0x20);
    const QString bad = Path(QStringLiteral("bad.zip"));
    WriteFileBytes(bad, bytes);

    CZipFile zip;
    ASSERT_TRUE(zip.OpenArchive(bad));
    ASSERT_TRUE(zip.GoToFirstFile());
    ASSERT_TRUE(zip.OpenCurrentFile());
    char buf[64];
    // The entry must be read to its end, because the checksum covers the whole data; the mismatch
    // then comes out of CloseCurrentFile and not out of a read.
    while (zip.ReadCurrentFile(buf, sizeof buf) > 0)
    {
    }
    EXPECT_EQ(zip.CloseCurrentFile(), -105);
    (void)zip.Close();  // the entry's failure above is what is tested

    const QString dest = Path(QStringLiteral("NewVer"));
    QDir().mkpath(dest);
    WriteFileBytes(dest + QStringLiteral("/Trosel"), "old version");
    EXPECT_FALSE(ExtractZipEntry(bad, QStringLiteral("Trosel"), dest));
    EXPECT_TRUE(Log().contains("Archive file corrupted\r\n"));
    EXPECT_FALSE(CZipFile::unzipIntoDir(bad, dest));
    // Both extractions failed, yet the file in place is unharmed: new data must not touch the old
    // file before its checksum has been confirmed.
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Trosel")), QByteArray("old version"));
    EXPECT_EQ(FilesUnder(dest), QStringList{QStringLiteral("Trosel")});  // no partial file left

    CQelMemFile src(bytes);
    CQelMemFile target;
    EXPECT_FALSE(UnzipMemFile(src, target));
    // Extraction into memory follows the same rule and leaves the target empty on a mismatch.
    EXPECT_EQ(target.GetLength(), 0u);
}

TEST_F(ZipTest, StopFlagEndsTheRunAfterAFile)
{
    const QString archive = Fixture(QStringLiteral("three"));
    const QString dest = Path(QStringLiteral("osm"));
    QDir().mkpath(dest);
    // The flag is set before the call, and still the first file is written: it is looked at after
    // a file, so a run ends between files and leaves no half-written one.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(CZipFile::unzipIntoDir(archive, dest, &stop));
    EXPECT_EQ(FilesUnder(dest), QStringList{QStringLiteral("1.png")});
    EXPECT_TRUE(Log().contains("CZipFile::unzipIntoDir interrupted\r\n"));
    stop = false;
    EXPECT_TRUE(CZipFile::unzipIntoDir(archive, dest, &stop));
    EXPECT_EQ(FilesUnder(dest).size(), 3);
}

TEST_F(ZipTest, ExtractZipEntry)
{
    const QString archive = Fixture(QStringLiteral("program"));
    const QString dest = Path(QStringLiteral("NewVer"));
    QDir().mkpath(dest);
    ScopedClock clock(1000);  // the file keeps the time of its writing, not the entry's
    // The archive holds "Orvo" and the request says "orvo": the entry is found regardless of case,
    // and the file takes the spelling of the request.
    ASSERT_TRUE(ExtractZipEntry(archive, QStringLiteral("orvo"), dest + u'/'));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/orvo")), QByteArray("program bytes"));
    EXPECT_GT(ModificationTime(dest + QStringLiteral("/orvo")), 1600000000);

    EXPECT_FALSE(ExtractZipEntry(Path(QStringLiteral("missing.zip")), QStringLiteral("Orvo"), dest));
    // This check needs its place before the failures below, since those write to the log and
    // create the file.
    EXPECT_FALSE(QFileInfo::exists(g_strLogFile));  // silently
    EXPECT_FALSE(ExtractZipEntry(archive, QStringLiteral("Trosel"), dest));
    EXPECT_TRUE(Log().contains(QStringLiteral("Archive '%1' doesn't contain  'Trosel'\r\n").arg(archive).toUtf8()));
    // The name must be a plain file name: parent steps, a subfolder, the bare parent and an empty
    // name are refused.
    for (const QString& name : {QStringLiteral("../Orvo"), QStringLiteral("sub/Orvo"), QStringLiteral(".."), QString()})
        EXPECT_FALSE(ExtractZipEntry(archive, name, dest)) << name.toStdString();
    WriteFileBytes(Path(QStringLiteral("junk.zip")), "junk");
    // A file that exists but is no archive is logged, unlike the missing one above.
    EXPECT_FALSE(ExtractZipEntry(Path(QStringLiteral("junk.zip")), QStringLiteral("Orvo"), dest));
    EXPECT_TRUE(Log().contains("Cannot open '"));
}

TEST_F(ZipTest, ExtractResourceToFile)
{
    ASSERT_TRUE(ExtractResourceToFile(QStringLiteral(":/ziptest/updater.bin"), QStringLiteral("Trosel"), Dir()));
    // The length is given because the content has a zero byte, at which a plain string literal
    // would end: 13 letters and blanks plus 3 bytes make 16.
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("Trosel"))), QByteArray("updater bytes\x00\x01\x02", 16));

    QStringList shown;
    // Collects the texts that would otherwise open a message box. The lambda refers to the local
    // list, and TearDown removes it.
    SetMessageBoxHook([&](const QString& text, const QString&) { shown << text; });
    EXPECT_FALSE(ExtractResourceToFile(QStringLiteral(":/ziptest/none"), QStringLiteral("x"), Dir()));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка: ")));
    EXPECT_FALSE(ExtractResourceToFile(QStringLiteral(":/ziptest/updater.bin"), QStringLiteral("x"),
                                       Path(QStringLiteral("missing"))));
    // The log is written in Windows-1251, so the expected message is encoded before the search.
    EXPECT_TRUE(Log().contains(Cp1251Encode(QStringLiteral("Невозможно создать файл '%1/x'. Возможно нет места на диске")
                                               .arg(Path(QStringLiteral("missing"))))));
}

TEST_F(ZipTest, TwoThreadsZipAndUnzipAtOnce)
{
    std::atomic<int> failures{0};
    // The files are local to the round and the failure counter is atomic, so a mismatch can only
    // come from state shared inside the zip functions. Failures are counted and asserted once
    // after both joins.
    auto work = [&](unsigned seed) {
        for (int round = 0; round < 40; ++round)
        {
            // Lengths and seeds differ between the threads, 1000 to 1039 against 2000 to 2039 for
            // the seeds, so content swapped between them would not pass as equal.
            const QByteArray content = Bytes(1000 + int(seed) * 37 + round * 101, seed * 1000 + unsigned(round));
            CQelMemFile src;
            src.Write(content.constData(), size_t(content.size()));
            CQelMemFile blob;
            CQelMemFile back;
            if (!ZipMemFile(src, blob, QStringLiteral("alarm.bin")) || !UnzipMemFile(blob, back, QStringLiteral("alarm.bin")) ||
                back.GetData() != content)
                ++failures;
        }
    };
    std::thread a(work, 1u), b(work, 2u);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(ZipTest, AnEntryBeyondTheCapIsRefused)
{
    // 8 MB of zeros pack into a few kilobytes; its header says so, and the cap refuses it
    // before anything is inflated (entries whose header lies: tests/updates/ZipBombTest).
    const QByteArray zeros(8 << 20, '\0');
    CQelMemFile src;
    src.Write(zeros.constData(), size_t(zeros.size()));
    CQelMemFile blob;
    ASSERT_TRUE(ZipMemFile(src, blob, QStringLiteral("firms.gps")));
    // Confirms the premise: the blob itself is small, so a limit on the packed size would not
    // catch it.
    EXPECT_LT(blob.GetLength(), 64u * 1024);

    CQelMemFile target;
    target.Write("kept", 4);
    target.SeekToBegin();
    // The cap is 1 << 20 = 1048576 bytes against 8 << 20 = 8388608 declared, the two numbers the
    // log line must name.
    EXPECT_FALSE(UnzipMemFile(blob, target, QString(), 1 << 20));
    EXPECT_EQ(target.GetData(), "kept");  // nothing written
    EXPECT_TRUE(Log().contains("declares 8388608 bytes, more than 1048576 bytes"));
    // The refused call may have moved the position, and the next one reads from there.
    blob.SeekToBegin();
    ASSERT_TRUE(UnzipMemFile(blob, target, QString(), 8 << 20));  // exactly at the cap
    EXPECT_EQ(target.GetLength(), uint64_t(8 << 20));
    EXPECT_GE(c_nMaxUnzipBytes, uint64_t(64) << 20);  // far above a real account
}

TEST_F(ZipTest, CreatingAnArchiveRemovesLeftoversOfKilledWrites)
{
    // An aside file of a killed write (nobody holds its lock) and one of a write still at work.
    const QString killed = Path(QStringLiteral("batch.zip.orvo-Ab12Cd.tmp"));
    WriteFileBytes(killed, "half an archive");
    // Has to stay open until the checks at the end, because its lock is what marks the aside file
    // as still in use.
    CAtomicFile live(Path(QStringLiteral("other.zip")));
    ASSERT_TRUE(live.Open());
    {
        CZipFile zip;
        // Creating the archive does the clearing; nothing else in the test removes the leftover.
        ASSERT_TRUE(zip.CreateArchive(Path(QStringLiteral("batch.zip"))));
        CQelMemFile mem;
        mem.Write("x", 1);
        EXPECT_TRUE(zip.AddFile(mem));
        ASSERT_TRUE(zip.Close());
    }
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_TRUE(QFileInfo::exists(live.GetAsidePath()));
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("batch.zip"))));
}

TEST_F(ZipTest, AWriteFailingAtAnyStepFailsTheArchiveAndKeepsTheOldOne)
{
    // Every write of a clean run is failed once in turn: in a local header (the entry cannot
    // be opened), in the data, in the central directory at the close. The run under the leak
    // checker also finds what a failed step leaves allocated.
    const QString archive = Path(QStringLiteral("pack.zip"));
    WriteFileBytes(archive, "older archive");
    const QByteArray payload = Bytes(200000, 7);
    // nWrites counts from 1 within a run and nFailAt names the write to fail. With nFailAt at 0
    // the two do not meet, so the first run is clean and just counts.
    int nWrites = 0, nFailAt = 0;
    // The test for the operation comes first, so other kinds of I/O neither count nor fail. Both
    // counters are taken by reference, which lets the loop below steer the hook without setting it
    // again.
    SetAtomicIoFaultHook([&](EAtomicIo op, const QString&) { return op == EAtomicIo::write && ++nWrites == nFailAt ? ENOSPC : 0; });
    auto run = [&](bool& bAdded) {
        CZipFile zip;
        if (!zip.CreateArchive(archive))
            return false;
        bAdded = true;
        for (const char* name : {"a.bin", "b.txt"})
        {
            CQelMemFile mem;
            mem.Write(payload.constData(), size_t(payload.size()));
            // AddFile stands left of the && so that the second file is tried even after the first
            // has failed.
            bAdded = zip.AddFile(mem, QString::fromLatin1(name)) && bAdded;
        }
        return zip.Close();
    };
    bool bAdded = false;
    ASSERT_TRUE(run(bAdded));
    ASSERT_TRUE(bAdded);
    // Saved here because the loop sets nWrites back to 0 for each run.
    const int nClean = nWrites;
    ASSERT_GT(nClean, 3);
    for (nFailAt = 1; nFailAt <= nClean; ++nFailAt)
    {
        SCOPED_TRACE(nFailAt);
        WriteFileBytes(archive, "older archive");
        nWrites = 0;
        // Whichever write fails, the result of Close must report it, even when the error happened
        // earlier in AddFile.
        EXPECT_FALSE(run(bAdded));
        EXPECT_EQ(ReadFileBytes(archive), QByteArray("older archive"));
        // The pattern also matches aside files beside the archive, so a failed run must have
        // removed its own.
        EXPECT_EQ(QDir(Dir()).entryList({QStringLiteral("pack.zip*")}, QDir::Files), QStringList{QStringLiteral("pack.zip")});
    }
    // TearDown does not clear this hook, and it refers to local variables, so it must go before
    // the test ends; the run after it shows that writing works again.
    SetAtomicIoFaultHook(nullptr);
    ASSERT_TRUE(run(bAdded));
    EXPECT_TRUE(bAdded);
    CZipFile check;
    ASSERT_TRUE(check.OpenArchive(archive));
    ASSERT_TRUE(check.LocateFile(QStringLiteral("b.txt")));
}
