#pragma once
// TMemberTestForm: the member card test window. The operator opens and closes the
// device's port, makes it beep, reads a card (its number and password are shown) and
// writes a card number, on the channel named in the window. Nothing is logged.

#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class TMemberTestForm;
}
class TBaseMember;

class TMemberTestForm : public QDialog {
public:
    // device: the installed member card device; must outlive the window. User interface
    // thread only; the calls share the device with the connection threads, and the device
    // holds them apart.
    explicit TMemberTestForm(TBaseMember& device, QWidget* parent = nullptr);
    ~TMemberTestForm() override;

    // The channel of the text in ChannelCmb: exactly "酒店会员卡" is the hotel card (-1),
    // any other text the alliance card (11).
    int32_t Channel() const;

private:
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    // Runs a device call; an error is shown in a message box and the window stays open.
    template <class Call>
    void RunDeviceCall(Call call);

    std::unique_ptr<Ui::TMemberTestForm> ui_;
    TBaseMember& device_;
};

// The Test command of the member card mode: the window for the device, shown modally and
// released when it closes.
void ShowMemberTestForm(TBaseMember& device);
