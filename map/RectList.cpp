#include "RectList.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

int Clamp(int64_t v)
{
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QRect Corners(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    QRect r;
    r.setCoords(Clamp(left), Clamp(top), Clamp(right), Clamp(bottom));
    return r;
}

}  // namespace

CRectList::CRectList(int x, int y, int width, int height)
{
    m_rects.push_back(Corners(x, y, int64_t(x) + width, int64_t(y) + height));
}

void CRectList::SubtractRect(int x, int y, int width, int height)
{
    Subtract(Corners(x, y, int64_t(x) + width, int64_t(y) + height));
}

void CRectList::Subtract(const QRect& s)
{
    if (!IsValidRect(s))
        return;
    // The rectangles are disjoint, so cutting each one that meets s by s's edges removes
    // exactly s's cells; the pieces lie outside s and need no second look.
    std::vector<QRect> result;
    result.reserve(m_rects.size() + 4);
    for (const QRect& r : m_rects) {
        const bool meets = r.left() <= s.right() && s.left() <= r.right() && r.top() <= s.bottom() && s.top() <= r.bottom();
        if (!meets) {
            result.push_back(r);
            continue;
        }
        const int64_t midLeft = std::max(r.left(), s.left()), midRight = std::min(r.right(), s.right());
        // Edges are compared in 64 bits so that s at the limits of int cannot wrap a piece.
        const int64_t pieces[4][4] = {
            { r.left(), r.top(), int64_t(s.left()) - 1, r.bottom() },     // left of s
            { midLeft, r.top(), midRight, int64_t(s.top()) - 1 },         // above s
            { int64_t(s.right()) + 1, r.top(), r.right(), r.bottom() },   // right of s
            { midLeft, int64_t(s.bottom()) + 1, midRight, r.bottom() },   // below s
        };
        for (const auto& p : pieces)
            if (p[2] >= p[0] && p[3] >= p[1])
                result.push_back(Corners(p[0], p[1], p[2], p[3]));
    }
    m_rects = std::move(result);
    m_rects.erase(std::remove_if(m_rects.begin(), m_rects.end(), [](const QRect& r) { return !IsValidRect(r); }),
                  m_rects.end());
}
