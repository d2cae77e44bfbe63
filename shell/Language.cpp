#include "Language.h"

#include "core/Log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

void UseRussianLanguage()
{
    // LANG=C.UTF-8 and English desktops would give "15 Dec 2026" beside the program's own
    // "15.12.2026".
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    static QPointer<QTranslator> s_pQt;
    QCoreApplication* pApp = QCoreApplication::instance();
    if (s_pQt || !pApp)
        return;
    auto* pTranslator = new QTranslator(pApp);
    // "qt" pulls in the catalogues of every Qt module it names (base, multimedia, ...).
    const QString strDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!pTranslator->load(russian, QStringLiteral("qt"), QStringLiteral("_"), strDir))
    {
        LogMessage("Qt's Russian translations are not in %s\n", qUtf8Printable(strDir));
        delete pTranslator;
        return;
    }
    QCoreApplication::installTranslator(pTranslator);
    s_pQt = pTranslator;
}
