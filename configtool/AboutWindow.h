// Opening the About window, from the main window's "About.." button and its "&About..."
// menu entry alike.
#pragma once

class QWidget;

// Creates the About window owned by owner, shows it modally and frees it.
void showAboutWindow(QWidget* owner);
