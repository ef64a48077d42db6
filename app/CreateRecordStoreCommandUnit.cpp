#include "CreateRecordStoreCommandUnit.h"

#include <ostream>

#include "CodePageUnit.h"
#include "DoorlockRecordManagerUnit.h"

int RunCreateRecordStoreCommand(const std::string& folder, std::ostream& output,
                                std::ostream& errors) {
    const std::string fileName = folder + "Client.mdb";
    std::string error;
    if (!CreateRecordStore(fileName, error)) {
        errors << "VorskPolice: " << CodePageToUtf8(error) << std::endl;
        return 1;
    }
    output << "Created the door lock record store " << fileName
           << " (tables T_Room and T_IssueCardRecord)." << std::endl;
    return 0;
}
