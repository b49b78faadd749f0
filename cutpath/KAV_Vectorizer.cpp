/*
 * Packs an image into potrace's bitmap layout, runs the tracer on it and turns the traced curves
 * into one QPainterPath. Data goes one way: pixels become words in bitmapFromImage, potrace_trace
 * reads the words, and pathFromTrace walks the curve list. That list belongs to the trace state,
 * so the state has to live until the path is built. The bitmap and the trace objects sit in owners
 * that release them on early returns too.
 */
#include "KAV_Vectorizer.h"

#include "VelaCutpathLog.h"

#include <QtGlobal>

#include <climits>
#include <cstdlib>

namespace {

constexpr int bitsPerWord = int(sizeof(potrace_word) * CHAR_BIT);
constexpr int bytesPerWord = int(sizeof(potrace_word));

// Consecutive bytes of a row read as one big-endian word: its top bit is the leftmost pixel.
potrace_word wordFromRow(const uchar* row, int rowBytes, int firstByte)
{
    potrace_word word = 0;
    // Bytes past the end of the row count as zero. With 8-byte words and a row of 10 bytes, the
    // second word holds bytes 8 and 9 at its top and zeros below.
    for (int i = 0; i < bytesPerWord; ++i) {
        const int index = firstByte + i;
        word = (word << CHAR_BIT) | (index < rowBytes ? row[index] : 0);
    }
    return word;
}

QPointF pointOf(const potrace_dpoint_t& point)
{
    return QPointF(point.x, point.y);
}

bool strictlyInside(const potrace_dpoint_t& point, int width, int height)
{
    return point.x > 0 && point.x < width && point.y > 0 && point.y < height;
}

// Either pointer may still be null when a step failed; the destructor frees what was obtained.
struct TraceResources
{
    potrace_param_t* param = nullptr;
    potrace_state_t* state = nullptr;
    ~TraceResources()
    {
        if (state)
            potrace_state_free(state);
        if (param)
            potrace_param_free(param);
    }
};

} // namespace

void KAV_Vectorizer::BitmapDeleter::operator()(potrace_bitmap_t* bitmap) const
{
    if (!bitmap)
        return;
    std::free(bitmap->map);
    std::free(bitmap);
}

KAV_Vectorizer::Bitmap KAV_Vectorizer::bitmapFromImage(const QImage& source)
{
    // An image already in Format_Mono is taken bit for bit; other formats are reduced to one bit
    // by ordered dithering.
    const QImage image = source.format() == QImage::Format_Mono
        ? source
        : source.convertToFormat(QImage::Format_Mono, Qt::OrderedDither);
    const int width = image.width();
    const int height = image.height();
    const int wordsPerRow = (width + bitsPerWord - 1) / bitsPerWord;

    // The zeroed struct has a null map, so the deleter also works when the second allocation
    // fails.
    Bitmap bitmap(static_cast<potrace_bitmap_t*>(std::calloc(1, sizeof(potrace_bitmap_t))));
    if (!bitmap)
        return nullptr;
    // At least one word is asked for, because calloc may return null for zero size and that would
    // pass for lack of memory.
    const size_t words = qMax<size_t>(1, size_t(wordsPerRow) * size_t(height));
    bitmap->map = static_cast<potrace_word*>(std::calloc(words, sizeof(potrace_word)));
    if (!bitmap->map)
        return nullptr;
    bitmap->w = width;
    bitmap->h = height;
    bitmap->dy = wordsPerRow;

    const int rowBytes = (width + CHAR_BIT - 1) / CHAR_BIT;
    const int usedBitsOfLastWord = width % bitsPerWord;
    // Keeps the used top bits of a row's last word, so padding is not traced as pixels. For a
    // width of 100 and 64-bit words, 36 bits are used and the mask is shifted left by 28. A full
    // last word is handled apart, since a shift by the whole word size is undefined.
    const potrace_word lastWordMask =
        usedBitsOfLastWord == 0 ? ~potrace_word(0) : ~potrace_word(0) << (bitsPerWord - usedBitsOfLastWord);
    for (int y = 0; y < height; ++y) {
        const uchar* row = image.constScanLine(y);
        potrace_word* out = bitmap->map + qptrdiff(y) * wordsPerRow;
        for (int x = 0; x < wordsPerRow; ++x)
            out[x] = wordFromRow(row, rowBytes, x * bytesPerWord);
        if (wordsPerRow > 0)
            out[wordsPerRow - 1] &= lastWordMask;
    }
    return bitmap;
}

QPainterPath KAV_Vectorizer::vectorizeImage(const QImage& image)
{
    qCDebug(velaCutpath, "vectorizeImage: %dx%d", image.width(), image.height());
    Bitmap bitmap = bitmapFromImage(image);
    if (!bitmap) {
        qCDebug(velaCutpath, "vectorizeImage: bm_new failed.");
        return QPainterPath();
    }

    qCDebug(velaCutpath, "Tracing...");
    TraceResources trace;
    trace.param = potrace_param_default();
    if (trace.param) {
        trace.param->turdsize = turdSize;
        trace.param->opttolerance = optTolerance;
        trace.state = potrace_trace(trace.param, bitmap.get());
    }
    bitmap.reset();
    // The state is also null when the parameters could not be allocated, so one test covers both
    // failures.
    if (!trace.state || trace.state->status != POTRACE_STATUS_OK) {
        qCWarning(velaCutpath, "vectorizeImage() Error tracing bitmap");
        return QPainterPath();
    }
    return pathFromTrace(trace.state->plist, image.width(), image.height());
}

QPainterPath KAV_Vectorizer::pathFromTrace(const potrace_path_t* paths, int width, int height)
{
    QPainterPath result;
    for (const potrace_path_t* p = paths; p; p = p->next) {
        const potrace_curve_t& curve = p->curve;
        const int n = curve.n;
        if (n <= 0)
            continue;
        // A potrace curve is cyclic: it starts where its last segment ends.
        result.moveTo(pointOf(curve.c[n - 1][2]));
        for (int i = 0; i < n; ++i) {
            const potrace_dpoint_t* c = curve.c[i];
            if (curve.tag[i] == POTRACE_CURVETO)
                result.cubicTo(pointOf(c[0]), pointOf(c[1]), pointOf(c[2]));
            else if (strictlyInside(c[1], width, height))
                result.lineTo(pointOf(c[1]));
        }
        // Every potrace path is a closed boundary; an outline left open before a following
        // hole would leave the piece from its last corner back to its start uncut.
        result.closeSubpath();
    }
    return result;
}
