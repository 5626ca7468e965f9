// Draws the program's pictures into resources/image/ (and the desktop icon).
// Deterministic: the same source gives the same pixels on every run.
//
//   render <resources folder>

#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRadialGradient>
#include <QtCore/QDir>
#include <QtCore/QtMath>
#include <cstdio>

namespace {

const QColor kGreen(0x13, 0xcb, 0x75);
const QColor kGreenDark(0x0f, 0xa3, 0x5e);
const QColor kGreenDeep(0x05, 0x4e, 0x22);

QString g_out;

bool save(const QImage &image, const QString &name, const char *format = "png")
{
    const QString path = g_out + QLatin1Char('/') + name;
    QImageWriter writer(path, format);
    if (qstrcmp(format, "png") == 0)
        writer.setQuality(0); // PNG: strongest zlib level
    if (!writer.write(image)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
        return false;
    }
    std::printf("%-36s %4d x %-4d\n", qPrintable(name), image.width(), image.height());
    return true;
}

QImage transparent(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Small linear congruential generator, so the facets never depend on the C library.
struct Lcg {
    quint32 state;
    quint32 next() { state = state * 1664525u + 1013904223u; return state >> 8; }
    double unit() { return (next() & 0xffff) / 65535.0; }
};

// Dark grey faceted panel: a jittered grid of triangles in close shades of grey.
QImage background()
{
    const int w = 530, h = 390;
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0x24, 0x24, 0x24));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);

    const int cols = 9, rows = 7;
    const double cw = double(w) / cols, ch = double(h) / rows;
    Lcg rng{0x5eed1234u};
    QPointF pts[rows + 1][cols + 1];
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= cols; ++c) {
            double x = c * cw, y = r * ch;
            if (c > 0 && c < cols)
                x += (rng.unit() - 0.5) * cw * 0.6;
            if (r > 0 && r < rows)
                y += (rng.unit() - 0.5) * ch * 0.6;
            pts[r][c] = QPointF(x, y);
        }
    }
    auto shade = [&](const QPointF &centre) {
        // Lighter towards the top left, a little noise per facet.
        const double t = (centre.x() / w) * 0.45 + (centre.y() / h) * 0.55;
        int g = int(0x2e - t * 0x14 + (rng.unit() - 0.5) * 8.0);
        return QColor(g, g, g + 1);
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            const QPointF a = pts[r][c], b = pts[r][c + 1], d = pts[r + 1][c], e = pts[r + 1][c + 1];
            const bool flip = ((r + c) & 1) != 0;
            const QPointF t1[3] = {a, b, flip ? d : e};
            const QPointF t2[3] = {flip ? b : a, e, d};
            for (const QPointF *t : {t1, t2}) {
                const QColor col = shade((t[0] + t[1] + t[2]) / 3.0);
                p.setPen(QPen(col, 1.0));
                p.setBrush(col);
                p.drawPolygon(t, 3);
            }
        }
    }
    // Soft vignette so the edges sit darker than the middle.
    QRadialGradient vignette(QPointF(w * 0.45, h * 0.35), w * 0.75);
    vignette.setColorAt(0.0, QColor(0, 0, 0, 0));
    vignette.setColorAt(1.0, QColor(0, 0, 0, 90));
    p.setPen(Qt::NoPen);
    p.setBrush(vignette);
    p.drawRect(image.rect());
    return image;
}

// The product picture: a green rounded tile with a grid of render nodes and a plug-in arrow.
QImage product(int size)
{
    QImage image = transparent(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 400.0, size / 400.0);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(20, 20, 360, 360), 72, 72);
    QLinearGradient fill(QPointF(20, 20), QPointF(380, 380));
    fill.setColorAt(0.0, QColor(0x3a, 0xe0, 0x94));
    fill.setColorAt(0.55, kGreen);
    fill.setColorAt(1.0, kGreenDeep);
    p.setPen(QPen(QColor(0x0b, 0x3a, 0x1f), 6));
    p.setBrush(fill);
    p.drawPath(tile);

    // Nodes on a 3 x 3 grid, linked like a small farm.
    const double xs[3] = {120, 200, 280};
    const double ys[3] = {120, 200, 280};
    p.setPen(QPen(QColor(255, 255, 255, 170), 12, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(xs[0], ys[i]), QPointF(xs[2], ys[i]));
        p.drawLine(QPointF(xs[i], ys[0]), QPointF(xs[i], ys[2]));
    }
    p.setPen(Qt::NoPen);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const bool hub = (r == 1 && c == 1);
            p.setBrush(hub ? QColor(0x12, 0x2b, 0x1e) : QColor(255, 255, 255));
            const double rad = hub ? 38 : 24;
            p.drawEllipse(QPointF(xs[c], ys[r]), rad, rad);
        }
    }
    // Down arrow in the hub: "install".
    QPainterPath arrow;
    arrow.moveTo(190, 178);
    arrow.lineTo(210, 178);
    arrow.lineTo(210, 200);
    arrow.lineTo(224, 200);
    arrow.lineTo(200, 224);
    arrow.lineTo(176, 200);
    arrow.lineTo(190, 200);
    arrow.closeSubpath();
    p.setBrush(kGreen);
    p.drawPath(arrow);
    return image;
}

