#include "MessageBoxUnit.h"

#include "GlobalsUnit.h"
#include "InterfaceModeUnit.h"

namespace {
TMessageBoxRecorder* ActiveRecorder = nullptr;

QMessageBox::Icon ToQtIcon(TMessageIcon icon) {
    switch (icon) {
        case TMessageIcon::Information:
            return QMessageBox::Information;
        case TMessageIcon::Warning:
            return QMessageBox::Warning;
        case TMessageIcon::Error:
            return QMessageBox::Critical;
        case TMessageIcon::Question:
            return QMessageBox::Question;
        case TMessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

// Scans from the lowest bit, so the first button is the one with the smallest flag value, whatever
// order the caller wrote: Ok | Cancel gives Ok at bit 10, before Cancel at bit 22. An empty set
// gives Ok.
QMessageBox::StandardButton FirstButton(QMessageBox::StandardButtons buttons) {
    for (int bit = 0; bit < 32; ++bit) {
        auto button = static_cast<QMessageBox::StandardButton>(1u << bit);
        if (buttons.testFlag(button)) return button;
    }
    return QMessageBox::Ok;
}
}  // namespace

QString ApplicationTitle() {
    const TInterfaceModeInfo* info = InterfaceModeInfo(InterfaceMode);
    return info ? QString::fromUtf8(info->Title) : QString();
}

TMessageBoxRecorder::TMessageBoxRecorder() { ActiveRecorder = this; }
TMessageBoxRecorder::~TMessageBoxRecorder() {
    // A newer recorder takes over the pointer, so an older one that ends later must leave it
    // alone.
    if (ActiveRecorder == this) ActiveRecorder = nullptr;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, const QString& caption,
                                           const QString& text, TMessageIcon icon,
                                           QMessageBox::StandardButtons buttons) {
    if (ActiveRecorder) {
        ActiveRecorder->shown_.push_back({caption, text, icon});
        if (ActiveRecorder->answers_.empty()) return FirstButton(buttons);
        // Answers are used up in the order they were queued.
        auto answer = ActiveRecorder->answers_.front();
        ActiveRecorder->answers_.erase(ActiveRecorder->answers_.begin());
        return answer;
    }
    QMessageBox box(ToQtIcon(icon), caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
