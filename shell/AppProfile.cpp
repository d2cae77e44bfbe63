#include "AppProfile.h"

#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

std::unique_ptr<QSettings> OpenAppProfile()
{
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("QEL"),
                                       QStringLiteral("Orvo"));
}

QString GetAppProfileFileName()
{
    return OpenAppProfile()->fileName();
}

QString GetProfileText(const QSettings& settings, const QString& key, const QString& def)
{
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return def;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString();
}
