/*
 * Feeds small SVG documents, mostly built in memory, to KAV_StickerCutPath and compares the
 * outline, view box and description it keeps with expected values. Outlines are compared as one
 * bounding rectangle per subpath, in document order, so the order of paths counts as well as their
 * place. The second half is about limits: documents that KAV_OutlineCheck refuses must be refused
 * by the cut path too and leave it empty, while real outlines must pass both. Limits are built
 * from the constants of KAV_OutlineCheck but the expected reasons spell them out as text, so a
 * changed constant needs its row changed as well.
 */
#include "KAV_OutlineCheck.h"
#include "KAV_StickerCutPath.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Wraps a body in a root element. The root attributes are a parameter so that a test can vary or
// leave out the view box; the default is the sheet of 1844 x 1240.
QByteArray svgDocument(const QByteArray& body, const QByteArray& rootAttributes = "viewBox=\"0 0 1844 1240\"")
{
    return "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" " + rootAttributes + ">" + body
        + "</svg>";
}

// A closed 10 x 10 square at the origin. Its bounds show any transform directly: a scale by 2
// gives 20 x 20, a translation moves the corner away from 0,0.
QByteArray square(const QByteArray& attributes = "stroke-width=\"1\"")
{
    return "<path " + attributes + " d=\"M0,0 L10,0 L10,10 L0,10 Z\"/>";
}

// Each subpath of the outline as its bounding rectangle, rounded to whole pixels.
QList<QRect> subpathRects(const QPainterPath& path)
{
    QList<QRect> rects;
    // toAlignedRect() grows outwards to whole pixels: an edge at 10.2 becomes 11, never 10.
    // Expected rectangles have to be read off that way.
    for (const QPolygonF& polygon : path.toSubpathPolygons())
        rects << polygon.boundingRect().toAlignedRect();
    return rects;
}

