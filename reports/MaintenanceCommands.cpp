// The maintenance commands that debug levels above 1 offer on the tree panel's popups.

#include "reports/ReportCommands.h"

#include "core/GeoMapping.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "core/XmlReader.h"
#include "dialogs/DialogHooks.h"
#include "dialogs/GroupPages.h"
#include "dialogs/PropertySheet.h"
#include "dialogs/ReportParamPages.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/TrajRun.h"
#include "reports/CompareFilesDlg.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/AppServices.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsMapOverlays.h"
#include "ui/WaitCursor.h"

#include <QDir>
#include <algorithm>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>

namespace {

// The canonical path, or the absolute one of a file that does not exist.
QString SamePath(const QString& strPath)
{
    // canonicalFilePath() is empty for a file that does not exist; without the fallback all
    // missing files would compare equal as empty strings.
    const QFileInfo fi(strPath);
    const QString s = fi.canonicalFilePath();
    return s.isEmpty() ? fi.absoluteFilePath() : s;
}

// Whether a vehicle or tracker of the database keeps its records in the file.
bool UsedByDb(const CGpsDb& db, const QString& strPath)
{
    // The target is resolved once; each node's paths are then resolved the same way, so different
    // spellings of one existing file match.
    const QString target = SamePath(strPath);
    auto uses = [&](const CGpsNode* pNode) {
        // The kind has to be checked before the static_cast below, which has no check of its own;
        // vehicles and phones are both read as CGpsRoverInfo.
        if (!pNode || (pNode->m_nKind != GPSNODE_ROVER && pNode->m_nKind != GPSNODE_PHONE))
            return false;
        const auto* pRover = static_cast<const CGpsRoverInfo*>(pNode);
        // Two paths count as the node's own: the one derived from the data directory, ID and phone
        // flag, even if the node holds no file object, and the path of the file object it does
        // hold.
        const QString own = CGpsRoverFile::GetFileName(db.GetDataDir(), int32_t(pRover->m_nID), pRover->IsPhone());
        return SamePath(own) == target || (pRover->GetFile() && SamePath(pRover->GetFile()->GetPath()) == target);
    };
    for (const auto& pGroup : db.GetFirms())
        for (int i = 0; i < pGroup->GetChildCount(); ++i)
            if (uses(pGroup->GetChild(i)))
                return true;
    for (const auto& pSet : db.GetPhoneSets())
        for (int i = 0; i < pSet->GetChildCount(); ++i)
            if (uses(pSet->GetChild(i)))
                return true;
    return false;
}

}  // namespace

// Runs a modal file dialog and returns the chosen path, or an empty string when it is cancelled;
// callers take an empty result as "do nothing".
QString CReportCommands::OpenFileName(const QString& strDefault, const QString& strFilter)
{
    // The tree panel stands in as the parent when there are no services or no main window.
    QWidget* pOwner = Services() ? Services()->GetMainWnd() : nullptr;
    QFileDialog dlg(pOwner ? pOwner : &m_frame.Panel(), QString(), QString(), strFilter);
    dlg.setObjectName(QStringLiteral("OpenFile"));
    dlg.setOption(QFileDialog::DontUseNativeDialog);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    if (!strDefault.isEmpty())
        dlg.selectFile(strDefault);
    // Has to come before exec(), which does not return until the dialog is closed.
    NotifyDialogOpened(&dlg);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().front();
}

