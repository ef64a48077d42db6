#pragma once
// Helpers of the door lock handler tests: the daily log's entries, the rows of a record
// store file, date-times as the store writes them.

#include <cstdio>
#include <string>
#include <vector>

#include "../recordstore/RecordStoreTestSupport.h"
#include "DateTimeUnit.h"
#include "LogEntries.h"

namespace doorlock_test {

using vorsk::recordstore_test::ExecuteSql;
using vorsk::recordstore_test::SqlRows;
using vorsk::recordstore_test::TRows;
using vorsk::test::LogEntries;

// "yyyy-MM-dd HH:mm:ss.zzz"
inline std::string MsText(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second, p.Millisecond);
    return text;
}

// The rows of a query on the store file, each as its values joined with "|".
inline std::vector<std::string> Rows(const std::string& dbFile, const std::string& sql) {
    std::vector<std::string> rows;
    for (const std::vector<std::string>& values : SqlRows(dbFile, sql)) {
        std::string row;
        for (std::size_t i = 0; i < values.size(); ++i) row += (i ? "|" : "") + values[i];
        rows.push_back(row);
    }
    return rows;
}

}  // namespace doorlock_test
