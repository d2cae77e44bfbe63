// The maintenance commands at debug level 2, chosen from the tree's popups.

#include "ReportCommandsFixture.h"

#include "support/WorkbookTestSupport.h"

#include "core/Log.h"
#include "dialogs/GroupPages.h"
#include "history/GpsRoverFile.h"
#include "reports/CompareFilesDlg.h"

#include <QComboBox>
#include <QFileDialog>
#include <QRegularExpression>
#include <QFileInfo>
#include <cstring>
#include <sys/stat.h>

namespace {

// Reads the log from disk afresh on each call. A file that cannot be opened gives an empty array,
// so a "before" snapshot works even when no log has been written yet.
QByteArray LogText()
{
    QFile f(g_strLogFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gives the number of the file object behind the path, or 0 when stat fails. A file replaced by a
// new one under the same name gets another number even if its bytes are equal, which a comparison
// of contents could not show.
ino_t Inode(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// The file dialog answered with a path.
CDialogScript::Step ChooseFile(const QString& path, QString* pDefault = nullptr, QStringList* pFilters = nullptr)
{
    // The step runs later, while Choose has the dialog open, so the arguments are captured by
    // value. The objects behind pDefault and pFilters must still be alive at that time.
    return [=](QDialog* pDlg) {
        auto* p = qobject_cast<QFileDialog*>(pDlg);
        ASSERT_NE(p, nullptr);
        // The preset name has to be read before selectFile below, which replaces the selection.
        if (pDefault)
            *pDefault = p->selectedFiles().value(0);
        if (pFilters)
            *pFilters = p->nameFilters();
        p->selectFile(path);
        // QFileDialog declares accept as protected, while in QDialog it is public. The call
        // through the base is virtual, so the file dialog's own accept still runs.
        static_cast<QDialog*>(p)->accept();
    };
}

}  // namespace

class MaintenanceCommandsTest : public ReportCommandsTest
{
protected:
    // A fatal assertion in the base SetUp returns from that function alone, so the failure is
    // asked for here before the panel is touched.
    void SetUp() override
    {
        ReportCommandsTest::SetUp();
        if (HasFatalFailure())
            return;
        Panel().m_nDebugLevel = 2;
    }
    QString Area(const char* ext) { return Path(QStringLiteral("area3.") + QLatin1String(ext)); }
    // The path is built by CGpsRoverFile itself from the data folder, the vehicle's number and the
    // phone flag, so the tests hold no copy of the naming rule.
    QString DataFile(const CGpsRoverInfo* p)
    {
        return CGpsRoverFile::GetFileName(Db().GetDataDir(), int32_t(p->m_nID), p->IsPhone());
    }
    // A trip of a shown history (its popup offers the XML reader).
    CTreeCursor SegmentItem()
    {
        // The history covers the last two days up to now. Its first child is returned, and that
        // cursor is empty when the period produced no items, so callers assert it before use.
        const CTime32 now = CTime32::GetCurrentTime();
        CGpsCondition* q = AddHistory(Vehicle(0, 0), now - CTimeSpan32(2 * 86400), now);
        return ItemOf(q).GetChild();
    }
    // Looks through the root items by their text. An empty cursor means the group is not in the
    // tree.
    CTreeCursor AppendedItem()
    {
        for (CTreeCursor c = Tree().GetRootItem(); c; c = c.GetNext())
            if (c.GetText() == QStringLiteral("Appended files"))
                return c;
        return {};
    }
};

TEST_F(MaintenanceCommandsTest, ItemsAreEnabled)
{
    for (ECommand command : {ECommand::RecalcGeoMapping, ECommand::FindTrajBreaks, ECommand::CompareRoverFiles,
                             ECommand::AppendRoverFile})
    {
        CGpsDlg& panel = Panel();
        // With no current item the popup is the one for the bare panel, so the commands must be
        // enabled without a selection.
        panel.View().m_curItem = {};
        // A new menu is built for every command and deleted at the end of the pass, so the action
        // found in it must not be kept longer.
        std::unique_ptr<QMenu> pMenu(panel.Commands().CreatePopup(POPUP_NONE, true));
        QAction* p = FindAction(pMenu.get(), command);
        ASSERT_NE(p, nullptr) << int(command);
        EXPECT_TRUE(p->isEnabled()) << int(command);
    }
    // From a group and a segment.
    OnOpen([](QDialog* pDlg) { Cancel(pDlg); });
    Choose(ItemOf(Group(0)), ECommand::FindTrajBreaks);
    const CTreeCursor segment = SegmentItem();
    ASSERT_TRUE(segment);
    // ParseXml opens a plain dialog rather than a sheet with a Cancel button, so it is turned down
    // through reject.
    OnOpen([](QDialog* pDlg) { pDlg->reject(); });
    Choose(segment, ECommand::ParseXml);
    // Backing out of both dialogs must not bring up a message box.
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(MaintenanceCommandsTest, RecalculationCancelledOrDone)
{
    // Contents, file number and log are taken before the first run. The cancelled run is compared
    // with all three, and the completed run with the file number and the log.
    const QByteArray geo = ReadFileBytes(Area("g2n"));
    const ino_t nInode = Inode(Area("g2n"));
    const QByteArray log = LogText();
    OnOpen([](QDialog* pDlg) {
        auto* p = qobject_cast<CRecalcPeriodDlg*>(pDlg);
        ASSERT_NE(p, nullptr);
        auto* pCancel = p->findChild<QPushButton*>(QStringLiteral("btnCancel"));
        ASSERT_NE(pCancel, nullptr);
        EXPECT_TRUE(pCancel->isEnabled());
        // The button itself is clicked, so its connection to the dialog is tested along with the
        // cancelling.
        pCancel->click();
    });
    Choose({}, ECommand::RecalcGeoMapping);
    EXPECT_EQ(LogText(), log);
    EXPECT_EQ(ReadFileBytes(Area("g2n")), geo);
    EXPECT_EQ(Inode(Area("g2n")), nInode);

    OnOpen([](QDialog* pDlg) {
        auto* p = qobject_cast<CRecalcPeriodDlg*>(pDlg);
        ASSERT_NE(p, nullptr);
        // The period is set explicitly, so the run does not depend on what the dialog preselects.
        p->findChild<QComboBox*>(QStringLiteral("period"))->setCurrentIndex(0);
        p->OnOK();
    });
    Choose({}, ECommand::RecalcGeoMapping);
    // Cuts off what the log held before, leaving the lines of this run. With 500 bytes logged
    // earlier, the text starts at byte 500.
    const QByteArray added = LogText().mid(log.size());
    EXPECT_TRUE(added.contains("Recalc geo mapping started.")) << added.constData();
    // The elapsed time differs from run to run, so its form is checked and not its value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Recalc geo mapping finished: \\d\\d:\\d\\d:\\d\\d"))
                    .match(QString::fromLatin1(added))
                    .hasMatch())
        << added.constData();
    EXPECT_FALSE(added.contains("Cannot")) << added.constData();
    // The area's georeference was read and written back aside.
    EXPECT_NE(Inode(Area("g2n")), nInode);
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(MaintenanceCommandsTest, BreakWorkbooksBriefAndDetailed)
{
    ScopedWorkbookHooks books(Dir());
    // Runs the command on the item, answers its sheet and returns the first sheet of the workbook
    // it opened. The hooks object is captured by reference and collects the opened workbooks, so
    // it must be declared before this and outlive it.
    auto run = [&](const CTreeCursor& item, bool bBrief) {
        OnOpen([bBrief](QDialog* pDlg) {
            QWidget* pPage = Sheet(pDlg)->GetPage(0);
            EXPECT_EQ(pDlg->windowTitle(), QStringLiteral("Параметры"));
            auto* pRadio = Child<QRadioButton>(pPage, bBrief ? "brief" : "detailed");
            // The speed limit is checked as the page presets it; the step leaves it unchanged for
            // both kinds of report.
            EXPECT_EQ(Child<QLineEdit>(pPage, "maxSpeed")->text().toDouble(), 300.0);
            pRadio->setChecked(true);
            Ok(pDlg);
        });
        Choose(item, ECommand::FindTrajBreaks);
        EXPECT_FALSE(books.opened.isEmpty());
        // With nothing opened an empty object is returned, because takeLast on an empty list is
        // not allowed. The text checks that follow then fail instead of crashing. Taking the entry
        // out also keeps one run's workbook from being read by the next.
        return books.opened.isEmpty() ? QJsonObject() : SheetOf(DumpWorkbook(books.opened.takeLast()), 0);
    };
    // A cell whose value is not a string comes back as an empty text.
    auto text = [](const QJsonObject& sheet, const char* address) {
        return CellOf(sheet, address)[QStringLiteral("v")].toString();
    };
    // Brief, one group: a row per vehicle of the group.
    QJsonObject sheet = run(ItemOf(Group(0)), true);
    EXPECT_EQ(text(sheet, "A1"), QStringLiteral("Краткий отчет о разрывах в траектории ТС"));
    EXPECT_EQ(text(sheet, "B3"), QStringLiteral("Passed/Failed"));
    // The vehicle rows start at row 4, below the headings in row 3, so the closing mark stands in
    // row 4 + n. A group of 3 vehicles fills rows 4 to 6 and the mark is in A7.
    const int nGroup = Group(0)->GetChildCount();
    EXPECT_EQ(text(sheet, qPrintable(QStringLiteral("A%1").arg(4 + nGroup))), QStringLiteral("Конец"));
    // Brief from the tool button: every vehicle group.
    int nAll = 0;
    for (const auto& p : Db().GetFirms())
        nAll += p->GetChildCount();
    // If the first group held every vehicle, the closing row would be the same in both runs and
    // the check below could not tell them apart.
    ASSERT_GT(nAll, nGroup);
    sheet = run({}, true);
    EXPECT_EQ(text(sheet, qPrintable(QStringLiteral("A%1").arg(4 + nAll))), QStringLiteral("Конец"));
    // Detailed.
    sheet = run(ItemOf(Group(0)), false);
    EXPECT_EQ(text(sheet, "A1"), QStringLiteral("Подробный отчет о разрывах в траектории ТС"));
    EXPECT_EQ(text(sheet, "B3"), QStringLiteral("Тип разрыва"));
    EXPECT_EQ(books.messages, QStringList{});
    EXPECT_EQ(Boxes(), QStringList{});
}

TEST_F(MaintenanceCommandsTest, ParseXmlTexts)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        // The full text of the expected box. Empty marks the case in which the start of the
        // message alone is compared.
        QString box;
    };
    const Case cases[] = {
        {"good.txt", "<?xml version=\"1.0\"?><root><a x=\"1\">t</a></root>", QStringLiteral("Parsed")},
        {"rootless.txt", "just text, no element", QStringLiteral("Root not found")},
        {"broken.txt", "<root><a></b></root>", {}},
    };
    // One segment item serves all the cases, since parsing a file does not depend on a new
    // history.
    const CTreeCursor segment = SegmentItem();
    ASSERT_TRUE(segment);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Boxes of the previous case are dropped, so the count of one below belongs to this file.
        m_pScript->ClearBoxes();
        const QString path = Path(QLatin1String(c.name));
        WriteFileBytes(path, c.bytes);
        // Both are filled by the step while Choose runs, and are checked after it returns.
        QString def;
        QStringList filters;
        OnOpen(ChooseFile(path, &def, &filters));
        Choose(segment, ECommand::ParseXml);
        // The file name is compared without its folder.
        EXPECT_EQ(QFileInfo(def).fileName(), QStringLiteral("GeoCode.txt"));
        EXPECT_EQ(filters, (QStringList{QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*.*)")}));
        // This has to be fatal, because front() below needs a list that is not empty.
        ASSERT_EQ(Boxes().size(), 1);
        if (!c.box.isEmpty())
            EXPECT_EQ(Boxes().front(), c.box);
        else
            EXPECT_TRUE(Boxes().front().startsWith(QStringLiteral("OnDebugParseXml: can't parse xml for '")))
                << Boxes().front().toStdString();
    }
}

TEST_F(MaintenanceCommandsTest, CompareOpensItsDialog)
{
    QString caption;
    OnOpen([&](QDialog* pDlg) {
        EXPECT_NE(dynamic_cast<CCompareFilesDlg*>(pDlg), nullptr);
        pDlg->reject();
    });
    Choose({}, ECommand::CompareRoverFiles);
    // Shows that the queued step was used up. If no dialog had opened, the type check inside the
    // step would not have run and the test would pass without testing anything.
    EXPECT_FALSE(m_pScript->HasSteps());
}

TEST_F(MaintenanceCommandsTest, AppendedFilesAreReadOnlyAndTrackedOnesRefused)
{
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    // A copy of a vehicle's file, as a file brought from elsewhere.
    QDir().mkpath(Path(QStringLiteral("elsewhere")));
    const QString copy = Path(QStringLiteral("elsewhere/copy.rvr"));
    ASSERT_TRUE(QFile::copy(DataFile(pRover), copy));
    // The contents as copied, compared again after the commands below have worked on the appended
    // file.
    const QByteArray bytes = ReadFileBytes(copy);

    // The same file is appended twice on purpose: the second time adds another entry under the
    // same name and is not merged with the first.
    for (int i = 0; i < 2; ++i)
    {
        OnOpen(ChooseFile(copy));
        Choose({}, ECommand::AppendRoverFile);
    }
    const CTreeCursor group = AppendedItem();
    ASSERT_TRUE(group);
    // The label is the vehicle's number, a colon and the full path.
    const QString name = QStringLiteral("%1:%2").arg(pRover->m_nID).arg(copy);
    EXPECT_EQ(ChildTexts(group), (QStringList{name, name}));
    COrvoApp& app = *m_app;
    ASSERT_EQ(app.GetAppendedFiles()->GetChildCount(), 2);
    auto* pAppended = static_cast<CGpsRoverInfo*>(app.GetAppendedFiles()->GetChild(0));
    // The file is called copy.rvr, so the number cannot have come from its name.
    EXPECT_EQ(pAppended->m_nID, pRover->m_nID);
    ASSERT_NE(pAppended->GetFile(), nullptr);
    EXPECT_TRUE(pAppended->GetFile()->IsReadOnly());

    // Cured, dumped and loaded: the file stays as it was.
    Panel().View().m_curItem = group.GetChild();
    // The command goes straight to the panel, which works on the current item set just above.
    Panel().OnCommand(ECommand::CureRoverFile);
    pAppended->LoadCondition(nullptr, false, nullptr);
    EXPECT_TRUE(Db().SaveDb(true));
    EXPECT_EQ(ReadFileBytes(copy), bytes);
    // Curing may have shown boxes of its own; they are cleared so that the check below sees the
    // refusal and nothing else.
    m_pScript->ClearBoxes();

    // A tracked vehicle's own file.
    OnOpen(ChooseFile(DataFile(Vehicle(0, 1))));
    Choose({}, ECommand::AppendRoverFile);
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Не удалось загрузить данные из файла")});
    // The refused file must leave no entry behind, so the count stays at the two from before.
    EXPECT_EQ(app.GetAppendedFiles()->GetChildCount(), 2);
}

// "Cure rover file" chosen on a vehicle whose day block is damaged keeps the records that read
// whole before the damage: the box says what stayed and what went, the backup holds the file as
// it was, and the day reads whole afterwards with those records.
TEST_F(MaintenanceCommandsTest, CureKeepsTheRecordsADamagedDayHoldsWhole)
{
    CGpsRoverInfo* pRover = Vehicle(0, 0);
    const QString path = DataFile(pRover);
    // Reads four bytes in the machine's own byte order. The offsets need not be aligned, hence
    // memcpy; the caller makes sure that four bytes are there.
    const auto u32 = [](const QByteArray& b, qsizetype at) {
        uint32_t v = 0;
        std::memcpy(&v, b.constData() + at, 4);
        return v;
    };
    // A stored day of at least 20 records, from the file's own slots (42-byte header, 32-byte slots).
    const QByteArray before = ReadFileBytes(path);
    // The slot count is in bytes 40 and 41, low byte first: 0x10 then 0x01 gives 272. The uint8_t
    // casts keep a byte above 127 from being sign-extended.
    const uint16_t nSlots = uint16_t(uint8_t(before[40]) | uint8_t(before[41]) << 8);
    int slot = -1;
    for (int i = 0; i < nSlots && slot < 0; ++i)
    {
        // Slot i starts at 42 + 32 * i, so slot 2 is at 106. Within a slot the time bounds are at
        // 0 and 4, the block's position at 8 and its length at 12.
        const qsizetype o = 42 + 32 * qsizetype(i);
        const uint32_t pos = u32(before, o + 8), len = u32(before, o + 12);
        // The position and length tests must come first: they make sure the block lies inside the
        // file before its first two words are read. Those are 2 and the record count.
        if (pos && len >= 8 && pos + len <= uint32_t(before.size()) && u32(before, pos) == 2 && u32(before, pos + 4) >= 20)
            slot = i;
    }
    // Without such a day there is nothing to damage, and the offsets below would be worked out
    // from slot -1.
    ASSERT_GE(slot, 0);
    const qsizetype at = u32(before, 42 + 32 * qsizetype(slot) + 8);
    const int32_t t0 = int32_t(u32(before, 42 + 32 * qsizetype(slot)));
    const int32_t t1 = int32_t(u32(before, 42 + 32 * qsizetype(slot) + 4));
    // Records are 24 bytes long, start 8 bytes into the block and begin with their time. The tenth
    // has index 9, so its time is at 8 + 216 = 224.
    const uint32_t tLastKept = u32(before, at + 8 + 24 * 9);
    // Damaged in place: a count past the block's bytes and a record of no time after the tenth.
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // The count goes to offset 4 of the block and the zero time to the eleventh record, at 8 +
        // 240 = 248. The inner scope closes the file, so both writes are on disk before it is read
        // again.
        const uint32_t count = 0x7FFFFFF0, zero = 0;
        ASSERT_TRUE(f.seek(at + 4));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&count), 4), 4);
        ASSERT_TRUE(f.seek(at + 8 + 24 * 10));
        ASSERT_EQ(f.write(reinterpret_cast<const char*>(&zero), 4), 4);
    }
    const QByteArray damaged = ReadFileBytes(path);
    m_pScript->ClearBoxes();
    Choose(ItemOf(pRover), ECommand::CureRoverFile);

    ASSERT_EQ(Boxes().size(), 1);
    // The middle of the slot's bounds is a moment inside the day: 1000 and 1100 give 1050. The
    // difference is taken in 64 bits so that it cannot overflow.
    const QString day = CTime32(int32_t(t0 + (int64_t(t1) - t0) / 2)).Format("%d.%m.%y");
    const QString line = QStringLiteral("\tThe block of %1 is damaged: its first 10 records (to %2) kept; the rest of the day removed\n")
                             .arg(day, CTime32(int32_t(tLastKept)).Format("%H:%M:%S"));
    EXPECT_TRUE(Boxes()[0].startsWith(QStringLiteral("%1 cured all right\n").arg(pRover->m_nID))) << Boxes()[0].toStdString();
    EXPECT_TRUE(Boxes()[0].contains(line)) << Boxes()[0].toStdString();
    EXPECT_EQ(ReadFileBytes(path + QStringLiteral(".bak")), damaged);

    const QByteArray cured = ReadFileBytes(path);
    const qsizetype o = 42 + 32 * qsizetype(slot);
    // The slot keeps its index, but the position is read again because the block may have been
    // written elsewhere in the file.
    const uint32_t pos = u32(cured, o + 8);
    ASSERT_NE(pos, 0u);
    // Ten records take 240 bytes and the block has 12 more, 8 of them before the first record, so
    // the length is 252.
    EXPECT_EQ(u32(cured, o + 12), 12u + 24 * 10);
    EXPECT_EQ(u32(cured, pos + 4), 10u);
    // The kept records must be the original ones byte for byte, not merely the right number of
    // them.
    EXPECT_EQ(cured.mid(pos + 8, 24 * 10), before.mid(at + 8, 24 * 10));
    // A separate file object reads the day back from disk, independent of whatever the panel holds
    // in memory.
    CGpsRoverFile reread(path);
    ASSERT_TRUE(reread.OpenForReading());
    const CGpsRoverFile::CCachedData* cd = reread.GetCachedData(CTime32(int32_t(tLastKept)));
    ASSERT_NE(cd, nullptr);
    EXPECT_FALSE(cd->bDamaged);
    EXPECT_EQ(cd->aEpochs.size(), 10u);
}