void CReportCommands::OnRecalcGeoMapping()
{
    // Lives until the method returns, so it also spans the event loop that the modal dialog runs.
    CTreeCommandFrame::CCommand busy;
    CGpsDb* pDb = m_frame.Db();
    IAppServices* pServices = Services();
    if (!pDb || !pServices)
        return;
    CRecalcPeriodDlg dlg(&m_frame.Panel());
    dlg.SetCancelAllowed(true);
    // The modal dialog lets other events run, so the frame is asked again whether it still has a
    // database.
    if (dlg.DoModal() != IDOK || !m_frame.Db())
        return;
    const QString strFile = pServices->AreaFile("g2n");
    LogMessage("Recalc geo mapping started.\n");
    QElapsedTimer timer;
    // Started after the dialog has closed, so the time logged is that of the recalculation and the
    // save, not of the user's choice.
    timer.start();
    // The recalculation shows its own progress window and saves nothing unless it succeeded.
    if (pDb->RecalcMapCoordinates(strFile, dlg.GetDays()) && pDb->GetGeoMapping() &&
        !pDb->GetGeoMapping()->Save(strFile))
        LogMessage("Cannot save %s\n", qUtf8Printable(strFile));
    // Whole seconds, split into hours, minutes and seconds: 3725 gives 3725 / 3600 = 1, 62 % 60 =
    // 2 and 3725 % 60 = 5, logged as 01:02:05. The line is written after a failed recalculation
    // too.
    const qint64 s = timer.elapsed() / 1000;
    LogMessage("Recalc geo mapping finished: %s\n",
               qUtf8Printable(QString::asprintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60)));
}

// Asks for the search parameters, gathers the vehicles below the current tree item and hands both
// to the fnTrajBreaks builder. The defaults of CTrajBreakParams fill the page, and the page's
// values are copied back only after OK.
void CReportCommands::OnFindTrajBreaks()
{
    CTreeCommandFrame::CCommand busy;
    if (!m_frame.Db())
        return;
    CGpsTreeView& view = m_frame.Panel().View();
    const CTreeCursor curItem = view.m_curItem;
    // The key is taken before the dialog runs, because the tree may change meanwhile and the
    // cursor could then no longer be relied on; Refind turns the key back into a cursor
    // afterwards.
    const CNodeKey key = CNodeKey::Of(CGpsTreeView::NodeOf(curItem));

    CTrajBreakParams params;
    CTrajBreakParamsPg::Values values;
    values.dMaxSpeed = params.dMaxVel;
    values.dMinDuration = params.dMinDuration;
    values.dAvgSpeed = params.dMeanVel;
    values.bWholeTime = params.bAllTime;
    // The page knows the short report as kind 1 and the full one as 0; on the way back any kind
    // but 0 means short.
    values.nReportKind = params.bShort ? 1 : 0;
    values.tPeriodStart = params.tFrom;
    // A day from now ends past the next midnight, which the page's period check refuses even
    // for the whole time: the preset end stops there.
    values.tPeriodEnd = std::min(params.tTo, NextLocalMidnight(CTime32::GetCurrentTime()));
    CTrajBreakParamsPg page;
    page.SetValues(values);
    CPropertySheet sheet(QStringLiteral("Параметры"), &m_frame.Panel());
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return;
    values = page.GetValues();
    params.dMaxVel = values.dMaxSpeed;
    params.dMinDuration = values.dMinDuration;
    params.dMeanVel = values.dAvgSpeed;
    params.bAllTime = values.bWholeTime;
    params.bShort = values.nReportKind != 0;
    params.tFrom = values.tPeriodStart;
    params.tTo = values.tPeriodEnd;

    // The vehicles under the current item, or under every root item without one.
    CTreeCursor start;
    // If there was a current item but it cannot be found again, the command ends; going on with an
    // empty start would widen the search to the whole tree.
    if (curItem && !m_frame.Refind(key, nullptr, &start))
        return;
    std::vector<CGpsRoverInfo*> aRovers;
    // Takes only the direct children of the given item, and of those only vehicles: phones and
    // other nodes are passed over.
    auto collect = [&](const CTreeCursor& parent) {
        for (CTreeCursor c = parent.GetChild(); c; c = c.GetNext())
            if (CGpsNode* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_ROVER)
                aRovers.push_back(static_cast<CGpsRoverInfo*>(p));
    };
    if (start)
        collect(start);
    else
        for (CTreeCursor c = m_frame.Tree()->GetRootItem(); c; c = c.GetNext())
            collect(c);
    CWaitCursor wait;
    m_builders.fnTrajBreaks(aRovers, params);
}

