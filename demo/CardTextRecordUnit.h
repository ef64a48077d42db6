#pragma once
// The card text record that the reader library writes next to its photo after a read:
// 256 bytes of UTF-16LE fields of fixed length.

#include <QByteArray>
#include <QString>
#include <optional>

inline constexpr qsizetype CardTextRecordSize = 256;

// The fields in record order; the last 36 bytes of the record are not read.
enum class TCardField { Name, Sex, Nation, Birth, Address, IdNumber, Issuer, ValidFrom, ValidTo };

// One field of a record of CardTextRecordSize bytes as code-page text, stripped of leading
// and trailing blanks and control characters.
QByteArray CardField(const QByteArray& record, TCardField field);

// Reads up to CardTextRecordSize bytes from the record file at path. None when the file
// does not exist. The file is opened for reading and writing and never created; throws
// std::runtime_error when it exists but cannot be opened or read.
std::optional<QByteArray> ReadCardTextFile(const QString& path);

// A decimal integer: an optional sign and digits, nothing else, within 32 bits.
std::optional<int32_t> DecimalInteger(QStringView text);
