#pragma once
// TForm1, Pellview's one window: connects to the ID card reader, polls it every 50 ms
// while connected and shows the card holder's texts and photo. User interface thread only.

#include <QImage>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "CardReaderLibraryUnit.h"

class QLabel;
class QLineEdit;
class QTimer;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // library must outlive the window. pathBase is where the read command leaves the card's
    // ".txt" and ".bmp"; empty means DefaultCardPathBase() (next to the program).
    explicit TForm1(TCardReaderLibrary& library, const QString& pathBase = {},
                    QWidget* parent = nullptr);
    ~TForm1() override;

    const QString& PathBase() const { return pathBase_; }
    // Connected while the polling timer runs; there is no other connection flag.
    bool Connected() const;

    // The window's commands, also called directly by tests. A command's error is shown in
    // a message box; a polling step drops its errors.
    void BitBtn2Click();  // connect or disconnect
    void Timer1Timer();   // one polling step
    void BitBtn4Click();  // Read: the library's nine texts as they are
    void BitBtn3Click();  // Clear: blank the nine values, the photo stays
    void Button1Click();  // zp.bmp from the working directory into the photo and clipboard

protected:
    void closeEvent(QCloseEvent* event) override;  // FormClose

private:
    void FormCreate();
    void ApplyFonts();
    void RunCommand(const std::function<void()>& command);
    void PollCard();
    void ShowCardFiles();
    void BlankValues();
    void BlankPhoto();
    void ShowPhoto();
    int32_t FixedInteger(const QLineEdit* edit) const;
    int32_t SendCommand(uint8_t command, int32_t arg2);
    std::array<QLabel*, 9> ValueLabels() const;

    std::unique_ptr<Ui::TForm1> ui;
    TCardReaderLibrary& library_;
    QString pathBase_;
    QTimer* Timer1;
    QImage photo_;
};
