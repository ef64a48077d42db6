#pragma once
// The administrator password's two commands. User interface thread only; the windows are
// owned by MainForm (none in tests without a main window).

// Shows the password prompt modally; true exactly when it was closed with OK.
bool CheckAdminPassword();

// Shows the password change window modally.
void ChangeAdminPassword();
