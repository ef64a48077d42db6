#pragma once
// The administrator password's two commands. User interface thread only.

class QWidget;

// Shows the password prompt modally, owned by owner (may be null); true exactly when it was
// closed with OK.
bool CheckAdminPassword(QWidget* owner);

// Shows the password change window modally, owned by owner (may be null).
void ChangeAdminPassword(QWidget* owner);
