// The tree the demo workspace shows, item for item: every row's depth, text, check state, tip
// and icon (a hash of the icon's pixels), and the painted tree (the icons the nodes draw over
// their own) against a picture taken once, with a tolerance. The fixture was taken from the
// program as it shipped; any change to how the tree is filled or painted must leave it so.
//
// ORVO_TREE_FIXTURE_OUT=DIR writes the fixture into DIR instead of comparing (by hand only).

#include "shell/GpsDlg.h"
#include "shell/ServiceKeys.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdlib>

namespace {

// The demo's own clock: 2025-12-06 12:00 UTC.
constexpr int64_t c_nNow = 1765022400;

QString IconKey(const QVariant& decoration)
{
    const QIcon icon = decoration.value<QIcon>();
    if (icon.isNull())
        return QStringLiteral("-");
    QImage image = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (int y = 0; y < image.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constScanLine(y)), image.width() * 4));
    return QString::fromLatin1(hash.result().toHex().left(10));
}

QString CheckText(const QVariant& check)
{
    if (!check.isValid())
        return QStringLiteral("-");
    return QString::number(check.toInt());
}

void DumpRows(const QAbstractItemModel& model, const QModelIndex& parent, int depth, QStringList& out)
{
    for (int row = 0; row < model.rowCount(parent); ++row)
    {
        const QModelIndex index = model.index(row, 0, parent);
        out << QStringLiteral("%1%2 | check %3 | icon %4 | tip %5")
                   .arg(QString(depth * 2, u' '), index.data(Qt::DisplayRole).toString(),
                        CheckText(index.data(Qt::CheckStateRole)), IconKey(index.data(Qt::DecorationRole)),
                        index.data(Qt::ToolTipRole).toString());
        DumpRows(model, index, depth + 1, out);
    }
}

// Pixels further apart than a small colour step, counted.
int CountDifferent(const QImage& a, const QImage& b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
        {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++n;
        }
    return n;
}

}  // namespace

class DemoTreeTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_tree");
        m_oldKeys = GetCipherKeys();
    }
    void TearDown() override
    {
        m_pDlg.reset();
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        SetCipherKeys(m_oldKeys);
        TempDirTest::TearDown();
    }

    CCipherKeys m_oldKeys;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<CGpsDlg> m_pDlg;
};

TEST_F(DemoTreeTest, DemoWorkspaceShowsTheSameTreeItemForItem)
{
    ScopedClock clock{int32_t(c_nNow)};
    DemoWorkspaceParams params = DemoWorkspaceParams::Small();
    params.now = c_nNow;
    params.vehicles = DemoWorkspaceParams().vehicles;
    params.trackers = DemoWorkspaceParams().trackers;
    const QString ws = Dir() + QStringLiteral("/ws");
    QString error;
    ASSERT_TRUE(WriteDemoWorkspace(ws, params, &error)) << qPrintable(error);

    QSettings settings(ws + QStringLiteral("/config/QEL/Orvo.ini"), QSettings::IniFormat);
    CServiceKeys keys;
    keys.Load(settings);
    SetCipherKeys(keys.GetCipherKeys());
    m_pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
    ASSERT_TRUE(m_pDb->Open(ws + QStringLiteral("/Gps"), ws + QStringLiteral("/area3.g2n"), &error, true, nullptr))
        << qPrintable(error);

    m_pDlg = std::make_unique<CGpsDlg>(m_pDb.get());
    CGpsDlg::CHooks& h = m_pDlg->m_hooks;
    h.fnIsReportLayout = [] { return false; };
    h.fnStatusText = [](const QString&) {};
    h.fnMessageBox = [](const QString&) {};
    h.fnMapChanged = [](bool) {};
    h.fnSharedAccount = [] { return false; };
    h.fnNow = [] { return CTime32(int32_t(c_nNow)); };
    m_pDlg->m_strStartDir = Dir();
    ASSERT_TRUE(m_pDlg->OnInitDialog());

    auto* pView = m_pDlg->findChild<QTreeView*>(QStringLiteral("gpsTree"));
    ASSERT_NE(pView, nullptr);
    pView->expandAll();
    QStringList rows;
    DumpRows(*pView->model(), {}, 0, rows);
    const QByteArray text = rows.join(u'\n').toUtf8() + '\n';

    // Tall enough for every row.
    m_pDlg->resize(320, 80 + rows.size() * (pView->sizeHintForRow(0) + 2));
    m_pDlg->show();
    const QImage picture = pView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);

    const QString fixtures = QStringLiteral(ORVO_TEST_DATA_DIR "/tree");
    if (const char* out = getenv("ORVO_TREE_FIXTURE_OUT"); out && *out)
    {
        WriteFileBytes(QString::fromLocal8Bit(out) + QStringLiteral("/demo-tree.txt"), text);
        ASSERT_TRUE(picture.save(QString::fromLocal8Bit(out) + QStringLiteral("/demo-tree.png")));
        return;
    }
    EXPECT_EQ(text.toStdString(), ReadFileBytes(fixtures + QStringLiteral("/demo-tree.txt")).toStdString());
    const QImage expected = QImage(fixtures + QStringLiteral("/demo-tree.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(picture.size(), expected.size());
    // Text antialiasing may differ by a shade; the icons, checks and texts may not move.
    EXPECT_LE(CountDifferent(picture, expected), picture.width() * picture.height() / 500);
}
