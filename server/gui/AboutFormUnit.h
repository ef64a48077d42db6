#pragma once
// TAboutForm: which interface the server is, its version and its maker.

#include <QDialog>
#include <memory>

namespace Ui {
class TAboutForm;
}

class TAboutForm final : public QDialog {
    Q_OBJECT

public:
    // Runs FormCreate: the caption and title line by InterfaceMode.
    explicit TAboutForm(QWidget* owner);
    ~TAboutForm() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TAboutForm> ui_;
};
