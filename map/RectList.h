#pragma once
// A region of integer cells held as disjoint rectangles with inclusive coordinates (left,
// top, right and bottom all belong to the rectangle), from which rectangles are subtracted.

#include <QRect>
#include <vector>

class CRectList
{
public:
    CRectList() = default;
    // The one rectangle (x, y) - (x + width, y + height), both corners included.
    CRectList(int x, int y, int width, int height);

    // Removes the cells of r (inclusive coordinates) from the region.
    void Subtract(const QRect& r);
    void SubtractRect(int x, int y, int width, int height);
    static bool IsValidRect(const QRect& r) { return r.right() >= r.left() && r.bottom() >= r.top(); }

    int GetSize() const { return int(m_rects.size()); }
    bool IsEmpty() const { return m_rects.empty(); }
    const QRect& GetAt(int i) const { return m_rects[size_t(i)]; }
    std::vector<QRect>::const_iterator begin() const { return m_rects.begin(); }
    std::vector<QRect>::const_iterator end() const { return m_rects.end(); }

private:
    std::vector<QRect> m_rects;
};
