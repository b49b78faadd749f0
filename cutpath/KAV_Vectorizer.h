#pragma once

#include <QImage>
#include <QPainterPath>

#include <memory>

#include <potracelib.h>

// Traces the set pixels of a 1-bit image with potrace into canvas-pixel curves.
class KAV_Vectorizer
{
public:
    struct BitmapDeleter
    {
        void operator()(potrace_bitmap_t* bitmap) const;
    };
    using Bitmap = std::unique_ptr<potrace_bitmap_t, BitmapDeleter>;

    // Areas of up to this many pixels are dropped as specks.
    static constexpr int turdSize = 32;
    static constexpr double optTolerance = 0.2;

    // Null when memory runs out.
    static Bitmap bitmapFromImage(const QImage& image);
    // Corners on the image border are left out, so the frame around a traced background
    // collapses and is not cut.
    static QPainterPath vectorizeImage(const QImage& image);

private:
    static QPainterPath pathFromTrace(const potrace_path_t* paths, int width, int height);
};
