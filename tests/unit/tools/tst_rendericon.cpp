/*
 * Runs render-icon on the program's XPM icon and compares the result, pixel by pixel, with the
 * source as QImage loads it. A PNG is loaded back by QImage, an SVG is redrawn by PaintedBySvg,
 * and both go through the same comparison, in which two fully transparent pixels are equal
 * whatever their colour bits. The refusals check the other side: exit code, message, and no output
 * file.
 */
#include "support/toolrun.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString kSource = QStringLiteral(LOADTIMER_SOURCE_DIR "/src/loadtimer/mainicon.xpm");

using Run = testsupport::ToolRun;

Run RenderIcon(const QStringList &arguments)
{
    return testsupport::RunTool(QStringLiteral(LOADTIMER_BINARY_DIR "/render-icon"), arguments,
                                60'000);
}

// Gives images of different formats one unpremultiplied form, so that their pixel values can be
// compared directly. A null image stays null, which the callers' checks rely on.
QImage Argb(const QImage &image)
{
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The picture an SVG of render-icon draws, read back into an image of its grid's size: each
// <rect> fills its cells with its colour. Empty when the SVG is not made of such rectangles.
QImage PaintedBySvg(const QByteArray &svg)
{
    QXmlStreamReader reader(svg);
    QImage image;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader.attributes();
        // A missing or malformed number reads as 0. For x and y that is SVG's own default; for a
        // width or height the range check below rejects it.
        const auto number = [&](const char *name) {
            return attributes.value(QLatin1String(name)).toInt();
        };
        if (reader.name() == QLatin1String("svg")) {
            image = QImage(number("width"), number("height"), QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            // The view box must match the size, "0 0 32 32" for a picture of 32 by 32, so that one
            // SVG unit is exactly one pixel of the image.
            if (attributes.value(QLatin1String("viewBox"))
                != QStringLiteral("0 0 %1 %2").arg(image.width()).arg(image.height()))
                return {};
        } else if (reader.name() == QLatin1String("rect")) {
            const QColor colour(attributes.value(QLatin1String("fill")).toString());
            const int x = number("x"), y = number("y"), w = number("width"), h = number("height");
            // The image is still null when a rectangle comes before the svg element. The bounds
            // are checked here because the loops below write without checking.
            if (image.isNull() || !colour.isValid() || x < 0 || y < 0 || w < 1 || h < 1
                || x + w > image.width() || y + h > image.height())
                return {};
            for (int j = y; j < y + h; ++j)
                for (int i = x; i < x + w; ++i)
                    image.setPixel(i, j, colour.rgba());
        } else {
            // Any other element might draw something this reader does not know, so it voids the
            // result instead of being skipped.
            return {};
        }
    }
    // Broken XML voids even a picture that was fully drawn by then. The null image has size 0 by
    // 0, which fails the caller's size comparison before any pixel is read.
    return reader.hasError() ? QImage() : image;
}

} // namespace

class TestRenderIcon : public QObject {
    Q_OBJECT

private slots:
    void pngOfEachSize_data();
    void pngOfEachSize();
    void svgDrawsEveryPixel();
    void refusals_data();
    void refusals();
};

void TestRenderIcon::pngOfEachSize_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("32, as the source") << 32;
    // The one size here that is no whole multiple of 32: source pixels cannot all become equally
    // wide, which is where a smoothing scaler would blend neighbours.
    QTest::newRow("48, one and a half") << 48;
    QTest::newRow("64") << 64;
    QTest::newRow("128") << 128;
    QTest::newRow("256") << 256;
}