// A document of about 10 kB, 4000 bytes of entity and 2000 references of 3 bytes, that would
// expand to 8,000,000 characters. It is far below the size bound as it stands, so only looking at
// its DTD can refuse it.
QByteArray quadraticEntityBomb()
{
    const QByteArray entity(4000, 'x');
    QByteArray references;
    for (int i = 0; i < 2000; ++i)
        references += "&e;";
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [<!ENTITY e \"" + entity
        + "\">]>\n<svg viewBox=\"0 0 1844 1240\"><description>" + references + "</description></svg>";
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot named with _data fills
// the table for the slot of the same name, which then runs once for each row.
class TestStickerCutPath : public QObject
{
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void viewBoxForms_data();
    void viewBoxForms();
    void description();
    void refusedDocuments_data();
    void refusedDocuments();
    void realOutlinesPass_data();
    void realOutlinesPass();
    void refusedFileIsNotReadWhole();
    void unreadableFile();
    void templates_data();
    void templates();
    void assignmentKeepsViewBox();
    void constructorChoosesSvgByName();
    void clear();
};

void TestStickerCutPath::documents_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QRect>>("subpaths");

    const QRect unit(0, 0, 10, 10);
    // A document without any path is still accepted; it merely leaves the outline empty.
    QTest::newRow("no path") << QByteArray("<g/>") << QList<QRect>();
    QTest::newRow("stroke width 1") << square() << QList<QRect>{unit};
    // The attribute is told apart by its text, not its value: "0" marks a printed line that is not
    // cut, while "0.0" in the next row is cut.
    QTest::newRow("stroke width 0 is a printed mark") << square("stroke-width=\"0\"") << QList<QRect>();
    QTest::newRow("stroke width 0.0 is cut") << square("stroke-width=\"0.0\"") << QList<QRect>{unit};
    QTest::newRow("no stroke width is cut") << square("") << QList<QRect>{unit};
    QTest::newRow("empty data") << QByteArray("<path d=\"\"/>") << QList<QRect>();
    // Translations of nested groups add up: 150 + 600 = 750 across and 150 + 150 = 300 down.
    QTest::newRow("nested group translations") << QByteArray(
        "<g transform=\"translate(150,150)\"><g transform=\"translate(600,150)\">" + square() + "</g></g>")
                                               << QList<QRect>{QRect(750, 300, 10, 10)};
    // Only the group's 5,5 arrives. Were the path's own transform applied too, the corner would
    // lie at 105,105.
    QTest::newRow("the path's own transform is ignored")
        << QByteArray("<g transform=\"translate(5,5)\">"
                      "<path transform=\"translate(100,100)\" d=\"M0,0 L10,0 L10,10 Z\"/></g>")
        << QList<QRect>{QRect(5, 5, 10, 10)};
    QTest::newRow("translation written with a blank is ignored")
        << QByteArray("<g transform=\"translate(10, 20)\">" + square() + "</g>") << QList<QRect>{unit};
    // The scale comes first, then the translation: the edge at 10 goes to 20 and then to 120. The
    // other way round the square would begin at 200.
    QTest::newRow("operations of one group apply right to left")
        << QByteArray("<g transform=\"translate(100,0) scale(2,2)\">" + square() + "</g>")
        << QList<QRect>{QRect(100, 0, 20, 20)};
    // The inner translation moves the square to 10..20, and the outer scale doubles that to
    // 20..40. In the opposite order it would lie at 10..30.
    QTest::newRow("an outer group applies after an inner one")
        << QByteArray("<g transform=\"scale(2,2)\"><g transform=\"translate(10,0)\">" + square() + "</g></g>")
        << QList<QRect>{QRect(20, 0, 20, 20)};
    // With y pointing down, a quarter turn takes x,y to -y,x, so the square ends up left of the
    // origin.
    QTest::newRow("rotation") << QByteArray("<g transform=\"rotate(90)\">" + square() + "</g>")
                              << QList<QRect>{QRect(-10, 0, 10, 10)};
    // The group is no direct ancestor by groups alone: an element of another kind stands between
    // it and the path, and the translation is lost.
    QTest::newRow("a group outside another element does not count")
        << QByteArray("<g transform=\"translate(50,50)\"><a>" + square() + "</a></g>") << QList<QRect>{unit};
    // The root, the groups and the path: as many levels as allowed.
    QByteArray nested = square();
    // Starting at 2 leaves room for the root and the path: with a limit of 256 this adds 254
    // groups, 256 levels in all. The refused counterpart starts at 1 and so has one level more.
    for (int i = 2; i < KAV_OutlineCheck::maximumDepth; ++i)
        nested = "<g>" + nested + "</g>";
    QTest::newRow("nested as deep as allowed") << nested << QList<QRect>{unit};
    QTest::newRow("paths in document order") << QByteArray("<path d=\"M100,100 L110,110\"/><g>" + square() + "</g>")
                                             << QList<QRect>{QRect(100, 100, 10, 10), unit};
}

void TestStickerCutPath::documents()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<QRect>, subpaths);

    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVGData(svgDocument(body)));
    QCOMPARE(subpathRects(cutPath.painterPath()), subpaths);
    // An accepted document may still hold nothing to cut, so isEmpty() has to follow the outline
    // and not the return value.
    QCOMPARE(cutPath.isEmpty(), subpaths.isEmpty());
}

// QRectF() equals QRectF(0, 0, 0, 0), so the view box alone cannot tell a refusal from a box of no
// size. The ok column does that.
void TestStickerCutPath::viewBoxForms_data()
{
    QTest::addColumn<QByteArray>("rootAttributes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QRectF>("viewBox");

    QTest::newRow("viewBox") << QByteArray("viewBox=\"0 0 1844 1240\"") << true << QRectF(0, 0, 1844, 1240);
    QTest::newRow("lower-case viewbox") << QByteArray("viewbox=\"1 2 3 4\"") << true << QRectF(1, 2, 3, 4);
    // Without a view box, width and height stand in for it with an origin of 0,0. In the next row
    // their units make them unreadable as numbers and both become 0, which is accepted.
    QTest::newRow("width and height") << QByteArray("width=\"300\" height=\"200\"") << true << QRectF(0, 0, 300, 200);
    QTest::newRow("units are no numbers")
        << QByteArray("width=\"25.6in\" height=\"14.9in\"") << true << QRectF(0, 0, 0, 0);
    QTest::newRow("commas") << QByteArray("viewBox=\"0,0,1844,1240\"") << false << QRectF();
    // Single blanks separate the four numbers. A second blank makes an empty fifth part, and the
    // document is refused.
    QTest::newRow("double blank") << QByteArray("viewBox=\"0 0  1844 1240\"") << false << QRectF();
    QTest::newRow("nothing at all gives four parts") << QByteArray() << true << QRectF(0, 0, 0, 0);
}

void TestStickerCutPath::viewBoxForms()
{
    QFETCH(QByteArray, rootAttributes);
    QFETCH(bool, ok);
    QFETCH(QRectF, viewBox);

    KAV_StickerCutPath cutPath;
    QCOMPARE(cutPath.appendSVGData(svgDocument(square(), rootAttributes)), ok);
    QCOMPARE(cutPath.viewBox(), viewBox);
    // The body always holds a square, so an empty outline here can only come from the refusal.
    QCOMPARE(cutPath.isEmpty(), !ok);
}

// The description is trimmed of surrounding white space and is read only from a direct child of
// the root; one inside a group is not taken.
void TestStickerCutPath::description()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVGData(svgDocument("<description>\n  CALIBRATION \n</description>")));
    QCOMPARE(cutPath.description(), QString("CALIBRATION"));

    KAV_StickerCutPath nested;
    QVERIFY(nested.appendSVGData(svgDocument("<g><description>x</description></g>")));
    QCOMPARE(nested.description(), QString());
}

