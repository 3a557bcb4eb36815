// The Qt image plug-in "yafa" (libqyafa.so in Qt's imageformats folder):
// QImageReader takes YAFA files by their magic, their .yafa name or the
// format name "yafa". Reading only.
#include <QImageIOPlugin>

#include "qtimage/yafa_handler.h"

class YafaPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "yafa.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "yafa") return CanRead;
        if (!format.isEmpty()) return {};
        return device != nullptr && device->isReadable() && YafaHandler::canRead(device) ? CanRead
                                                                                         : Capabilities();
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        YafaHandler* handler = new YafaHandler();
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("yafa") : format);
        return handler;
    }
};

#include "yafa_plugin.moc"
