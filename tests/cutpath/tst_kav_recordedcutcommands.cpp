/*
 * Guards the exact knife commands that KAV_StickerCutPath produces for a range of outlines and
 * pictures. initTestCase fixes the settings and writes the generated sources into a temporary
 * directory; each data row then names a source, a mode and an increase, from which sameAsRecorded
 * builds a cut path and its command list. That list is compared with a text file named after the
 * row, or written to it when recording.
 */
#include "CutpathTestPictures.h"
#include "KAV_OutlineCheck.h"
#include "KAV_StickerCutPath.h"
#include "VelaSettings.h"
#include "VelaTestMain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The knife commands of the bundle's outlines, of traced pictures and of outlines with many
// subpaths, compared line by line with lists recorded from an earlier, plainly quadratic ordering
// of the subpaths. VELA_RECORD_CUT_COMMANDS=1 writes the lists anew instead.
namespace {

// The canvas goes into every cut path and the scale into every command list, so the recordings
// stand only for the values they were made with.
const QSize canvas(1844, 1240);
const QSizeF sheetScale(3.3666666666666667, 3.3766666666666665);

// The path lies in the source tree, not the build directory, so recording overwrites the reference
// files there.
QString recordingPath(const QString& name)
{
    return QString(VELA_SOURCE_DIR "/tests/cutpath/data/cutcommands/%1.txt").arg(name);
}

bool recording()
{
    // Only the number 1 switches recording on; an unset variable or a word such as "true" reads as
    // 0.
    return qEnvironmentVariableIntValue("VELA_RECORD_CUT_COMMANDS") == 1;
}

} // namespace

class TestRecordedCutCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsRecorded_data();
    void sameAsRecorded();

private:
    // Being under plain private rather than private slots, this is not run as a test.
    KAV_StickerCutPath cutPathOf(const QString& source, const QString& mode, int increase) const;

    // Holds the generated sources for the whole run; the directory is removed along with the test
    // object.
    QTemporaryDir m_dir;
};

// Qt Test calls this by name before the first row. The settings object is shared by the whole
// process, so the nose values are set here before any cut path is built.
void TestRecordedCutCommands::initTestCase()
{
    VelaSettings::instance()->setStickerNoseHeight(60);
    VelaSettings::instance()->setStickerNoseStrength(6);
    using namespace CutpathTestPictures;
    QVERIFY(disc(Qt::transparent, QColor(40, 90, 200)).save(m_dir.filePath("disc.png")));
    // JPEG has no alpha channel, so the picture is made opaque first, and its lossy compression
    // leaves slightly uneven colours around the disc's edge.
    QVERIFY(disc(Qt::white, QColor(200, 40, 60))
                .convertToFormat(QImage::Format_RGB32)
                .save(m_dir.filePath("disc-on-white.jpg"), "JPEG", 90));
    QVERIFY(disc(QColor(180, 180, 180), QColor(200, 40, 60))
                .convertToFormat(QImage::Format_RGB32)
                .save(m_dir.filePath("disc-on-grey.jpg"), "JPEG", 90));
    QVERIFY(blobs(300, 17, Qt::white).convertToFormat(QImage::Format_RGB32).save(m_dir.filePath("blobs.png")));
    QVERIFY(blobs(300, 23, Qt::transparent).save(m_dir.filePath("blobs-alpha.png")));
    const QList<QPair<QString, QByteArray>> outlines{{"squares.svg", squareGridSvg(17, 11)},
                                                     {"circles.svg", circleGridSvg(19, 12)},
                                                     {"strokes.svg", strokesSvg(400, 5)}};
    for (const auto& outline : outlines) {
        QFile file(m_dir.filePath(outline.first));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(outline.second), qint64(outline.second.size()));
    }
    // The name "x" is a dummy: only its parent directory is created.
    if (recording())
        QVERIFY(QDir().mkpath(QFileInfo(recordingPath("x")).path()));
}

