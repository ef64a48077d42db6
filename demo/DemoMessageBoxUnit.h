#pragma once
// Every message box of Pellview goes through ShowDemoMessage, so that a test can record
// boxes instead of a person closing them (TDemoMessageRecorder). User interface thread only.

#include <QString>
#include <vector>

class QWidget;

// Shows a modal message box with the program's name as caption, text and an OK button.
void ShowDemoMessage(QWidget* parent, const QString& text);

// While one exists, message boxes are not shown but recorded, text by text.
class TDemoMessageRecorder {
public:
    TDemoMessageRecorder();
    ~TDemoMessageRecorder();
    TDemoMessageRecorder(const TDemoMessageRecorder&) = delete;
    TDemoMessageRecorder& operator=(const TDemoMessageRecorder&) = delete;

    const std::vector<QString>& Shown() const { return shown_; }

private:
    friend void ShowDemoMessage(QWidget*, const QString&);
    std::vector<QString> shown_;
    TDemoMessageRecorder* previous_;
};