// Every pixel is one of the source's, with its transparency: no blend of two neighbours, and the
// pixel at the middle of each source pixel's area keeps that pixel's colour.
void TestRenderIcon::pngOfEachSize()
{
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"loadtimer.png"_qs);
    const Run run = RenderIcon({kSource, path, QString::number(size)});
    // Compared before the exit code, so that a failing run shows the tool's own message.
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.exitCode, 0);

    const QImage source = Argb(QImage(kSource));
    // An unreadable source has no pixels, and the last loop would then pass without comparing
    // anything.
    QVERIFY(!source.isNull());
    const QImage icon = Argb(QImage(path, "PNG"));
    QCOMPARE(icon.size(), QSize(size, size));

    QSet<QRgb> palette;
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            palette.insert(source.pixel(x, y));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            QVERIFY2(palette.contains(icon.pixel(x, y)) || qAlpha(icon.pixel(x, y)) == 0,
                     qPrintable(QStringLiteral("pixel %1,%2 is #%3, not a colour of the source")
                                    .arg(x)
                                    .arg(y)
                                    .arg(icon.pixel(x, y), 8, 16, QLatin1Char('0'))));
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            // The middle of source pixel x, (x + 1/2) * size / 32, in whole numbers; the 64 is
            // twice the source's side of 32. At size 48, x = 1 gives 144 / 64 = 2 and x = 31 gives
            // 3024 / 64 = 47, the last column. At size 256, x = 1 gives 12, inside its area of 8
            // to 15.
            const QRgb want = source.pixel(x, y),
                       got = icon.pixel((2 * x + 1) * size / 64, (2 * y + 1) * size / 64);
            QVERIFY2(got == want || (qAlpha(got) == 0 && qAlpha(want) == 0),
                     qPrintable(QStringLiteral("source pixel %1,%2").arg(x).arg(y)));
        }
}

void TestRenderIcon::svgDrawsEveryPixel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"loadtimer.svg"_qs);
    const Run run = RenderIcon({kSource, path});
    QCOMPARE(run.errors, QString());
    QCOMPARE(run.exitCode, 0);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    // This attribute asks viewers not to smooth the rectangles' edges, which could show as seams
    // between them. PaintedBySvg ignores it, so it is looked for in the raw text.
    QVERIFY(svg.contains("shape-rendering=\"crispEdges\""));
    const QImage painted = PaintedBySvg(svg);
    const QImage source = Argb(QImage(kSource));
    QCOMPARE(painted.size(), source.size());
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const QRgb want = source.pixel(x, y), got = painted.pixel(x, y);
            QVERIFY2(got == want || (qAlpha(got) == 0 && qAlpha(want) == 0),
                     qPrintable(QStringLiteral("pixel %1,%2 is #%3, the source's #%4")
                                    .arg(x)
                                    .arg(y)
                                    .arg(got, 8, 16, QLatin1Char('0'))
                                    .arg(want, 8, 16, QLatin1Char('0'))));
        }
}

// The "@" stands for the temporary folder, which does not exist yet when the rows are built. Code
// 2 goes with wrong arguments and the usage text, code 1 with files that cannot be read as an
// image or written.
void TestRenderIcon::refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("no size for a PNG") << QStringList{kSource, u"@/x.png"_qs} << 2 << u"usage"_qs;
    QTest::newRow("a size of 0") << QStringList{kSource, u"@/x.png"_qs, u"0"_qs} << 2
                                 << u"usage"_qs;
    // Starts with a digit, so a conversion that stops at the first other character would take it
    // as 4.
    QTest::newRow("a size that is no number")
        << QStringList{kSource, u"@/x.png"_qs, u"4x"_qs} << 2 << u"usage"_qs;
    QTest::newRow("another kind of file")
        << QStringList{kSource, u"@/x.jpg"_qs, u"48"_qs} << 2 << u"usage"_qs;
    QTest::newRow("a source that is no image")
        << QStringList{QStringLiteral(LOADTIMER_SOURCE_DIR "/CMakeLists.txt"), u"@/x.png"_qs,
                       u"48"_qs}
        << 1 << u"is not an image"_qs;
    QTest::newRow("a folder that does not exist")
        << QStringList{kSource, u"@/missing/x.svg"_qs} << 1 << u"missing/x.svg"_qs;
}

// A refused call writes no file.
void TestRenderIcon::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QTemporaryDir dir;
    for (QString &argument : arguments)
        argument.replace(u"@"_qs, dir.path());
    const Run run = RenderIcon(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.errors.contains(says), qPrintable(run.errors));
    // The output path is the second argument in every row, and a new row must keep it there.
    QVERIFY(!QFile::exists(arguments[1]));
}

QTEST_GUILESS_MAIN(TestRenderIcon)
#include "tst_rendericon.moc"