void TestRecordedCutCommands::sameAsRecorded_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("increase");

    // A row's tag is also the name of its recording, so "template-circle" reads
    // template-circle.txt. Renaming a row means renaming or recording its file again, and tags
    // must stay unique.
    for (const char* name : {"circle", "hexagon", "hexagons", "rect", "roundrect", "square"})
        QTest::newRow(QByteArray("template-") + name)
            << QString(":/templates/%1.svg").arg(name) << QString("%1.svg").arg(name) << 16;
    QTest::newRow("testprint-outline") << ":/testprint/testprint.svg"
                                       << "svg" << 16;
    QTest::newRow("calibration-outline") << ":/calibration/calibration.svg"
                                         << "svg" << 16;
    QTest::newRow("square-grid") << "squares.svg"
                                 << "svg" << 16;
    QTest::newRow("circle-grid") << "circles.svg"
                                 << "svg" << 16;
    QTest::newRow("strokes") << "strokes.svg"
                             << "svg" << 16;

    // In the picture rows the number at the end of the tag repeats the increase column, so the
    // same source can be recorded at several widths.
    QTest::newRow("disc-transparent-0") << "disc.png"
                                        << "transparent" << 0;
    QTest::newRow("disc-transparent-16") << "disc.png"
                                         << "transparent" << 16;
    QTest::newRow("disc-white-16") << "disc-on-white.jpg"
                                   << "white" << 16;
    QTest::newRow("disc-outline-16") << "disc-on-white.jpg"
                                     << "outline" << 16;
    QTest::newRow("disc-on-grey-outline-0") << "disc-on-grey.jpg"
                                            << "outline" << 0;
    QTest::newRow("testprint-white-16") << ":/testprint/testprint.jpg"
                                        << "white" << 16;
    QTest::newRow("testprint-outline-8") << ":/testprint/testprint.jpg"
                                         << "outline" << 8;
    QTest::newRow("blobs-white-0") << "blobs.png"
                                   << "white" << 0;
    QTest::newRow("blobs-white-10") << "blobs.png"
                                    << "white" << 10;
    QTest::newRow("blobs-transparent-6") << "blobs-alpha.png"
                                         << "transparent" << 6;
}

KAV_StickerCutPath TestRecordedCutCommands::cutPathOf(const QString& source, const QString& mode, int increase) const
{
    // A leading colon marks a Qt resource, which is used as it stands; other names refer to files
    // written by initTestCase.
    const QString file = source.startsWith(':') ? source : m_dir.filePath(source);
    return KAV_StickerCutPath(file, mode, increase, canvas);
}

void TestRecordedCutCommands::sameAsRecorded()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(int, increase);

    const KAV_StickerCutPath cutPath = cutPathOf(source, mode, increase);
    QVERIFY(!cutPath.isEmpty());
    const QStringList commands = cutPath.getCutCommands(sheetScale, "60", "20", 0);
    // The count the checks reckon with: at most six more per subpath, for a knife turn it did not need.
    const qint64 counted = cutPath.cutCommandCount();
    QVERIFY(counted <= KAV_OutlineCheck::maximumCutCommands);
    // The count may be too high but never too low. With 100 commands and 3 subpaths, anything from
    // 100 to 118 passes. This is checked while recording as well.
    QVERIFY2(counted >= commands.size()
                 && counted <= commands.size() + 6 * cutPath.painterPath().toSubpathPolygons().size(),
             qPrintable(QString("%1 counted, %2 given").arg(counted).arg(commands.size())));
    QFile file(recordingPath(QTest::currentDataTag()));
    if (recording()) {
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One command per line with a final line break; the reader skips empty parts, so that
        // break does not turn into an extra command.
        file.write(commands.join('\n').toLatin1() + '\n');
        return;
    }
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QStringList recorded = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
    // Only the common length is walked, so that the first differing command is named in the
    // failure.
    for (int i = 0; i < qMin(commands.size(), recorded.size()); ++i) {
        if (commands.at(i) != recorded.at(i))
            QFAIL(qPrintable(QString("command %1 is %2, recorded %3").arg(i).arg(commands.at(i), recorded.at(i))));
    }
    // Comes after the loop to catch a list that matches as far as it goes but is shorter or longer
    // than the recording.
    QCOMPARE(commands.size(), recorded.size());
}

VELA_TEST_MAIN(TestRecordedCutCommands)
#include "tst_kav_recordedcutcommands.moc"
