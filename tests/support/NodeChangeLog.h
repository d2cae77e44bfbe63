#pragma once
// A node observer that writes down what the node operations report, one line per change, by
// the nodes' names: "add P/C", "remove P/C", "change N", "replace A>B", "show N@i", "new N",
// "hide N"; and a node database that hands the nodes an observer.

#include "history/GpsNode.h"
#include "history/GpsNodeDb.h"
#include "history/GpsNodeObserver.h"

#include <QStringList>

class CNodeChangeLog : public IGpsNodeObserver
{
public:
    void OnChildAdded(CGpsNode* pParent, CGpsNode* pChild) override
    {
        lines << QStringLiteral("add %1/%2").arg(pParent->GetName(), pChild->GetName());
    }
    void OnChildRemoving(CGpsNode* pParent, CGpsNode* pChild) override
    {
        lines << QStringLiteral("remove %1/%2").arg(pParent->GetName(), pChild->GetName());
    }
    void OnNodeChanged(CGpsNode* pNode) override { lines << QStringLiteral("change ") + pNode->GetName(); }
    void OnNodeReplaced(CGpsNode* pOld, CGpsNode* pNew) override
    {
        lines << QStringLiteral("replace %1>%2").arg(pOld->GetName(), pNew->GetName());
    }
    void OnTopNodeShown(CGpsNode* pNode, int nPosition) override
    {
        lines << QStringLiteral("show %1@%2").arg(pNode->GetName()).arg(nPosition);
    }
    void OnTopNodeAdded(CGpsNode* pNode) override { lines << QStringLiteral("new ") + pNode->GetName(); }
    void OnNodeHidden(CGpsNode* pNode) override { lines << QStringLiteral("hide ") + pNode->GetName(); }

    QStringList lines;
};

// A database of nothing but an observer (null: none).
class CObservedNodeDb : public IGpsNodeDb
{
public:
    explicit CObservedNodeDb(IGpsNodeObserver* pObserver) : m_pObserver(pObserver) {}
    QString GetDataDir() const override { return {}; }
    IMapTransform* GetMapTransform() override { return nullptr; }
    void DeleteRover(CGpsRoverInfo*) override {}
    void DeletePhone(CGpsPhoneInfo*) override {}
    void ShowAlarmWarning(CGpsRoverInfo*, CTime32) override {}
    IGpsNodeObserver* GetNodeObserver() override { return m_pObserver; }

private:
    IGpsNodeObserver* m_pObserver;
};
