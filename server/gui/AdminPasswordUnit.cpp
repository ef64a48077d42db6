/*
 * Each command builds its dialog on the stack and blocks in exec() until it closes.
 */
#include "AdminPasswordUnit.h"

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"

bool CheckAdminPassword(QWidget* owner) {
    TCheckPasswordForm prompt(owner);
    return prompt.exec() == QDialog::Accepted;
}

void ChangeAdminPassword(QWidget* owner) {
    TChangePasswordForm window(owner);
    window.exec();
}
