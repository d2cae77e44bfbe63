#pragma once
// A small offscreen frame for drawing overlays: a map model with a scale and a view, and a
// transparent image whose painter maps map units to pixels with y pointing up.

#include <gtest/gtest.h>

#include "history/EpochFullData.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "map/VectorMap.h"
#include "support/ImageDiff.h"

#include <QCoreApplication>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <memory>

// A vehicle's map object with a track of its own, which the test fills as a node fills its
// track.
template <typename Object> class TestRover : public Object
{
public:
    explicit TestRover(int nMaxGapMinutes = CRoverTrack::c_nVehicleGapMinutes) : track(nMaxGapMinutes)
    {
        this->SetTrack(&track);
        track.SetView(this);
    }

    CRoverTrack track;
};

// A segment of a vehicle's history: number, kind, record range, times and centre.
inline CTrajSegment Segment(int32_t nId, int32_t eType, int32_t i0, int32_t i1, int32_t t0, int32_t t1,
                            QPoint centre = {})
{
    CTrajSegment s;
    s.nID = nId;
    s.eType = eType;
    s.nEpoch0 = i0;
    s.nEpoch1 = i1;
    s.tTime0 = CTime32(t0);
    s.tTime1 = CTime32(t1);
    s.ptMapAvg = centre;
    return s;
}

inline void EnsureGuiApp()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    static int argc = 1;
    static char name[] = "test_overlays";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives for the whole process; widgets need it
}

struct COverlayFrame
{
    // A view of size px showing the map from (x0, y0) at scale s (pixels per map unit).
    COverlayFrame(int nWidth, int nHeight, int32_t x0, int32_t y0, float s)
        : image(nWidth, nHeight, QImage::Format_ARGB32_Premultiplied)
    {
        EnsureGuiApp();
        map.m_fScale = s;
        map.m_rcView = {x0, y0, int32_t(nWidth / s), int32_t(nHeight / s)};
        image.fill(Qt::transparent);
    }

    QTransform Transform() const
    {
        const double s = map.m_fScale;
        return QTransform(s, 0, 0, -s, -map.m_rcView.x * s, image.height() + map.m_rcView.y * s);
    }

    QPoint ToPixel(int32_t x, int32_t y) const { return Transform().map(QPointF(x, y)).toPoint(); }

    void Clear() { image.fill(Qt::transparent); }

    template <typename F> void Paint(F draw)
    {
        QPainter g(&image);
        g.setTransform(Transform());
        draw(g);
    }

    QColor At(int32_t x, int32_t y) const
    {
        const QPoint p = ToPixel(x, y);
        return image.pixelColor(p);
    }

    CVectorMap map;
    QImage image;
};

// A stored fix: map point (x, y); packed coordinates that are non-zero.
inline CEpochFullData Fix(uint32_t t, int32_t x, int32_t y, uint16_t wSpeed = 0)
{
    CEpochFullData e;
    e.t = t;
    e.lat = 1000000 + y;
    e.lon = 2000000 + x;
    e.pt = {x, y};
    e.wValue1 = wSpeed;
    return e;
}

// A stored record without position; lonField is the whole longitude field (the kind in its
// low byte).
inline CEpochFullData Sensor(uint32_t t, int32_t lonField, uint16_t wValue = 0)
{
    CEpochFullData e;
    e.t = t;
    e.lat = 0;
    e.lon = lonField;
    e.wValue1 = wValue;
    return e;
}

// Compares with the reference image of this name under tests/data/overlays; with
// ORVO_WRITE_REFERENCE set, writes it there instead (by hand only).
::testing::AssertionResult MatchesReference(const QImage& image, const QString& name);
