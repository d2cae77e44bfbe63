// The settings file as the program reads it at start ("QEL/Orvo.ini" in the user's
// configuration folder): any bytes a hand edit or a damaged disk could leave there, in every
// section the program reads (Orvo, Servers, Mail, ServiceKeys; a seed for each), and the map's
// first view chosen from the stored last view.

#include "FuzzSupport.h"
#include "map/DetailLevel.h"
#include "map/VectorMap.h"
#include "shell/AppSettings.h"
#include "shell/AppProfile.h"
#include "shell/OrvoView.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The fonts of the settings record want the application object.
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A folder of its own for every input: QSettings keeps what it read of a path.
    static unsigned s_nRun = 0;
    const QString dir = FuzzFolder().filePath(QStringLiteral("config%1").arg(s_nRun++));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir));
    QDir().mkpath(dir + QStringLiteral("/QEL"));
    {
        QFile file(dir + QStringLiteral("/QEL/Orvo.ini"));
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    {
        CAppSettings settings;
        settings.Serialize(false);
        static CVectorMap* s_pMap = [] {
            auto* p = new CVectorMap;
            p->m_levels.push_back(std::make_unique<CDetailLevel>());
            p->m_rcMap = CMapRect{-(1 << 20), 1 << 19, 1 << 21, 1 << 20};
            return p;
        }();
        const CMapRect rc = COrvoView::FirstView(settings.m_rcLastView, s_pMap);
        // What the view shows lies within the 32-bit range.
        if (rc.width < 0 || rc.height < 0 || int64_t(rc.x) + rc.width > INT32_MAX || int64_t(rc.y) + rc.height > INT32_MAX)
            __builtin_trap();
    }
    QDir(dir).removeRecursively();
    return 0;
}
