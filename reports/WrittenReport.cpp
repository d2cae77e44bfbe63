/*
 * Tries to open a finished report in a viewer and, when that fails, asks whether to open its
 * folder. The same opener, the hook's or the desktop's, serves both the file and the folder.
 */
#include "reports/WrittenReport.h"

#include "core/Log.h"
#include "dialogs/DialogHooks.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

bool ShowWrittenReport(const QString& strPath, const CWrittenReportHooks& hooks, QWidget* pParent)
{
    const auto open = [&hooks](const QString& s) {
        return hooks.fnOpen ? hooks.fnOpen(s) : QDesktopServices::openUrl(QUrl::fromLocalFile(s));
    };
    if (open(strPath))
        return true;
    LogMessage("No program opened %s\n", qUtf8Printable(strPath));
    const QString strText = QStringLiteral("Отчет сохранен в файле %1\nПрограмма для открытия таких файлов не найдена. "
                                           "Открыть папку с отчетом?")
                                .arg(QDir::toNativeSeparators(strPath));
    const int nAnswer = hooks.fnAsk ? hooks.fnAsk(strText) : AfxMessageBox(strText, MB_YESNO | MB_ICONINFORMATION, pParent);
    const QString strDir = QFileInfo(strPath).absolutePath();
    if (nAnswer == IDYES && !open(strDir))
        LogMessage("No program opened the folder %s\n", qUtf8Printable(strDir));
    // Even when the folder opened the answer is false, since it speaks of the report file alone.
    return false;
}
