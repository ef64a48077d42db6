/*
 * Reads the options of one folder, works out from them where the record store belongs, creates it
 * there and turns the outcome into one line of text and an exit status.
 */
#include "CreateRecordStoreCommandUnit.h"

#include <ostream>

#include "CodePageUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "SysOptionUnit.h"

int RunCreateRecordStoreCommand(const std::string& folder, std::ostream& output,
                                std::ostream& errors) {
    // folder is joined to the name as it stands, so it must end in a slash.
    TSysOption options(folder + "Option.ini");
    options.Load();
    const TRecordStoreLocation location = RecordStoreLocationOf(options, folder);
    const TMaintenanceResult created = CreateRecordStore(location);
    if (!created.Ok) {
        errors << "VorskPolice: " << CodePageToUtf8(created.Error) << std::endl;
        return 1;
    }
    output << "Created the door lock record store: the tables T_Room and T_IssueCardRecord in the "
           << CodePageToUtf8(DescribeRecordStore(location)) << "." << std::endl;
    return 0;
}