void TestStickerCutPath::refusedDocuments_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not XML") << QByteArray("<svg viewBox=\"0 0 1 1\"><path d=\"M0,0 L1,1\">")
                             << "Premature end of document. at line 1";
    QTest::newRow("quadratic entity expansion") << quadraticEntityBomb() << "its DTD declares entities";
    QTest::newRow("an entity declared, not used")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY e \"x\">]><svg viewBox=\"0 0 1 1\"/>")
        << "its DTD declares entities";
    // Some 700 kB, well below the size bound, so the depth has to be what refuses it. Nesting this
    // deep could exhaust the stack of code that recurses into the elements.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<g>";
    deep += square();
    for (int i = 0; i < 100000; ++i)
        deep += "</g>";
    QTest::newRow("100,000 nested groups") << svgDocument(deep) << "its elements nest deeper than 256 levels";
    QByteArray tooDeep = square();
    for (int i = 1; i < KAV_OutlineCheck::maximumDepth; ++i)
        tooDeep = "<g>" + tooDeep + "</g>";
    QTest::newRow("one level too deep") << svgDocument(tooDeep) << "its elements nest deeper than 256 levels";
    QByteArray large = svgDocument(square());
    // Blanks between elements keep the document well-formed. The padding alone fills the bound,
    // and the markup around it goes beyond.
    large.insert(large.indexOf("<path"), QByteArray(KAV_OutlineCheck::maximumBytes, ' '));
    QTest::newRow("larger than 8 MiB") << large << "it is larger than 8388608 bytes";
    // A drawable square follows the bad path: one path that cannot be drawn refuses the whole
    // document instead of being skipped.
    QTest::newRow("unknown command letter") << svgDocument("<path d=\"M0,0 L5,5 X1,1\"/>" + square())
                                            << "a path's data cannot be drawn: 'X' is no path command";
    // 1e999 exceeds the range of a double, about 1.8e308. The 400 digits of the next row exceed it
    // too, this time in a group's transform.
    QTest::newRow("infinite coordinate") << svgDocument("<path d=\"M0,0 L1e999,5\"/>")
                                         << "a path's data cannot be drawn: a coordinate is not a finite number";
    QTest::newRow("infinite group translation")
        << svgDocument("<g transform=\"translate(" + QByteArray(400, '9') + ",0)\">" + square() + "</g>")
        << "a path's data cannot be drawn: a coordinate is not a finite number";
    // Both radii are still finite doubles; the overflow arises only while the arc is worked out,
    // so checking the numbers as read would not be enough.
    QTest::newRow("arc of infinite radius") << svgDocument("<path d=\"M0,0 A1e308,1e308 0 0 1 10,10\"/>")
                                            << "a path's data cannot be drawn: a coordinate is not a finite number";
    QByteArray subpaths;
    // The loop includes the limit itself: 20001 subpaths against 20000 allowed.
    for (int i = 0; i <= KAV_OutlineCheck::maximumSubpaths; ++i)
        subpaths += "M1,1 L2,2 ";
    QTest::newRow("one subpath too many")
        << svgDocument("<path d=\"" + subpaths + "\"/>") << "it has more than 20000 subpaths";
    // The starting point and 250000 pairs give 500001 points. The two points differ because
    // QPainterPath::lineTo() ignores a line to the current position.
    QByteArray points = "M0,0";
    for (int i = 0; i < KAV_OutlineCheck::maximumPoints / 2; ++i)
        points += " L1,1 L2,2";
    QTest::newRow("one point too many") << svgDocument("<path d=\"" + points + "\"/>")
                                        << "it has more than 500000 path points";
    // Each circle of the sheet's height is some 400 knife steps.
    QByteArray circles;
    // Each subpath is an almost full circle of radius 600, from y 20 down to 1220. 600 of them at
    // some 400 steps come to about 240000 commands, above the 200000 allowed, with few points and
    // subpaths.
    for (int i = 0; i < 600; ++i)
        circles += "M922,20 a600,600 0 1,0 1,0 ";
    QTest::newRow("more knife commands than a sheet takes")
        << svgDocument("<path d=\"" + circles + "\"/>") << "it needs more than 200000 knife commands";
}

