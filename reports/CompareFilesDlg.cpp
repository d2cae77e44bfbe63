/*
 * Lets the user pick two data files and a period, and writes their differences to a spreadsheet,
 * the first file in columns 1 to 5 and the second in 7 to 11. OnOK drives the run: it checks the
 * period, opens both files, then reads them day by day and merges the two sorted lists of records.
 * A single row counter is passed along through all the writing methods, so each must test for room
 * before it writes and advance the counter after. The dialog's members and controls are kept in
 * step by the data exchange.
 */
#include "reports/CompareFilesDlg.h"

#include "core/Ellipsoid.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "history/GpsRoverFile.h"
#include "history/MapEpoch.h"
#include "reports/XLEzAutomation.h"
#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"

#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {

const QString c_strDateFormat = QStringLiteral("ДД:ММ:ГГ чч:мм:сс");
// Interior colour of the time and type cells of records that are not fixes.
constexpr int c_nFill = 8;

// The data file at the path, read only; null (told) when it cannot be opened or fails the
// reader's check.
std::unique_ptr<CGpsRoverFile> OpenDataFile(const QString& strPath, QWidget* pParent)
{
    std::unique_ptr<CGpsRoverFile> pFile;
    try
    {
        pFile = std::make_unique<CGpsRoverFile>(strPath);
        if (!pFile->OpenForReading())
            pFile.reset();
    }
    catch (const CFileException& e)
    {
        LogMessage("Compare files: cannot open %s: %s\n", qUtf8Printable(strPath), e.what());
        pFile.reset();
    }
    catch (const CArchiveException& e)
    {
        LogMessage("Compare files: cannot read %s: %s\n", qUtf8Printable(strPath), e.what());
        pFile.reset();
    }
    // Both ways of failing, an exception and a false result, arrive here with a null pointer, so
    // the user gets one message and the caller has just to return.
    if (!pFile)
        AfxMessageBox(QStringLiteral("Не удалось открыть файл данных %1").arg(QDir::toNativeSeparators(strPath)),
                      MB_OK | MB_ICONERROR, pParent);
    return pFile;
}

// The records of [t0, t1) in time order, found by the slots' stored times: a file written under
// another time zone keeps a local day in parts of two slots. False when there are none; a slot
// that cannot be read throws, as a file that cannot be read does.
bool DayRecords(CGpsRoverFile& file, CTime32 t0, CTime32 t1, std::vector<CEpochFullData>& aRecords)
{
    // The caller reuses the same vectors for each day, so the previous day's records must go
    // first.
    aRecords.clear();
    bool bUnread = false;
    {
        CGpsRoverFile::CWalk walk(file);
        // t1 is the first second of the next day, so the walk is given the second before it.
        file.WalkDays(t0, t1 - CTimeSpan32(1), [&](const CGpsRoverFile::CDayRun& day) {
            if (!day.IsWhole())
            {
                bUnread = true;
                return false;
            }
            aRecords.insert(aRecords.end(), day.Data(), day.Data() + day.Count());
            return true;
        });
    }
    // The callback only notes the failure and stops the walk; the throw comes after the walk
    // object is gone. Partial data must not be compared, as missing records would be reported as
    // differences.
    if (bUnread)
        throw CFileException(CFileException::genericException, 0, file.GetPath());
    // Stable, so records with equal times keep the order in which they were read. CompareDay pairs
    // them by that order.
    std::stable_sort(aRecords.begin(), aRecords.end(),
                     [](const CEpochFullData& a, const CEpochFullData& b) { return a.t < b.t; });
    return !aRecords.empty();
}

CTime32 LocalTimeOf(const QDate& date, int nHour, int nMinute, int nSecond)
{
    return CTime32(date.year(), date.month(), date.day(), nHour, nMinute, nSecond);
}

QDate LocalDateOf(CTime32 t)
{
    return QDate(t.GetYear(), t.GetMonth(), t.GetDay());
}

// The pickers by their date or time of day alone: Qt's date and time editors keep their values
// in UTC, so a local time handed over whole comes back shifted by the zone's offset.
void ExchangeDate(CDataExchange* pDX, QDateEdit* pCtrl, CTime32& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
    {
        const QDate d = pCtrl->date();
        value = LocalTimeOf(d, 0, 0, 0);
    }
    else
        pCtrl->setDate(LocalDateOf(value));
}

// The date part is a fixed filler, 1 January 2000; GetPeriod takes just the hour, minute and
// second from the value.
void ExchangeTime(CDataExchange* pDX, QTimeEdit* pCtrl, CTime32& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
    {
        const QTime t = pCtrl->time();
        value = CTime32(2000, 1, 1, t.hour(), t.minute(), t.second());
    }
    else
        pCtrl->setTime(QTime(value.GetHour(), value.GetMinute(), value.GetSecond()));
}

} // namespace

