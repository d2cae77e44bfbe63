/*
 * Holds a drawn image against a stored PNG and passes while at most 0.5% of the pixels differ;
 * with the environment variable set it saves the image and succeeds without comparing.
 */
#include <gtest/gtest.h>

#include "OverlayTestSupport.h"

#include <cstdlib>

::testing::AssertionResult MatchesReference(const QImage& image, const QString& name)
{
    const QString path = QStringLiteral(ORVO_TEST_DATA_DIR "/overlays/") + name + QStringLiteral(".png");
    if (std::getenv("ORVO_WRITE_REFERENCE"))
    {
        image.save(path);
        return ::testing::AssertionSuccess() << "written";
    }
    QImage ref(path);
    if (ref.isNull())
        return ::testing::AssertionFailure() << "no reference image " << path.toStdString();
    // Anti-aliased edges may move by a shade between Qt versions; the shapes may not.
    const double share = DiffImages(image, ref, 24).Share();
    // A 200 x 200 frame has 40000 pixels, so 200 may differ.
    if (share > 0.005)
        return ::testing::AssertionFailure() << name.toStdString() << ": " << share * 100 << "% of the pixels differ";
    return ::testing::AssertionSuccess();
}
