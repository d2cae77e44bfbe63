// The trail length of a vehicle survives a save, a load and an account merge: it is kept per
// vehicle id in the local settings (here a fake store), never in the record.

#include "support/VehicleTestSupport.h"
#include "history/TrailLengthStore.h"

#include <gtest/gtest.h>
#include <map>

namespace {

class FakeTrailStore final : public ITrailLengthStore
{
public:
    std::optional<int32_t> GetTrailLength(uint32_t nRoverId) const override
    {
        const auto it = lengths.find(nRoverId);
        return it == lengths.end() ? std::nullopt : std::optional<int32_t>(it->second);
    }
    void SetTrailLength(uint32_t nRoverId, int32_t nLength) override
    {
        lengths[nRoverId] = nLength;
        ++writes;
    }
    std::map<uint32_t, int32_t> lengths;
    int writes = 0;
};

class TrailLengthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetTrailLengthStore(&m_store);
    }
    void TearDown() override { SetTrailLengthStore(nullptr); }

    static std::unique_ptr<CGpsRoverInfo> Vehicle(uint32_t id, CGpsFirmInfo* pGroup = nullptr)
    {
        auto v = std::make_unique<CGpsRoverInfo>();
        v->m_nID = id;
        v->m_strName = "A";
        v->m_strPassword = "pw";
        v->m_pParent = pGroup;
        return v;
    }

    ScopedTestKeys m_keys;
    FakeTrailStore m_store;
};

TEST_F(TrailLengthTest, SurvivesSaveAndLoad)
{
    auto v = Vehicle(10);
    v->m_nShowEpochs = 20;
    const QByteArray withTrail = StoreNode(*v);
    EXPECT_EQ(m_store.lengths.at(10), 20);

    // The record itself is the same as with the default length.
    SetTrailLengthStore(nullptr);
    auto plain = Vehicle(10);
    EXPECT_EQ(StoreNode(*plain), withTrail);
    SetTrailLengthStore(&m_store);

    CGpsRoverInfo loaded;
    LoadNode(loaded, withTrail);
    EXPECT_EQ(loaded.m_nShowEpochs, 20);

    // Another vehicle, or no store at all, starts with the default.
    auto other = Vehicle(11);
    CGpsRoverInfo loadedOther;
    LoadNode(loadedOther, StoreNode(*other));
    EXPECT_EQ(loadedOther.m_nShowEpochs, 6);
    EXPECT_EQ(m_store.lengths.count(11), 0u);  // the default is not written
    SetTrailLengthStore(nullptr);
    CGpsRoverInfo loadedBare;
    LoadNode(loadedBare, withTrail);
    EXPECT_EQ(loadedBare.m_nShowEpochs, 6);
}

TEST_F(TrailLengthTest, UnchangedLengthIsNotWrittenAgain)
{
    auto v = Vehicle(10);
    v->m_nShowEpochs = 15;
    StoreNode(*v);
    StoreNode(*v);
    EXPECT_EQ(m_store.writes, 1);
    v->m_nShowEpochs = 6;  // back to the default is a change too
    StoreNode(*v);
    EXPECT_EQ(m_store.lengths.at(10), 6);
    EXPECT_EQ(m_store.writes, 2);
}

TEST_F(TrailLengthTest, AccountMergeKeepsTheLocalLength)
{
    CGpsFirmInfo live, copy;
    const QByteArray record = StoreNode(*Vehicle(10));
    m_store.lengths[10] = 25;  // kept by an earlier run
    // Both sides loaded as the program does: the live one from the local file, the copy from
    // the account's answer.
    auto v = std::make_unique<CGpsRoverInfo>();
    LoadNode(*v, record);
    v->m_pParent = &live;
    CGpsRoverInfo* pLive = v.get();
    live.m_aRovers.push_back(std::move(v));
    auto c = std::make_unique<CGpsRoverInfo>();
    LoadNode(*c, record);
    c->m_pParent = &copy;
    c->m_nShowEpochs = 9;  // a copy whose length differs
    copy.m_aRovers.push_back(std::move(c));
    ASSERT_EQ(pLive->m_nShowEpochs, 25);

    FakeNodeDb db;
    FakeOverlays overlays;
    db.overlays = &overlays;
    live.Merge(&copy, &db);
    EXPECT_EQ(pLive->m_nShowEpochs, 25);
    EXPECT_EQ(pLive->m_wFlags & NODEFLAG_SETTINGS_CHANGED, 0);
    EXPECT_EQ(m_store.lengths.at(10), 25);
}

}  // namespace