void TestStickerCutPath::refusedDocuments()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, reason);

    QCOMPARE(KAV_OutlineCheck::check(document).reason, reason);
    KAV_StickerCutPath cutPath(QPainterPath(QPointF(1, 1)));
    cutPath = KAV_StickerCutPath();
    // Qt Test fails the row if this warning does not arrive, so the refusal has to be reported as
    // well as returned.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("KAV_StickerCutPath::appendSVGData\\(\\) "));
    QVERIFY(!cutPath.appendSVGData(document));
    QVERIFY(cutPath.isEmpty());
    QCOMPARE(cutPath.description(), QString());
}

// What real outlines look like stays within every bound: the templates, the test print, the
// calibration sheet, an export with its DOCTYPE line, and a sheet of 3000 small discs.
void TestStickerCutPath::realOutlinesPass_data()
{
    // A count of -1 means that the number of subpaths is not compared; such a row only has to pass
    // the bounds and give something to cut.
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<int>("subpaths");

    for (const QString& name : QDir(":/templates").entryList({"*.svg"})) {
        QFile file(":/templates/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << file.readAll() << -1;
    }
    for (const char* name : {":/testprint/testprint.svg", ":/calibration/calibration.svg"}) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QTest::newRow(name) << file.readAll() << -1;
    }
    // The DOCTYPE names an external DTD but declares no entity of its own, so it has to pass where
    // the documents with an ENTITY declaration are refused.
    QTest::newRow("an export's DOCTYPE line")
        << QByteArray("<?xml version=\"1.0\" standalone=\"no\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                      "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n<svg viewBox=\"0 0 1844 1240\">"
                      + square() + "</svg>")
        << 1;
    QByteArray discs;
    // 60 columns by 50 rows of discs 24 across. Steps of 30.5 and 24.5 keep them apart, and the
    // last one ends at 1831.5,1232.5, still on the sheet.
    for (int row = 0; row < 50; ++row) {
        for (int column = 0; column < 60; ++column)
            discs += QString("<g transform=\"translate(%1,%2)\"><path stroke-width=\"1\" d=\"M0,0 m-12,0 a12,12 0 1,0 "
                             "24,0 a12,12 0 1,0 -24,0\"/></g>")
                         .arg(20 + column * 30.5)
                         .arg(20 + row * 24.5)
                         .toLatin1();
    }
    QTest::newRow("3000 discs") << svgDocument(discs) << 3000;
}

void TestStickerCutPath::realOutlinesPass()
{
    QFETCH(QByteArray, document);
    QFETCH(int, subpaths);

    // The check runs by itself first, so that a failing row prints the reason rather than a bare
    // false from appendSVGData().
    const KAV_OutlineCheck::Result check = KAV_OutlineCheck::check(document);
    QVERIFY2(check, qPrintable(check.reason));
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVGData(document));
    QVERIFY(!cutPath.isEmpty());
    if (subpaths >= 0)
        QCOMPARE(cutPath.painterPath().toSubpathPolygons().size(), subpaths);
    QVERIFY(cutPath.cutCommandCount() <= KAV_OutlineCheck::maximumCutCommands);
}

