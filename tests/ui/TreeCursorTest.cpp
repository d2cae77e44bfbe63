/*
 * Checks the tree control and the cursors that point into it. A cursor pairs an item with its
 * tree; walking off the end gives a null cursor, which tests false and so ends the loops. Every
 * test starts from the same small tree built in SetUp, whose items carry pointers as data, and
 * lookups by such a pointer go in pre-order. The tests cover stepping while siblings move, state
 * images, insertion, copying, selection, drop highlight and hit testing. Cursors to a deleted item
 * must not be used again, and the tests keep to that.
 */
#include "WidgetApp.h"
#include "ui/TreeCursor.h"

#include <QPixmap>
#include <gtest/gtest.h>
#include <vector>

namespace {

QIcon SolidIcon(Qt::GlobalColor color)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// Texts of the subtree in pre-order, with depth marks, check state images and expansion.
QString Dump(const CTreeCursor& item, int depth = 0)
{
    // Item q at depth 2 with state image 3, collapsed and with image 2, gives "--q[3]i2 "; an
    // expanded item has a + after the bracket.
    QString s = QString(depth, '-') + item.GetText() + QString("[%1]").arg(item.GetStateImage()) +
                (item.IsExpanded() ? "+" : "") + QString("i%1").arg(item.GetImage()) + " ";
    for (CTreeCursor child = item.GetChild(); child; child = child.GetNext())
        s += Dump(child, depth + 1);
    return s;
}

}  // namespace

class TreeCursorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureWidgetApp(); }
    void SetUp() override
    {
        m_tree.SetImageList({SolidIcon(Qt::red), SolidIcon(Qt::green), SolidIcon(Qt::blue)}, TVSIL_NORMAL);
        // group A (checked, expanded) with vehicles a1 (checked, has a query q) and a2;
        // group B (unchecked) with b1.
        m_a = m_tree.InsertItem("A", 0, 0);
        m_a.SetData(&m_nodes[0]);
        m_a.SetStateImage(1);
        m_a1 = m_a.AddChild("a1", 1);
        m_a1.SetData(&m_nodes[1]);
        m_a1.SetStateImage(1);
        m_q = m_a1.AddChild("q", 2);
        m_q.SetData(&m_nodes[2]);
        m_q.SetStateImage(2);
        m_a2 = m_a.AddChild("a2", 1);
        m_a2.SetData(&m_nodes[3]);
        m_a2.SetStateImage(0);
        m_b = m_tree.InsertItem("B", 0, 0);
        m_b.SetData(&m_nodes[4]);
        m_b.SetStateImage(0);
        m_b1 = m_b.AddChild("b1", 1);
        m_b1.SetData(&m_nodes[5]);
        // Only A is opened; a1 stays collapsed although it has a child, so a dump marks A alone
        // with +.
        m_a.Expand();
    }

    CTreeCtrlEx m_tree;
    // Only the addresses count, as item data. Nodes 0 to 5 belong to the items built in SetUp; 6
    // and 7 are free for the tests.
    int m_nodes[8] = {};
    CTreeCursor m_a, m_a1, m_q, m_a2, m_b, m_b1;
};

TEST_F(TreeCursorTest, WalksSiblingsChildrenAndParents)
{
    EXPECT_EQ(m_tree.GetRootItem(), m_a);
    EXPECT_EQ(m_a.GetNext(), m_b);
    EXPECT_TRUE(m_b.GetNext().IsNull());
    EXPECT_EQ(m_b.GetPrev(), m_a);
    EXPECT_TRUE(m_a.GetPrev().IsNull());
    EXPECT_EQ(m_a.GetChild(), m_a1);
    EXPECT_EQ(m_a1.GetNext(), m_a2);
    EXPECT_EQ(m_a2.GetPrev(), m_a1);
    EXPECT_TRUE(m_a1.GetPrev().IsNull());
    EXPECT_EQ(m_q.GetParent(), m_a1);
    EXPECT_EQ(m_a1.GetParent(), m_a);
    EXPECT_TRUE(m_a.GetParent().IsNull());
    // The static form needs just an item and its tree, no cursor to start from.
    EXPECT_EQ(CTreeCursor::GetParentOf(m_q.GetItem(), &m_tree), m_a1);
    EXPECT_TRUE(m_q.GetChild().IsNull());
    EXPECT_EQ(m_tree.GetParentItem(m_b1.GetItem()), m_b);

    CTreeCtrlEx empty;
    EXPECT_TRUE(empty.GetRootItem().IsNull());
    // A cursor with neither item nor tree still answers with a null cursor.
    EXPECT_TRUE(CTreeCursor().GetChild().IsNull());
}

