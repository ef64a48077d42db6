#include "DemoCodePageUnit.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <stdexcept>

namespace {
constexpr const char* CodePageName = "GBK";

void RequireValid(const QStringConverter& converter) {
    // Qt provides GBK only when built with ICU, as Debian's Qt is.
    if (!converter.isValid()) throw std::runtime_error("the GBK code page is not available");
}
}  // namespace

QByteArray EncodeCodePage(QStringView text) {
    QStringEncoder encoder(CodePageName);
    RequireValid(encoder);
    return encoder.encode(text);
}

QString DecodeCodePage(QByteArrayView text) {
    QStringDecoder decoder(CodePageName);
    RequireValid(decoder);
    return decoder.decode(text);
}