void TestStickerCutPath::refusedFileIsNotReadWhole()
{
    QTemporaryDir dir;
    QFile file(dir.filePath("huge.svg"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray document = svgDocument(square());
    file.write(document.left(document.indexOf("<path")));
    // resize() extends the file to 32 MiB, four times the bound, without the test having to build
    // that content in memory.
    QVERIFY(file.resize(KAV_OutlineCheck::maximumBytes * 4));
    file.close();

    KAV_StickerCutPath cutPath;
    QVERIFY(!cutPath.appendSVG(file.fileName()));
    QVERIFY(cutPath.isEmpty());
}

void TestStickerCutPath::unreadableFile()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(!cutPath.appendSVG(velaTestHome() + "/missing.svg"));
    QVERIFY(cutPath.isEmpty());
}

void TestStickerCutPath::templates_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    // Rectangles are listed in the order of the paths in the file. For the hexagons that is five
    // whole ones, 606 high, and then two halves of 303 at the lower and upper edge.
    QTest::addColumn<QList<QRect>>("subpaths");

    QTest::newRow("circle") << "circle.svg"
                            << "Circle" << QList<QRect>{QRect(422, 130, 1000, 1000)};
    QTest::newRow("hexagon") << "hexagon.svg"
                             << "Hexagon" << QList<QRect>{QRect(224, 10, 1396, 1212)};
    QTest::newRow("rect") << "rect.svg"
                          << "Rectangle" << QList<QRect>{QRect(42, 150, 1760, 990)};
    QTest::newRow("roundrect") << "roundrect.svg"
                               << "Rounded rectangle" << QList<QRect>{QRect(42, 150, 1760, 990)};
    QTest::newRow("square") << "square.svg"
                            << "Square" << QList<QRect>{QRect(422, 150, 1000, 1000)};
    QTest::newRow("hexagons") << "hexagons.svg"
                              << "Hexagons" << QList<QRect>{QRect(52, 10, 696, 606),    QRect(52, 620, 696, 606),
                                                            QRect(582, 315, 696, 606),  QRect(1112, 10, 696, 606),
                                                            QRect(1112, 620, 696, 606), QRect(580, 923, 700, 303),
                                                            QRect(580, 10, 700, 303)};
}

void TestStickerCutPath::templates()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QFETCH(QList<QRect>, subpaths);

    const QString resource = ":/templates/" + name;
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVG(resource));
    QCOMPARE(cutPath.viewBox(), QRectF(0, 0, 1844, 1240));
    QCOMPARE(subpathRects(cutPath.painterPath()), subpaths);

    // The file is parsed a second time as plain XML for what the cut path does not give out: its
    // printed size and its title. The title has to be the first child element of the root.
    QFile file(resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&file));
    const QDomElement root = document.documentElement();
    QCOMPARE(root.attribute("width"), QString("25.6111in"));
    QCOMPARE(root.attribute("height"), QString("14.9306in"));
    QCOMPARE(root.firstChildElement().tagName(), QString("title"));
    QCOMPARE(root.firstChildElement().text(), title);
}

// Assignment takes over the outline and the description but leaves the target's view box alone. A
// defaulted operator=, copying every member, would fail here.
void TestStickerCutPath::assignmentKeepsViewBox()
{
    KAV_StickerCutPath source;
    QVERIFY(source.appendSVGData(svgDocument(square() + "<description>A</description>", "viewBox=\"1 2 3 4\"")));
    KAV_StickerCutPath target;
    QVERIFY(target.appendSVGData(svgDocument("", "viewBox=\"5 6 7 8\"")));

    target = source;
    QCOMPARE(target.painterPath(), source.painterPath());
    QCOMPARE(target.description(), QString("A"));
    QCOMPARE(target.viewBox(), QRectF(5, 6, 7, 8));
}

// The upper-case name shows that the suffix is matched without regard to case. Bounds of 10 x 10
// at the origin show that the SVG was read as drawn, not traced and fitted to the canvas.
void TestStickerCutPath::constructorChoosesSvgByName()
{
    QTemporaryDir dir;
    const QString name = dir.filePath("OUTLINE.SVG");
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(svgDocument(square()));
    file.close();

    const KAV_StickerCutPath fromSvg(name, "white", 16, QSize(1844, 1240));
    QCOMPARE(subpathRects(fromSvg.painterPath()), QList<QRect>{QRect(0, 0, 10, 10)});
    // Any other name is a picture to trace; this one is no picture.
    const KAV_StickerCutPath traced(dir.filePath("outline.svgz"), "white", 16, QSize(1844, 1240));
    // No file of that name was written, so there is nothing to trace, and the constructor leaves
    // an empty outline.
    QVERIFY(traced.isEmpty());
}

void TestStickerCutPath::clear()
{
    KAV_StickerCutPath cutPath;
    QVERIFY(cutPath.appendSVGData(svgDocument(square() + "<description>A</description>")));
    cutPath.clear();
    QVERIFY(cutPath.isEmpty());
    QCOMPARE(cutPath.description(), QString());
}

VELA_TEST_MAIN(TestStickerCutPath)
#include "tst_kav_stickercutpath.moc"
