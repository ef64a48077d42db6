#pragma once
// The look every fixed-size dialog of the server shares: 宋体 12 pixels, no resizing,
// title bar with a close button only.

#include <QDialog>
#include <QFont>

inline void SetUpFixedDialog(QDialog& dialog, int clientWidth, int clientHeight) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(12);
    dialog.setFont(font);
    dialog.setFixedSize(clientWidth, clientHeight);
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
}