// A step starts from the row the step before arrived at; after the siblings moved, every kept
// cursor must still step to its real neighbours, whether the item sits in a tree or not.
TEST_F(TreeCursorTest, StepsFromCursorsKeptWhileSiblingsMove)
{
    std::vector<CTreeCursor> kept;
    for (CTreeCursor c = m_a.GetChild(); c; c = c.GetNext())
        kept.push_back(c);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[0].GetNext(), m_a2);  // a2 seen at row 1
    // The children become a0, a1, a2, a3, so a1 and a2 each sit one row lower than when they were
    // last stepped to.
    m_tree.InsertItem("a0", m_a.GetItem(), TVI_FIRST);
    m_a.AddChild("a3");
    EXPECT_EQ(kept[1].GetNext().GetText(), "a3");  // a2 is at row 2 now
    EXPECT_EQ(kept[0].GetPrev().GetText(), "a0");
    EXPECT_EQ(kept[0].GetNext(), m_a2);
    EXPECT_EQ(kept[1].GetPrev(), m_a1);
    m_tree.DeleteItem(m_a.GetChild().GetItem());  // a0 again
    // Deletes a1, so kept[0] is not used from here on. What remains is a2, now first, and a3.
    m_tree.DeleteItem(kept[0].GetItem());
    EXPECT_TRUE(kept[1].GetPrev().IsNull());
    EXPECT_EQ(kept[1].GetNext().GetText(), "a3");

    // A long walk there and back.
    CTreeCursor list = m_tree.InsertItem("list");
    // Enough children that rows remembered from step to step are used far from the start, in both
    // directions.
    for (int i = 0; i < 500; ++i)
        list.AddChild(QString::number(i));
    int n = 0;
    CTreeCursor last;
    for (CTreeCursor c = list.GetChild(); c; c = c.GetNext(), ++n)
    {
        EXPECT_EQ(c.GetText(), QString::number(n));
        last = c;
    }
    EXPECT_EQ(n, 500);
    // n is 500 at the start, and counting down before the comparison gives 499 for the last item
    // and 0 for the first.
    for (CTreeCursor c = last; c; c = c.GetPrev())
        EXPECT_EQ(c.GetText(), QString::number(--n));
    EXPECT_EQ(n, 0);

    // Items outside any tree step by their parent.
    CTreeCtrlEx other;
    // Has no tree widget, so its children can be stepped only through their parent; other merely
    // supplies the tree for the cursors.
    QTreeWidgetItem loose;
    for (const char* text : {"x", "y", "z"})
        loose.addChild(new QTreeWidgetItem(QStringList{QString::fromLatin1(text)}));
    EXPECT_EQ(other.GetNextSiblingItem(loose.child(0)).GetItem(), loose.child(1));
    EXPECT_EQ(other.GetNextSiblingItem(loose.child(1)).GetItem(), loose.child(2));
    // takeChild hands the item to the caller, hence the delete. The rows x, y, z become x, z and
    // then w, x, z, so the rows seen by the steps above no longer match.
    delete loose.takeChild(1);
    loose.insertChild(0, new QTreeWidgetItem(QStringList{QStringLiteral("w")}));
    EXPECT_EQ(other.GetPrevSiblingItem(loose.child(2)).GetItem(), loose.child(1));
    EXPECT_EQ(other.GetNextSiblingItem(loose.child(1)).GetItem(), loose.child(2));
    EXPECT_TRUE(other.GetNextSiblingItem(loose.child(2)).IsNull());
    EXPECT_EQ(other.GetPrevSiblingItem(loose.child(1)).GetText(), "w");
}

