// The zip reader's memory path against zip bombs: refused, and the memory the process used at
// its peak stays far below what the bomb inflates to. The peak is measured in a child process
// of its own (this test binary, run for the one child test), so that nothing else the test
// process did counts.

#include "UpdateTestSupport.h"
#include "core/QelFile.h"
#include "core/ZipFile.h"
#include "service/HttpTransfer.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

using nlohmann::json;

namespace {

constexpr char c_szBombEnv[] = "ORVO_TEST_ZIP_BOMB";

// The process's peak resident memory in kB (VmHWM), -1 when unknown.
long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

}  // namespace

// Runs only as the child: unpacks the bomb named by the environment with the default cap and
// prints whether it was refused and the peak.
TEST(ZipBombChild, UnpackInMemory)
{
    const QByteArray path = qgetenv(c_szBombEnv);
    if (path.isEmpty())
        GTEST_SKIP() << "run by ZipBombTest";
    CQelMemFile source;
    {
        const QByteArray bytes = ReadFileBytes(QString::fromLocal8Bit(path));
        source.Write(bytes.constData(), size_t(bytes.size()));
        source.SeekToBegin();
    }
    CQelMemFile target;
    const bool bOk = UnzipMemFile(source, target);
    std::printf("\nBOMB refused=%d peak_kb=%ld\n", bOk ? 0 : 1, PeakKb());
    std::fflush(stdout);
}

class ZipBombTest : public FakeFilesTest
{
protected:
    // Runs the child on the archive; its peak in kB, -1 when it did not report.
    long RunChild(const QString& archive, bool& bRefused)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(c_szBombEnv), archive);
        child.setProcessEnvironment(env);
        child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                    {QStringLiteral("--gtest_filter=ZipBombChild.*")});
        EXPECT_TRUE(child.waitForFinished(120000));
        const QByteArray out = child.readAllStandardOutput();
        const qsizetype at = out.indexOf("BOMB refused=");
        if (at < 0)
        {
            ADD_FAILURE() << out.toStdString();
            return -1;
        }
        const QList<QByteArray> fields = out.mid(at).split('\n').value(0).split(' ');
        bRefused = fields.value(1) == "refused=1";
        return fields.value(2).mid(8).toLong();
    }
};

TEST_F(ZipBombTest, BombsAreRefusedWithPeakMemoryFarBelowWhatTheyInflateTo)
{
    // 1 GB of zeros in about 1 MB of archive: declared honestly, declared as the most the
    // memory path takes (the worst case: it inflates up to there), and declared small.
    struct Case
    {
        const char* what;
        int64_t nDeclared;  // -1: the truth
    } cases[] = {
        {"declared 1 GB", -1},
        {"declared at the cap", int64_t(c_nMaxUnzipBytes)},
        {"declared 1 KB", 1024},
    };
    const int64_t nSize = int64_t(1) << 30;
    for (const Case& c : cases)
    {
        json bomb = {{"op", "put_bomb"}, {"path", "/bomb.zip"}, {"name", "firms.gps"}, {"size", nSize}};
        if (c.nDeclared >= 0)
            bomb["declared"] = c.nDeclared;
        s_fake->Control(bomb);
        CWebSession session;
        CHttpTransfer transfer(session, nullptr);
        QString error;
        ASSERT_TRUE(transfer.GetFile(QStringLiteral("http://%1/bomb.zip").arg(s_fake->Server()), Path("bomb.zip"), error))
            << error.toStdString();
        bool bRefused = false;
        const long nPeakKb = RunChild(Path("bomb.zip"), bRefused);
        EXPECT_TRUE(bRefused) << c.what;
        EXPECT_GT(nPeakKb, 0) << c.what;
        EXPECT_LT(nPeakKb, 300L * 1024) << c.what;
        std::printf("%s: peak %ld kB\n", c.what, nPeakKb);
    }
}
