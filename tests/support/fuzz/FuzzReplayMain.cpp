// Replays every file of a seed corpus through a fuzz target, for builds without libFuzzer.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cstdint>
#include <cstdio>

// Defined by the fuzz target that is linked in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Returns the number to add to the failures: 1 for a file that cannot be opened, otherwise 0. A
// crash in the target ends the whole replay.
static int replayFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray bytes = file.readAll();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    return 0;
}

int main(int argc, char** argv)
{
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // A path that does not exist lands here too and is counted as a failure by replayFile().
        if (!QFileInfo(argument).isDir()) {
            failures += replayFile(argument);
            ++replayed;
            continue;
        }
        QDirIterator it(argument, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            failures += replayFile(it.next());
            ++replayed;
        }
    }
    std::printf("%d passed, %d failed\n", replayed - failures, failures);
    // Replaying nothing is a failure, so an empty corpus directory cannot pass unnoticed.
    return (failures == 0 && replayed > 0) ? 0 : 1;
}
