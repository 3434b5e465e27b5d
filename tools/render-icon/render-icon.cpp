// render-icon SOURCE OUTPUT.png SIZE | render-icon SOURCE OUTPUT.svg
//
// Draws the program's pixel icon (an XPM, or any image Qt reads) at a size the desktop asks
// for, so that every installed icon comes from the one the window shows. A PNG is scaled by
// whole source pixels (nearest neighbour): a 16-colour pixel drawing blurred by smoothing
// would show colours the drawing never had. The SVG draws each run of like pixels of a row as
// one square-edged rectangle on a grid of the source's size, so that it scales just as crisply.
// Exit status 0 when the file was written, 1 on a bad source or a failed write, 2 on a usage
// error; the reason goes to standard error.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace {

void Complain(const QString &text)
{
    std::fprintf(stderr, "render-icon: %s\n", text.toLocal8Bit().constData());
}

// The image SIZE x SIZE whose every pixel takes the colour of the source pixel under its centre:
// (x, y) takes ((2x + 1) * w / (2 * SIZE), (2y + 1) * h / (2 * SIZE)), rounded down.
// Requires a non-null source and SIZE > 0.
QImage ScaledByPixels(const QImage &source, int size)
{
    Q_ASSERT(!source.isNull() && size > 0);
    const QImage from = source.convertToFormat(QImage::Format_ARGB32);
    QImage to(size, size, QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y) {
        const int sy = static_cast<int>((2LL * y + 1) * from.height() / (2LL * size));
        const auto *in = reinterpret_cast<const QRgb *>(from.constScanLine(sy));
        auto *out = reinterpret_cast<QRgb *>(to.scanLine(y));
        for (int x = 0; x < size; ++x)
            out[x] = in[(2LL * x + 1) * from.width() / (2LL * size)];
    }
    return to;
}

// The SVG of the source: one rectangle per run of equal, not fully transparent pixels in a row.
// Requires a non-null source.
QByteArray PixelSvg(const QImage &source)
{
    Q_ASSERT(!source.isNull());
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    QString svg;
    QTextStream out(&svg);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << image.width()
        << "\" height=\"" << image.height() << "\" viewBox=\"0 0 " << image.width() << ' '
        << image.height() << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            int end = x + 1;
            while (end < image.width() && row[end] == row[x])
                ++end;
            if (qAlpha(row[x]) != 0) {
                out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(row[x]).name(QColor::HexRgb) << '"';
                if (qAlpha(row[x]) != 255)
                    out << " fill-opacity=\"" << QString::number(qAlpha(row[x]) / 255.0, 'g', 3)
                        << '"';
                out << "/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    out.flush();
    return svg.toUtf8();
}

} // namespace

int main(int argc, char *argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    const bool svg = args.size() == 2 && args[1].endsWith(u".svg");
    bool sizeOk = false;
    const int size = args.size() == 3 ? args[2].toInt(&sizeOk) : 0;
    if (!svg
        && !(args.size() == 3 && args[1].endsWith(u".png") && sizeOk && size > 0 && size <= 4096)) {
        std::fprintf(stderr, "usage: render-icon SOURCE OUTPUT.png SIZE (1 to 4096)\n"
                             "       render-icon SOURCE OUTPUT.svg\n");
        return 2;
    }

    const QImage source(args[0]);
    if (source.isNull()) {
        Complain(QStringLiteral("%1 is not an image that can be read").arg(args[0]));
        return 1;
    }

    QSaveFile file(args[1]);
    if (!file.open(QIODevice::WriteOnly)) {
        Complain(QStringLiteral("%1: %2").arg(args[1], file.errorString()));
        return 1;
    }
    const bool written = svg ? file.write(PixelSvg(source)) >= 0
                             : ScaledByPixels(source, size).save(&file, "PNG");
    if (!written || !file.commit()) {
        Complain(QStringLiteral("%1 could not be written: %2").arg(args[1], file.errorString()));
        return 1;
    }
    return 0;
}
