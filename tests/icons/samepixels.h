#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <ios>

namespace tolvan::test {

// Same size and the same colour at every pixel, compared premultiplied: the colour of a fully
// transparent pixel does not matter.
inline ::testing::AssertionResult samePixels(const QImage& actual, const QImage& expected)
{
    if (actual.isNull() || expected.isNull())
        return ::testing::AssertionFailure()
            << "null image (actual " << actual.isNull() << ", expected " << expected.isNull() << ")";
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.width() << "x" << actual.height() << " instead of "
                                             << expected.width() << "x" << expected.height();
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << a.pixel(x, y)
                                                     << " instead of " << b.pixel(x, y);
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace tolvan::test
