/*
 * Turns an animation held by an ImageAnim into Qt images, one frame per read(). The first call
 * that needs the contents runs Load(), which drains the device into memory and opens the
 * animation; the const queries do this too, hence the mutable members. After that the device is no
 * longer used, and two indexes carry the state: next_ is moved by jumps and successful reads,
 * current_ by successful reads only. Failures go through Fail().
 */
#include "qtimage/yafa_handler.h"

#include <QIODevice>
#include <QImage>
#include <QLoggingCategory>
#include <QSize>
#include <QVariant>

#include <vector>

#include "imagehost/image_anim.h"

Q_LOGGING_CATEGORY(lcYafa, "yafa.imageio")

YafaHandler::YafaHandler() = default;
// Defined here, where ImageAnim is a complete type; the header only forward-declares it, and
// unique_ptr cannot delete an incomplete type.
YafaHandler::~YafaHandler() = default;

bool YafaHandler::canRead(QIODevice* device) {
    if (device == nullptr) return false;
    // Peeking leaves the position alone, so Load() still gets the file from its first byte.
    const QByteArray head = device->peek(12);
    return imagehost::HasYafaMagic(reinterpret_cast<const uint8_t*>(head.constData()), (size_t)head.size());
}

bool YafaHandler::canRead() const {
    // Once loaded, the device has been consumed and its next bytes tell nothing; the frames left
    // decide.
    if (loaded_) return anim_ && next_ < anim_->NumFrames();
    if (!canRead(device())) return false;
    setFormat("yafa");
    return true;
}

void YafaHandler::Fail(const QString& reason) const {
    error_ = reason;
    qCWarning(lcYafa, "%s", qUtf8Printable(reason));
}

// Reads the device once and opens the animation; false (with the reason
// noted) when the module refuses it.
bool YafaHandler::Load() const {
    if (loaded_) return anim_ != nullptr;
    // Set before the attempt, so a failure is final: later calls return false without reading a
    // drained device again.
    loaded_ = true;
    QIODevice* d = device();
    if (d == nullptr || !d->isReadable()) {
        Fail(QStringLiteral("cannot read the file"));
        return false;
    }
    std::vector<uint8_t> bytes;
    char buffer[65536];
    for (;;) {
        const qint64 n = d->read(buffer, sizeof buffer);
        if (n < 0) {
            Fail(QStringLiteral("cannot read the file (%1)").arg(d->errorString()));
            return false;
        }
        // Zero bytes may only mean that a sequential device has nothing ready yet; it ends the
        // loop only if no more data is waiting.
        if (n == 0 && !d->waitForReadyRead(0)) break;
        // Checked before the insert, so the buffer never grows past the limit.
        if (bytes.size() + (size_t)n > imagehost::kMaxFileBytes) {
            Fail(QStringLiteral("the file is larger than 2 GB"));
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::string reason;
    anim_ = imagehost::ImageAnim::Open(std::move(bytes), &reason);
    if (!anim_) {
        Fail(QString::fromStdString(reason));
        return false;
    }
    return true;
}

bool YafaHandler::read(QImage* image) {
    if (!Load() || next_ >= anim_->NumFrames()) return false;
    const int w = anim_->Width(), h = anim_->Height();
    QImage frame;
    std::string reason;
    // The picture is made once the module has the frame: a file refused
    // for its size costs no picture of that size.
    const bool decoded = anim_->Decode(
        next_,
        [&](const uint32_t* pixels) {
            frame = QImage(w, h, QImage::Format_RGB32);
            if (frame.isNull()) return;
            for (int y = 0; y < h; ++y) {
                // Widened before multiplying: 50000 x 50000 pixels would overflow an int.
                const uint32_t* in = pixels + (size_t)y * (size_t)w;
                QRgb* out = reinterpret_cast<QRgb*>(frame.scanLine(y));
                // Sets the unused top byte to opaque: 0x00336699 becomes 0xFF336699.
                for (int x = 0; x < w; ++x) out[x] = 0xFF000000u | in[x];
            }
        },
        &reason);
    if (decoded && frame.isNull()) {
        Fail(QStringLiteral("no memory for a picture of %1 x %2 pixels").arg(w).arg(h));
        return false;
    }
    if (!decoded) {
        Fail(QString::fromStdString(reason));
        return false;
    }
    *image = frame;
    // Reached only on success, so a frame that failed stays next.
    current_ = next_++;
    return true;
}

int YafaHandler::imageCount() const { return Load() ? anim_->NumFrames() : 0; }

// The time of the frame read last (of the one read next before any).
int YafaHandler::nextImageDelay() const {
    if (!Load()) return 0;
    const int64_t ms = anim_->DurationMs(current_ >= 0 ? current_ : next_);
    // Clamped to int: 3000000000 ms is returned as 2147483647.
    return ms > INT32_MAX ? INT32_MAX : (int)ms;
}

// For ever (-1) for an animation, as `yafa convert` writes it by default.
int YafaHandler::loopCount() const { return Load() && anim_->NumFrames() > 1 ? -1 : 0; }

bool YafaHandler::jumpToImage(int imageNumber) {
    if (!Load() || imageNumber < 0 || imageNumber >= anim_->NumFrames()) return false;
    next_ = imageNumber;
    return true;
}

// Counts from the frame last read, not from a pending jump: with frame 2 read, it selects 3 even
// after jumpToImage(7).
bool YafaHandler::jumpToNextImage() { return jumpToImage(current_ + 1); }

int YafaHandler::currentImageNumber() const { return current_ >= 0 ? current_ : 0; }

QVariant YafaHandler::option(ImageOption option) const {
    switch (option) {
        case Size:
            return Load() ? QVariant(QSize(anim_->Width(), anim_->Height())) : QVariant();
        case ImageFormat:
            return QVariant(int(QImage::Format_RGB32));
        case Animation:
            return Load() && anim_->NumFrames() > 1;
        case Description:
            return error_.isEmpty() ? QVariant() : QVariant(QStringLiteral("Error: ") + error_);
        default:
            return QVariant();
    }
}

bool YafaHandler::supportsOption(ImageOption option) const {
    return option == Size || option == ImageFormat || option == Animation || option == Description;
}
