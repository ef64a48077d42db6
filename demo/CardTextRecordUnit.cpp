/*
 * Reads a card's text record from a file and cuts single fields out of it, and separately parses
 * decimal integers. ReadCardTextFile returns the raw bytes, which may be fewer than a full record;
 * CardField rejects such a short record with an exception, so a caller has to expect failures from
 * both steps. Nothing is kept between calls.
 */
#include "CardTextRecordUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "DemoCodePageUnit.h"

namespace {
struct TFieldPlace {
    qsizetype Offset;
    qsizetype Units;
};

// Byte offset and length in UTF-16 code units, in TCardField order.
constexpr std::array<TFieldPlace, 9> FieldPlaces = {
    {{0, 15}, {30, 1}, {32, 2}, {36, 8}, {52, 35}, {122, 18}, {158, 15}, {188, 8}, {204, 8}}};

// Bytes up to 0x20, NUL included, count as blank. The unsigned cast keeps code-page bytes from
// 0x80 up from comparing as negative and being trimmed.
QByteArray Trimmed(const QByteArray& text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.mid(first, last - first);
}

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same descriptor a second time.
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

std::runtime_error FileError(const QString& path, const char* what) {
    return std::runtime_error(std::string(what) + " " + QFile::encodeName(path).toStdString() +
                              ": " + std::strerror(errno));
}
}  // namespace

QByteArray CardField(const QByteArray& record, TCardField field) {
    if (record.size() < CardTextRecordSize) throw std::invalid_argument("short card text record");
    const TFieldPlace place = FieldPlaces[static_cast<size_t>(field)];
    QString wide(place.Units, Qt::Uninitialized);
    for (qsizetype i = 0; i < place.Units; ++i) {
        const auto low = static_cast<unsigned char>(record[place.Offset + 2 * i]);
        const auto high = static_cast<unsigned char>(record[place.Offset + 2 * i + 1]);
        // Low byte first: 0x8B, 0x73 becomes U+738B.
        wide[i] = QChar(static_cast<char16_t>(low | (high << 8)));
    }
    return Trimmed(EncodeCodePage(wide));
}

std::optional<QByteArray> ReadCardTextFile(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    if (access(file.constData(), F_OK) != 0) return std::nullopt;

    // Opening for writing too means that a file the user may only read throws here.
    TFileDescriptor fd(open(file.constData(), O_RDWR | O_CLOEXEC));
    if (fd.Get() < 0) throw FileError(path, "cannot open");

    QByteArray record(CardTextRecordSize, '\0');
    qsizetype got = 0;
    while (got < CardTextRecordSize) {
        const ssize_t n = read(fd.Get(), record.data() + got, size_t(CardTextRecordSize - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw FileError(path, "cannot read");
        // An early end of file is no error: the record is cut to the bytes that arrived.
        if (n == 0) break;
        got += n;
    }
    record.truncate(got);
    return record;
}

std::optional<int32_t> DecimalInteger(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // Checked at each digit, so the 64-bit value cannot overflow. The limit is one above
        // INT32_MAX to let -2147483648 through; the check after negation refuses +2147483648.
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}
