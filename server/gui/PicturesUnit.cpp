/*
 * Draws the icons and pictures with QPainter, on pixmaps whose size is fixed or given by the
 * caller. One helper supplies transparent canvases, and one key drawing, scaled to its box, serves
 * both the tool bar and the password windows. QPixmap needs a running QGuiApplication, so these
 * functions can be called only after the application object exists.
 */
#include "PicturesUnit.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QPixmap Canvas(int width, int height) {
    QPixmap pixmap(width, height);
    // A new QPixmap has undefined content, so without this fill the unpainted areas could show
    // stray pixels.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Lengths are fractions of the box's width and its height is not read, so the box should be
// square. At 32 pixels the pen is 1.92 wide and the bow a 12.8 circle starting at (2.56, 9.6).
void PaintKey(QPainter& p, QRectF box) {
    const qreal s = box.width();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 80, 0), s * 0.06));
    p.setBrush(QColor(235, 180, 40));
    QRectF bow(box.left() + s * 0.08, box.top() + s * 0.30, s * 0.40, s * 0.40);
    p.drawEllipse(bow);
    QPainterPath blade;
    // Starts slightly inside the bow so that the two shapes overlap. The outline follows the top
    // edge to the tip and returns along the underside, where the steps down to 0.66 and 0.64 form
    // two teeth.
    blade.moveTo(bow.right() - s * 0.02, box.top() + s * 0.44);
    blade.lineTo(box.left() + s * 0.92, box.top() + s * 0.44);
    blade.lineTo(box.left() + s * 0.92, box.top() + s * 0.66);
    blade.lineTo(box.left() + s * 0.84, box.top() + s * 0.66);
    blade.lineTo(box.left() + s * 0.84, box.top() + s * 0.56);
    blade.lineTo(box.left() + s * 0.76, box.top() + s * 0.56);
    blade.lineTo(box.left() + s * 0.76, box.top() + s * 0.64);
    blade.lineTo(box.left() + s * 0.68, box.top() + s * 0.64);
    blade.lineTo(box.left() + s * 0.68, box.top() + s * 0.56);
    blade.lineTo(bow.right() - s * 0.02, box.top() + s * 0.56);
    blade.closeSubpath();
    p.drawPath(blade);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(bow.left() + s * 0.10, bow.top() + s * 0.14, s * 0.12, s * 0.12));
}

// Painted at 32 pixels and scaled down by QIcon for the 16 pixel tool bar. Any index other than 0,
// 1 or 2 gives the door.
QPixmap PaintImage(int index) {
    const int s = 32;
    QPixmap pixmap = Canvas(s, s);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0: {  // options: a gear
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(70, 90, 120));
            // Moves the origin to the centre so that each rotation turns about the middle; eight
            // turns of 45 degrees make a full circle.
            p.translate(s / 2.0, s / 2.0);
            for (int tooth = 0; tooth < 8; ++tooth) {
                p.drawRect(QRectF(-2.5, -14, 5, 6));
                p.rotate(45);
            }
            // Drawn after the teeth: they reach from 14 to 8 units off the centre, so this disc of
            // radius 10 covers their inner ends.
            p.drawEllipse(QPointF(0, 0), 10, 10);
            p.setBrush(Qt::white);
            p.drawEllipse(QPointF(0, 0), 4, 4);
            break;
        }
        case 1:  // change password: a key
            PaintKey(p, QRectF(0, 0, s, s));
            break;
        case 2: {  // about: an "i" in a blue disc
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(30, 100, 200));
            p.drawEllipse(QRectF(2, 2, s - 4, s - 4));
            p.setBrush(Qt::white);
            p.drawEllipse(QRectF(14, 7, 5, 5));
            p.drawRoundedRect(QRectF(14, 14, 5, 12), 1.5, 1.5);
            break;
        }
        default: {  // exit: a door with an arrow
            p.setPen(QPen(QColor(90, 60, 30), 2));
            p.setBrush(QColor(190, 140, 90));
            p.drawRect(QRectF(6, 3, 14, 26));
            p.setPen(QPen(QColor(200, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
            // The shaft starts inside the door, which ends at x 20, and all three strokes meet at
            // the tip (29, 16).
            p.drawLine(QPointF(14, 16), QPointF(29, 16));
            p.drawLine(QPointF(24, 11), QPointF(29, 16));
            p.drawLine(QPointF(24, 21), QPointF(29, 16));
            break;
        }
    }
    return pixmap;
}

}  // namespace

QIcon ApplicationIcon() {
    QPixmap pixmap = Canvas(64, 64);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(60, 70, 90));
    p.drawRoundedRect(QRectF(6, 30, 52, 26), 5, 5);
    p.setBrush(QColor(40, 140, 90));
    // Spans y 6 to 36 and covers the top of the first rectangle, which begins at y 30, so the
    // drawing order matters.
    p.drawRoundedRect(QRectF(14, 6, 36, 30), 3, 3);
    p.setBrush(QColor(230, 200, 80));
    p.drawRect(QRectF(18, 12, 9, 7));
    p.setBrush(QColor(120, 230, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(46, 44, 6, 6));
    return QIcon(pixmap);
}

QIcon ActionImage(int index) { return QIcon(PaintImage(index)); }

QPixmap KeyPicture(int size) {
    QPixmap pixmap = Canvas(size, size);
    QPainter p(&pixmap);
    PaintKey(p, QRectF(0, 0, size, size));
    return pixmap;
}

QPixmap MakerPicture(int width, int height) {
    QPixmap pixmap(width, height);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, QColor(20, 60, 120));
    gradient.setColorAt(1, QColor(40, 150, 170));
    // The gradient covers the whole pixmap, so no transparent fill is needed first.
    p.fillRect(pixmap.rect(), gradient);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 90), 3));
    for (int y = height / 3; y < height; y += 22) p.drawLine(0, y, width, y - width / 3);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, height / 6, width, 40), Qt::AlignCenter, QStringLiteral("Vorsk"));
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    // This box starts 34 below the top of the title's 40 pixel box; the two overlap by 6, but the
    // centred texts stay apart.
    p.drawText(QRect(0, height / 6 + 34, width, 20), Qt::AlignCenter,
               QStringLiteral("Front Desk Link"));
    return pixmap;
}
