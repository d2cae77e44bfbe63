/*
 * Builds a self-contained copy of the alarm sets with the nodes their alarms name, and stores it
 * to or loads it from an archive. BuildFromDb clones each set empty, clones its alarms into it one
 * by one, and has each clone call back into the AddReferenced methods for the nodes it needs.
 * Those methods use the id vectors to tell what has been copied; loading does not fill them.
 * Serialize keeps one fixed order for both directions: sets, rovers, controls, phones.
 */
#include "alarms/GpsAlarmDb.h"

#include "alarms/AlarmTrackingDb.h"
#include "core/Base64.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <algorithm>
#include <stdexcept>

namespace {

bool IsListed(const std::vector<uint32_t>& ids, uint32_t nId)
{
    return std::find(ids.begin(), ids.end(), nId) != ids.end();
}

// Appends the clone of the node found for an id not listed yet.
void AddReferenced(uint32_t nId, CGpsNode* pFound, const IAlarmTrackingDb* pDb, std::vector<uint32_t>& ids,
                   std::vector<std::unique_ptr<CGpsNode>>& nodes)
{
    // An alarm may name an id the database no longer holds; it is passed over and not recorded.
    if (!pFound)
        return;
    std::unique_ptr<CGpsNode> pClone = pFound->Clone(pDb->GetNodeDb(), nullptr);
    if (!pClone)
        return;
    // Id and node are pushed together, so ids[i] stays the id of nodes[i].
    ids.push_back(nId);
    nodes.push_back(std::move(pClone));
}

void StoreNodes(CQelArchive& ar, const std::vector<std::unique_ptr<CGpsNode>>& nodes)
{
    ar << uint32_t(nodes.size());
    for (const auto& pNode : nodes)
        pNode->Serialize(ar, nullptr, false);
}

}  // namespace

CGpsAlarmDb::CGpsAlarmDb()
{
    m_nKind = GPSNODE_ALARMDB;
}

CGpsAlarmDb::~CGpsAlarmDb()
{
    Clear();
}

QString CGpsAlarmDb::GetName() const
{
    if (!m_strName.isEmpty())
        return m_strName;
    return GuidToString(m_guid);
}

CGpsNode* CGpsAlarmDb::GetChild(int nIndex) const
{
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    if (nIndex < 0 || nIndex >= GetChildCount())
        throw std::invalid_argument("CGpsAlarmDb::GetChild: index out of range");
    return m_AlarmSets[size_t(nIndex)].get();
}

void CGpsAlarmDb::Clear()
{
    // The id vectors must be emptied together with the nodes: an id left over from an earlier
    // build would count as already copied, and its node would be missing from the next one.
    m_AlarmSets.clear();
    m_Rovers.clear();
    m_Phones.clear();
    m_Controls.clear();
    m_aRoverIds.clear();
    m_aPhoneIds.clear();
    m_aControlIds.clear();
}

void CGpsAlarmDb::AddReferencedRover(uint32_t nId, const IAlarmTrackingDb* pDb)
{
    // The ids are searched before the database is asked, so a repeated id costs no second clone:
    // alarms naming 5, 7 and 5 again leave the ids 5, 7.
    if (!IsListed(m_aRoverIds, nId))
        AddReferenced(nId, pDb->FindRover(nId), pDb, m_aRoverIds, m_Rovers);
}

void CGpsAlarmDb::AddReferencedPhone(uint32_t nId, const IAlarmTrackingDb* pDb)
{
    if (!IsListed(m_aPhoneIds, nId))
        AddReferenced(nId, pDb->FindPhone(nId), pDb, m_aPhoneIds, m_Phones);
}

void CGpsAlarmDb::AddReferencedControl(uint32_t nId, const IAlarmTrackingDb* pDb)
{
    if (!IsListed(m_aControlIds, nId))
        AddReferenced(nId, pDb->FindControl(nId), pDb, m_aControlIds, m_Controls);
}

