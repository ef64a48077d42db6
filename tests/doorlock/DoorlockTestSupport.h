#pragma once
// Helpers of the door lock tests: the daily log's entries, the rows of a record store file,
// date-times as the store writes them.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../police/PoliceTestSupport.h"
#include "DateTimeUnit.h"

namespace doorlock_test {

using police_test::LogEntries;

// "yyyy-MM-dd HH:mm:ss.zzz"
inline std::string MsText(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second, p.Millisecond);
    return text;
}

// Every row a query gives, each as its values (as text, UTF-8) joined with "|"; a null
// value is written "NULL". Opens the file read-only on a connection of its own.
inline std::vector<std::string> Rows(const std::string& dbFile, const QString& sql) {
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("doorlock-test-rows-%1").arg(counter++);
    std::vector<std::string> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QString::fromStdString(dbFile));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) return {"cannot open " + dbFile};
        QSqlQuery query(db);
        if (!query.exec(sql)) return {"query failed: " + query.lastError().text().toStdString()};
        while (query.next()) {
            std::string row;
            for (int i = 0; i < query.record().count(); ++i) {
                if (i) row += "|";
                row += query.value(i).isNull() ? std::string("NULL")
                                               : query.value(i).toString().toStdString();
            }
            rows.push_back(row);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

}  // namespace doorlock_test