// The controls are children of the dialog or of the group box, so Qt deletes them with it. Periods
// and paths are not set here but in OnInitDialog and by the exchange.
CCompareFilesDlg::CCompareFilesDlg(QWidget* pParent)
    : CDialog(pParent), m_nLastRow(CXLEzAutomation::c_nMaxRows)
{
    setWindowTitle(QStringLiteral("Compare rover files"));
    setObjectName(QStringLiteral("CompareFilesDlg"));

    m_pFile1 = new QLineEdit(this);
    m_pFile1->setObjectName(QStringLiteral("edtFile1"));
    m_pFile2 = new QLineEdit(this);
    m_pFile2->setObjectName(QStringLiteral("edtFile2"));
    auto* pBrowse1 = new QPushButton(QStringLiteral("Browse"), this);
    pBrowse1->setObjectName(QStringLiteral("btnBrowse1"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then open
    // the file dialog instead of confirming.
    pBrowse1->setAutoDefault(false);
    auto* pBrowse2 = new QPushButton(QStringLiteral("Browse"), this);
    pBrowse2->setObjectName(QStringLiteral("btnBrowse2"));
    pBrowse2->setAutoDefault(false);
    connect(pBrowse1, &QPushButton::clicked, this, &CCompareFilesDlg::OnBrowseFile1);
    connect(pBrowse2, &QPushButton::clicked, this, &CCompareFilesDlg::OnBrowseFile2);

    auto* pFiles = new QGridLayout;
    pFiles->addWidget(new QLabel(QStringLiteral("File 1"), this), 0, 0);
    pFiles->addWidget(m_pFile1, 0, 1);
    pFiles->addWidget(pBrowse1, 0, 2);
    pFiles->addWidget(new QLabel(QStringLiteral("File 2"), this), 1, 0);
    pFiles->addWidget(m_pFile2, 1, 1);
    pFiles->addWidget(pBrowse2, 1, 2);
    m_pFile1->setMinimumWidth(320);

    auto makeDate = [this](const char* pszName) {
        auto* p = new QDateEdit(this);
        p->setObjectName(QLatin1String(pszName));
        p->setCalendarPopup(true);
        p->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        return p;
    };
    auto makeTime = [this](const char* pszName) {
        auto* p = new QTimeEdit(this);
        p->setObjectName(QLatin1String(pszName));
        p->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return p;
    };
    m_pStartDate = makeDate("dtpStartDate");
    m_pStartTime = makeTime("dtpStartTime");
    m_pEndDate = makeDate("dtpEndDate");
    m_pEndTime = makeTime("dtpEndTime");
    auto* pPeriod = new QGroupBox(QStringLiteral("Сравнить данные за период"), this);
    auto* pPeriodLayout = new QHBoxLayout(pPeriod);
    pPeriodLayout->addWidget(new QLabel(QStringLiteral("Начиная с"), pPeriod));
    pPeriodLayout->addWidget(m_pStartDate);
    pPeriodLayout->addWidget(m_pStartTime);
    pPeriodLayout->addWidget(new QLabel(QStringLiteral("до"), pPeriod));
    pPeriodLayout->addWidget(m_pEndDate);
    pPeriodLayout->addWidget(m_pEndTime);

    auto* pButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(pButtons, &QDialogButtonBox::accepted, this, &CCompareFilesDlg::accept);
    connect(pButtons, &QDialogButtonBox::rejected, this, &CCompareFilesDlg::reject);

    auto* pLayout = new QVBoxLayout(this);
    pLayout->addLayout(pFiles);
    pLayout->addWidget(pPeriod);
    pLayout->addWidget(pButtons);
}

CCompareFilesDlg::~CCompareFilesDlg() = default;

bool CCompareFilesDlg::OnInitDialog()
{
    // Today from 00:00:00 to 23:59:59.
    m_tEnd = NextLocalMidnight(CTime32::GetCurrentTime()) - CTimeSpan32(1);
    // 86399 s is a day less one second: from 23:59:59 back to 00:00:00.
    m_tStart = m_tEnd - CTimeSpan32(86399);
    // The pickers hold date and time apart, so each bound is split into a midnight and a time on
    // the filler date. This has to precede the base call, which in the manner of MFC fills the
    // controls from these members.
    m_tStartDate = LocalMidnight(m_tStart);
    m_tEndDate = LocalMidnight(m_tEnd);
    m_tStartTime = CTime32(2000, 1, 1, m_tStart.GetHour(), m_tStart.GetMinute(), m_tStart.GetSecond());
    m_tEndTime = CTime32(2000, 1, 1, m_tEnd.GetHour(), m_tEnd.GetMinute(), m_tEnd.GetSecond());
    return CDialog::OnInitDialog();
}

// Runs in both directions, as pDX says: from the controls into the members or back. The two period
// bounds are not touched; GetPeriod builds them from the four parts.
void CCompareFilesDlg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pFile1, m_strFile1);
    DDX_Text(pDX, m_pFile2, m_strFile2);
    ExchangeDate(pDX, m_pStartDate, m_tStartDate);
    ExchangeTime(pDX, m_pStartTime, m_tStartTime);
    ExchangeDate(pDX, m_pEndDate, m_tEndDate);
    ExchangeTime(pDX, m_pEndTime, m_tEndTime);
}

