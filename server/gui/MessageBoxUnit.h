#pragma once
// Every message box of the programs goes through here, so that a test can answer boxes in
// advance instead of a person (TMessageBoxRecorder). User interface thread only.

#include <QMessageBox>
#include <QString>
#include <vector>

enum class TMessageIcon { None, Information, Warning, Error, Question };

// The title of the running interface mode, the caption of error boxes that belong to the
// program rather than to one window; empty for a mode without a title.
QString ApplicationTitle();

// Shows a modal message box and returns the button that closed it.
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& caption,
                                           const QString& text, TMessageIcon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// While one exists, message boxes are not shown: each is recorded and answered at once
// with the next queued answer, or with its first button when none is queued.
class TMessageBoxRecorder {
public:
    struct TShown {
        QString Caption;
        QString Text;
        TMessageIcon Icon;
    };

    TMessageBoxRecorder();
    ~TMessageBoxRecorder();
    TMessageBoxRecorder(const TMessageBoxRecorder&) = delete;
    TMessageBoxRecorder& operator=(const TMessageBoxRecorder&) = delete;

    void SetNextAnswer(QMessageBox::StandardButton answer) { answers_.push_back(answer); }
    const std::vector<TShown>& Shown() const { return shown_; }
    void Clear() { shown_.clear(); }

private:
    friend QMessageBox::StandardButton ShowMessageBox(QWidget*, const QString&, const QString&,
                                                      TMessageIcon, QMessageBox::StandardButtons);
    std::vector<TShown> shown_;
    std::vector<QMessageBox::StandardButton> answers_;
};
