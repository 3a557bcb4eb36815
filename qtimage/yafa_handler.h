// The Qt image plug-in's reader: a YAFA animation through QImageReader and
// QMovie, on the module's own code linked in (imagehost/).
//
// The whole file is read from the device when first needed (the module
// seeks). Every frame comes through read(), in playing order from the
// frame jumpToImage() chose; nextImageDelay() is the frame's time by the
// command's timing rule, and the animation loops for ever.
//
// QImageIOHandler has no error text of its own, and QImageReader answers a
// failed read with its generic "Unable to read image data". The reason the
// command would print ("frame 12: unknown XPK packer 'SQSH'") is therefore
// logged as a warning of the category "yafa.imageio" and offered as the
// image text "Error" (QImageReader::text("Error")), and errorString() here
// gives it to a program that holds the handler itself.
#pragma once

#include <QImageIOHandler>
#include <QString>

#include <memory>

namespace imagehost {
class ImageAnim;
}

class YafaHandler : public QImageIOHandler {
public:
    YafaHandler();
    ~YafaHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    int imageCount() const override;
    int nextImageDelay() const override;
    int loopCount() const override;
    bool jumpToImage(int imageNumber) override;
    bool jumpToNextImage() override;
    int currentImageNumber() const override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

    // The reason of the last failure, in the command's words; empty when
    // nothing failed.
    QString errorString() const { return error_; }

    // Whether the device's next bytes are "FORM" at 0 and "YAFA" at 8.
    static bool canRead(QIODevice* device);

private:
    bool Load() const;
    void Fail(const QString& reason) const;

    mutable bool loaded_ = false;
    mutable std::unique_ptr<imagehost::ImageAnim> anim_;
    mutable QString error_;
    int next_ = 0;      // the frame read() gives next
    int current_ = -1;  // the frame read() gave last
};