void CGpsAlarmDb::BuildFromDb(const IAlarmTrackingDb* pDb)
{
    Clear();
    m_strName = pDb->GetDbName();
    m_guid = pDb->GetDbGuid();
    const int nSets = pDb->GetAlarmSetCount();
    // A negative count would become an enormous size_t in reserve; as zero it reserves nothing,
    // and the loop does not run either.
    m_AlarmSets.reserve(size_t(std::max(nSets, 0)));
    for (int i = 0; i < nSets; ++i)
    {
        const CGpsAlarmSet* pSource = pDb->GetAlarmSet(i);
        std::unique_ptr<CGpsNode> pNode = pSource->Clone(pDb->GetNodeDb(), nullptr);
        // CGpsAlarmSet::Clone creates a CGpsAlarmSet, so the static cast holds; release hands the
        // ownership over to the typed pointer.
        std::unique_ptr<CGpsAlarmSet> pSet(static_cast<CGpsAlarmSet*>(pNode.release()));
        for (const auto& pAlarm : pSource->m_aAlarms)
        {
            // A damaged alarm is no definition the service could watch: it stays out.
            if (pAlarm->IsDamaged())
            {
                LogMessage("CGpsAlarmDb: damaged alarm %s of set %u left out\n", qUtf8Printable(pAlarm->GetName()),
                           unsigned(pSource->m_nID));
                continue;
            }
            // The new set is the clone's parent. The pointer stays valid when pSet is moved into
            // m_AlarmSets below, since only the owner changes and not the object's place.
            std::unique_ptr<CGpsAbstractAlarm> pClone = pAlarm->CloneAlarm(pDb->GetNodeDb(), pSet.get());
            // Whether an answer came is this program's own business: the service's file holds
            // the channel records as they always were.
            for (const auto& pChannel : pClone->m_aChannels)
                pChannel->m_eUnsettled = CAlarmChannel::settled;
            pClone->AddReferencedObjects(this, pDb);
            pSet->m_aAlarms.push_back(std::move(pClone));
        }
        m_AlarmSets.push_back(std::move(pSet));
    }
}

void CGpsAlarmDb::Serialize(CQelArchive& ar, IAlarmNodeFactory* pFactory)
{
    if (ar.IsStoring())
    {
        ar << c_nVersion;
        ar.WriteString(m_strName);
        ar << m_guid;
        ar << uint32_t(m_AlarmSets.size());
        for (const auto& pSet : m_AlarmSets)
            pSet->Serialize(ar, nullptr, false);
        StoreNodes(ar, m_Rovers);
        ar << uint32_t(m_Controls.size());
        for (const auto& pControl : m_Controls)
        {
            // A control goes into a block of its own with the length in front, so that a reader
            // that cannot create its kind can still find the next record.
            CQelBlockWriter block;
            block.Archive() << uint16_t(pControl->m_nKind);
            pControl->Serialize(block.Archive(), nullptr, false);
            block.WriteTo(ar);
        }
        // The phones come last, so data of version 2 has the layout of version 1 up to this point.
        StoreNodes(ar, m_Phones);
        return;
    }

    // Tested before Clear, so that a call without a factory leaves the present content untouched.
    if (!pFactory)
        throw std::invalid_argument("CGpsAlarmDb::Serialize: loading needs a node factory");
    Clear();
    uint32_t dwVersion = 0;
    ar >> dwVersion;
    m_strName = ar.ReadString();
    ar >> m_guid;

    // Every record holds at least its check state and schema.
    uint32_t nCount = 0;
    ar >> nCount;
    ar.CheckCount(nCount, 8);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        auto pSet = std::make_unique<CGpsAlarmSet>();
        CGpsAlarmSet* pLoading = pSet.get();
        // The set joins the vector before its record is read, so that what was loaded survives an
        // exception; pLoading stays valid because the move does not relocate the set.
        m_AlarmSets.push_back(std::move(pSet));
        pLoading->Serialize(ar, nullptr, false);
    }

    // These records have no length in front, so each must be parsed to reach the next. That is why
    // a missing node is an error here, while an unknown control is merely skipped.
    auto loadNodes = [&](std::vector<std::unique_ptr<CGpsNode>>& nodes, bool bPhones) {
        uint32_t n = 0;
        ar >> n;
        ar.CheckCount(n, 8);
        for (uint32_t i = 0; i < n; ++i)
        {
            std::unique_ptr<CGpsNode> pNode = bPhones ? pFactory->CreatePhone() : pFactory->CreateRover();
            if (!pNode)
                throw std::invalid_argument("CGpsAlarmDb::Serialize: the factory made no node");
            CGpsNode* pLoading = pNode.get();
            nodes.push_back(std::move(pNode));
            pLoading->Serialize(ar, nullptr, false);
        }
    };
    loadNodes(m_Rovers, false);

    ar >> nCount;
    // The smallest control record counted here is its u32 length alone, 4 bytes.
    ar.CheckCount(nCount, 4);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        CQelBlockReader block(ar);
        uint16_t wKind = 0;
        block.Archive() >> wKind;
        std::unique_ptr<CGpsNode> pControl = pFactory->CreateControl(wKind);
        if (!pControl)
            continue;  // a kind this reader does not know: its bytes are consumed
        CGpsNode* pLoading = pControl.get();
        m_Controls.push_back(std::move(pControl));
        pLoading->Serialize(block.Archive(), nullptr, false);
    }

    // In version 1 data there is no phone count to read, and trying would run past the end. A
    // version above 2 is read like 2.
    if (dwVersion >= 2)
        loadNodes(m_Phones, true);
}
