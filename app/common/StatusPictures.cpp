// SPDX-License-Identifier: MIT
#include "StatusPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace zorvel::app {

namespace {

struct TScheme {
    QColor Fill;
    QColor Edge;
    QColor Mark;
};

// Colours people read as the status: green online, grey invisible, amber
// away, brown not available, red occupied, deep red do-not-disturb.
const TScheme Schemes[6] = {
    {QColor(60, 190, 60), QColor(20, 100, 20), QColor(255, 255, 255)},
    {QColor(215, 220, 228), QColor(120, 125, 140), QColor(150, 155, 170)},
    {QColor(250, 200, 50), QColor(150, 100, 0), QColor(70, 50, 0)},
    {QColor(200, 140, 80), QColor(110, 60, 20), QColor(255, 255, 255)},
    {QColor(235, 70, 60), QColor(130, 20, 20), QColor(255, 255, 255)},
    {QColor(170, 20, 30), QColor(90, 0, 10), QColor(255, 255, 255)},
};

// Offline: a dark slate disc, crossed out.
const TScheme OfflineScheme = {QColor(96, 100, 112), QColor(45, 48, 58), QColor(235, 235, 240)};
// Index 6 has no picture, so the offline scheme stands outside Schemes and its index has to be
// tested before the array is used.
constexpr int OfflineIndex = 7;

// Coordinates are on the 16 x 16 grid with its centre at (8, 8). A caller drawing at another size
// scales the painter first, so one set of numbers serves both. The painter's pen and brush are
// left changed.
void DrawMark(QPainter& p, int index, const QColor& mark) {
    QPen pen(mark, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (index) {
    case 0: // a tick
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
        break;
    case 1: // a faint ring: there, but not shown
        // The painter holds its own copy of the pen, so changes made here count only once setPen
        // is called again.
        pen.setWidthF(1.5);
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        p.drawEllipse(QPointF(8, 8), 3.5, 3.5);
        break;
    case 2: // clock hands
        p.drawPolyline(QPolygonF({QPointF(8, 4), QPointF(8, 8.5), QPointF(11, 8.5)}));
        break;
    case 3: // "z": asleep
        p.drawPolyline(
            QPolygonF({QPointF(5, 5), QPointF(11, 5), QPointF(5, 11), QPointF(11, 11)}));
        break;
    case 4: // a dot: busy
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(QPointF(8, 8), 2.5, 2.5);
        break;
    case 5: // a bar: no entry
        pen.setCapStyle(Qt::FlatCap);
        pen.setWidth(3);
        p.setPen(pen);
        p.drawLine(QPointF(3.5, 8), QPointF(12.5, 8));
        break;
    case OfflineIndex: // a cross: gone
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
        break;
    }
}

} // namespace

bool InStatusSilhouette(int X, int Y) {
    // Measured from the pixel's centre. (0, 7) gives 7.5² + 0.5² = 56.5, within 57.76, while (0,
    // 6) gives 58.5 and is out. Coordinates off the picture, such as -1 or 16, are simply outside.
    const double dx = X + 0.5 - 8, dy = Y + 0.5 - 8;
    return dx * dx + dy * dy <= 7.6 * 7.6;
}

QImage StatusPicture(int Index) {
    if ((Index < 0 || Index >= 6) && Index != OfflineIndex) return QImage();
    const TScheme& s = Index == OfflineIndex ? OfflineScheme : Schemes[Index];
    // No fill is needed although a new QImage starts uninitialised, since the loop below writes
    // every pixel.
    QImage image(StatusPictureSize, StatusPictureSize, QImage::Format_ARGB32);
    for (int y = 0; y < StatusPictureSize; ++y)
        for (int x = 0; x < StatusPictureSize; ++x) {
            const bool in = InStatusSilhouette(x, y);
            // An edge pixel is inside with at least one of its four neighbours outside. At (0, 7)
            // the left neighbour is (-1, 7), which is out, so the border of the image needs no
            // special case.
            const bool edge = in && (!InStatusSilhouette(x - 1, y) || !InStatusSilhouette(x + 1, y) ||
                                     !InStatusSilhouette(x, y - 1) || !InStatusSilhouette(x, y + 1));
            image.setPixelColor(x, y, !in ? QColor(0, 0, 0, 0) : edge ? s.Edge : s.Fill);
        }
    {
        // The block ends the painter before the pixels are read back and rewritten below.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        DrawMark(p, Index, s.Mark);
    }
    // The mark blends into the opaque disc; the mask stays exactly the disc.
    for (int y = 0; y < StatusPictureSize; ++y)
        for (int x = 0; x < StatusPictureSize; ++x) {
            QColor c = image.pixelColor(x, y);
            c.setAlpha(InStatusSilhouette(x, y) ? 255 : 0);
            image.setPixelColor(x, y, c);
        }
    return image;
}

QImage StatusPictureFor(int Index, qreal DevicePixelRatio, bool Greyed) {
    if (Index < 0 || Index >= 6) return QImage();
    const qreal dpr = DevicePixelRatio > 0 ? DevicePixelRatio : 1;
    // A ratio of 1.5 gives 24 pixels and 1.3 gives 20.8, rounded to 21. The painter is scaled by
    // the rounded side, so the disc fills the image exactly.
    const int side = qMax(1, qRound(StatusPictureSize * dpr));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    TScheme s = Schemes[Index];
    // Only the colours are replaced; the mark still follows Index, so a greyed picture keeps its
    // shape.
    if (Greyed) s = {QColor(200, 200, 200), QColor(130, 130, 130), QColor(245, 245, 245)};
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(side / qreal(StatusPictureSize), side / qreal(StatusPictureSize));
        p.setPen(QPen(s.Edge, 1));
        p.setBrush(s.Fill);
        // The one-unit pen reaches half a unit beyond the ellipse, so the outline ends at 0 and 16
        // and is not cut off.
        p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
        DrawMark(p, Index, s.Mark);
    }
    // Set only after painting: a painter opened on an image with a ratio scales by it too, which
    // would double the scaling above.
    image.setDevicePixelRatio(dpr);
    return image;
}

QImage ProgramIcon(int Size) {
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 64 x 64 grid, whatever Size is.
    p.scale(Size / 64.0, Size / 64.0);
    // Five petals round a centre: the network's flower, in the window's green.
    const QColor petal(70, 170, 80), petalEdge(30, 100, 40);
    p.setPen(QPen(petalEdge, 2.5));
    p.setBrush(petal);
    for (int i = 0; i < 5; ++i) {
        // Each petal starts again from the unrotated state, so the turns of 0, 72, 144, 216 and
        // 288 degrees do not add up. The ellipse reaches from 4 to 30 units off the centre, and
        // the disc of radius 13 drawn later covers the inner ends.
        p.save();
        p.translate(32, 32);
        p.rotate(i * 72.0);
        p.drawEllipse(QPointF(0, -17), 10, 13);
        p.restore();
    }
    // The centre carries the program's letter.
    p.setBrush(QColor(250, 215, 60));
    p.setPen(QPen(QColor(150, 100, 0), 2.5));
    p.drawEllipse(QPointF(32, 32), 13, 13);
    QPainterPath z;
    z.moveTo(25, 25);
    z.lineTo(39, 25);
    z.lineTo(25, 39);
    z.lineTo(39, 39);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(60, 40, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(z);
    return image;
}

} // namespace zorvel::app
