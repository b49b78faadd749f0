#include "KAV_StickerCutPath.h"
#include "VelaTestMain.h"

#include <QColor>
#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QRectF canvas(0, 0, 1844, 1240);
// The calibration rectangle the cutter measures, and how far outside it the sensor crosses the frame.
const QRect calibrationRect(204, 64, 1417, 1063);
constexpr int searchReach = 24;

bool isDark(const QImage& image, int x, int y)
{
    return qGray(image.pixel(x, y)) < 128;
}

bool isNearlyWhite(QRgb pixel)
{
    return qRed(pixel) > 240 && qGreen(pixel) > 240 && qBlue(pixel) > 240;
}

// True when the point and its four neighbours at the given distance are all inside (or all
// outside) the path: far enough from the outline that a little bleed or blur does not matter.
bool wellInside(const QPainterPath& path, const QPointF& point, qreal distance, bool inside)
{
    for (const QPointF& offset :
         {QPointF(0, 0), QPointF(distance, 0), QPointF(-distance, 0), QPointF(0, distance), QPointF(0, -distance)}) {
        if (path.contains(point + offset) != inside)
            return false;
    }
    return true;
}

} // namespace

class TestVelaBundleAssets : public QObject
{
    Q_OBJECT

private slots:
    void testPrintOutlineFollowsTheMotif();
    void testPrintOrderNamesBothFiles();
    void calibrationOutlineCutsInsideTheFrame();
    void calibrationFrameMeetsEachSensorSearch_data();
    void calibrationFrameMeetsEachSensorSearch();
};

void TestVelaBundleAssets::testPrintOutlineFollowsTheMotif()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVG(":/testprint/testprint.svg"));
    QVERIFY(!cutPath.isEmpty());
    QVERIFY(cutPath.description().isEmpty());
    const QPainterPath outline = cutPath.painterPath();
    QVERIFY(canvas.contains(outline.boundingRect()));

    // A picture of exactly the canvas size is printed unscaled, so the outline stays on the motif.
    const QImage picture(":/testprint/testprint.jpg");
    QCOMPARE(picture.size(), canvas.size().toSize());
    int inside = 0;
    int outside = 0;
    for (int y = 20; y < picture.height(); y += 40) {
        for (int x = 20; x < picture.width(); x += 40) {
            const QPointF point(x, y);
            if (wellInside(outline, point, 30, true)) {
                QVERIFY2(!isNearlyWhite(picture.pixel(x, y)), qPrintable(QString("white at %1,%2").arg(x).arg(y)));
                ++inside;
            } else if (wellInside(outline, point, 30, false)) {
                QVERIFY2(isNearlyWhite(picture.pixel(x, y)), qPrintable(QString("motif at %1,%2").arg(x).arg(y)));
                ++outside;
            }
        }
    }
    QVERIFY(inside > 300);
    QVERIFY(outside > 300);
}

void TestVelaBundleAssets::testPrintOrderNamesBothFiles()
{
    QFile file(":/testprint/order.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonArray entries{QJsonObject{{"file", "testprint.jpg"}}, QJsonObject{{"file", "testprint.svg"}}};
    QCOMPARE(QJsonDocument::fromJson(file.readAll()),
             QJsonDocument(QJsonArray{QJsonObject{{"KAV_ZoduvorAvivavoProduct:10x15ips", entries}}}));
}

void TestVelaBundleAssets::calibrationOutlineCutsInsideTheFrame()
{
    QFile file(":/calibration/calibration.svg");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    QDomDocument document;
    QVERIFY(document.setContent(svg));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.attribute("viewBox"), QString("0 0 1844 1240"));
    QCOMPARE(root.firstChildElement().tagName(), QString("title"));
    QCOMPARE(root.firstChildElement("title").text(), QString("Sticker Cutter Calibration"));

    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVGData(svg));
    QCOMPARE(cutPath.description(), QString("CALIBRATION"));
    QVERIFY(!cutPath.isEmpty());
    // The printed frame is not cut: the outline keeps clear of the frame's bars.
    const QRectF cut = cutPath.painterPath().boundingRect();
    QVERIFY(calibrationRect.adjusted(10, 10, -10, -10).contains(cut.toAlignedRect()));
    QVERIFY(cut.width() > calibrationRect.width() * 0.9);
    QVERIFY(cut.height() > calibrationRect.height() * 0.9);

    const QImage sheet(":/calibration/calibration.png");
    QCOMPARE(sheet.size(), canvas.size().toSize());
    for (const QPointF& corner : {cut.topLeft(), cut.bottomRight(), cut.center()})
        QVERIFY(!isDark(sheet, int(corner.x()), int(corner.y())));
}

void TestVelaBundleAssets::calibrationFrameMeetsEachSensorSearch_data()
{
    QTest::addColumn<QPoint>("start"); // where the search is centred
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<double>("edge"); // the rectangle edge the search must find

    const int left = calibrationRect.x();
    const int top = calibrationRect.y();
    const int right = left + calibrationRect.width();
    const int bottom = top + calibrationRect.height();
    // Searches run 24 pixels outside the rectangle, across the bar of the edge they measure.
    QTest::newRow("top, at the left") << QPoint(left - searchReach, top) << true << double(top);
    QTest::newRow("left, at the top") << QPoint(left, top - searchReach) << false << double(left);
    QTest::newRow("top, at the right") << QPoint(right - 1 + searchReach, top) << true << double(top);
    QTest::newRow("right, at the top") << QPoint(right - 1, top - searchReach) << false << double(right);
    QTest::newRow("bottom, at the right") << QPoint(right - 1 + searchReach, bottom - 1) << true << double(bottom);
    QTest::newRow("right, at the bottom") << QPoint(right - 1, bottom - 1 + searchReach) << false << double(right);
    QTest::newRow("bottom, at the left") << QPoint(left - searchReach, bottom - 1) << true << double(bottom);
    QTest::newRow("left, at the bottom") << QPoint(left, bottom - 1 + searchReach) << false << double(left);
}

// A search from either side finds one edge of the bar; their mean must be the rectangle's edge,
// so that the measured frame is exactly 1417 x 1063 pixels.
void TestVelaBundleAssets::calibrationFrameMeetsEachSensorSearch()
{
    QFETCH(QPoint, start);
    QFETCH(bool, vertical);
    QFETCH(double, edge);
    const QImage sheet(":/calibration/calibration.png");
    QVERIFY(!sheet.isNull());

    int first = -1;
    int last = -1;
    int runs = 0;
    bool previousDark = false;
    for (int offset = -searchReach; offset <= searchReach; ++offset) {
        const QPoint point = vertical ? start + QPoint(0, offset) : start + QPoint(offset, 0);
        const bool dark = isDark(sheet, point.x(), point.y());
        if (dark && !previousDark)
            ++runs;
        if (dark) {
            const int position = vertical ? point.y() : point.x();
            first = first < 0 ? position : first;
            last = position;
        }
        previousDark = dark;
    }
    QCOMPARE(runs, 1);
    QVERIFY(last - first >= 3);
    QCOMPARE((first + last + 1) / 2.0, edge);
}

VELA_TEST_MAIN(TestVelaBundleAssets)

#include "tst_velabundleassets.moc"
