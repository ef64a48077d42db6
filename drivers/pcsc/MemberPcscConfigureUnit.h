#pragma once
// The PC/SC member card driver's Configure window: the readers pcscd knows, the wait, the
// state of the site key (present or not; never its value) and a button that reads the card
// on the reader and shows its kind and UID. Settings are changed in MemberPcsc.ini, not here.
// User interface thread only, while the host runs a Qt Widgets application.

#include <QDialog>
#include <memory>

#include "MemberPcscSettingsUnit.h"
#include "PcscReaderUnit.h"

namespace Ui {
class TMemberPcscConfigureForm;
}

class TMemberPcscConfigureForm : public QDialog {
public:
    // readers and settings outlive the window.
    TMemberPcscConfigureForm(TPcscReaders& readers, const TPcscSettings& settings,
                             QWidget* parent = nullptr);
    ~TMemberPcscConfigureForm() override;

private:
    void ShowReaders();
    void ReadCardBtnClick();

    std::unique_ptr<Ui::TMemberPcscConfigureForm> ui_;
    TPcscReaders& readers_;
    const TPcscSettings& settings_;
};

// Shows the window modally until the operator closes it.
void ShowPcscConfigureWindow(TPcscReaders& readers, const TPcscSettings& settings);
