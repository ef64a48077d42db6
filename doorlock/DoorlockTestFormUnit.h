#pragma once
// TDoorlockTestForm: the door lock test window. A person tries the installed encoder by
// hand: open and close its port, beep, write a key card for a room, read and erase a card.
// Writing goes through the same issue steps, settings and record store as a PMS request.

#include <QDialog>
#include <memory>

namespace Ui {
class TDoorlockTestForm;
}
class TBaseDoorlock;
class TDoorlockRecordManager;
class TRoomLocks;
class TSysOption;

class TDoorlockTestForm : public QDialog {
public:
    // device: the installed door lock device. records: the record store, or null. options:
    // the settings, read at each write. locks: the room keys shared with the handler. All
    // must outlive the window. User interface thread only. The start and end fields are
    // filled from Clock(): an hour ago and two days ahead.
    TDoorlockTestForm(TBaseDoorlock& device, TDoorlockRecordManager* records,
                      const TSysOption& options, TRoomLocks& locks, QWidget* parent = nullptr);
    ~TDoorlockTestForm() override;

private:
    void FormCreate();
    void OpenPortBtnClick();
    void ClosePortBtnClick();
    void beepBtnClick();
    void ReadCardBtnClick();
    void WriteCardBtnClick();
    void EraseCardBtnClick();
    // Runs a button's work; an error is shown in a message box and the window stays open.
    template <class Work>
    void RunButton(Work work);

    std::unique_ptr<Ui::TDoorlockTestForm> ui_;
    TBaseDoorlock& device_;
    TDoorlockRecordManager* records_;
    const TSysOption& options_;
    TRoomLocks& locks_;
};

// The Test command of mode 1: creates the window without an owner, shows it modally and
// releases it when it closes.
void ShowDoorlockTestForm(TBaseDoorlock& device, TDoorlockRecordManager* records,
                          const TSysOption& options, TRoomLocks& locks);
