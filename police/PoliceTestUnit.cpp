/*
 * Tries the police device from the user interface: one read, then one message box with the
 * fragment, a hint to the log, or the error text.
 */
#include "PoliceTestUnit.h"

#include <exception>
#include <memory>

#include "BasePoliceUnit.h"
#include "GlobalsUnit.h"
#include "GuestUnit.h"
#include "InterfaceModeUnit.h"
#include "MessageBoxUnit.h"
#include "QtTextUnit.h"

namespace {
// Gives an empty title when the mode has no entry.
QString Title() {
    const TInterfaceModeInfo* info = InterfaceModeInfo(PoliceInterfaceMode);
    return info ? QString::fromUtf8(info->Title) : QString();
}
}  // namespace

void PoliceTestActionExecute(TBasePolice& device, QWidget* parent) {
    try {
        std::unique_ptr<TGuest> guest = device.ReadGuest();
        if (!guest) {
            ShowMessageBox(parent, QStringLiteral("提示"),
                           QStringLiteral("未能读取身份证信息，原因请查看日志。"),
                           TMessageIcon::Information);
            return;
        }
        // GuestToXml returns code-page bytes, so they are converted before Qt shows them.
        ShowMessageBox(parent, Title(), CodePageToQString(GuestToXml(*guest)), TMessageIcon::None);
    } catch (const std::exception& error) {
        ShowMessageBox(parent, Title(), ExceptionText(error), TMessageIcon::Error);
    }
}