// Round sign with a mark drawn as paths (no fonts involved).
QImage sign(bool success)
{
    const int s = 25;
    QImage image = transparent(s, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(success ? kGreen : QColor(0xf5, 0xb8, 0x1c));
    p.drawEllipse(QRectF(0.5, 0.5, s - 1.0, s - 1.0));
    if (success) {
        QPainterPath check;
        check.moveTo(6.5, 12.5);
        check.lineTo(10.8, 16.8);
        check.lineTo(18.5, 8.5);
        p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
    } else {
        const QColor ink(0x2a, 0x22, 0x08);
        p.setPen(QPen(ink, 2.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(12.5, 6.0), QPointF(12.5, 14.0));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(12.5, 18.5), 1.7, 1.7);
    }
    return image;
}

enum class Box { Normal, Checked, Partial };

QImage checkbox(Box kind)
{
    const int s = 13;
    QImage image = transparent(s, s);
    QPainter p(&image);
    const QRectF frame(0.5, 0.5, s - 1.0, s - 1.0);
    switch (kind) {
    case Box::Normal:
        p.setPen(QPen(QColor(0x7a, 0x7a, 0x7a), 1));
        p.setBrush(QColor(0x1c, 0x1c, 0x1c));
        p.drawRect(frame);
        break;
    case Box::Checked: {
        p.setPen(QPen(kGreen, 1));
        p.setBrush(kGreen);
        p.drawRect(frame);
        p.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath check;
        check.moveTo(2.8, 6.6);
        check.lineTo(5.3, 9.1);
        check.lineTo(10.2, 3.8);
        p.setPen(QPen(QColor(0x12, 0x1a, 0x15), 1.8, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
        break;
    }
    case Box::Partial:
        p.setPen(QPen(kGreen, 1));
        p.setBrush(QColor(0x1c, 0x1c, 0x1c));
        p.drawRect(frame);
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawRect(QRect(3, 3, 7, 7));
        break;
    }
    return image;
}

QImage checkboxDisabled()
{
    QImage image(14, 14, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x33, 0x33));
    QPainter p(&image);
    p.setPen(QPen(QColor(0x4a, 0x4a, 0x4a), 1));
    p.setBrush(QColor(0x2a, 0x2a, 0x2a));
    p.drawRect(QRectF(0.5, 0.5, 13.0, 13.0));
    return image;
}

QImage branch(bool open)
{
    const int s = 9;
    QImage image = transparent(s, s);
    QPainter p(&image);
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
    p.setBrush(QColor(0x22, 0x22, 0x22));
    p.drawRect(QRectF(0.5, 0.5, s - 1.0, s - 1.0));
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawRect(QRect(2, 4, 5, 1));
    if (!open)
        p.drawRect(QRect(4, 2, 1, 5));
    return image;
}

QImage buttonFace(int w, bool hover)
{
    const int h = 28;
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient face(QPointF(0, 0), QPointF(0, h));
    if (hover) {
        face.setColorAt(0.0, QColor(0x0b, 0x4a, 0x2c));
        face.setColorAt(1.0, QColor(0x06, 0x33, 0x1d));
    } else {
        face.setColorAt(0.0, QColor(0x30, 0x30, 0x30));
        face.setColorAt(1.0, QColor(0x22, 0x22, 0x22));
    }
    p.fillRect(image.rect(), face);
    p.setPen(QPen(hover ? QColor(0x42, 0xf5, 0x9e) : QColor(0x6a, 0x6a, 0x6a), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(0.5, 0.5, w - 1.0, h - 1.0));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources folder>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    g_out = root + QStringLiteral("/image");
    QDir().mkpath(g_out);

    bool ok = true;
    ok &= save(background(), QStringLiteral("background.png"));
    ok &= save(product(400), QStringLiteral("setup.png"));
    ok &= save(product(128), QStringLiteral("setup.ico"), "ico");
    ok &= save(sign(false), QStringLiteral("icon-prompt.png"));
    ok &= save(sign(true), QStringLiteral("icon-success.png"));
    ok &= save(checkbox(Box::Normal), QStringLiteral("checkbox_normal.png"));
    ok &= save(checkbox(Box::Checked), QStringLiteral("checkbox_checked.png"));
    ok &= save(checkbox(Box::Partial), QStringLiteral("checkbox_part_checked.png"));
    ok &= save(checkboxDisabled(), QStringLiteral("checkbox_disabled.png"));
    ok &= save(branch(true), QStringLiteral("expanded.png"));
    ok &= save(branch(false), QStringLiteral("expandedn.png"));
    ok &= save(buttonFace(80, false), QStringLiteral("btn_browser.png"));
    ok &= save(buttonFace(110, true), QStringLiteral("btn_browser_hover.png"));

    // The desktop entry's icon: the product picture at the executable icon's size.
    g_out = root + QStringLiteral("/desktop");
    QDir().mkpath(g_out);
    ok &= save(product(128), QStringLiteral("addonwright.png"));
    return ok ? 0 : 1;
}
