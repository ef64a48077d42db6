#include "BackupRecordStoreCommandUnit.h"

#include <ostream>

#include "CodePageUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "SysOptionUnit.h"

int RunBackupRecordStoreCommand(const std::string& folder, const std::string& file,
                                std::ostream& output, std::ostream& errors) {
    TSysOption options(folder + "Option.ini");
    options.Load();
    const TRecordStoreLocation location = RecordStoreLocationOf(options, folder);
    const TMaintenanceResult result = BackupRecordStore(location, file);
    if (!result.Ok) {
        // The names of a PostgreSQL store come from Option.ini, in its code page; paths are
        // the file system's bytes as they are.
        errors << "VorskPolice: no backup made: "
               << (location.Kind == TRecordStoreKind::PostgreSQL ? CodePageToUtf8(result.Error)
                                                                 : result.Error)
               << std::endl;
        return 1;
    }
    output << "Copied the door lock record store (" << DescribeRecordStore(location) << ") to "
           << file << ": " << result.Pages << " pages, integrity check ok." << std::endl;
    return 0;
}
