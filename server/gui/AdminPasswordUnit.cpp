#include "AdminPasswordUnit.h"

#include "ChangePasswordFormUnit.h"
#include "CheckPasswordFormUnit.h"
#include "GlobalsUnit.h"
#include "MainFormUnit.h"

bool CheckAdminPassword() {
    TCheckPasswordForm prompt(MainForm);
    return prompt.exec() == QDialog::Accepted;
}

void ChangeAdminPassword() {
    TChangePasswordForm window(MainForm);
    window.exec();
}
