#pragma once
// Pellview's code page: GBK (code page 936). The reader library's texts are code-page
// bytes; its card text record is UTF-16; the widgets take QString.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Wide text to code-page text; characters the code page lacks become "?".
QByteArray EncodeCodePage(QStringView text);

// Code-page text to wide text; invalid byte sequences become U+FFFD.
QString DecodeCodePage(QByteArrayView text);
