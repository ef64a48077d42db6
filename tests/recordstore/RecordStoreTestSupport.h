#pragma once
// Helpers of the record store and door lock tests: a look into a record store file from the
// test's own connection, beside the store's.

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <string>
#include <vector>

namespace vorsk::recordstore_test {

using TRows = std::vector<std::vector<std::string>>;

// Runs one statement (UTF-8) on its own connection to file, which it creates when missing,
// and gives the rows as UTF-8 texts, NULL as "NULL".
inline TRows SqlRows(const std::string& file, const std::string& sql) {
    const QString name = QStringLiteral("TestInspector");
    TRows rows;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(QString::fromStdString(file));
        if (!database.open()) {
            ADD_FAILURE() << database.lastError().text().toStdString();
        } else {
            QSqlQuery query(database);
            if (!query.exec(QString::fromStdString(sql)))
                ADD_FAILURE() << sql << ": " << query.lastError().text().toStdString();
            while (query.next()) {
                std::vector<std::string>& row = rows.emplace_back();
                for (int i = 0; i < query.record().count(); ++i) {
                    const QVariant value = query.value(i);
                    row.push_back(value.isNull() ? "NULL" : value.toString().toStdString());
                }
            }
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

inline void ExecuteSql(const std::string& file, const std::vector<std::string>& statements) {
    for (const std::string& sql : statements) SqlRows(file, sql);
}

}  // namespace vorsk::recordstore_test