// Parses a chosen file and reports the outcome in a message; the parsed tree is dropped at the end
// of the try block, so nothing in the program changes.
void CReportCommands::OnParseXml()
{
    CTreeCommandFrame::CCommand busy;
    const QString strPath = OpenFileName(QStringLiteral("GeoCode.txt"),
                                         QStringLiteral("Text files (*.txt);;All files (*.*)"));
    if (strPath.isEmpty())
        return;
    CQelDiskFile file;
    if (!file.Open(strPath, CQelDiskFile::modeRead))
    {
        m_frame.Message(QStringLiteral("Can't open file"));
        return;
    }
    try
    {
        // A root without children is reported as "Root not found", just like a missing root.
        const std::unique_ptr<CXmlNode> pRoot = ParseXmlFile(file, false);
        m_frame.Message(pRoot && !pRoot->m_childs.empty() ? QStringLiteral("Parsed") : QStringLiteral("Root not found"));
    }
    catch (const CXmlException& e)
    {
        const QString text = QString::asprintf("OnDebugParseXml: can't parse xml for '%s' '%s'\n",
                                               qUtf8Printable(e.m_strContext), qUtf8Printable(e.m_strMessage));
        // The text goes in as an argument, not as the format, because a percent sign quoted from
        // the file would otherwise be read as a format directive.
        LogMessage("%s", qUtf8Printable(text));
        m_frame.Message(text);
    }
}

void CReportCommands::OnCompareRoverFiles()
{
    CTreeCommandFrame::CCommand busy;
    CCompareFilesDlg dlg(&m_frame.Panel());
    dlg.DoModal();
}

// Loads a vehicle file from outside the database into the group of appended files, on the map and
// in the tree. The new object joins the group only after its file has been opened, so a failure on
// the way leaves group, map and tree as they were.
void CReportCommands::OnAppendRoverFile()
{
    CTreeCommandFrame::CCommand busy;
    IAppServices* pServices = Services();
    CGpsDb* pDb = m_frame.Db();
    if (!pServices || !pDb || !pServices->GetAppendedFiles())
        return;
    const QString strPath = OpenFileName(QString(), QStringLiteral("Rover files (*.rvr);;All files (*.*)"));
    if (strPath.isEmpty() || !m_frame.Db())
        return;
    const QString c_strFailed = QStringLiteral("Не удалось загрузить данные из файла");
    // A second object on a live file could corrupt it: the tracked vehicles' files are refused,
    // and an appended file is only read.
    if (UsedByDb(*pDb, strPath))
    {
        m_frame.Message(c_strFailed);
        return;
    }
    uint32_t nId = 0;
    try
    {
        // A temporary object reads the ID and is destroyed at the end of this statement, before
        // OpenFileForReading opens the same path for the lasting object.
        nId = uint32_t(CGpsRoverFile(strPath).GetId());
    }
    catch (const std::exception&)
    {
        m_frame.Message(c_strFailed);
        return;
    }
    auto pRover = std::make_unique<CGpsRoverInfo>();
    pRover->m_nID = nId;
    // The path is put in last: had it gone in first, a "%2" within it would be taken for a place
    // marker by the next arg().
    pRover->m_strName = QStringLiteral("%1:%2").arg(nId).arg(QDir::toNativeSeparators(strPath));
    if (!pRover->OpenFileForReading(strPath))
    {
        m_frame.Message(c_strFailed);
        return;
    }
    CGpsFirmInfo& group = *pServices->GetAppendedFiles();
    pRover->m_pParent = &group;
    // The group now owns the vehicle. The raw pointer stays good when the vector grows, as only
    // the owning pointers move and not the object.
    CGpsRoverInfo* p = group.m_aRovers.emplace_back(std::move(pRover)).get();
    p->CreateVisObject(pDb->GetMapOverlays(), pDb);

    CGpsTreeView& view = m_frame.Panel().View();
    // The group's own item is made when the tree does not show it yet, since the vehicle's item
    // needs it as parent.
    CTreeCursor groupItem = view.FindNodeItem(&group);
    if (!groupItem)
        groupItem = m_frame.InsertNodeItem(&group, {}, nullptr);
    m_frame.InsertNodeItem(p, groupItem, nullptr);
}
