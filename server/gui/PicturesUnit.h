#pragma once
// The server's pictures, painted at run time so that no image files need to ship.

#include <QIcon>
#include <QPixmap>

// The main window's own icon: a card reader with a card.
QIcon ApplicationIcon();

// The tool bar's image list: 0 options, 1 change password, 2 about, 3 exit.
QIcon ActionImage(int index);

// A key, for the password windows.
QPixmap KeyPicture(int size);

// The About window's picture.
QPixmap MakerPicture(int width, int height);