TEST_F(TreeCursorTest, StateImagesAreSetAsIndexPlusOne)
{
    // SetUp passed 1 for A and 0 for a2: the setter takes an index from 0, the getter returns it
    // plus one, which leaves 0 for no state image.
    EXPECT_EQ(m_a.GetStateImage(), 2);
    EXPECT_EQ(m_a2.GetStateImage(), 1);
    EXPECT_EQ(m_a.GetItem()->checkState(0), Qt::Checked);
    EXPECT_EQ(m_a2.GetItem()->checkState(0), Qt::Unchecked);
    m_a2.SetStateImage(2);
    EXPECT_EQ(m_a2.GetStateImage(), 3);
    EXPECT_EQ(m_a2.GetItem()->checkState(0), Qt::PartiallyChecked);
    // -1 plus one is 0: the check state is removed altogether, so the item has no box, which is
    // not the same as an unchecked one.
    m_a2.SetStateImage(-1);
    EXPECT_EQ(m_a2.GetStateImage(), 0);
    EXPECT_FALSE(m_a2.GetItem()->data(0, Qt::CheckStateRole).isValid());
    // A click on the view's check box is seen as the state image.
    m_a2.SetStateImage(0);
    // Goes past the cursor straight to the item; the getter must read the check state and not a
    // copy of its own.
    m_a2.GetItem()->setCheckState(0, Qt::Checked);
    EXPECT_EQ(m_a2.GetStateImage(), 2);
}

TEST_F(TreeCursorTest, FindByDataIsPreOrderAndFirstWins)
{
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[2]), m_q);
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[5]), m_b1);
    EXPECT_TRUE(m_tree.FindItemByData(&m_nodes[7]).IsNull());
    EXPECT_EQ(m_b.FindByData(&m_nodes[5]), m_b1);
    EXPECT_TRUE(m_b.FindByData(&m_nodes[0]).IsNull());  // not in its subtree

    // The same pointer on a later sibling's subtree, a child and an earlier deep item.
    m_b1.SetData(&m_nodes[6]);
    m_a2.SetData(&m_nodes[6]);
    // Pre-order is A, a1, q, a2, B, b1. With node 6 on q, a2 and b1, the deepest item wins because
    // it comes first.
    m_q.SetData(&m_nodes[6]);
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[6]), m_q);
    m_a1.SetData(&m_nodes[6]);
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[6]), m_a1);  // the parent before its child

    CTreeCtrlEx empty;
    EXPECT_TRUE(empty.FindItemByData(&m_nodes[0]).IsNull());
}

TEST_F(TreeCursorTest, InsertChildPlacesAfterMarkersAndItems)
{
    CTreeCursor first = m_a.InsertChild("first", -1, TVI_FIRST);
    // An item in place of a marker means directly after it: first, a1, a2 becomes first, a1, mid,
    // a2.
    CTreeCursor mid = m_a.InsertChild("mid", 2, m_a1.GetItem());
    CTreeCursor last = m_a.InsertChild("last", 1, TVI_LAST);
    QStringList order;
    for (CTreeCursor c = m_a.GetChild(); c; c = c.GetNext())
        order << c.GetText();
    EXPECT_EQ(order, QStringList({"first", "a1", "mid", "a2", "last"}));
    EXPECT_EQ(first.GetImage(), -1);
    EXPECT_TRUE(first.GetItem()->icon(0).isNull());
    EXPECT_EQ(mid.GetImage(), 2);
    // InsertChild takes one image and uses it for the selected state too; the record below can set
    // them apart.
    EXPECT_EQ(mid.GetSelectedImage(), 2);
    EXPECT_FALSE(mid.GetItem()->icon(0).isNull());
    EXPECT_EQ(mid.GetData(), nullptr);
    EXPECT_EQ(last.GetStateImage(), 0);

    TVINSERTITEM rec;
    rec.text = "rec";
    rec.hParent = m_b.GetItem();
    rec.hInsertAfter = TVI_FIRST;
    rec.nImage = 1;
    rec.nSelectedImage = 2;
    rec.pData = &m_nodes[7];
    // Taken as it is: 2 reads back as 2, where SetStateImage(2) would read back as 3.
    rec.nStateImage = 2;
    CTreeCursor r = m_tree.InsertItem(rec);
    EXPECT_EQ(m_b.GetChild(), r);
    EXPECT_EQ(r.GetSelectedImage(), 2);
    EXPECT_EQ(r.GetStateImage(), 2);
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[7]), r);
}