// strPath is the member that belongs to pEdit, so the first UpdateData also refreshes it from the
// edit line, and the dialog opens on a path that was typed by hand.
void CCompareFilesDlg::Browse(QLineEdit* pEdit, QString& strPath)
{
    // Takes in what was typed in the other controls too; the UpdateData(false) at the end writes
    // all members back and would otherwise undo those entries.
    UpdateData(true);
    QFileDialog dlg(this, QString(), strPath, QStringLiteral("Data files (*.rvr);;All files (*.*)"));
    dlg.setObjectName(QStringLiteral("BrowseDataFile"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setOption(QFileDialog::ReadOnly, false);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setDefaultSuffix(QStringLiteral("rvr"));
    if (!strPath.isEmpty())
        dlg.selectFile(strPath);
    int nResult;
    {
        // The mark lasts as long as the file dialog runs and is dropped before the result is used.
        CGpsDlg::CBusyMark busy;
        NotifyDialogOpened(&dlg);
        nResult = dlg.exec();
    }
    // On cancel the members and the edit line stay as they are.
    if (nResult != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    strPath = QDir::toNativeSeparators(dlg.selectedFiles().front());
    pEdit->setText(strPath);
    UpdateData(false);
}

void CCompareFilesDlg::OnBrowseFile1()
{
    Browse(m_pFile1, m_strFile1);
}

void CCompareFilesDlg::OnBrowseFile2()
{
    Browse(m_pFile2, m_strFile2);
}

// Joins the picked dates and times into m_tStart and m_tEnd and refuses an impossible period with
// a message. The times of day matter for these checks; OnOK then works with the dates of the two
// bounds.
bool CCompareFilesDlg::GetPeriod()
{
    if (!UpdateData(true))
        return false;
    m_tStart = CTime32(m_tStartDate.GetYear(), m_tStartDate.GetMonth(), m_tStartDate.GetDay(), m_tStartTime.GetHour(),
                       m_tStartTime.GetMinute(), m_tStartTime.GetSecond());
    m_tEnd = CTime32(m_tEndDate.GetYear(), m_tEndDate.GetMonth(), m_tEndDate.GetDay(), m_tEndTime.GetHour(),
                     m_tEndTime.GetMinute(), m_tEndTime.GetSecond());
    // Equal bounds pass, which makes a period within one day.
    if (m_tEnd < m_tStart)
    {
        AfxMessageBox(QStringLiteral("Период задан неправильно: конец периода должен быть позже начала."), MB_OK, this);
        return false;
    }
    // The coming midnight itself is still accepted, one second later is not.
    if (m_tEnd > NextLocalMidnight(CTime32::GetCurrentTime()))
    {
        AfxMessageBox(QStringLiteral("Неправильная дата конца периода."), MB_OK, this);
        return false;
    }
    return true;
}

// To be asked before each row is written. The message is shown once per run, as m_bSheetFull
// remembers it until OnOK clears it; callers stop on false.
bool CCompareFilesDlg::RowFits(int nRow)
{
    if (nRow <= m_nLastRow)
        return true;
    if (!m_bSheetFull)
    {
        m_bSheetFull = true;
        AfxMessageBox(QStringLiteral("Лист заполнен: сравнение остановлено на строке %1.").arg(m_nLastRow), MB_OK,
                      this);
    }
    return false;
}

// Writes the headings into row 2 when the first day with data comes and moves the counter to 3.
// Later calls find a higher row and do nothing, so it may be called for every day.
void CCompareFilesDlg::StartRows(CXLEzAutomation& xl, int& nRow)
{
    if (nRow != 2)
        return;
    static const char* const s_apszHeadings[] = {"Время", "Восток", "Север", "Скорость", "Азимут"};
    for (int i = 0; i < 5; ++i)
    {
        xl.SetCellText(1 + i, nRow, QString::fromUtf8(s_apszHeadings[i]));
        xl.SetCellText(7 + i, nRow, QString::fromUtf8(s_apszHeadings[i]));
    }
    ++nRow;
}

// Merges two lists sorted by time and writes a row just where they differ. With times 10, 20, 30
// against 10, 30 the 10s and 30s are compared as pairs and 20 is written alone on the left. False
// means the sheet is full, and the caller must end the run.
bool CCompareFilesDlg::CompareDay(const std::vector<CEpochFullData>& a1, const std::vector<CEpochFullData>& a2,
                                  CXLEzAutomation& xl, int& nRow)
{
    StartRows(xl, nRow);
    size_t i1 = 0, i2 = 0;
    while (i1 < a1.size() || i2 < a2.size())
    {
        // What is left in one file after the other's last record is written on its side.
        const bool bLeft = i2 >= a2.size() || (i1 < a1.size() && a1[i1].t < a2[i2].t);
        // bLeft and bRight cannot both be true: the loop runs while one list has records, and a
        // list at its end yields to the other. Both are false when the times are equal.
        const bool bRight = i1 >= a1.size() || (i2 < a2.size() && a2[i2].t < a1[i1].t);
        if (bLeft || bRight)
        {
            if (!RowFits(nRow))
                return false;
            if (bLeft)
                WriteRecord(a1[i1++], 0, nRow++, xl);
            else
                WriteRecord(a2[i2++], 6, nRow++, xl);
            continue;
        }
        // Both indexes move on, so several records of the same second are paired one by one; a
        // surplus on one side is then written alone.
        const CEpochFullData& e1 = a1[i1++];
        const CEpochFullData& e2 = a2[i2++];
        // Map points are not compared: they follow the georeference of each file's program.
        if (e1.wValue2 != e2.wValue2 || e1.wValue1 != e2.wValue1 || e1.lat != e2.lat || e1.lon != e2.lon)
        {
            if (!RowFits(nRow))
                return false;
            // The two sides share one row, hence the counter moves once, after both are written.
            WriteRecord(e1, 0, nRow, xl);
            WriteRecord(e2, 6, nRow, xl);
            ++nRow;
        }
    }
    return true;
}

// The offset a is 0 for the first file and 6 for the second, so the five cells fall into columns 1
// to 5 or 7 to 11. A fix fills them as headed; another record puts its type name and raw values
// there instead.
void CCompareFilesDlg::WriteRecord(const CEpochFullData& e, int a, int nRow, CXLEzAutomation& xl)
{
    const CMapEpoch m = CMapEpoch::FromFullData(e);
    xl.SetCellDate(a + 1, nRow, m.t);
    xl.SetCellNumberFormat(a + 1, nRow, c_strDateFormat);
    if (m.nType == ET_OK)
    {
        QString strZone;
        const CF2DPoint utm = theEllipsoid.LatLonToUtm(m.lat, m.lon, strZone);
        xl.SetCellNumber(a + 2, nRow, utm.x);
        xl.SetCellNumber(a + 3, nRow, utm.y);
        // Hundredths of a knot to km/h, 1.852 km being a nautical mile: 1000 gives 18.52.
        xl.SetCellNumber(a + 4, nRow, m.wValue1 * 1.852 / 100);
        // The top bit tells that a direction is present and the low 15 bits hold it: 0x805A gives
        // 90. Without the bit the cell stays empty, which differs from a direction of 0.
        if (m.wValue2 & 0x8000)
            xl.SetCellNumber(a + 5, nRow, m.wValue2 & 0x7FFF);
        return;
    }
    xl.SetCellInteriorColor(a + 1, nRow, c_nFill);
    xl.SetCellText(a + 2, nRow, m.GetTypeName());
    xl.SetCellInteriorColor(a + 2, nRow, c_nFill);
    const uint8_t k = m.nType;
    // How the values are shown depends on the type code: the first value as it is, the first value
    // as a signed number of tenths (0xFFCE is -50, shown as -5), or both values for the remaining
    // types.
    if (k == 9 || k == 10 || (k >= 20 && k <= 39))
        xl.SetCellNumber(a + 3, nRow, m.wValue1);
    else if (k >= 12 && k <= 19)
        xl.SetCellNumber(a + 3, nRow, int16_t(m.wValue1) / 10.0);
    else
    {
        xl.SetCellNumber(a + 3, nRow, m.wValue1);
        xl.SetCellNumber(a + 4, nRow, m.wValue2);
    }
}

void CCompareFilesDlg::OnOK()
{
    if (!GetPeriod())
        return;
    // Cleared for each run, so a second comparison can report a full sheet again.
    m_bSheetFull = false;
    CProgressWnd progress;
    progress.GoModal(QStringLiteral("Progress"));
    progress.EnableCancel(false);

    // Both files are opened before the workbook is created, so a failure here leaves no empty
    // sheet behind.
    std::unique_ptr<CGpsRoverFile> pFile1 = OpenDataFile(m_strFile1, this);
    if (!pFile1)
        return;
    std::unique_ptr<CGpsRoverFile> pFile2 = OpenDataFile(m_strFile2, this);
    if (!pFile2)
        return;

    CXLEzAutomation xl(true);
    xl.SetCellText(1, 1, QFileInfo(m_strFile1).completeBaseName());
    xl.MergeCells(1, 1, 5, 1);
    xl.SetCellText(7, 1, QFileInfo(m_strFile2).completeBaseName());
    xl.MergeCells(7, 1, 11, 1);
    int nRow = 2;

    // The reader's calendar days from the start's to the end's, each compared whole; their
    // records are found by their own times, whichever zone each file was written in.
    const QDate dateFirst = LocalDateOf(m_tStart), dateLast = LocalDateOf(m_tEnd);
    // Both end days count: from the 3rd to the 5th is 2 + 1 = 3 steps.
    progress.SetRange(0, int(std::max<qint64>(1, dateFirst.daysTo(dateLast) + 1)));
    // Names the file being read, so that the handlers below can tell which one failed. It must be
    // set before each read.
    CGpsRoverFile* pCurrent = pFile1.get();
    try
    {
        std::vector<CEpochFullData> a1, a2;
        for (QDate date = dateFirst; date <= dateLast; date = date.addDays(1))
        {
            // Noon is used to find the day, because a clock change may skip or repeat midnight in
            // some zones. Taking the next midnight instead of adding 24 hours keeps days of 23 or
            // 25 hours right.
            const CTime32 t0 = LocalMidnight(LocalTimeOf(date, 12, 0, 0)), t1 = NextLocalMidnight(t0);
            pCurrent = pFile1.get();
            const bool b1 = DayRecords(*pFile1, t0, t1, a1);
            pCurrent = pFile2.get();
            const bool b2 = DayRecords(*pFile2, t0, t1, a2);
            if (b1 && b2)
            {
                if (!CompareDay(a1, a2, xl, nRow))
                    break;
            }
            else if (b1 || b2)
            {
                // If one file alone has records for the day, a single row on its side stands for
                // all of them. A day that is empty in both files leaves no trace in the sheet.
                StartRows(xl, nRow);
                if (!RowFits(nRow))
                    break;
                const int c = b1 ? 1 : 7;
                xl.SetCellDate(c, nRow, LocalTimeOf(date, 0, 0, 0));
                xl.SetCellText(c + 1, nRow, QStringLiteral("Whole day"));
                ++nRow;
            }
            progress.StepIt();
            progress.PeekAndPump(false);
        }
    }
    catch (const CFileException& e)
    {
        // A read error ends the loop but not the method: the rows written so far stay and the
        // sheet is finished below.
        LogMessage("Compare files: cannot read %s: %s\n", qUtf8Printable(pCurrent->GetPath()), e.what());
        AfxMessageBox(QStringLiteral("Не удалось прочитать файл данных %1")
                          .arg(QDir::toNativeSeparators(pCurrent->GetPath())),
                      MB_OK | MB_ICONERROR, this);
    }
    catch (const CArchiveException& e)
    {
        LogMessage("Compare files: cannot read %s: %s\n", qUtf8Printable(pCurrent->GetPath()), e.what());
        AfxMessageBox(QStringLiteral("Не удалось прочитать файл данных %1")
                          .arg(QDir::toNativeSeparators(pCurrent->GetPath())),
                      MB_OK | MB_ICONERROR, this);
    }

    // The counter points to the next free row. It is 2 if no day had data and 3 if there were just
    // headings, so nLast is below 3 in both cases and no borders are drawn for data rows.
    const int nLast = nRow - 1;
    xl.SetRangeBorders(1, 1, 5, 2);
    xl.SetRangeBorders(7, 1, 11, 2);
    if (nLast >= 3)
    {
        xl.SetRangeBorders(1, 3, 5, nLast);
        xl.SetRangeBorders(7, 3, 11, nLast);
    }
    xl.FreezePanes(11, 2, true);
    xl.Release();
}
