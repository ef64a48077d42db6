#include "DemoMessageBoxUnit.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {
TDemoMessageRecorder* ActiveRecorder = nullptr;
}  // namespace

TDemoMessageRecorder::TDemoMessageRecorder() : previous_(ActiveRecorder) { ActiveRecorder = this; }

// Brings back the recorder that was active before, so nested recorders must end in reverse order
// of creation.
TDemoMessageRecorder::~TDemoMessageRecorder() { ActiveRecorder = previous_; }

void ShowDemoMessage(QWidget* parent, const QString& text) {
    if (ActiveRecorder) {
        ActiveRecorder->shown_.push_back(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    parent);
    box.exec();
}