TEST_F(TreeCursorTest, CopyFromAnotherTreeTakesSubtreeChecksAndExpansion)
{
    // Opens a second level, so that the copy has to carry over expansion below its root as well.
    m_a1.Expand();
    CTreeCtrlEx other;
    CTreeCursor target = other.InsertItem("placeholder");
    // Fills the existing item itself: the placeholder's text is replaced by A, not given A as a
    // child.
    target.CopyFrom(m_a);
    EXPECT_EQ(Dump(target), Dump(m_a));
    // The literal catches what comparing two dumps cannot, such as a source changed by the copy.
    EXPECT_EQ(Dump(target), "A[2]+i0 -a1[2]+i1 --q[3]i2 -a2[1]i1 ");
    // The copy holds the same data pointer as the source, not a new node.
    EXPECT_EQ(target.GetChild().GetChild().GetData(), &m_nodes[2]);
    EXPECT_EQ(other.FindItemByData(&m_nodes[3]).GetText(), "a2");
    EXPECT_EQ(target.GetChild().GetTree(), &other);

    // A collapsed source with children gives a collapsed copy.
    CTreeCursor second = other.InsertItem("second");
    second.CopyFrom(m_b);
    EXPECT_EQ(Dump(second), "B[1]i0 -b1[0]i1 ");
    EXPECT_FALSE(second.IsExpanded());
}

TEST_F(TreeCursorTest, CopyItemCopiesWithinTheTreeAfterTheGivenItem)
{
    // Marks a1 before the copy, to see that the highlight is copied along with the item's other
    // roles.
    m_tree.SelectDropTarget(m_a1.GetItem());
    constexpr int nOwnRole = Qt::UserRole + 0x300;  // a value another layer keeps in its items
    m_a1.GetItem()->setData(0, nOwnRole, 42);
    // A null parent means the top level; the copy goes right after B.
    CTreeCursor copy = m_tree.CopyItem(m_a.GetItem(), nullptr, m_b.GetItem());
    ASSERT_FALSE(copy.IsNull());
    EXPECT_EQ(copy.GetChild().GetItem()->data(0, nOwnRole), QVariant(42));
    EXPECT_EQ(m_b.GetNext(), copy);
    EXPECT_EQ(Dump(copy), Dump(m_a));
    EXPECT_TRUE(copy.IsExpanded());
    EXPECT_EQ(copy.GetData(), &m_nodes[0]);
    EXPECT_TRUE(CTreeCtrlEx::IsDropHilited(copy.GetChild().GetItem()));
    // The source is untouched, and the first item in pre-order still wins the lookup.
    EXPECT_EQ(Dump(m_a), "A[2]+i0 -a1[2]i1 --q[3]i2 -a2[1]i1 ");
    // Node 1 now hangs on a1 and on its copy; the original stands earlier in the tree.
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[1]), m_a1);

    // Moving a sibling up: copy the one above after the current item, delete the old one.
    CTreeCursor moved = m_tree.CopyItem(m_a1.GetItem(), m_a.GetItem(), m_a2.GetItem());
    m_tree.DeleteItem(m_a1.GetItem());
    EXPECT_EQ(m_a.GetChild(), m_a2);
    EXPECT_EQ(m_a2.GetNext(), moved);
    EXPECT_EQ(moved.GetChild().GetText(), "q");

    // Into its own subtree is refused.
    EXPECT_TRUE(m_tree.CopyItem(m_a.GetItem(), m_a2.GetItem(), TVI_LAST).IsNull());
}

