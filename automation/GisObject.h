#pragma once
// The base of every object the automation service hands out over the D-Bus session bus: it
// belongs to the bus name that got it, answers that name only, and goes with Release() or when
// that name leaves the bus (the server frees it then).

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <initializer_list>

class CGisAutomation;

class CGisObject : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    CGisObject(CGisAutomation& server, const QString& strOwner) : m_server(server), m_strOwner(strOwner) {}
    const QString& Owner() const { return m_strOwner; }
    CGisAutomation& Server() const { return m_server; }
    // The bus path the server listed the object under (empty before); callers cannot change it.
    const QString& Path() const { return m_strPath; }

protected:
    // A call from another bus name than the owner's gets an access error; true then, and the
    // member returns at once.
    bool Refused();
    // A date argument that no time of the program holds (NaN, infinite, outside the date type's
    // range or after the last 32-bit time; with bFieldsOnly only the first three) gets an
    // InvalidArgs error; true then, and the member returns at once. A date before 1970 is
    // taken as the first time there is.
    bool RefusedDates(std::initializer_list<double> dates, bool bFieldsOnly = false);

    CGisAutomation& m_server;
    QString m_strOwner;  // unique bus name; empty for an object made without the bus

private:
    friend class CGisAutomation;
    QString m_strPath;
};

// Release(), beside each object's own interface.
class CGisObjectAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.Object")

public:
    explicit CGisObjectAdaptor(CGisObject* pObject);

public slots:
    // Frees the object; another caller than its owner gets an access error.
    void Release(const QDBusMessage& message);

private:
    CGisObject* m_pObject;
};

// The object's properties over the bus ("org.freedesktop.DBus.Properties"), answered for its
// owner only and limited to the properties its own class declares: the bus's built-in handler
// would answer any caller and reach the inherited ones too.
class CGisPropertiesAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
                "    <method name=\"Get\">\n"
                "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"value\" type=\"v\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Set\">\n"
                "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"property_name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"value\" type=\"v\" direction=\"in\"/>\n"
                "    </method>\n"
                "    <method name=\"GetAll\">\n"
                "      <arg name=\"interface_name\" type=\"s\" direction=\"in\"/>\n"
                "      <arg name=\"values\" type=\"a{sv}\" direction=\"out\"/>\n"
                "    </method>\n"
                "  </interface>\n")

public:
    explicit CGisPropertiesAdaptor(CGisObject* pObject);

public slots:
    void Get(const QString& strInterface, const QString& strName, const QDBusMessage& message);
    void Set(const QString& strInterface, const QString& strName, const QDBusVariant& value, const QDBusMessage& message);
    void GetAll(const QString& strInterface, const QDBusMessage& message);

private:
    // Sends the reply itself; false (an error sent) for another caller than the owner or an
    // interface the object does not have.
    bool Admit(const QString& strInterface, const QDBusMessage& message);
    // The index of a property the object's class declares, or -1.
    int OwnProperty(const QString& strName) const;

    CGisObject* m_pObject;
};
