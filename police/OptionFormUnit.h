#pragma once
// TOptionForm: the reader port options window. Offers the reader ports (the list is fixed
// on "Auto") and saves the choice as PortName of the port option object.

#include <QDialog>
#include <memory>

namespace Ui {
class TOptionForm;
}
class TOption;

class TOptionForm : public QDialog {
public:
    // option: the port option object that OK saves; must outlive the window. User
    // interface thread only.
    explicit TOptionForm(TOption& option, QWidget* parent = nullptr);
    ~TOptionForm() override;

private:
    void FormCreate();
    void OKBtnClick();
    void CancelBtnClick();

    std::unique_ptr<Ui::TOptionForm> ui_;
    TOption& option_;
};

// The police device's Configure: creates the window for PortOption without an owner, shows
// it modally and releases it when it closes. Throws std::logic_error when PortOption is
// not set up.
void ShowOptionForm();
