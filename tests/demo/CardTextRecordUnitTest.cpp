/*
 * Builds card records as bytes and checks how they are cut into fields, read from a file and how
 * their codes become numbers. Record() lays out nine texts as UTF-16 at fixed widths; CardField()
 * cuts one out as code-page bytes, and Field() decodes those so that the tests compare plain
 * QStrings. The file tests keep three outcomes apart: bytes, none for a missing file, an exception
 * for a folder.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "CardTextRecordUnit.h"
#include "DemoCodePageUnit.h"

namespace {
// A text record with the nine fields padded with blanks to their lengths, then 18 blanks.
QByteArray Record(const std::array<QString, 9>& fields) {
    // Widths in UTF-16 code units, in the order of TCardField, then the tail. They add up to 128
    // units, so a record has 256 bytes, and a field starts at twice the sum of the widths before
    // it: the address at 2 * (15 + 1 + 2 + 8) = 52.
    constexpr int Units[] = {15, 1, 2, 8, 35, 18, 15, 8, 8, 18};
    QByteArray record;
    for (size_t i = 0; i < 10; ++i) {
        QString text = i < 9 ? fields[i] : QString();
        // The last argument cuts long texts, so no text can shift the fields behind it. A QString
        // left unset becomes a field of blanks.
        text = text.leftJustified(Units[i], u' ', true);
        for (QChar c : text) {
            // Low byte first: "尾", U+5C3E, becomes 3E 5C.
            record.append(char(c.unicode() & 0xFF));
            record.append(char(c.unicode() >> 8));
        }
    }
    return record;
}

QString Field(const QByteArray& record, TCardField field) {
    return DecodeCodePage(CardField(record, field));
}

// Returns void because ASSERT_TRUE needs it; a failure leaves this helper, not the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
}  // namespace

TEST(CardTextRecord, FieldsSitAtTheirFixedPlaces) {
    const QByteArray record = Record(
        {QStringLiteral("欧阳娜娜"), QStringLiteral("2"), QStringLiteral("56"),
         QStringLiteral("20000229"), QStringLiteral("云南省西双版纳傣族自治州景洪市基诺山乡"),
         QStringLiteral("53280120000229002X"), QStringLiteral("景洪市公安局"),
         QStringLiteral("20160101"), QStringLiteral("长期")});
    ASSERT_EQ(record.size(), CardTextRecordSize);
    const std::pair<TCardField, const char*> expected[] = {
        {TCardField::Name, "欧阳娜娜"},
        {TCardField::Sex, "2"},
        {TCardField::Nation, "56"},
        {TCardField::Birth, "20000229"},
        {TCardField::Address, "云南省西双版纳傣族自治州景洪市基诺山乡"},
        {TCardField::IdNumber, "53280120000229002X"},
        {TCardField::Issuer, "景洪市公安局"},
        {TCardField::ValidFrom, "20160101"},
        {TCardField::ValidTo, "长期"}};
    for (const auto& [field, text] : expected)
        EXPECT_EQ(Field(record, field), QString::fromUtf8(text)) << int(field);
    // The field itself is in code-page bytes and without its padding: four characters come out,
    // not fifteen.
    EXPECT_EQ(CardField(record, TCardField::Name), EncodeCodePage(u"欧阳娜娜"));
}

// Every field filled to its last code unit, and the unread tail too: each field ends
// exactly where the next begins.
TEST(CardTextRecord, FullFieldsKeepTheirLastCharacter) {
    const std::pair<TCardField, QString> fields[] = {
        {TCardField::Name, QStringLiteral("阿不都热合曼买买提艾力阿不都拉")},  // 15
        {TCardField::Sex, QStringLiteral("1")},
        {TCardField::Nation, QStringLiteral("29")},
        {TCardField::Birth, QStringLiteral("19871231")},
        {TCardField::Address,
         QStringLiteral(
             "新疆维吾尔自治区克孜勒苏柯尔克孜自治州阿合奇县哈拉奇乡库兰萨日克村一组")},  // 35
        {TCardField::IdNumber, QStringLiteral("65302919871231001X")},
        {TCardField::Issuer, QStringLiteral("克孜勒苏柯尔克孜自治州阿合奇局")},  // 15
        {TCardField::ValidFrom, QStringLiteral("20150601")},
        {TCardField::ValidTo, QStringLiteral("20350601")},
    };
    std::array<QString, 9> texts;
    // Relies on the values of TCardField running from 0 to 8 in record order.
    for (const auto& [field, text] : fields) texts[size_t(field)] = text;
    QByteArray record = Record(texts);
    ASSERT_EQ(record.size(), CardTextRecordSize);
    // The nine fields take 110 units, so the tail fills bytes 220 to 255. With "尾" there, a last
    // field that ran on by one unit would show it, where a blank would be trimmed unseen.
    for (qsizetype i = 0; i < 18; ++i) {  // the tail holds "尾" instead of blanks
        record[220 + 2 * i] = char(0x3E);
        record[220 + 2 * i + 1] = char(0x5C);
    }
    for (const auto& [field, text] : fields) {
        SCOPED_TRACE(int(field));
        EXPECT_EQ(Field(record, field), text);
    }
}

TEST(CardTextRecord, FieldsLoseLeadingAndTrailingBlanksAndControlCharactersOnly) {
    std::array<QString, 9> fields;
    // fromUtf16 stops at a NUL, so that one is appended by itself. Record() adds seven blanks
    // behind it, so the trimming has to get through blanks, NUL, LF and CR in turn, yet keep the
    // blank inside the name.
    fields[0] = QString::fromUtf16(u"\t 张 三\r\n") + QChar(0);
    fields[4] = QStringLiteral("  北京市 东城区 ");
    const QByteArray record = Record(fields);
    EXPECT_EQ(Field(record, TCardField::Name), QStringLiteral("张 三"));
    EXPECT_EQ(Field(record, TCardField::Address), QStringLiteral("北京市 东城区"));
    EXPECT_EQ(Field(record, TCardField::Birth), QString());
}

TEST(CardTextRecord, CharactersOutsideTheCodePageDoNotBreakAField) {
    std::array<QString, 9> fields;
    fields[0] = QStringLiteral("李") + QChar(0xD800) + QStringLiteral("四");  // lone surrogate
    const QString name = Field(Record(fields), TCardField::Name);
    // What stands in for the surrogate is left open; the characters on both sides of it must
    // survive.
    EXPECT_TRUE(name.startsWith(u"李"));
    EXPECT_TRUE(name.endsWith(u"四"));
}

TEST(CardTextRecord, FileIsReadUpToTheRecordSize) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("tt.txt"));
    // Bytes written and bytes expected back. An empty file still yields a value, and 300 bytes are
    // cut to 256, so the size tells a caller of a short record but not of an overlong one.
    const std::pair<qsizetype, qsizetype> sizes[] = {{0, 0}, {255, 255}, {256, 256}, {300, 256}};
    for (const auto& [written, read] : sizes) {
        WriteFile(path, QByteArray(written, 'x'));
        const std::optional<QByteArray> record = ReadCardTextFile(path);
        ASSERT_TRUE(record.has_value()) << written;
        EXPECT_EQ(record->size(), read) << written;
    }
}

TEST(CardTextRecord, MissingFileIsNoneAndIsNotCreated) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tt.txt"));
    EXPECT_FALSE(ReadCardTextFile(path).has_value());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(CardTextRecord, FolderInPlaceOfTheFileThrows) {
    QTemporaryDir folder;
    EXPECT_THROW(ReadCardTextFile(folder.path()), std::runtime_error);
}

TEST(DecimalInteger, ReadsSignedDecimalNumbersOnly) {
    // Leading zeros are plain decimal, and the value must fit int32_t: 2147483647 passes, one more
    // gives none. Blanks, hexadecimal and full-width digits are refused rather than skipped or
    // converted.
    const std::pair<const char16_t*, std::optional<int32_t>> cases[] = {{u"01", 1},
                                                                        {u"56", 56},
                                                                        {u"0", 0},
                                                                        {u"-6", -6},
                                                                        {u"+7", 7},
                                                                        {u"2147483647", INT32_MAX},
                                                                        {u"-2147483648", INT32_MIN},
                                                                        {u"2147483648", {}},
                                                                        {u"", {}},
                                                                        {u"-", {}},
                                                                        {u"X1", {}},
                                                                        {u"1 ", {}},
                                                                        {u" 1", {}},
                                                                        {u"0x1A", {}},
                                                                        {u"１", {}}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(DecimalInteger(QStringView(text)), value)
            << QString::fromUtf16(text).toStdString();
}
