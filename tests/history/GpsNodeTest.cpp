/*
 * Checks the behaviour that history tree nodes share: merging a fresh copy into a live node,
 * clearing flags, storing and loading, and choosing an image. The merge tests build two small
 * trees with the same root ID, merge the copy into the live one, then compare the children, the
 * flags and the returned number. Changes also pass through an observed database into a log of
 * lines, whose order is part of what is checked.
 */
#include "support/NodeTestSupport.h"

#include "history/TrajSegment.h"

#include <gtest/gtest.h>

namespace {

class GpsNodeTest : public ::testing::Test
{
protected:
    CNodeChangeLog m_log;
    // The database keeps a pointer to the log, so the log must be declared first to be built
    // before it and destroyed after it.
    CObservedNodeDb m_db{&m_log};
};

TEST_F(GpsNodeTest, NewNodeIsPlainCheckedAndUnflagged)
{
    CTestNode node;
    EXPECT_EQ(node.m_nKind, GPSNODE_NODE);
    EXPECT_EQ(node.m_pParent, nullptr);
    EXPECT_EQ(node.m_nCheck, 1);
    EXPECT_EQ(node.m_wFlags, 0);
    EXPECT_EQ(node.Reserved(5, 6), 0);
    node.SetCheck(0);
    EXPECT_EQ(node.m_nCheck, 0);
}

TEST_F(GpsNodeTest, MergeWithChildlessCopyRemovesEveryChild)
{
    CTestNode live(1), copy(1);
    live.Add(10);
    live.Add(11);

    // Two children go and the result is still 0, so removals are not counted. They show only in
    // the flag on the live node and in the log.
    EXPECT_EQ(live.Merge(&copy, &m_db), 0);
    EXPECT_TRUE(live.m_aChildren.empty());
    EXPECT_EQ(live.m_wFlags, NODEFLAG_MERGED | NODEFLAG_CHILD_REMOVED);
    EXPECT_EQ(copy.m_wFlags, NODEFLAG_MERGED);
    EXPECT_EQ(m_log.lines, (QStringList{"remove N1/N10", "remove N1/N11"}));
}

TEST_F(GpsNodeTest, MergeIntoChildlessNodeAddsEveryChildMarkedAdded)
{
    CTestNode live(1), copy(1);
    copy.Add(20);
    copy.Add(21);

    EXPECT_EQ(live.Merge(&copy, &m_db), 2);
    ASSERT_EQ(live.m_aChildren.size(), 2u);
    for (auto& child : live.m_aChildren)
    {
        EXPECT_EQ(child->m_wFlags, NODEFLAG_ADDED);
        // The parent link must lead to the live node, since the copy the children came from is
        // only a temporary tree.
        EXPECT_EQ(child->m_pParent, &live);
    }
    EXPECT_EQ(live.m_wFlags, NODEFLAG_MERGED);
    // Each child is reported once it is in its place.
    EXPECT_EQ(m_log.lines, (QStringList{"add N1/N20", "add N1/N21"}));
}

TEST_F(GpsNodeTest, MergeMatchesFirstPartnerAddsNewAndRemovesUnmatched)
{
    CTestNode live(1), copy(1);
    CTestNode* pFirst = live.Add(5);
    live.Add(5);   // a second partner of the same copy child: removed
    live.Add(6);   // gone from the copy: removed
    copy.Add(5);
    copy.Add(7);   // new

    // The result is 2 although only child 7 is new: the matched child 5 counts too.
    EXPECT_EQ(live.Merge(&copy, &m_db), 2);
    ASSERT_EQ(live.m_aChildren.size(), 2u);
    // The matched child stays the same object, so pointers held to it remain valid after a merge.
    EXPECT_EQ(live.m_aChildren[0].get(), pFirst);
    EXPECT_EQ(pFirst->m_wFlags, NODEFLAG_MERGED);
    EXPECT_EQ(live.m_aChildren[1]->m_nID, 7u);
    EXPECT_EQ(live.m_aChildren[1]->m_wFlags, NODEFLAG_ADDED);
    EXPECT_EQ(live.m_wFlags, NODEFLAG_MERGED | NODEFLAG_CHILD_REMOVED);
    // Additions first, then the removals, each reported before the child goes.
    EXPECT_EQ(m_log.lines, (QStringList{"add N1/N7", "remove N1/N5", "remove N1/N6"}));
}

TEST_F(GpsNodeTest, MergeWithoutObserverChangesOnlyTheNodes)
{
    CTestNode live(1), copy(1);
    live.Add(3);
    copy.Add(4);
    EXPECT_EQ(live.Merge(&copy, nullptr), 1);
    EXPECT_EQ(live.m_aChildren[0]->m_nID, 4u);
    CObservedNodeDb none(nullptr);
    copy.Add(5);
    // Child 4 from the first merge counts again beside the new 5. A database without a log must
    // work just like a null one.
    EXPECT_EQ(live.Merge(&copy, &none), 2);
    EXPECT_TRUE(m_log.lines.isEmpty());
}

TEST_F(GpsNodeTest, ClearFlagsKeepsTheHighByteAndRecurses)
{
    CTestNode node;
    node.m_wFlags = 0x0123;
    CTestNode* pChild = node.Add(1);
    pChild->m_wFlags = 0x0221;
    CTestNode* pGrandChild = pChild->Add(2);
    pGrandChild->m_wFlags = 0x00FF;
    node.ClearFlags();
    // Only the low byte is cleared: 0x0123 becomes 0x0100, and 0x00FF further down becomes 0.
    EXPECT_EQ(node.m_wFlags, 0x0100);
    EXPECT_EQ(pChild->m_wFlags, 0x0200);
    EXPECT_EQ(pGrandChild->m_wFlags, 0);
}

TEST_F(GpsNodeTest, RecordFramingIsCheckSchemaLengthBlock)
{
    CTestNode node(0x01020304);
    // Zero differs from the default of 1, so the first field shows the stored state.
    node.m_nCheck = 0;
    const QByteArray expected = CRecordBytes().U32(0).U32(7).Block(CRecordBytes().U32(0x01020304)).Data();
    EXPECT_EQ(StoreNode(node), expected);

    CTestNode back;
    // Data that end right after the check state still load without an exception.
    LoadNode(back, CRecordBytes().U32(5).Data());
    EXPECT_EQ(back.m_nCheck, 5);
}

TEST_F(GpsNodeTest, ReadingTheCheckStatePastTheEndRaises)
{
    CTestNode node;
    // Two bytes are too few for the four-byte check state.
    EXPECT_THROW(LoadNode(node, QByteArray("\x01\x00", 2)), CArchiveException);
}

CTrajSegment Segment(int32_t eType, int32_t t0, int32_t t1, int32_t nID)
{
    CTrajSegment s;
    s.eType = eType;
    s.tTime0 = CTime32(t0);
    s.tTime1 = CTime32(t1);
    s.nID = nID;
    return s;
}

TEST_F(GpsNodeTest, NodeImagesByKind)
{
    struct Case
    {
        GpsNodeKind kind;
        int image;
    } cases[] = {{GPSNODE_FIRM, 0}, {GPSNODE_ROVER, 1}, {GPSNODE_CONDITION, 2}, {GPSNODE_TRAJTOTAL, 0},
                 {GPSNODE_CTRLPT, 11}, {GPSNODE_CTRLPTSET, 0}, {GPSNODE_CTRLAREA, 17}, {GPSNODE_ALARMSET, 0},
                 {GPSNODE_BUTTONALARM, 0}, {GPSNODE_PHONE, 21}, {GPSNODE_PHONESET, 24}, {GPSNODE_ROUTE, 25},
                 {GPSNODE_ROUTESET, 27}, {GPSNODE_NODE, 0}};
    for (const Case& c : cases)
    {
        CTestNode node;
        node.m_nKind = c.kind;
        EXPECT_EQ(GetGpsNodeImage(&node), c.image) << c.kind;
    }
    // A parking with equal start and end times gets its own image, 15 for nID 1 and 16 for nID 2,
    // while one lasting 100 seconds gets 7. The move below also has zero length but keeps the
    // image for moves.
    const CTrajSegment zeroParkFirst = Segment(CTrajSegment::TS_PARKING, 100, 100, 1);
    const CTrajSegment zeroParkOther = Segment(CTrajSegment::TS_PARKING, 100, 100, 2);
    const CTrajSegment park = Segment(CTrajSegment::TS_PARKING, 100, 200, 1);
    const CTrajSegment move = Segment(CTrajSegment::TS_MOVE, 100, 100, 1);
    const CTrajSegment stop = Segment(CTrajSegment::TS_STOP, 100, 200, 1);
    const CTrajSegment noPower = Segment(CTrajSegment::TS_NOPOWER, 100, 200, 1);
    EXPECT_EQ(GetGpsNodeImage(&zeroParkFirst), 15);
    EXPECT_EQ(GetGpsNodeImage(&zeroParkOther), 16);
    EXPECT_EQ(GetGpsNodeImage(&park), 7);
    EXPECT_EQ(GetGpsNodeImage(&move), 4);
    EXPECT_EQ(GetGpsNodeImage(&stop), 6);
    EXPECT_EQ(GetGpsNodeImage(&noPower), 6);
}

}  // namespace
