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

// What the service's objects share: the server, and the call a member serves. That is a bus
// call as it arrives, or one that waited for its client's turn and runs again later (the server
// calls the member with the same arguments; calledFromDBus() is false then).
class CGisBusObject : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit CGisBusObject(CGisAutomation& server) : m_server(server) {}
    CGisAutomation& Server() const { return m_server; }

protected:
    // A call from the bus, arriving now or run again in its turn; false for an in-process call.
    bool FromBus() const;
    // Its message; empty for an in-process call.
    QDBusMessage CallMessage() const;
    // The call is answered with this error (the member's own result is dropped).
    void ReplyError(const QString& strName, const QString& strText) const;

    CGisAutomation& m_server;
};

class CGisObject : public CGisBusObject
{
    Q_OBJECT

public:
    CGisObject(CGisAutomation& server, const QString& strOwner) : CGisBusObject(server), m_strOwner(strOwner) {}
    const QString& Owner() const { return m_strOwner; }
    // The bus path the server listed the object under (empty before); callers cannot change it.
    const QString& Path() const { return m_strPath; }

protected:
    // A call from another bus name than the owner's gets an access error, and a call that must
    // wait behind earlier calls of its client is kept to run again in its turn: true then, and
    // the member returns at once.
    bool Refused();
    // A date argument that no time of the program holds (NaN, infinite, outside the date type's
    // range or after the last 32-bit time; with bFieldsOnly only the first three) gets an
    // InvalidArgs error; true then, and the member returns at once. A date before 1970 is
    // taken as the first time there is.
    bool RefusedDates(std::initializer_list<double> dates, bool bFieldsOnly = false);

    QString m_strOwner;  // unique bus name; empty for an object made without the bus

private:
    friend class CGisAutomation;
    QString m_strPath;
    int m_nSeq = 0;  // its number among its owner's objects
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
// would answer any caller and reach the inherited ones too. The calls come here because an
// adaptor of the interface's name takes them first; the description stays the bus library's
// own standard one, which it adds to every object, so this adaptor adds none of its own.
class CGisPropertiesAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.DBus.Properties")
    Q_CLASSINFO("D-Bus Introspection", "")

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
