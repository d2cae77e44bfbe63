#pragma once
// Pieces shared by the tree node tests: a plain test node with children, a database that
// hands the nodes a change log as their observer, and a byte writer for stored records.

#include "core/QelArchive.h"
#include "history/GpsNode.h"
#include "support/NodeChangeLog.h"

#include <QByteArray>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

// A container node whose children are nodes of its own kind, identified by id.
class CTestNode : public CGpsNode
{
public:
    explicit CTestNode(uint32_t nId = 0) : m_nID(nId) {}

    QString GetName() const override { return QStringLiteral("N%1").arg(m_nID); }
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb*, CGpsNode* pParent) const override
    {
        auto p = std::make_unique<CTestNode>(m_nID);
        p->m_nCheck = m_nCheck;
        p->m_pParent = pParent;
        return p;
    }
    int GetChildCount() const override { return int(m_aChildren.size()); }
    CGpsNode* GetChild(int i) const override
    {
        if (i < 0 || i >= GetChildCount())
            throw std::invalid_argument("GetChild");
        return m_aChildren[size_t(i)].get();
    }
    void RemoveChild(int i, IGpsNodeDb* pDb) override
    {
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnChildRemoving(this, GetChild(i));
        m_aChildren.erase(m_aChildren.begin() + i);
        m_wFlags |= NODEFLAG_CHILD_REMOVED;
    }
    void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) override
    {
        std::unique_ptr<CGpsNode> p = pSource->Clone(pDb, this);
        p->m_wFlags |= NODEFLAG_ADDED;
        auto* pChild = static_cast<CTestNode*>(p.release());
        m_aChildren.emplace_back(pChild);
        if (IGpsNodeObserver* pObserver = ObserverOf(pDb))
            pObserver->OnChildAdded(this, pChild);
    }
    bool IsSame(const CGpsNode* pOther) const override
    {
        auto* o = dynamic_cast<const CTestNode*>(pOther);
        return o && o->m_nID == m_nID;
    }
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override
    {
        CGpsNode::Serialize(ar, pProgress, bNoFiles);
        if (ar.IsStoring())
            StoreBlock(ar, 7, [this](CQelArchive& block) { block << m_nID; });
    }

    CTestNode* Add(uint32_t nId)
    {
        m_aChildren.push_back(std::make_unique<CTestNode>(nId));
        m_aChildren.back()->m_pParent = this;
        return m_aChildren.back().get();
    }

    uint32_t m_nID;
    std::vector<std::unique_ptr<CTestNode>> m_aChildren;
};

// Little-endian writer of stored records, written from the record tables.
class CRecordBytes
{
public:
    CRecordBytes& U8(uint8_t v) { m_b.append(char(v)); return *this; }
    CRecordBytes& U16(uint16_t v) { return Raw(&v, 2); }
    CRecordBytes& U32(uint32_t v) { return Raw(&v, 4); }
    CRecordBytes& I32(int32_t v) { return Raw(&v, 4); }
    CRecordBytes& F64(double v) { return Raw(&v, 8); }
    CRecordBytes& Bytes(const QByteArray& b) { m_b.append(b); return *this; }
    // A stored string: a one-byte length below 255, else 0xFF and a 16-bit length.
    CRecordBytes& Str(const QByteArray& cp1251)
    {
        if (cp1251.size() < 255)
            U8(uint8_t(cp1251.size()));
        else
            U8(0xFF).U16(uint16_t(cp1251.size()));
        return Bytes(cp1251);
    }
    // ASCII texts; Cyrillic ones are given as their Windows-1251 bytes.
    CRecordBytes& Text(const char* s) { return Str(QByteArray(s)); }
    // A u32 length, then the block's bytes.
    CRecordBytes& Block(const CRecordBytes& inner) { U32(uint32_t(inner.m_b.size())); return Bytes(inner.m_b); }
    const QByteArray& Data() const { return m_b; }

private:
    CRecordBytes& Raw(const void* p, int n) { m_b.append(static_cast<const char*>(p), n); return *this; }
    QByteArray m_b;
};

// Writes a node into bytes and reads a node back from bytes.
template <typename Node> QByteArray StoreNode(Node& node)
{
    CQelMemFile file(1024);
    {
        CQelArchive ar(&file, CQelArchive::store);
        node.Serialize(ar, nullptr, true);
        ar.Close();
    }
    return file.GetData();
}

template <typename Node> void LoadNode(Node& node, const QByteArray& bytes)
{
    CQelMemFile file(bytes, 0);
    CQelArchive ar(&file, CQelArchive::load);
    node.Serialize(ar, nullptr, true);
}
