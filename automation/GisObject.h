#pragma once
// The base of every object the automation service hands out over the D-Bus session bus: it
// belongs to the bus name that got it, answers that name only, and goes with Release() or when
// that name leaves the bus (the server frees it then).

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>

class CGisAutomation;

class CGisObject : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    CGisObject(CGisAutomation& server, const QString& strOwner) : m_server(server), m_strOwner(strOwner) {}
    const QString& Owner() const { return m_strOwner; }
    CGisAutomation& Server() const { return m_server; }

protected:
    // A call from another bus name than the owner's gets an access error; true then, and the
    // member returns at once.
    bool Refused();

    CGisAutomation& m_server;
    QString m_strOwner;  // unique bus name; empty for an object made without the bus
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