TEST_F(TreeCursorTest, DeleteChildrenRemovesWholeSubtrees)
{
    m_a.DeleteChildren();
    EXPECT_TRUE(m_a.GetChild().IsNull());
    // q was a grandchild, so the lookup must lose whole subtrees and not just the direct children.
    EXPECT_TRUE(m_tree.FindItemByData(&m_nodes[2]).IsNull());
    EXPECT_EQ(m_tree.FindItemByData(&m_nodes[5]), m_b1);
    // A has no children left here, yet the expand button is forced to show; false goes back to
    // showing it only for items with children.
    m_a.SetHasChildren(true);
    EXPECT_EQ(m_a.GetItem()->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    m_a.SetHasChildren(false);
    EXPECT_EQ(m_a.GetItem()->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

TEST_F(TreeCursorTest, SelectAndDropTarget)
{
    EXPECT_EQ(m_q.Select(), m_q);
    EXPECT_EQ(m_tree.GetSelectedItem(), m_q);
    EXPECT_TRUE(m_a1.IsExpanded());  // selecting reveals the item
    EXPECT_EQ(m_b.Select(), m_b);
    EXPECT_FALSE(m_q.GetItem()->isSelected());
    // Selecting a null item clears the selection.
    EXPECT_TRUE(CTreeCursor(nullptr, &m_tree).Select().IsNull());
    EXPECT_TRUE(m_tree.GetSelectedItem().IsNull());

    EXPECT_EQ(m_tree.SelectDropTarget(m_a2.GetItem()), m_a2);
    EXPECT_TRUE(CTreeCtrlEx::IsDropHilited(m_a2.GetItem()));
    // There is one drop target at a time: setting b1 takes the highlight off a2.
    EXPECT_EQ(m_tree.SelectDropTarget(m_b1.GetItem()), m_b1);
    EXPECT_FALSE(CTreeCtrlEx::IsDropHilited(m_a2.GetItem()));
    EXPECT_TRUE(m_tree.SelectDropTarget(nullptr).IsNull());
    EXPECT_FALSE(CTreeCtrlEx::IsDropHilited(m_b1.GetItem()));
    // A deleted drop target is forgotten.
    m_tree.SelectDropTarget(m_b1.GetItem());
    m_tree.DeleteItem(m_b1.GetItem());
    EXPECT_TRUE(m_tree.GetDropHilightItem().IsNull());
}

TEST_F(TreeCursorTest, HitTestFindsCheckBoxLabelAndEmptySpace)
{
    m_tree.resize(300, 200);
    m_tree.show();
    // Item rectangles and hit tests need a shown tree that has been laid out.
    QApplication::processEvents();
    const QRect rowA = m_tree.visualItemRect(m_a.GetItem());
    ASSERT_TRUE(rowA.isValid());

    unsigned flags = 0;
    // Walk along the row: the check box comes first, then the icon, then the label.
    QList<unsigned> seen;
    for (int x = rowA.left(); x < rowA.right(); ++x)
    {
        CTreeCursor hit = CTreeCursor::HitTest(&m_tree, QPoint(x, rowA.center().y()), &flags);
        EXPECT_EQ(hit, m_a);
        // Notes the flags only when they change, so the final list shows the order of the zones,
        // and a zone met twice would appear twice.
        if (seen.isEmpty() || seen.last() != flags)
            seen << flags;
    }
    EXPECT_EQ(seen, (QList<unsigned>{TVHT_ONITEMSTATEICON, TVHT_ONITEMICON, TVHT_ONITEMLABEL, TVHT_ONITEMRIGHT}))
        << seen.size();

    // This is the row of a1, which has the child q and therefore an expand button; 2 pixels left
    // of the item's rectangle falls on it.
    const QRect rowQ = m_tree.visualItemRect(m_a1.GetItem());
    EXPECT_EQ(CTreeCursor::HitTest(&m_tree, QPoint(rowQ.left() - 2, rowQ.center().y()), &flags), m_a1);
    EXPECT_EQ(flags, unsigned(TVHT_ONITEMBUTTON));

    // Only the rows A, a1, a2 and B are visible, so the foot of the viewport is empty.
    EXPECT_TRUE(m_tree.HitTest(QPoint(5, m_tree.viewport()->height() - 2), &flags).IsNull());
    EXPECT_EQ(flags, unsigned(TVHT_NOWHERE));
    // A negative y lies above the viewport and is told apart from empty space inside it.
    EXPECT_TRUE(m_tree.HitTest(QPoint(5, -3), &flags).IsNull());
    EXPECT_EQ(flags, unsigned(TVHT_ABOVE));
}
